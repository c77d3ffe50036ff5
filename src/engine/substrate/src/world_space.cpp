#include "vorn_engine/substrate/world_space.hpp"

#include <cmath>
#include <string>

#include <fmt/format.h>
#include <ecs/hierarchy.hpp>
#include <ecs/world.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_engine/hierarchy.hpp>
#include <vorn_log/log.hpp>
#include <vorn_log/throttle.hpp>

namespace vorn::engine::substrate {

namespace {

const glm::mat4 kIdentity(1.0f);
const glm::quat kNoTurn(1.0f, 0.0f, 0.0f, 0.0f);

bool is_finite(const glm::vec3& v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool is_finite(const glm::quat& q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
bool exactly_no_turn(const glm::quat& q) {
    return q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 1.0f;
}

// Only the linear part and the translation of the stored world transform count: the bottom
// row is always (0, 0, 0, 1).
glm::mat4 affine(const glm::mat4& stored) {
    glm::mat4 m = stored;
    m[0][3] = 0.0f;
    m[1][3] = 0.0f;
    m[2][3] = 0.0f;
    m[3][3] = 1.0f;
    return m;
}

}  // namespace

glm::mat4 parent_world_matrix(const ecs::World& world, ecs::Entity entity) {
    if (entity.is_null() || !world.contains(entity)) return kIdentity;
    const auto* link = world.get<ecs::ChildOf>(entity);
    if (!link || !world.contains(link->parent)) return kIdentity;
    const auto* global = world.get<GlobalTransform>(link->parent);
    return global ? affine(global->matrix) : kIdentity;
}

std::vector<glm::mat4> parent_world_matrices(const ecs::World& world,
                                             std::span<const ecs::Entity> entities) {
    std::vector<glm::mat4> out(entities.size(), kIdentity);
    auto global_id = world.component_id<GlobalTransform>();
    const auto* links = world.storage(world.child_of_id());
    const auto* globals = global_id ? world.storage(*global_id) : nullptr;
    if (!links || !globals) return out;
    // First pass: the parents; second pass: their world transforms.
    std::vector<ecs::Entity> parents(entities.size(), ecs::Entity::null());
    for (std::size_t i = 0; i < entities.size(); ++i) {
        const ecs::Entity e = entities[i];
        if (e.is_null() || !links->contains(e)) continue;
        parents[i] =
            static_cast<const ecs::ChildOf*>(links->value_at(links->index_of(e.index)))->parent;
    }
    for (std::size_t i = 0; i < parents.size(); ++i) {
        const ecs::Entity p = parents[i];
        if (p.is_null() || !globals->contains(p)) continue;
        out[i] = affine(
            static_cast<const GlobalTransform*>(globals->value_at(globals->index_of(p.index)))
                ->matrix);
    }
    return out;
}

glm::quat parent_rotation(const glm::mat4& parent) {
    if (parent == kIdentity) return kNoTurn;
    return transform_checks::decompose_transform_matrix(parent).rotation;
}

std::vector<glm::quat> parent_world_rotations(const ecs::World& world,
                                              std::span<const ecs::Entity> entities) {
    auto matrices = parent_world_matrices(world, entities);
    std::vector<glm::quat> out;
    out.reserve(matrices.size());
    for (const auto& m : matrices)
        out.push_back(parent_rotation(m));
    return out;
}

std::optional<glm::vec3> world_to_local_position(const glm::mat4& parent, const glm::vec3& world) {
    if (parent == kIdentity) return world;
    const glm::vec3 local(glm::inverse(parent) * glm::vec4(world, 1.0f));
    if (!is_finite(local)) return std::nullopt;
    return local;
}

std::optional<glm::quat> world_to_local_rotation_q(const glm::quat& parent_rotation,
                                                   const glm::quat& world) {
    if (exactly_no_turn(parent_rotation)) return world;
    if (!is_finite(parent_rotation)) return std::nullopt;
    // The conjugate stands in for the inverse: a parent rotation that is not of unit length is
    // not corrected.
    const glm::quat local = glm::conjugate(parent_rotation) * world;
    if (!is_finite(local)) return std::nullopt;
    return local;
}

std::optional<glm::quat> world_to_local_rotation(const glm::mat4& parent, const glm::quat& world) {
    if (parent == kIdentity) return world;
    return world_to_local_rotation_q(parent_rotation(parent), world);
}

glm::vec3 local_to_world_position(const glm::mat4& parent, const glm::vec3& local) {
    if (parent == kIdentity) return local;
    return glm::vec3(parent * glm::vec4(local, 1.0f));
}

glm::quat local_to_world_rotation_q(const glm::quat& parent_rotation, const glm::quat& local) {
    if (exactly_no_turn(parent_rotation)) return local;
    return parent_rotation * local;
}

glm::quat local_to_world_rotation_columns(const glm::mat4& parent, const glm::quat& local) {
    if (parent == kIdentity) return local;
    const glm::quat turn = glm::normalize(glm::quat_cast(glm::mat3(parent)));
    return turn * local;
}

namespace {
log::LogThrottle& degenerate_parent_throttle() {
    static log::LogThrottle throttle(std::chrono::seconds(5));
    return throttle;
}
}  // namespace

void reset_degenerate_parent_warning() {
    degenerate_parent_throttle().flush();
}

void warn_degenerate_parent(std::string_view label, std::chrono::steady_clock::time_point now) {
    const auto decision = degenerate_parent_throttle().check(now);
    if (!decision.emit) return;
    const std::string suffix =
        decision.count >= 2 ? fmt::format(" (x{} since the previous line)", decision.count) : "";
    VORN_WARN(
        "{}: skipped a world-space write — the entity's parent transform collapses an axis (zero "
        "scale), so no local "
        "value places it at the requested world transform{}",
        label, suffix);
}

}  // namespace vorn::engine::substrate
