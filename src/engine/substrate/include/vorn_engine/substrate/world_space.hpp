#pragma once
// World-space positions and rotations of the batch paths: a world value to the local one to
// store under the entity's parent, a stored local value to the world one to answer, and the
// rate-limited warning when a parent collapses an axis so that no local value exists.
//
// The parent's world transform is read as the hierarchy systems last stored it; nothing here
// recomputes it. A missing entity, parent or world transform counts as the identity.

#include <chrono>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace ecs {
class World;
}

namespace vorn::engine::substrate {

// The parent world matrix of one entity (the identity for a root).
glm::mat4 parent_world_matrix(const ecs::World& world, ecs::Entity entity);
// One matrix per handle, in order; null handles and missing entities give the identity.
std::vector<glm::mat4> parent_world_matrices(const ecs::World& world,
                                             std::span<const ecs::Entity> entities);
// The rotation part of each parent world matrix.
std::vector<glm::quat> parent_world_rotations(const ecs::World& world,
                                              std::span<const ecs::Entity> entities);

// The rotation of the matrix's scale-removing decomposition; the identity for the identity.
glm::quat parent_rotation(const glm::mat4& parent);

// World to local, for writes. None when the parent has no finite inverse.
std::optional<glm::vec3> world_to_local_position(const glm::mat4& parent, const glm::vec3& world);
std::optional<glm::quat> world_to_local_rotation(const glm::mat4& parent, const glm::quat& world);
std::optional<glm::quat> world_to_local_rotation_q(const glm::quat& parent_rotation,
                                                   const glm::quat& world);

// Local to world, for reads; never rejected.
glm::vec3 local_to_world_position(const glm::mat4& parent, const glm::vec3& local);
// Through the parent rotation (buffer reads).
glm::quat local_to_world_rotation_q(const glm::quat& parent_rotation, const glm::quat& local);
// Through the normalised, unscaled linear columns of the parent (JSON field reads).
glm::quat local_to_world_rotation_columns(const glm::mat4& parent, const glm::quat& local);

// One WARN record every 5 seconds for every caller together, naming the operation; the
// occurrences suppressed in between are counted on the next record.
void warn_degenerate_parent(std::string_view label, std::chrono::steady_clock::time_point now =
                                                        std::chrono::steady_clock::now());
// Forgets the previous record so that the next warning is written at once (tests).
void reset_degenerate_parent_warning();

}  // namespace vorn::engine::substrate
