#pragma once
// The world's side of data requests: the background loader, the two asset caches and the
// request table as world resources, the message queues requests enter and leave by, and the
// per-frame steps the pre_update chain runs. A model request that completes lands in the
// world's model store in the form the renderer draws.

#include <vorn_asset_loader/asset_cache.hpp>
#include <vorn_asset_loader/background_loader.hpp>
#include <vorn_asset_loader/byte_loader.hpp>
#include <vorn_asset_loader/data_requests.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ecs {
class World;
}

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

namespace components::scripting {
struct Attributes;
}

struct Model;

struct BackgroundLoaderResource {
    std::shared_ptr<asset_loader::BackgroundLoader> loader;
};
// Models imported as they are, and models imported centred on their origin.
struct AssetCacheResource {
    std::shared_ptr<asset_loader::AssetCache> cache;
};
struct CenteredAssetCacheResource {
    std::shared_ptr<asset_loader::AssetCache> cache;
};
struct AssetPipelineLimits {
    std::size_t json_per_frame = 2;
};
// The requests in flight and the bytes of finished byte requests.
struct DataRequestTables {
    asset_loader::DataRequestTable table;
};

// Double-buffered messages: a message written in one frame is readable in that frame and the
// next; every reader keeps its own cursor, so each reader sees each message once.
template <class T>
class RequestMessageQueue {
  public:
    void write(T message) { current_.push_back({next_++, std::move(message)}); }
    // Once per frame: the older buffer is dropped.
    void update() {
        previous_ = std::move(current_);
        current_.clear();
    }
    // The messages after `cursor`, oldest first; moves the cursor past them.
    std::vector<const T*> read(std::uint64_t& cursor) const {
        std::vector<const T*> out;
        for (const auto* buffer : {&previous_, &current_})
            for (const auto& [sequence, message] : *buffer)
                if (sequence >= cursor) out.push_back(&message);
        cursor = next_;
        return out;
    }

  private:
    std::vector<std::pair<std::uint64_t, T>> previous_;
    std::vector<std::pair<std::uint64_t, T>> current_;
    std::uint64_t next_ = 0;
};

struct DataRequestQueues {
    RequestMessageQueue<asset_loader::DataRequestIntent> intents;
    RequestMessageQueue<asset_loader::DataRequestCompleted> completed;
    RequestMessageQueue<asset_loader::DataRequestFailed> failed;
    std::uint64_t intents_read = 0;  // the cursor of process_request_intents
    // The cursors of process_request_messages.
    std::uint64_t completed_read = 0;
    std::uint64_t failed_read = 0;
};

// The loader, the caches, the request table and the queues; the loader reads the world's VFS
// first and falls back to the asset byte sources.
void insert_data_request_resources(ecs::World& world, std::shared_ptr<vfs::SceneVfs> scene_vfs);
// The bytes a source names, found as the background loader finds them (the world's VFS, then
// the asset byte sources); safe on any thread, and holds the VFS only weakly.
asset_loader::ByteLoader world_source_loader(std::shared_ptr<vfs::SceneVfs> scene_vfs);

// The four steps of the pre_update chain, in schedule order.
void update_request_messages(ecs::World& world);
void process_background_loader(ecs::World& world);
void process_request_intents(ecs::World& world);
void process_inflight_requests(ecs::World& world);
// post_logic: hands finished requests on by purpose (configuration documents to the scripts'
// config tables, the animation library's file to the library) and records failures on their
// target entities.
void process_request_messages(ecs::World& world);

// Whether an entity's attributes ask for its model centred on the origin: "model_center_mode"
// true, "center" or "true"; else "model_center" true or "true".
bool model_centering_requested(const components::scripting::Attributes* attributes);

// The file the animation library is read from.
inline constexpr const char* kAnimationLibraryUrl = "static/animations2/animations.json";

// An imported model in the store's form: nodes, meshes placed by their node, skins with each
// joint's bind-pose matrix, and the import's bounds.
Model model_from_import(const assimp::ImportedModel& imported);

}  // namespace vorn::engine
