// Data requests inside the world: the resources they live in and the pre_update chain that
// carries them from intent to result, one step per frame.

#include "vorn_engine/data_requests.hpp"

#include "vorn_engine/asset_bytes.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/model_decompose.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/procedural_primitives.hpp"

#include <ecs/commands.hpp>

#include <algorithm>
#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_animation/animation_library.hpp>
#include <vorn_asset_loader/procedural_models.hpp>
#include <vorn_asset_loader/processed_assets.hpp>
#include <vorn_components/component_errors.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/config_tables.hpp>
#include <vorn_scripting/json_document.hpp>
#include <vorn_scripting/video_delivery.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <string>

namespace vorn::engine {
namespace {

namespace al = vorn::asset_loader;

std::optional<std::vector<std::uint8_t>> answer_of(vfs::VfsResult<vfs::Bytes> read) {
    if (!read) return std::nullopt;
    return std::move(*read);
}

// The world's two answers to the byte sources: an asset by its GUID, and a path, both read
// through its VFS. Any failure, "not ready" included, leaves the path to the later sources.
AssetByteSources world_byte_sources(const std::shared_ptr<vfs::SceneVfs>& scene_vfs) {
    AssetByteSources sources;
    if (!scene_vfs) return sources;
    std::weak_ptr<vfs::SceneVfs> weak = scene_vfs;
    sources.read_asset_by_guid =
        [weak](const std::string& guid) -> std::optional<std::vector<std::uint8_t>> {
        auto vfs = weak.lock();
        if (!vfs) return std::nullopt;
        auto path =
            vfs->with_index([&](const vfs::AssetIndex& index) -> std::optional<std::string> {
                auto it = index.by_guid.find(guid);
                if (it == index.by_guid.end()) return std::nullopt;
                return it->second.path;
            });
        if (!path) return std::nullopt;
        return answer_of(vfs->try_read(*path));
    };
    sources.read_asset_path =
        [weak](const std::string& path) -> std::optional<std::vector<std::uint8_t>> {
        auto vfs = weak.lock();
        if (!vfs) return std::nullopt;
        return answer_of(vfs->try_read(path));
    };
    return sources;
}

// Stores the converted model under the key unless one is there already (a built-in solid,
// an earlier request); false when the store is poisoned.
bool store_converted(const ModelStore& store, const std::string& key,
                     const al::SharedModel& imported) {
    try {
        if (store.lock()->contains(key)) return true;
        Model model = model_from_import(*imported);
        auto models = store.lock();
        models->try_emplace(key, std::move(model));
        return true;
    } catch (const ArcMutexPoisoned&) {
        VORN_ERROR("[data_request] model '{}' not stored: the model store is poisoned", key);
        return false;
    }
}

// The model already lives in the world as a decomposed asset whose entity template the
// spawn reads, so no store form is needed.
bool decomposed_with_template(const ecs::World& world, const std::string& key) {
    const auto* registry = world.resource<AssetRegistry>();
    if (registry == nullptr) return false;
    auto name = registry->origin_index.find(key);
    if (name == registry->origin_index.end()) return false;
    const AssetNode* node = find_asset_node(*registry, name->second + "/entity_template");
    return node != nullptr && node->kind == AssetNode::Kind::EntityTemplate;
}

// A completed model request puts its model into the store under the request's cache key. A
// generated model is small and built about the origin, so it goes in at once; a fetched one
// is prepared (and converted) on a thread of its own and reaches the store through the
// prepared-model queue, whose drain commits a few per frame.
void register_loaded_model(ecs::World& world, const al::DataRequestCompleted& done) {
    if (done.kind != al::DataRequestKind::Model || !done.model) return;
    const auto* store = world.resource<ModelStore>();
    if (store == nullptr) return;
    std::string key = al::model_cache_key(done.url, done.centered);
    try {
        if (store->lock()->contains(key)) return;
    } catch (const ArcMutexPoisoned&) {
        return;
    }
    if (al::is_procedural_model_url(key))
        store_converted(*store, key, done.model);
    else if (!decomposed_with_template(world, key))
        prepare_requested_model_in_background(key, done.model);
    if (auto* processed = world.resource_mut<al::ProcessedAssets>())
        (void)processed->mark_consumed(al::ProcessedAssetKind::LoadedModelRegistry, key,
                                       "process_inflight_requests");
}

const char* purpose_text(al::DataRequestPurpose purpose) {
    switch (purpose) {
        case al::DataRequestPurpose::GenericData:
            return "GenericData";
        case al::DataRequestPurpose::Config:
            return "Config";
        case al::DataRequestPurpose::Theme:
            return "Theme";
        case al::DataRequestPurpose::Model:
            return "Model";
        case al::DataRequestPurpose::Video:
            return "Video";
    }
    return "Unknown";
}

// Applied with the world's commands, so entity storage does not change under the system.
class RecordRequestError final : public ecs::Command {
  public:
    RecordRequestError(ecs::Entity entity, std::string category, std::string message,
                       std::string url)
        : entity_(entity),
          category_(std::move(category)),
          message_(std::move(message)),
          url_(std::move(url)) {}

    ecs::Status apply(ecs::World& world) override {
        using components::scripting::ComponentErrorRecord;
        using components::scripting::ComponentErrors;
        if (!world.contains(entity_)) return {};
        ComponentErrors errors;
        if (const auto* existing = world.get<ComponentErrors>(entity_)) errors = *existing;
        // A newer failure of the request replaces the engine's earlier ones in its category.
        auto& records = errors.by_component[category_];
        std::erase_if(records, [](const ComponentErrorRecord& r) { return r.origin == 0; });
        records.push_back({category_, message_, url_, 0});
        return world.insert(entity_, std::move(errors));
    }
    std::string name() const override { return "record data request error"; }

  private:
    ecs::Entity entity_;
    std::string category_, message_, url_;
};

void deliver_video(ecs::World& world, const al::DataRequestCompleted& done) {
    const auto* tables = world.resource<DataRequestTables>();
    if (tables == nullptr) return;
    auto bytes = tables->table.bytes.find(al::normalize_asset_url(done.url));
    if (bytes == tables->table.bytes.end() || !bytes->second) return;
    constexpr std::string_view kPrefix = "video:";
    const std::string handle =
        done.key.rfind(kPrefix, 0) == 0 ? done.key.substr(kPrefix.size()) : done.key;
    scripting::deliver_video_bytes(handle, *bytes->second,
                                   scripting::pending_video_autoplay(handle));
}

void deliver_json(ecs::World& world, const al::DataRequestCompleted& done) {
    const auto* cache = world.resource<AssetCacheResource>();
    if (cache == nullptr || !cache->cache) return;
    auto document = cache->cache->get_json(done.url);
    if (!document || !*document) return;
    const std::string url = al::normalize_asset_url(done.url);
    const bool animation_library = url == al::normalize_asset_url(kAnimationLibraryUrl);
    if (!animation_library) {
        auto* processed = world.resource_mut<al::ProcessedAssets>();
        if (processed == nullptr) return;
        if (processed->count(al::ProcessedAssetKind::JsonConfig, url) > 0 ||
            !processed->mark_consumed(al::ProcessedAssetKind::JsonConfig, done.url,
                                      "process_request_messages"))
            return;
    }
    scripting::config_table_store_insert(al::config_key_for_url(done.url),
                                         scripting::script_value_from_json_document(**document));
    if (!animation_library) return;
    auto* library = world.resource_mut<animation::AnimationLibraryResource>();
    if (library == nullptr || !library->shared) {
        VORN_WARN("[{}] AnimationLibraryResource not found, cannot load animations.json",
                  "process_request_messages");
        return;
    }
    std::optional<std::string> error;
    {
        std::lock_guard lock(library->shared->mutex);
        error = library->shared->library.reload(**document);
    }
    if (error)
        VORN_ERROR("[{}] Failed to load animation library: {}", "process_request_messages", *error);
}

}  // namespace

void insert_data_request_resources(ecs::World& world, std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    // Requests for generated models ("cube", "ground_hex?r=..") are built, not fetched.
    al::set_procedural_model_builder(procedural_primitive_model);
    auto loader = std::make_shared<al::BackgroundLoader>(
        [sources = world_byte_sources(scene_vfs)](const std::string& path) {
            return load_asset_bytes(path, sources);
        });
    if (scene_vfs) {
        loader->set_vfs_reader([vfs = std::move(scene_vfs)](const std::string& path) {
            return answer_of(vfs->try_read(path));
        });
    }
    world.insert_resource(BackgroundLoaderResource{std::move(loader)});
    world.insert_resource(AssetCacheResource{std::make_shared<al::AssetCache>()});
    world.insert_resource(CenteredAssetCacheResource{
        std::make_shared<al::AssetCache>(al::import_model_bytes_centered, "centered-glb:")});
    world.insert_resource(AssetPipelineLimits{});
    world.insert_resource(al::ProcessedAssets{});
    world.insert_resource(animation::AnimationLibraryResource{});
}

asset_loader::ByteLoader world_source_loader(std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    std::weak_ptr<vfs::SceneVfs> weak = scene_vfs;
    return [weak, sources = world_byte_sources(scene_vfs)](
               const std::string& source) -> Result<std::vector<std::uint8_t>> {
        if (auto vfs = weak.lock())
            if (auto bytes = answer_of(vfs->try_read(source))) return std::move(*bytes);
        return load_asset_bytes(source, sources);
    };
}

void update_request_messages(ecs::World& world) {
    auto* messages = world.resource_mut<DataRequestQueues>();
    if (messages == nullptr) return;
    messages->intents.update();
    messages->completed.update();
    messages->failed.update();
}

void process_background_loader(ecs::World& world) {
    auto* loader = world.resource_mut<BackgroundLoaderResource>();
    if (loader == nullptr || !loader->loader) return;
    loader->loader->pump();
    al::FetchScheduler& scheduler = *loader->loader->scheduler();
    const auto* limits = world.resource<AssetPipelineLimits>();
    if (const auto* cache = world.resource<AssetCacheResource>(); cache && cache->cache) {
        cache->cache->process_glb_stage(scheduler);
        cache->cache->process_json_stage(scheduler, limits ? limits->json_per_frame : 2);
    }
    if (const auto* centered = world.resource<CenteredAssetCacheResource>();
        centered && centered->cache)
        centered->cache->process_glb_stage(scheduler);
}

void process_request_intents(ecs::World& world) {
    auto* messages = world.resource_mut<DataRequestQueues>();
    auto* requests = world.resource_mut<DataRequestTables>();
    if (messages == nullptr || requests == nullptr) return;
    std::vector<al::DataRequestIntent> intents;
    for (const al::DataRequestIntent* intent : messages->intents.read(messages->intents_read))
        intents.push_back(*intent);
    for (scripting::VideoFileRequest& video : scripting::take_video_file_requests())
        intents.push_back(al::DataRequestIntent{std::move(video.key), std::move(video.path),
                                                std::nullopt, al::DataRequestKind::Bytes,
                                                al::DataRequestPurpose::Video});
    if (intents.empty()) return;
    al::DataRequestOutcomes out;
    al::process_request_intents(requests->table, intents, out);
    for (al::DataRequestFailed& failed : out.failed)
        messages->failed.write(std::move(failed));
}

void process_inflight_requests(ecs::World& world) {
    auto* requests = world.resource_mut<DataRequestTables>();
    if (requests == nullptr || requests->table.in_flight.empty()) return;
    al::BackgroundLoader* loader = nullptr;
    if (auto* resource = world.resource_mut<BackgroundLoaderResource>())
        loader = resource->loader.get();
    al::AssetCache* cache = nullptr;
    if (const auto* resource = world.resource<AssetCacheResource>()) cache = resource->cache.get();
    al::AssetCache* centered = nullptr;
    if (const auto* resource = world.resource<CenteredAssetCacheResource>())
        centered = resource->cache.get();
    auto centering = [&world](const al::RequestTarget& target) {
        if (!target) return false;
        const ecs::Entity entity = ecs::Entity::from_bits(*target);
        if (!world.contains(entity)) return false;
        return model_centering_requested(world.get<components::scripting::Attributes>(entity));
    };
    al::DataRequestOutcomes out;
    al::process_inflight_requests(requests->table, loader, cache, out, centered, centering);
    for (const al::DataRequestCompleted& done : out.completed)
        register_loaded_model(world, done);
    auto* messages = world.resource_mut<DataRequestQueues>();
    if (messages == nullptr) return;
    for (al::DataRequestCompleted& done : out.completed)
        messages->completed.write(std::move(done));
    for (al::DataRequestFailed& failed : out.failed)
        messages->failed.write(std::move(failed));
}

bool model_centering_requested(const components::scripting::Attributes* attributes) {
    if (attributes == nullptr) return false;
    auto text_or_flag = [&](const char* name) -> const nlohmann::json* {
        auto it = attributes->data.find(name);
        if (it == attributes->data.end()) return nullptr;
        return &it->second.get();
    };
    if (const nlohmann::json* mode = text_or_flag("model_center_mode")) {
        if (mode->is_boolean()) return mode->get<bool>();
        if (mode->is_string() && (*mode == "center" || *mode == "true")) return true;
    }
    if (const nlohmann::json* center = text_or_flag("model_center")) {
        if (center->is_boolean()) return center->get<bool>();
        if (center->is_string()) return *center == "true";
    }
    return false;
}

void process_request_messages(ecs::World& world) {
    auto* messages = world.resource_mut<DataRequestQueues>();
    if (messages == nullptr) return;
    for (const al::DataRequestCompleted* done :
         messages->completed.read(messages->completed_read)) {
        switch (done->purpose) {
            case al::DataRequestPurpose::Theme:
                break;
            case al::DataRequestPurpose::Video:
                deliver_video(world, *done);
                break;
            case al::DataRequestPurpose::GenericData:
            case al::DataRequestPurpose::Config:
            case al::DataRequestPurpose::Model:
                if (done->kind == al::DataRequestKind::Json) deliver_json(world, *done);
                break;
        }
    }
    std::vector<const al::DataRequestFailed*> failures =
        messages->failed.read(messages->failed_read);
    for (const al::DataRequestFailed* failed : failures) {
        VORN_ERROR("[process_request_messages] request failed key={} url={} purpose={}: {}",
                   failed->key, failed->url, purpose_text(failed->purpose), failed->error);
        if (!failed->target) continue;
        const ecs::Entity target = ecs::Entity::from_bits(*failed->target);
        if (target.is_null()) continue;
        world.commands().push(std::make_unique<RecordRequestError>(
            target, failed->purpose == al::DataRequestPurpose::Model ? "Model" : "Resource",
            failed->error, failed->url));
    }
}

}  // namespace vorn::engine
