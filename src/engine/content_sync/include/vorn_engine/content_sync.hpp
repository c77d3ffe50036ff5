#pragma once
// The content sync of the engine world's live world: world.startContentSync starts the
// pipeline on the live session's runtime, and broadcast_vfs_changes sends what the frame
// changed locally. The pipelines and the outgoing sync live in ContentSyncResource, which the
// first start inserts.

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "vorn_content_sync/outgoing_sync.hpp"
#include "vorn_content_sync/pipeline.hpp"

namespace ecs {
class Entry;
class World;
}  // namespace ecs

namespace vorn::engine {

struct ContentSyncRegistry {
    std::mutex lock;
    std::map<std::string, std::shared_ptr<content_sync::ContentSyncPipeline>> pipelines;
};

struct ContentSyncResource {
    std::shared_ptr<ContentSyncRegistry> registry = std::make_shared<ContentSyncRegistry>();
    std::shared_ptr<content_sync::OutgoingSync> outgoing;
    content_sync::OutgoingOptions options{};
};

// The router's checks in order ("spacetime_client resource missing", "SpacetimeClient
// unavailable (not connected)", "VfsResource missing", no runtime), then the start on the
// runtime, settling the promise with "ok" or "ERR:<why the pipeline could not start>".
// `cache_root` and `blob_cache_dir` default to VORN_BLOB_CACHE_DIR and the data root's cache.
void request_start_content_sync(ecs::World& world, const std::string& promise,
                                const std::string& world_guid, const std::string& branch);

// post_logic: the frame's local VFS changes to the module (at most one slice in flight).
ecs::Entry broadcast_vfs_changes_entry();

}  // namespace vorn::engine
