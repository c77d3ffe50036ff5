/*
 * Gives collider building two lookups over the world, one from an entity id to a model name and
 * one from that name plus import attributes to node matrices and meshes, with the world captured
 * by pointer and so needed for as long as the source is used.
 */
#include <vorn_engine/model_collider_source.hpp>

#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>

#include "execution/model_lookup.hpp"

namespace vorn::engine {

ColliderModelSource model_store_collider_source(const ecs::World& world) {
    ColliderModelSource source;
    const ecs::World* at = &world;
    source.model_name = [at](std::string_view entity_id) -> std::optional<std::string> {
        const auto* renderables = at->resource<ComponentRenderables>();
        if (renderables == nullptr) return std::nullopt;
        return detail::resolve_entity_model_name(*renderables, entity_id);
    };
    source.model =
        [at](std::string_view name,
             const components::scripting::Attributes* attributes) -> std::optional<ColliderModel> {
        const auto* store = at->resource<ModelStore>();
        if (store == nullptr) return std::nullopt;
        // Held until the model has been read, since `model` points into the locked map.
        auto models = store->lock();
        const Model* model = model_map_get(*models, detail::model_cache_key(name, attributes));
        if (model == nullptr) return std::nullopt;
        ColliderModel out;
        out.nodes.reserve(model->nodes.size());
        for (std::size_t node = 0; node < model->nodes.size(); ++node)
            out.nodes.push_back(model->node_matrix(node));
        out.meshes.reserve(model->meshes.size());
        // A mesh tied to no node gets the index one past the last: 4 when the nodes are 0 to 3.
        for (const ModelMesh& mesh : model->meshes)
            out.meshes.push_back(ColliderModelMesh{mesh.positions, mesh.indices,
                                                   mesh.node.value_or(model->nodes.size())});
        out.display_transform = detail::model_scale_mode_matrix(*model, attributes);
        return out;
    };
    return source;
}

}  // namespace vorn::engine
