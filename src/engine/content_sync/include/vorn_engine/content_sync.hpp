#pragma once
// The content sync of the engine world's live world: world.startContentSync starts the
// pipeline on the live session's runtime, and broadcast_vfs_changes sends what the frame
// changed locally. The pipelines and the outgoing sync live in ContentSyncResource, which the
// first start inserts.

#include <cstdint>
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
    // The awaitOutgoingSync promises by the outgoing sync's ticket that answers them.
    std::map<std::uint64_t, std::string> waiting_promises;
};

// The outgoing half of the world VFS's content sync, there from the world's start so that its
// change events are forwarded (or, with nothing to forward them to, dropped) whether or not a
// pipeline is ever started.
void insert_content_sync_resource(ecs::World& world, std::shared_ptr<vfs::SceneVfs> vfs);

// The router's checks in order ("spacetime_client resource missing", "SpacetimeClient
// unavailable (not connected)", "VfsResource missing", no runtime), then the start on the
// runtime, settling the promise with "ok" or "ERR:<why the pipeline could not start>".
// `cache_root` and `blob_cache_dir` default to VORN_BLOB_CACHE_DIR and the data root's cache.
void request_start_content_sync(ecs::World& world, const std::string& promise,
                                const std::string& world_guid, const std::string& branch);

// The content wait past the router's checks: polls the bound world's sync state on the
// client's runtime and settles the promise with the manifest row count or "ERR:...".
// The world and branch are the bound ones (the world binding, else the world-init
// configuration's GUID); the router has checked that there are such and a connected client.
void request_await_content_ready(ecs::World& world, const std::string& promise);

// post_logic: the frame's local VFS changes to the module (at most one slice in flight), and
// the answers of the scripts waiting for them.
ecs::Entry broadcast_vfs_changes_entry();

}  // namespace vorn::engine
