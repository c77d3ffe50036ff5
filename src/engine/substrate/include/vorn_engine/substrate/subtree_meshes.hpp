#pragma once
// The mesh rows of an entity's subtree: every entity at or below the root that draws a mesh,
// with the matrix carrying its local space into the root's. The hierarchy-bounds callback
// turns the rows into one box in the root's local space. The walk only reads the world.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ecs/entity.hpp>
#include <glm/mat4x4.hpp>

namespace ecs {
class World;
}

namespace vorn::engine {
struct ComponentRenderables;
}

namespace vorn::engine::substrate {

struct SubtreeMeshRow {
    std::string entity_id;
    glm::mat4 matrix{1.0f};  // root's own transform left out, the entity's own included
};

// The mesh GUID an entity draws: the renderable "model:<id>", else the model of the first
// instance on the entity's instance list; none when it draws nothing.
std::optional<std::string> resolve_entity_model_name(const ComponentRenderables& renderables,
                                                     std::string_view id);

// Appends the rows of `entity` and its descendants in depth-first pre-order, children in
// their list order. The caller passes the root with the identity matrix.
void collect_subtree_mesh_rows(const ecs::World& world, ecs::Entity entity, const glm::mat4& matrix,
                               const ComponentRenderables& renderables,
                               std::vector<SubtreeMeshRow>& rows);

}  // namespace vorn::engine::substrate
