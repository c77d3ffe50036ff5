#include "vorn_engine/substrate/subtree_meshes.hpp"

#include <utility>

#include <ecs/world.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/render_scene.hpp>

namespace vorn::engine::substrate {

namespace {

// Translation x rotation x scale. The rotation is not normalised first: the stored quaternion
// is what the renderer uses too.
glm::mat4 local_matrix(const components::transform::Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
           glm::scale(glm::mat4(1.0f), t.scale);
}

}  // namespace

std::optional<std::string> resolve_entity_model_name(const ComponentRenderables& renderables,
                                                     std::string_view id) {
    if (const auto* own = renderables.instance_state("model:" + std::string(id))) return own->model;
    const auto* list = renderables.renderables_for_entity(id);
    if (!list || list->empty()) return std::nullopt;
    if (const auto* first = renderables.instance_state(list->front().instance_name))
        return first->model;
    return std::nullopt;
}

void collect_subtree_mesh_rows(const ecs::World& world, ecs::Entity entity, const glm::mat4& matrix,
                               const ComponentRenderables& renderables,
                               std::vector<SubtreeMeshRow>& rows) {
    // An explicit stack keeps deep hierarchies off the call stack; children are pushed in
    // reverse so that they come off in list order.
    std::vector<std::pair<ecs::Entity, glm::mat4>> pending{{entity, matrix}};
    while (!pending.empty()) {
        auto [e, m] = std::move(pending.back());
        pending.pop_back();
        if (!world.contains(e)) continue;
        if (const auto* id = world.get<components::identity::EntityId>(e))
            if (resolve_entity_model_name(renderables, id->id)) rows.push_back({id->id, m});
        const auto* children = world.children_of(e);
        if (!children) continue;
        for (auto child = children->rbegin(); child != children->rend(); ++child) {
            const auto* transform = world.contains(*child)
                                        ? world.get<components::transform::Transform>(*child)
                                        : nullptr;
            pending.emplace_back(*child, transform ? m * local_matrix(*transform) : m);
        }
    }
}

}  // namespace vorn::engine::substrate
