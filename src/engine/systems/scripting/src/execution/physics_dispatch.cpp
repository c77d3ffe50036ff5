// The body of an entity for the body commands, created on first use: a script may act on an
// entity before the physics systems built its body, and would otherwise find none.

#include <string>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#define GLM_ENABLE_EXPERIMENTAL
#include <ecs/hierarchy.hpp>
#include <glm/gtx/matrix_decompose.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/body_builder.hpp>
#include <vorn_engine/collider_shape.hpp>
#include <vorn_log/log.hpp>

#include "execution/physics_slot.hpp"

namespace vorn::engine::detail {

namespace {

using components::physics::Collider;
using components::physics::Physics;
using components::physics::PhysicsBodyType;
using components::scripting::Attributes;
using components::transform::LocalBounds;
using components::transform::Transform;

// Deeper ancestors do not shape the pose: a bound on a walk that a broken hierarchy could
// otherwise make endless.
constexpr int kMaxAncestors = 16;

// The rightmost factor acts first: a point is scaled, then rotated, then moved, so the entity's
// own scale does not stretch its translation.
glm::mat4 local_matrix(const Transform& t) {
    return glm::translate(glm::mat4(1.0f), t.translation) * glm::mat4_cast(t.rotation) *
           glm::scale(glm::mat4(1.0f), t.scale);
}

struct WorldPose {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1, 0, 0, 0};
    glm::vec3 scale{1.0f};
};

// Each ancestor's matrix goes on the left, carrying the pose one level up. A child at (1, 0, 0)
// under a parent at (10, 0, 0) with scale 2 ends at (12, 0, 0) with scale 2. An ancestor without a
// Transform counts as the identity, and the walk goes on past it.
WorldPose world_pose(const ecs::World& world, ecs::Entity entity, const Transform& own) {
    glm::mat4 m = local_matrix(own);
    ecs::Entity current = entity;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
        const auto* link = world.get<ecs::ChildOf>(current);
        if (!link || !world.contains(link->parent)) break;
        current = link->parent;
        if (const auto* t = world.get<Transform>(current)) m = local_matrix(*t) * m;
    }
    WorldPose pose;
    glm::vec3 skew;
    glm::vec4 perspective;
    // Decomposition fails for a singular matrix, such as one with a zero scale on an axis; the
    // position then comes from the last column, with no rotation and unit scale.
    if (!glm::decompose(m, pose.scale, pose.rotation, pose.translation, skew, perspective)) {
        pose = WorldPose{glm::vec3(m[3]), glm::quat(1, 0, 0, 0), glm::vec3(1.0f)};
    }
    return pose;
}

}  // namespace

std::optional<RigidBodyHandle> physics_vtable_dispatch(LiveContext& c, std::string_view id) {
    auto found = c.index.lookup(id);
    if (!found || !c.world.contains(*found)) return std::nullopt;
    const ecs::Entity entity = *found;

    // A registered body, or else a handle already on the Physics component, is returned before
    // anything is built, so a repeated call does not build a second body.
    if (auto body = c.physics.entity_bodies.find(entity); body != c.physics.entity_bodies.end())
        return body->second;
    const auto* settings = c.world.get<Physics>(entity);
    if (!settings) return std::nullopt;
    if (settings->handle) return *settings->handle;
    const auto* transform = c.world.get<Transform>(entity);
    if (!transform) return std::nullopt;

    const WorldPose pose = world_pose(c.world, entity, *transform);
    std::optional<Aabb> bounds;
    const auto* local_bounds = c.world.get<LocalBounds>(entity);
    if (local_bounds) bounds = Aabb{local_bounds->min, local_bounds->max};
    const auto* attributes = c.world.get<Attributes>(entity);

    std::optional<std::string> model_name;
    std::optional<ColliderModel> model;
    if (const auto* source = c.world.resource<ColliderModelSource>()) {
        if (source->model_name) model_name = source->model_name(id);
        if (model_name && source->model) model = source->model(*model_name, attributes);
    }
    if (model) {
        // With a model, existing bounds are adapted by local_bounds_for_model, and missing ones
        // are taken from the model's vertices. With neither model nor LocalBounds, `bounds` stays
        // empty.
        if (local_bounds) {
            bounds = local_bounds_for_model(*bounds, *model);
        } else {
            bounds = model_vertex_bounds(*model);
        }
    }

    auto description = primitive_collider_shape(
        model_name ? std::optional<std::string_view>(*model_name) : std::nullopt,
        model ? &*model : nullptr, bounds, c.world.get<Collider>(entity));
    // This function has written no component and built no body up to here, so the call can be
    // repeated later.
    if (!description) {
        VORN_WARN(
            "[physics-vtable] Physics call on '{}' before its collider geometry is resolvable "
            "(model/grid still "
            "loading) — body will be created by create_physics_bodies once it resolves; re-issue "
            "the call after that",
            id);
        return std::nullopt;
    }
    // Both facts are saved now: `description` is moved into the builder, and `local_bounds` points
    // into component storage that is changed further down.
    const bool size_known = description->size_known;
    const bool had_local_bounds = local_bounds != nullptr;

    auto* physics = c.world.resource_mut<PhysicsWorld>();
    if (!physics) return std::nullopt;
    if (auto* collider = c.world.get_mut<Collider>(entity); collider && collider->handle) {
        // A collider built for the entity without a body gives way to the body's own.
        const ColliderHandle old = *collider->handle;
        collider->handle.reset();
        remove_collider(*physics, old);
    }

    const Physics copy = *settings;  // the builder may move components around
    const CreatedBody created =
        build_rigid_body(*physics, entity, 0, pose.translation, pose.rotation, pose.scale,
                         body_type_name(copy.body_type), copy.mass, std::move(*description));
    // Settings are applied only when the returned handle names a body the physics world holds.
    if (physics->contains_body(created.body)) apply_body_settings(*physics, created.body, copy);

    // From here on the entity's components are brought into line with the new body; the handle
    // stored here also lets a later call return early.
    if (auto* written = c.world.get_mut<Physics>(entity)) written->handle = created.body;
    if (auto* collider = c.world.get_mut<Collider>(entity)) {
        collider->handle = created.collider;
        collider->shape = created.kind;
        collider->size = created.unscaled_half_extents;
        // A shape of unknown size is marked pending, and no LocalBounds are stored for it below,
        // so its extent is not recorded as the entity's bounds.
        collider->geometry_pending = !size_known;
    } else {
        // The entity had no Collider, so one is written to describe the shape just built, with
        // `explicit_size` false.
        Collider fresh;
        fresh.shape = created.kind;
        fresh.size = created.unscaled_half_extents;
        fresh.handle = created.collider;
        fresh.friction = 0.7f;
        fresh.restitution = 0.0f;
        fresh.explicit_size = false;
        fresh.is_trigger = false;
        fresh.geometry_pending = !size_known;
        fresh.heightfield_extent = glm::vec3(0.0f);
        // The shape was built at the world scale; the rescaling pass compares this with it.
        fresh.applied_scale = glm::vec3(1.0f);
        (void)c.world.insert(entity, std::move(fresh));
    }
    // Bounds the entity already had are left alone.
    if (size_known && !had_local_bounds)
        (void)c.world.insert(entity, LocalBounds{created.bounds.min, created.bounds.max});

    VORN_INFO(
        "[physics-vtable] On-demand body created for '{}' (handle=RigidBodyHandle {{ index: {}, "
        "generation: {} }})",
        id, created.body.index, created.body.generation);
    return created.body;
}

}  // namespace vorn::engine::detail
