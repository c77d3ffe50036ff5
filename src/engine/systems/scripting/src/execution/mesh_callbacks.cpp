// The mesh table's slots: whether a mesh is loaded, where a GPU mesh's culling box comes from,
// and the boxes of the meshes an entity and its descendants show, in the entity's own space.

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <ecs/hierarchy.hpp>
#include <ecs/world.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/generated_meshes.hpp>
#include <vorn_engine/model_store.hpp>
#include <vorn_engine/render_scene.hpp>
#include <vorn_engine/renderer.hpp>

#include "execution/callback_guard.hpp"
#include "execution/model_lookup.hpp"

namespace vorn::engine {

namespace {

using components::identity::EntityId;
using components::transform::Transform;
using scripting::BoundsResult;

std::string_view text(const char* data, std::size_t length) {
    return data == nullptr ? std::string_view() : std::string_view(data, length);
}

BoundsResult found_box(const ModelBounds& box) {
    return BoundsResult{1, box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
}

glm::mat4 local_matrix(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
           glm::scale(glm::mat4(1.0f), t.scale);
}

struct SubtreeEntry {
    std::string id;
    std::string mesh;
    glm::mat4 matrix;
};

// Depth first, parent before children in their stored order. Each entity that shows a mesh
// adds its mesh name with the product of the local matrices below the start (the start's own
// transform is never part of it).
void collect_renderable_subtree(const ecs::World& world, ecs::Entity entity,
                                const glm::mat4& matrix, const ComponentRenderables& renderables,
                                std::vector<SubtreeEntry>& out, std::size_t depth = 0) {
    // The hierarchy refuses loops, but a damaged one must not take the script thread down.
    if (depth > 4096) return;
    if (const auto* id = world.get<EntityId>(entity)) {
        if (auto mesh = detail::resolve_entity_model_name(renderables, id->id))
            out.push_back({id->id, std::move(*mesh), matrix});
    }
    const auto* children = world.get<ecs::Children>(entity);
    if (children == nullptr) return;
    for (ecs::Entity child : children->entities) {
        if (!world.contains(child)) continue;
        const auto* transform = world.get<Transform>(child);
        glm::mat4 child_matrix = transform ? matrix * local_matrix(*transform) : matrix;
        collect_renderable_subtree(world, child, child_matrix, renderables, out, depth + 1);
    }
}

bool gpu_mesh_exists(void* context, const char* name, std::size_t length) {
    return detail::guarded_slot("vtable_gpu_mesh_exists", context, false, [&](ecs::World& world) {
        const auto* store = world.resource<ModelStore>();
        if (store == nullptr) return false;
        const std::string named(text(name, length));
        auto models = store->lock();
        // A buffer mesh may be filed under a key of its own rather than the name.
        return model_map_get(*models, named) != nullptr ||
               (is_buffer_mesh_name(named) &&
                model_map_get(*models, buffer_mesh_key(named)) != nullptr);
    });
}

bool mesh_bounds_from_gpu(void* context, const char* name, std::size_t length) {
    return detail::guarded_slot("vtable_mesh_bounds_from_gpu", context, false,
                                [&](ecs::World& world) {
                                    const auto* resource = world.resource<RendererResource>();
                                    if (resource == nullptr || !resource->renderer) return false;
                                    return resource->renderer->compute_written_meshes.contains(
                                        std::string(text(name, length)));
                                });
}

BoundsResult mesh_get_bounds(void* context, const char* id, std::size_t length) {
    return detail::guarded_slot(
        "vtable_mesh_get_bounds", context, BoundsResult{}, [&](ecs::World& world) {
            const auto* renderables = world.resource<ComponentRenderables>();
            if (renderables == nullptr) return BoundsResult{};
            auto mesh = detail::resolve_entity_model_name(*renderables, text(id, length));
            const auto* store = world.resource<ModelStore>();
            if (!mesh || store == nullptr) return BoundsResult{};
            auto models = store->lock();
            // Always the plain mesh name: the centred import is a physics and skinning concern.
            const Model* model = model_map_get(*models, *mesh);
            if (model == nullptr) return BoundsResult{};
            auto box = model->bounds();
            return box ? found_box(*box) : BoundsResult{};
        });
}

BoundsResult get_bounds_recursive(void* context, const char* id, std::size_t length) {
    return detail::guarded_slot(
        "vtable_get_bounds_recursive", context, BoundsResult{}, [&](ecs::World& world) {
            const auto* index = world.resource<EntityIdIndex>();
            const auto* renderables = world.resource<ComponentRenderables>();
            if (index == nullptr || renderables == nullptr) return BoundsResult{};
            auto entity = index->lookup(text(id, length));
            if (!entity || !world.contains(*entity)) return BoundsResult{};
            std::vector<SubtreeEntry> entries;
            collect_renderable_subtree(world, *entity, glm::mat4(1.0f), *renderables, entries);
            const auto* store = world.resource<ModelStore>();
            if (entries.empty() || store == nullptr) return BoundsResult{};

            // The world is not touched while the store is locked: the walk above came first.
            auto models = store->lock();
            glm::vec3 lo(std::numeric_limits<float>::infinity());
            glm::vec3 hi(-std::numeric_limits<float>::infinity());
            bool any = false;
            for (const auto& entry : entries) {
                const Model* model = model_map_get(*models, entry.mesh);
                auto box = model ? model->bounds() : std::nullopt;
                if (!box) continue;
                for (int corner = 0; corner < 8; ++corner) {
                    glm::vec4 p(corner & 1 ? box->max.x : box->min.x,
                                corner & 2 ? box->max.y : box->min.y,
                                corner & 4 ? box->max.z : box->min.z, 1.0f);
                    glm::vec3 q(entry.matrix * p);
                    lo = glm::min(lo, q);
                    hi = glm::max(hi, q);
                    any = true;
                }
            }
            return any ? found_box(ModelBounds{lo, hi}) : BoundsResult{};
        });
}

}  // namespace

scripting::MeshCallbackTable mesh_callback_table(CallbackContext* context) {
    scripting::MeshCallbackTable table;
    table.gpu_mesh_exists = &gpu_mesh_exists;
    table.mesh_bounds_from_gpu = &mesh_bounds_from_gpu;
    table.mesh_get_bounds = &mesh_get_bounds;
    table.get_bounds_recursive = &get_bounds_recursive;
    table.context = context;
    return table;
}

}  // namespace vorn::engine
