/*
 * Turns ids into entities, composes matrices up the parent chain and takes world-space values back
 * into a parent's space. A conversion usually runs in three steps: resolve the id, build the
 * parent's matrix, then apply its inverse, with an empty optional when the result is not finite.
 * The remaining functions deal with the effects of a write: edit tracking records it under the
 * owning scene, and the body sync carries the new pose to physics. The warnings are rate limited
 * through state that outlives a single call.
 */
#include "execution/world_space.hpp"

#include <cmath>
#include <string>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/substrate/world_space.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/throttle.hpp>
#include <vorn_scripting/edit_tracking.hpp>

namespace vorn::engine::detail {

namespace {

glm::mat4 local_matrix(const ecs::World& world, ecs::Entity entity) {
    const auto* transform = world.get<components::transform::Transform>(entity);
    if (!transform) return glm::mat4(1.0f);
    // The product applies scale first, then rotation, then translation. With scale 2, a 90 degree
    // turn about Z and translation (5, 0, 0), the point (1, 0, 0) goes to (2, 0, 0), (0, 2, 0) and
    // finally (5, 2, 0).
    return glm::translate(glm::mat4(1.0f), transform->translation) *
           glm::mat4_cast(transform->rotation) * glm::scale(glm::mat4(1.0f), transform->scale);
}

}  // namespace

bool is_finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

bool is_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool is_finite(const glm::quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

void refuse_non_finite(std::string_view what, std::string_view id) {
    // One throttle serves every value name and id, so the line that gets written names just the
    // call that triggered it, while the count covers refusals for other entities too.
    static log::LogThrottle throttle(std::chrono::seconds(5));
    const auto decision = throttle.check();
    if (!decision.emit) return;
    std::string suffix =
        decision.count >= 2 ? fmt::format(" (x{} since the previous line)", decision.count) : "";
    VORN_WARN("[transform] refused a {} that is not finite for '{}'{}", what, id, suffix);
}

std::optional<ecs::Entity> resolve_entity(const ecs::World& world, std::string_view id) {
    const auto* index = world.resource<EntityIdIndex>();
    if (!index) return std::nullopt;
    return index->lookup(id);
}

glm::mat4 world_matrix_of(const ecs::World& world, ecs::Entity entity) {
    glm::mat4 product(1.0f);
    std::optional<ecs::Entity> level = entity;
    for (int depth = 0; level && depth < kWorldMatrixLevels; ++depth) {
        // Each ancestor is multiplied on the left because its transform applies after those below
        // it. The depth bound also ends the walk if the parent links ever formed a loop.
        product = local_matrix(world, *level) * product;
        level = world.parent_of(*level);
    }
    return product;
}

glm::mat4 parent_world_matrix(const ecs::World& world, ecs::Entity entity) {
    auto parent = world.parent_of(entity);
    return parent ? world_matrix_of(world, *parent) : glm::mat4(1.0f);
}

std::optional<glm::vec3> world_to_local_position(const glm::mat4& parent, const glm::vec3& world) {
    // The exact comparison returns the input bit for bit for an entity without a parent, free of
    // rounding from the inverse.
    if (parent == glm::mat4(1.0f)) return world;
    const glm::vec3 local = glm::vec3(glm::inverse(parent) * glm::vec4(world, 1.0f));
    // A zero scale on one axis makes the determinant 0, and dividing by it in the inverse yields
    // infinities or NaN, which this catches.
    if (!is_finite(local)) return std::nullopt;
    return local;
}

std::optional<glm::quat> world_to_local_rotation(const glm::mat4& parent, const glm::quat& world) {
    if (parent == glm::mat4(1.0f)) return world;
    const auto parts = transform_checks::decompose_transform_matrix(parent);
    const glm::quat& q = parts.rotation;
    if (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f) return world;
    if (!is_finite(q)) return std::nullopt;
    // World rotation is parent times local, so the parent's inverse goes on the left. The
    // conjugate equals the inverse only for a unit quaternion.
    const glm::quat local = glm::conjugate(q) * world;
    if (!is_finite(local)) return std::nullopt;
    return local;
}

// One rate limit for every caller that skips a world-space write, the batch paths included.
void reset_world_write_warning() {
    substrate::reset_degenerate_parent_warning();
}

void warn_world_write_skipped(std::string_view operation,
                              std::chrono::steady_clock::time_point now) {
    substrate::warn_degenerate_parent(operation, now);
}

namespace {
bool edit_writes_tracked() {
    return !scripting::edit_tracking_suppressed() && scripting::engine_mode_is("edit");
}
}  // namespace

void track_entity_write(const ecs::World& world, std::string_view id) {
    // Tested before the id is resolved, so that an untracked write costs no index lookup.
    if (!edit_writes_tracked()) return;
    track_entity_write(world, resolve_entity(world, id), id);
}

void track_entity_write(const ecs::World& world, std::optional<ecs::Entity> entity,
                        std::string_view id) {
    if (!entity || !edit_writes_tracked()) return;
    // An entity without a SceneOwner has no scene to record the write under, so it is passed over.
    if (const auto* owner = world.get<components::identity::SceneOwner>(*entity))
        scripting::track_edit_mode_write(owner->scene, id);
}

void sync_body_pose(ecs::World& world, ecs::Entity entity, const glm::vec3& translation,
                    const glm::quat& rotation) {
    const auto* physics = world.get<components::physics::Physics>(entity);
    if (!physics || !physics->handle) return;
    if (physics->body_type == components::physics::PhysicsBodyType::Kinematic &&
        scripting::engine_mode_is("play"))
        return;
    auto* bodies = world.resource_mut<PhysicsWorld>();
    if (!bodies) return;
    const auto current_translation = bodies->translation(*physics->handle);
    const auto current_rotation = bodies->rotation(*physics->handle);
    if (!current_translation || !current_rotation) return;
    // The comparison is exact, component by component. A quaternion and its negation are the same
    // rotation but compare as different, so that case still teleports the body.
    if (*current_translation == translation && *current_rotation == rotation) return;
    bodies->teleport_body(*physics->handle, translation, rotation);
}

}  // namespace vorn::engine::detail
