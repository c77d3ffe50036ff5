// Data requests inside the world: the resources they live in and the pre_update chain that
// carries them from intent to result, one step per frame.

#include "vorn_engine/data_requests.hpp"

#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/model_store.hpp"

#include <algorithm>
#include <ecs/world.hpp>
#include <vorn_log/log.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <glm/gtc/type_ptr.hpp>
#include <glm/matrix.hpp>

#include <string>
#include <system_error>
#include <thread>

namespace vorn::engine {
namespace {

namespace al = vorn::asset_loader;

// Library leaves are the one byte source so far; every other path fails with its reason.
Result<std::vector<std::uint8_t>> load_asset_bytes(const std::string& path) {
    if (path.rfind("@builtin", 0) == 0) {
        if (auto bytes = read_builtin_leaf_blocking(path)) return std::move(*bytes);
        return make_error("builtin leaf not found: " + path);
    }
    return make_error("no byte source for " + path);
}

glm::mat4 to_glm(const assimp::Mat4& m) {
    return glm::make_mat4(m.data());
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

// A completed model request puts its model into the store under the request's cache key.
// The conversion of a large import would cost the frame, so it runs on a thread of its own;
// the store is shared with that thread (copies of the resource share one map).
void register_loaded_model(ecs::World& world, const al::DataRequestCompleted& done) {
    if (done.kind != al::DataRequestKind::Model || !done.model) return;
    const auto* store = world.resource<ModelStore>();
    if (store == nullptr) return;
    std::string key = al::normalize_asset_url(done.url);
    try {
        if (store->lock()->contains(key)) return;
    } catch (const ArcMutexPoisoned&) {
        return;
    }
    try {
        std::thread([store = *store, key, model = done.model] {
            store_converted(store, key, model);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the frame pays for the conversion instead of losing the model.
        store_converted(*store, key, done.model);
    }
}

}  // namespace

void insert_data_request_resources(ecs::World& world, std::shared_ptr<vfs::SceneVfs> scene_vfs) {
    auto loader = std::make_shared<al::BackgroundLoader>(load_asset_bytes);
    if (scene_vfs) {
        // Any failure, "not ready" included, leaves the path to the byte sources.
        loader->set_vfs_reader([vfs = std::move(scene_vfs)](const std::string& path)
                                   -> std::optional<std::vector<std::uint8_t>> {
            auto bytes = vfs->try_read(path);
            if (!bytes) return std::nullopt;
            return std::move(*bytes);
        });
    }
    world.insert_resource(BackgroundLoaderResource{std::move(loader)});
    world.insert_resource(AssetCacheResource{std::make_shared<al::AssetCache>()});
    world.insert_resource(CenteredAssetCacheResource{std::make_shared<al::AssetCache>()});
    world.insert_resource(AssetPipelineLimits{});
    world.insert_resource(InFlightDataRequests{});
    world.insert_resource(DataRequestMessages{});
}

void update_request_messages(ecs::World& world) {
    auto* messages = world.resource_mut<DataRequestMessages>();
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
    auto* messages = world.resource_mut<DataRequestMessages>();
    auto* requests = world.resource_mut<InFlightDataRequests>();
    if (messages == nullptr || requests == nullptr) return;
    std::vector<al::DataRequestIntent> intents;
    for (const al::DataRequestIntent* intent : messages->intents.read(messages->intents_read))
        intents.push_back(*intent);
    if (intents.empty()) return;
    al::DataRequestOutcomes out;
    al::process_request_intents(requests->table, intents, out);
    for (al::DataRequestFailed& failed : out.failed)
        messages->failed.write(std::move(failed));
}

void process_inflight_requests(ecs::World& world) {
    auto* requests = world.resource_mut<InFlightDataRequests>();
    if (requests == nullptr || requests->table.in_flight.empty()) return;
    al::BackgroundLoader* loader = nullptr;
    if (auto* resource = world.resource_mut<BackgroundLoaderResource>())
        loader = resource->loader.get();
    al::AssetCache* cache = nullptr;
    if (const auto* resource = world.resource<AssetCacheResource>()) cache = resource->cache.get();
    al::DataRequestOutcomes out;
    al::process_inflight_requests(requests->table, loader, cache, out);
    for (const al::DataRequestCompleted& done : out.completed)
        register_loaded_model(world, done);
    auto* messages = world.resource_mut<DataRequestMessages>();
    if (messages == nullptr) return;
    for (al::DataRequestCompleted& done : out.completed)
        messages->completed.write(std::move(done));
    for (al::DataRequestFailed& failed : out.failed)
        messages->failed.write(std::move(failed));
}

Model model_from_import(const assimp::ImportedModel& imported) {
    Model model;
    const std::size_t node_count = imported.node_locals.size();
    model.nodes.reserve(node_count);
    for (std::size_t i = 0; i < node_count; ++i) {
        ModelNode node;
        if (i < imported.node_names.size()) node.name = imported.node_names[i];
        node.local = to_glm(imported.node_locals[i]);
        // A parent past the node list (or the node itself) would loop or dangle: a root then.
        if (i < imported.node_parents.size() && imported.node_parents[i] &&
            *imported.node_parents[i] < node_count && *imported.node_parents[i] != i)
            node.parent = static_cast<std::size_t>(*imported.node_parents[i]);
        model.nodes.push_back(std::move(node));
    }
    for (const assimp::ImportedMesh& source : imported.meshes) {
        ModelMesh mesh;
        if (source.node < node_count) mesh.node = static_cast<std::size_t>(source.node);
        mesh.positions.reserve(source.vertices.size());
        mesh.normals.reserve(source.vertices.size());
        mesh.uvs.reserve(source.vertices.size());
        mesh.colors.reserve(source.vertices.size());
        const bool skinned =
            std::any_of(source.vertices.begin(), source.vertices.end(), [](const auto& v) {
                return v.weights[0] != 0 || v.weights[1] != 0 || v.weights[2] != 0 ||
                       v.weights[3] != 0;
            });
        for (const assimp::ImportedVertex& v : source.vertices) {
            mesh.positions.emplace_back(v.position[0], v.position[1], v.position[2]);
            mesh.normals.emplace_back(v.normal[0], v.normal[1], v.normal[2]);
            mesh.uvs.emplace_back(v.uv[0], v.uv[1]);
            mesh.colors.emplace_back(v.color[0], v.color[1], v.color[2], v.color[3]);
            if (!skinned) continue;
            mesh.joints.push_back(v.joints);
            mesh.weights.emplace_back(v.weights[0], v.weights[1], v.weights[2], v.weights[3]);
        }
        mesh.indices = source.indices;
        model.meshes.push_back(std::move(mesh));
    }
    for (const assimp::ImportedSkin& source : imported.skins) {
        ModelSkin skin;
        for (std::uint64_t joint : source.joint_nodes)
            skin.joints.push_back(joint);
        for (const assimp::Mat4& inverse_bind : source.inverse_binds)
            skin.bind_matrices.push_back(glm::inverse(to_glm(inverse_bind)));
        skin.joint_names = source.joint_names;
        skin.joint_parents = source.joint_parents;
        model.skins.push_back(std::move(skin));
    }
    if (auto box = assimp::model_world_bounds(imported))
        model.stored_bounds = ModelBounds{{box->min[0], box->min[1], box->min[2]},
                                          {box->max[0], box->max[1], box->max[2]}};
    return model;
}

}  // namespace vorn::engine
