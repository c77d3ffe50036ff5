#pragma once
// Services the callback slots share: resolving ids through the frame's index, world matrices
// over the parent chain, world-to-local conversions with the rate-limited warning for a
// collapsed parent, edit-mode tracking of immediate writes and keeping a body at its entity.

#include <chrono>
#include <optional>
#include <string_view>

#include <ecs/world.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace vorn::engine::detail {

// The id's entity in the frame's index (it may no longer be alive); absent without the index.
std::optional<ecs::Entity> resolve_entity(const ecs::World& world, std::string_view id);

// Product of the local matrices of the entity and its ancestors, 16 levels at most (the
// entity counts as the first); an entity without a transform contributes the identity.
inline constexpr int kWorldMatrixLevels = 16;
glm::mat4 world_matrix_of(const ecs::World& world, ecs::Entity entity);
// The identity without a parent, else the parent's world matrix.
glm::mat4 parent_world_matrix(const ecs::World& world, ecs::Entity entity);

// Absent when the parent collapses an axis (no finite local value exists).
std::optional<glm::vec3> world_to_local_position(const glm::mat4& parent, const glm::vec3& world);
std::optional<glm::quat> world_to_local_rotation(const glm::mat4& parent, const glm::quat& world);

// One WARN per 5 seconds for the whole process, counting the calls in between.
void warn_world_write_skipped(
    std::string_view operation,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Forgets the last warning, so the next one is written at once.
void reset_world_write_warning();

// Records an immediate write for edit-mode write-back (nothing outside edit mode).
void track_entity_write(const ecs::World& world, std::string_view id);
// The same for a caller that has resolved the id already (absent: nothing is recorded).
void track_entity_write(const ecs::World& world, std::optional<ecs::Entity> entity,
                        std::string_view id);

// Moves the entity's rigid body to the pose when it differs; a kinematic body is left to the
// simulation while the game plays.
void sync_body_pose(ecs::World& world, ecs::Entity entity, const glm::vec3& translation,
                    const glm::quat& rotation);

// A script writing NaN every frame would otherwise fill the log: one WARN per 5 seconds,
// counting the refusals in between. `what` names the value ("position", "world rotation").
void refuse_non_finite(std::string_view what, std::string_view id);

bool is_finite(const glm::vec3& v);
bool is_finite(const glm::quat& q);
bool is_finite(const glm::mat4& m);

}  // namespace vorn::engine::detail
