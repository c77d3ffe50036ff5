/*
 * Builds the two callbacks through which animation finds and reads the model an entity shows. The
 * first turns an entity into a store key by searching it and its descendants for a render instance
 * that names a model; the second takes such a key and copies the nodes and skins out of the locked
 * ModelStore. Both read the world through a captured pointer, so the world must outlive the
 * returned source.
 */
#include <vorn_engine/model_animation_source.hpp>

#include <vector>

#include <ecs/hierarchy.hpp>
#include <glm/matrix.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>

#include "execution/model_lookup.hpp"

namespace vorn::engine {
namespace {

// Nodes keep their order in the copy, so parent and joint numbers taken over unchanged still point
// at the right entries.
std::shared_ptr<const vorn::animation::AnimationModel> animation_model(const Model& model) {
    auto out = std::make_shared<vorn::animation::AnimationModel>();
    out->rest_locals.reserve(model.nodes.size());
    out->parents.reserve(model.nodes.size());
    for (const ModelNode& node : model.nodes) {
        out->rest_locals.push_back(node.local);
        out->parents.push_back(node.parent);
        out->node_names.push_back(node.name);
    }
    if (model.node_order) {
        out->order = *model.node_order;
        out->order_valid = true;
    }
    for (const ModelSkin& skin : model.skins) {
        vorn::animation::ModelSkin joints;
        joints.joints = skin.joints;
        // A joint without a bind matrix gets the identity: with 3 joints and 2 matrices the third
        // is the identity, which keeps inverse_binds as long as joints.
        for (std::size_t j = 0; j < skin.joints.size(); ++j)
            joints.inverse_binds.push_back(j < skin.bind_matrices.size()
                                               ? glm::inverse(skin.bind_matrices[j])
                                               : glm::mat4(1.0f));
        out->skins.push_back(std::move(joints));
    }
    return out;
}

}  // namespace

AnimationModelSource model_store_animation_source(const ecs::World& world) {
    AnimationModelSource source;
    const ecs::World* at = &world;
    source.model_key = [at](ecs::Entity entity) -> std::optional<std::string> {
        const auto* renderables = at->resource<ComponentRenderables>();
        if (renderables == nullptr) return std::nullopt;
        // Pre-order from the entity itself; an entity without an id hides its subtree.
        std::vector<ecs::Entity> stack{entity};
        while (!stack.empty()) {
            const ecs::Entity current = stack.back();
            stack.pop_back();
            if (!at->contains(current)) continue;
            const auto* id = at->get<components::identity::EntityId>(current);
            if (id == nullptr) continue;
            // The attributes come from the entity that has the model, not from the one asked
            // about.
            if (auto name = detail::resolve_entity_model_name(*renderables, id->id))
                return detail::model_cache_key(*name,
                                               at->get<components::scripting::Attributes>(current));
            // Pushed in reverse so that the first child is popped first.
            if (const auto* children = at->get<ecs::Children>(current))
                stack.insert(stack.end(), children->entities.rbegin(), children->entities.rend());
        }
        return std::nullopt;
    };
    source.model =
        [at](std::string_view key) -> std::shared_ptr<const vorn::animation::AnimationModel> {
        const auto* store = at->resource<ModelStore>();
        if (store == nullptr) return nullptr;
        // Stays in scope until animation_model has finished copying from the store.
        auto models = store->lock();
        const Model* model = model_map_get(*models, key);
        return model ? animation_model(*model) : nullptr;
    };
    return source;
}

}  // namespace vorn::engine
