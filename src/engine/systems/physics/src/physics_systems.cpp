/*
 * Carries data between the entity components and the physics engine in both directions. Building
 * and rebuilding gather entities in a query first, then change the world, and store the resulting
 * handles in Physics, Collider and PhysicsJoint. After a step, `sync_physics_body_states` copies
 * the bodies into PhysicsBodyStates, which the interpolation capture, the read-back into
 * transforms and the grounded check use, so it has to run before them. Wheel forces are queued and
 * act at the next `physics_step`. Components are mostly written just when a value differs, because
 * a write marks them changed.
 */
#include "vorn_engine/physics_systems.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <ecs/hierarchy.hpp>
#include <ecs/query.hpp>
#include <ecs/world.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>
#include <glm/matrix.hpp>
#include <vorn_components/animation.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/body_builder.hpp>
#include <vorn_engine/collider_shape.hpp>
#include <vorn_engine/hierarchy.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::physics::Collider;
using components::physics::Grounded;
using components::physics::Physics;
using components::physics::PhysicsBodyType;
using components::physics::PhysicsInterpolation;
using components::physics::PhysicsJoint;
using components::physics::PhysicsJointType;
using components::physics::WheelCollider;
using components::scripting::Attributes;
using components::transform::LocalBounds;
using components::transform::ObjectTransform;
using components::transform::PreviousTransform;
using components::transform::Transform;
using components::transform::Velocity;

// Deeper ancestors do not shape the pose: a bound on a walk that a broken hierarchy could
// otherwise make endless.
constexpr int kMaxAncestors = 16;

// Scale acts first, then rotation, then translation. `decompose` takes matrices apart on the same
// assumption, so the two must change together.
glm::mat4 pose_matrix(glm::vec3 translation, glm::quat rotation, glm::vec3 scale) {
    return glm::translate(glm::mat4(1.0f), translation) * glm::mat4_cast(rotation) *
           glm::scale(glm::mat4(1.0f), scale);
}

// Per-frame copies are written only where they would change something: a write marks the
// component changed, and everything that follows changes (the runtime views first) would then
// redo its work every frame for every entity that did not move. Compared bit for bit, so a NaN
// or a signed zero is copied like any other change.
template <class T>
bool same_bits(const T& a, const T& b) {
    // Meant for types made of plain floats, since padding bytes would be compared as well. Unlike
    // `==`, two identical NaNs match, so an entity stuck on a NaN is not rewritten every frame.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

glm::mat4 local_matrix(const Transform& t) {
    return pose_matrix(t.translation, t.rotation, t.scale);
}

// Scale from the column lengths (x negated for a mirroring matrix), rotation from the
// normalised columns, translation from the last column.
WorldPose decompose(const glm::mat4& m) {
    WorldPose pose;
    // The negated x makes a mirrored matrix a proper rotation again, which `quat_cast` needs.
    // Which axis was mirrored is lost: a scale of (1, -1, 1) comes back as (-1, 1, 1) with a half
    // turn about z, which gives the same matrix.
    glm::vec3 columns[3] = {glm::vec3(m[0]), glm::vec3(m[1]), glm::vec3(m[2])};
    pose.scale = {glm::length(columns[0]), glm::length(columns[1]), glm::length(columns[2])};
    if (glm::determinant(glm::mat3(m)) < 0.0f) pose.scale.x = -pose.scale.x;
    // Starting from the identity gives a column of zero length its unit axis instead of a division
    // by zero.
    glm::mat3 rotation(1.0f);
    for (int i = 0; i < 3; ++i)
        if (pose.scale[i] != 0.0f) rotation[i] = columns[i] / pose.scale[i];
    pose.rotation = glm::normalize(glm::quat_cast(rotation));
    pose.translation = glm::vec3(m[3]);
    return pose;
}

bool finite(glm::vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool finite(glm::quat q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}
bool finite(const glm::mat4& m) {
    // One bad element among the 16 rejects the matrix. `sync_from_physics` uses this to notice an
    // inversion that went wrong.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            if (!std::isfinite(m[c][r])) return false;
    return true;
}

std::string text(glm::vec3 v) {
    return fmt::format("({}, {}, {})", v.x, v.y, v.z);
}
std::string text(glm::quat q) {
    return fmt::format("({}, {}, {}, {})", q.x, q.y, q.z, q.w);
}

// Holds what `build_body` needs as values, so it does not depend on component pointers that the
// inserts for earlier bodies might have disturbed. `had_bounds` records whether the entity had
// LocalBounds of its own.
struct PendingBody {
    ecs::Entity entity;
    WorldPose pose;
    Physics settings;
    ShapeDescription shape;
    bool had_bounds = false;
};

// The first pass for one entity: its pending body, or none when it is passed over this frame.
std::optional<PendingBody> gather_body(ecs::World& world, ecs::Entity entity,
                                       const EntityActiveCheck& is_active) {
    const auto* settings = world.get<Physics>(entity);
    const auto* transform = world.get<Transform>(entity);
    // A body already present ends the work here, so an entity is never given a second one by this
    // path.
    if (!settings || !transform || settings->handle) return std::nullopt;
    const auto* entity_id = world.get<EntityId>(entity);
    // An entity without an id cannot be looked up and counts as active, and an empty check lets
    // everything pass.
    if (entity_id && is_active && !is_active(entity_id->id)) return std::nullopt;
    // Checked on the local values first and again on the world pose below, because an ancestor can
    // bring in a NaN or infinity that the entity itself does not have.
    if (!finite(transform->translation) || !finite(transform->rotation) ||
        !finite(transform->scale)) {
        VORN_WARN("[physics] skipping body for {}: non-finite transform — pos={}, rot={}, scale={}",
                  ecs::to_string(entity), text(transform->translation), text(transform->rotation),
                  text(transform->scale));
        return std::nullopt;
    }

    const auto* attributes = world.get<Attributes>(entity);
    const auto* collider = world.get<Collider>(entity);
    std::optional<std::string> model_name;
    std::optional<ColliderModel> model;
    const auto* source = world.resource<ColliderModelSource>();
    // A mesh named by the collider itself goes before the model the entity shows. Either name is
    // turned into geometry only if the source offers a `model` function.
    if (collider && collider->mesh_guid) {
        model_name = *collider->mesh_guid;
    } else if (entity_id && source && source->model_name) {
        model_name = source->model_name(entity_id->id);
    }
    if (model_name && source && source->model) model = source->model(*model_name, attributes);

    std::optional<Aabb> bounds;
    const auto* local_bounds = world.get<LocalBounds>(entity);
    // The entity's own bounds win and are then adapted to the model. The model's vertex bounds are
    // used just when there are no LocalBounds, and without either `bounds` stays empty.
    if (local_bounds) {
        bounds = Aabb{local_bounds->min, local_bounds->max};
        if (model) bounds = local_bounds_for_model(*bounds, *model);
    } else if (model) {
        bounds = model_vertex_bounds(*model);
    }

    // Dereferenced below without a check: `create_physics_bodies` returns before any gathering if
    // there is no PhysicsWorld.
    auto* physics = world.resource_mut<PhysicsWorld>();
    if (collider && collider->handle) {
        // A collider built before the Physics component arrived gives way to the body's own.
        auto* writable = world.get_mut<Collider>(entity);
        // The handle is copied out and cleared before the collider goes, so the component never
        // names a collider that no longer exists.
        const ColliderHandle orphan = *writable->handle;
        writable->handle.reset();
        remove_collider(*physics, orphan);
        VORN_INFO(
            "[physics] removed orphan collider for {} — Physics component added, upgrading to "
            "body-attached",
            ecs::to_string(entity));
        collider = writable;
    }

    VORN_INFO(
        "create_physics_bodies: entity={} mesh_guid={} model_found={} bounds={} collider_shape={} "
        "scale={}",
        ecs::to_string(entity), model_name.value_or("none"), model.has_value(),
        bounds ? text(bounds->min) + ".." + text(bounds->max) : std::string("none"),
        collider ? std::string(kind_name(collider->shape)) : std::string("none"),
        text(transform->scale));
    auto shape = primitive_collider_shape(
        model_name ? std::optional<std::string_view>(*model_name) : std::nullopt,
        model ? &*model : nullptr, bounds, collider);
    if (!shape) return std::nullopt;  // the collider waits for its model

    // The Physics settings are copied here and the shape is moved in. The world pose is composed
    // now, so this pass expects the transforms to be final for the frame.
    PendingBody pending{entity, world_pose_from_hierarchy(world, entity, *transform), *settings,
                        std::move(*shape), local_bounds != nullptr};
    const WorldPose& pose = pending.pose;
    if (!finite(pose.translation) || !finite(pose.rotation) || !finite(pose.scale)) {
        VORN_WARN(
            "[physics] skipping body for {}: non-finite world transform — pos={}, rot={}, scale={}",
            ecs::to_string(entity), text(pose.translation), text(pose.rotation), text(pose.scale));
        return std::nullopt;
    }
    return pending;
}

void build_body(ecs::World& world, PhysicsWorld& physics, PendingBody pending,
                std::uint64_t number) {
    // Read before the call below, because the shape is moved into `build_rigid_body` and must not
    // be looked at afterwards.
    const bool size_known = pending.shape.size_known;
    const CreatedBody created = build_rigid_body(
        physics, pending.entity, number, pending.pose.translation, pending.pose.rotation,
        pending.pose.scale, body_type_name(pending.settings.body_type), pending.settings.mass,
        std::move(pending.shape));
    apply_body_settings(physics, created.body, pending.settings);
    // The handle is what keeps the next run from building this entity again.
    if (auto* settings = world.get_mut<Physics>(pending.entity)) settings->handle = created.body;
    // An existing Collider keeps its other fields, such as its mesh name. An entity without one
    // gets a fresh Collider carrying the same five results.
    if (auto* collider = world.get_mut<Collider>(pending.entity)) {
        collider->handle = created.collider;
        collider->shape = created.kind;
        collider->size = created.unscaled_half_extents;
        // The scale the shape was built with. `sync_collider_scale` compares against it later to
        // find entities that were rescaled.
        collider->applied_scale = pending.pose.scale;
        collider->geometry_pending = !size_known;
    } else {
        Collider fresh;
        fresh.shape = created.kind;
        fresh.size = created.unscaled_half_extents;
        fresh.handle = created.collider;
        fresh.applied_scale = pending.pose.scale;
        fresh.geometry_pending = !size_known;
        (void)world.insert(pending.entity, std::move(fresh));
    }
    // Bounds of a placeholder are not stored. As LocalBounds they would be taken for the entity's
    // real size by later shape choices.
    if (size_known && !pending.had_bounds)
        (void)world.insert(pending.entity, LocalBounds{created.bounds.min, created.bounds.max});
}

}  // namespace

WorldPose world_pose_from_hierarchy(const ecs::World& world, ecs::Entity entity,
                                    const ecs::Transform& local) {
    // Each ancestor's matrix is multiplied on the left, so the outermost one acts last. With a
    // parent at x = 10 and a local x = 2, the result stands at x = 12.
    glm::mat4 m = local_matrix(local);
    ecs::Entity current = entity;
    for (int depth = 0; depth < kMaxAncestors; ++depth) {
        const auto* link = world.get<ecs::ChildOf>(current);
        if (!link || !world.contains(link->parent)) break;
        current = link->parent;
        // An ancestor without a Transform still passes the walk on to its own parent.
        if (const auto* t = world.get<Transform>(current)) m = local_matrix(*t) * m;
    }
    return decompose(m);
}

std::size_t create_physics_bodies(ecs::World& world, const EntityActiveCheck& is_active) {
    // Also covers the two places further on that use the PhysicsWorld without checking it.
    if (!world.resource<PhysicsWorld>()) return 0;
    // Gathered first: building inserts components, which a running query must not see.
    std::vector<ecs::Entity> candidates;
    // The handle test is repeated in `gather_body`. Here it keeps the candidate list short, since
    // in a settled world nearly all entities have their body.
    world.query<ecs::Entity, ecs::Read<Transform>, ecs::Read<Physics>>().each(
        [&](ecs::Entity entity, const Transform&, const Physics& settings) {
            if (!settings.handle) candidates.push_back(entity);
        });
    std::vector<PendingBody> pending;
    // Every candidate is judged before the first body is built, so a build cannot influence the
    // choice made for a later entity.
    for (ecs::Entity entity : candidates)
        if (auto body = gather_body(world, entity, is_active)) pending.push_back(std::move(*body));
    if (pending.empty()) return 0;

    VORN_INFO("Creating physics bodies for {} entities", pending.size());
    auto& physics = *world.resource_mut<PhysicsWorld>();
    // Counts the bodies of this call, starting again at 0 each time.
    std::uint64_t number = 0;
    for (auto& body : pending)
        build_body(world, physics, std::move(body), number++);
    VORN_INFO("Physics bodies created");
    return pending.size();
}

namespace {

// The switch has no default, so a compiler can warn about an enumerator that was forgotten. The
// return after it catches a value outside the enum and treats it as a fixed joint.
JointKind joint_kind(PhysicsJointType type) {
    switch (type) {
        case PhysicsJointType::Fixed:
            return JointKind::Fixed;
        case PhysicsJointType::Hinge:
            return JointKind::Hinge;
        case PhysicsJointType::Ball:
            return JointKind::Ball;
        case PhysicsJointType::Prismatic:
            return JointKind::Prismatic;
        case PhysicsJointType::Spring:
            return JointKind::Spring;
        case PhysicsJointType::Rope:
            return JointKind::Rope;
    }
    return JointKind::Fixed;
}

}  // namespace

std::size_t create_physics_joints(ecs::World& world, const EntityIdLookup& lookup) {
    auto* physics = world.resource_mut<PhysicsWorld>();
    if (!physics) return 0;
    std::vector<ecs::Entity> wanting;
    world.query<ecs::Entity, ecs::Read<PhysicsJoint>>().each(
        [&](ecs::Entity entity, const PhysicsJoint& joint) {
            // A handle the engine no longer knows, for example after a body was rebuilt and its
            // joint went with it, counts the same as no handle.
            if (!joint.handle || !physics->contains_joint(*joint.handle)) wanting.push_back(entity);
        });
    std::size_t built = 0;
    for (ecs::Entity entity : wanting) {
        const PhysicsJoint& settings = *world.get<PhysicsJoint>(entity);
        // Cleared before the checks below, so an entity whose joint cannot be rebuilt yet does not
        // keep a handle to a joint that is gone.
        if (settings.handle) world.get_mut<PhysicsJoint>(entity)->handle.reset();
        if (settings.connected_entity_id.empty() || !lookup) continue;
        const std::optional<ecs::Entity> other = lookup(settings.connected_entity_id);
        if (!other || !world.contains(*other)) continue;
        const auto* own_body = world.get<Physics>(entity);
        const auto* other_body = world.get<Physics>(*other);
        // Both ends need their bodies first. In a frame where bodies and joints are new,
        // `create_physics_bodies` therefore has to run before this for the joint to appear at
        // once.
        if (!own_body || !own_body->handle || !other_body || !other_body->handle) continue;

        JointDesc desc;
        desc.kind = joint_kind(settings.joint_type);
        desc.first = *own_body->handle;
        desc.second = *other_body->handle;
        desc.first_anchor = settings.anchor_self;
        desc.second_anchor = settings.anchor_other;
        desc.axis = settings.axis;
        desc.stiffness = settings.stiffness;
        desc.damping = settings.damping;
        desc.rest_length = settings.rest_length;
        desc.break_force = settings.break_force;
        if (desc.kind == JointKind::Rope) {
            // The floor keeps a rope's length above zero, also when the anchors coincide or a body
            // point cannot be resolved.
            float length = 0.0001f;
            if (settings.max_distance > 0.0f) {
                length = settings.max_distance;
            } else {
                // Both anchors are local to their bodies and are compared in world space. Anchors
                // at (0, 5, 0) and (0, 2, 0) give a rope of length 3, taut from the start.
                const auto a = physics->body_point_to_world(desc.first, desc.first_anchor);
                const auto b = physics->body_point_to_world(desc.second, desc.second_anchor);
                if (a && b) length = std::max(glm::length(*b - *a), 0.0001f);
            }
            desc.length = length;
        }
        const std::optional<JointHandle> handle = physics->create_joint(desc);
        // Without a handle nothing is written, so the entity is picked up again at the next call.
        if (!handle) continue;
        auto* written = world.get_mut<PhysicsJoint>(entity);
        written->handle = *handle;
        written->connected_entity = *other;
        ++built;
    }
    return built;
}

namespace {

// Builds the entity's body and collider anew from `shape` at its present pose, keeping the old
// body's velocities, and points Physics and Collider at them; LocalBounds is added when the
// entity had none.
void rebuild_entity_body(ecs::World& world, PhysicsWorld& physics, ecs::Entity entity,
                         ShapeDescription shape) {
    // Needs Physics, Transform and Collider on the entity, which are dereferenced unchecked. Both
    // callers establish that through their query or a `has`. The settings are copied because they
    // are used again after the old body is removed.
    const Physics copy = *world.get<Physics>(entity);
    // Taken before the removal, as the old handle names nothing afterwards. They stay empty if
    // there was no live body, and the new one then keeps the velocities it was built with.
    std::optional<glm::vec3> linear, angular;
    if (copy.handle && physics.contains_body(*copy.handle)) {
        linear = physics.linear_velocity(*copy.handle);
        angular = physics.angular_velocity(*copy.handle);
    }
    remove_entity_physics(physics, entity);
    const WorldPose pose = world_pose_from_hierarchy(world, entity, *world.get<Transform>(entity));
    const CreatedBody created =
        build_rigid_body(physics, entity, 0, pose.translation, pose.rotation, pose.scale,
                         body_type_name(copy.body_type), copy.mass, std::move(shape));
    apply_body_settings(physics, created.body, copy);
    if (linear) physics.set_linear_velocity(created.body, *linear);
    if (angular) physics.set_angular_velocity(created.body, *angular);
    // A body that has been given velocities must be awake for them to move it.
    if (linear || angular) physics.wake_body(created.body);
    // Until this line Physics still names the removed body, so nothing in between may go through
    // the component's handle.
    world.get_mut<Physics>(entity)->handle = created.body;
    auto* collider = world.get_mut<Collider>(entity);
    collider->handle = created.collider;
    collider->shape = created.kind;
    collider->size = created.unscaled_half_extents;
    collider->applied_scale = pose.scale;
    collider->geometry_pending = false;
    if (!world.has<LocalBounds>(entity))
        (void)world.insert(entity, LocalBounds{created.bounds.min, created.bounds.max});
}

bool scale_differs(glm::vec3 a, glm::vec3 b) {
    // With 0.0001 as the limit, 1.0 against 1.00005 counts as equal and 1.0 against 1.001 as
    // different.
    const glm::vec3 d = glm::abs(a - b);
    // A NaN on either side counts as a difference.
    return !(d.x <= 0.0001f && d.y <= 0.0001f && d.z <= 0.0001f);
}

}  // namespace

std::size_t sync_collider_scale(ecs::World& world) {
    auto* physics = world.resource_mut<PhysicsWorld>();
    if (!physics) return 0;
    std::vector<std::pair<ecs::Entity, glm::vec3>> rescaled;
    world.query<ecs::Entity, ecs::Read<Transform>, ecs::Read<Collider>, ecs::Read<Physics>>().each(
        [&](ecs::Entity entity, const Transform& transform, const Collider& collider,
            const Physics& settings) {
            if (!collider.handle || !settings.handle ||
                collider.shape == components::physics::ColliderShape::Heightfield)
                return;
            // The scale in the world, so rescaling a parent rebuilds the bodies of its children as
            // well.
            const glm::vec3 scale = world_pose_from_hierarchy(world, entity, transform).scale;
            // A scale that is not finite has to be kept out here: as a NaN always counts as a
            // difference, it would cause a rebuild in every call.
            if (finite(scale) && scale_differs(scale, collider.applied_scale))
                rescaled.emplace_back(entity, scale);
        });
    std::size_t rebuilt = 0;
    const auto* source = world.resource<ColliderModelSource>();
    for (const auto& [entity, scale] : rescaled) {
        const Collider& collider = *world.get<Collider>(entity);
        const auto* entity_id = world.get<EntityId>(entity);
        // Name, model and bounds are resolved in the same order as in `gather_body`. If the two
        // drift apart, a rescaled entity could come back with a different shape.
        std::optional<std::string> model_name;
        if (collider.mesh_guid)
            model_name = *collider.mesh_guid;
        else if (entity_id && source && source->model_name)
            model_name = source->model_name(entity_id->id);
        std::optional<ColliderModel> model;
        if (model_name && source && source->model)
            model = source->model(*model_name, world.get<Attributes>(entity));
        std::optional<Aabb> bounds;
        if (const auto* local_bounds = world.get<LocalBounds>(entity)) {
            bounds = Aabb{local_bounds->min, local_bounds->max};
            if (model) bounds = local_bounds_for_model(*bounds, *model);
        } else if (model) {
            bounds = model_vertex_bounds(*model);
        }
        auto shape = primitive_collider_shape(
            model_name ? std::optional<std::string_view>(*model_name) : std::nullopt,
            model ? &*model : nullptr, bounds, &collider);
        // `applied_scale` is left as it was, so the difference persists and the next call tries
        // again.
        if (!shape) continue;
        rebuild_entity_body(world, *physics, entity, std::move(*shape));
        // Stores the very value that was compared, so the next call finds no difference and does
        // not rebuild.
        world.get_mut<Collider>(entity)->applied_scale = scale;
        ++rebuilt;
    }
    return rebuilt;
}

namespace {

// The nearest entity from the wheel up its parents (itself first) with a live dynamic body.
std::optional<std::pair<ecs::Entity, RigidBodyHandle>> wheel_chassis(const ecs::World& world,
                                                                     const PhysicsWorld& physics,
                                                                     ecs::Entity wheel) {
    ecs::Entity current = wheel;
    // `<=` because the wheel itself takes the first turn, followed by up to 16 ancestors. A static
    // or kinematic body on the way is passed over and does not end the search.
    for (int depth = 0; depth <= kMaxAncestors; ++depth) {
        if (const auto* settings = world.get<Physics>(current);
            settings && settings->handle && physics.contains_body(*settings->handle) &&
            physics.body_type(*settings->handle) == RigidBodyType::Dynamic)
            return std::pair{current, *settings->handle};
        const auto* link = world.get<ecs::ChildOf>(current);
        if (!link || !world.contains(link->parent)) return std::nullopt;
        current = link->parent;
    }
    return std::nullopt;
}

// The wheel's radius: its own, else half the larger of the height and length of its bounds
// in the world, else half a metre.
float wheel_radius(const ecs::World& world, ecs::Entity wheel, const WheelCollider& settings,
                   glm::vec3 scale) {
    // A radius of zero or less is ignored, as the result is later used as a divisor.
    if (settings.radius && *settings.radius > 0.0f) return *settings.radius;
    if (const auto* bounds = world.get<LocalBounds>(wheel)) {
        // The absolute value covers mirrored scales. Width, along x, does not count: a size of
        // (0.2, 0.8, 0.6) gives a radius of 0.4.
        const glm::vec3 size = glm::abs((bounds->max - bounds->min) * scale);
        const float radius = 0.5f * std::max(size.y, size.z);
        // Flat or non-finite bounds fall through to the default, so the function returns a
        // positive number in each case.
        if (radius > 0.0f && std::isfinite(radius)) return radius;
    }
    return 0.5f;
}

}  // namespace

void update_wheel_colliders(ecs::World& world, float dt) {
    auto* physics = world.resource_mut<PhysicsWorld>();
    // Written in the negative so that a NaN is refused too. `dt` is a divisor below.
    if (!physics || !(dt > 0.0f)) return;
    struct Wheel {
        ecs::Entity entity, chassis;
        RigidBodyHandle body;
    };
    // The wheels are gathered in a pass of their own because each one's share of the chassis
    // depends on how many wheels that body has in total.
    std::vector<Wheel> wheels;
    std::unordered_map<RigidBodyHandle, int, ArenaHandleHash> wheels_of;
    world.query<ecs::Entity, ecs::Read<WheelCollider>, ecs::With<Transform>>().each(
        [&](ecs::Entity entity, const WheelCollider&) {
            if (const auto chassis = wheel_chassis(world, *physics, entity)) {
                wheels.push_back({entity, chassis->first, chassis->second});
                ++wheels_of[chassis->second];
            }
        });
    for (const auto& [wheel, chassis_entity, body] : wheels) {
        // Worked on as a copy and written back whole at the end. A wheel left early because its
        // pose or reach is not finite keeps its old contact state.
        WheelCollider state = *world.get<WheelCollider>(wheel);
        WorldPose pose = world_pose_from_hierarchy(world, wheel, *world.get<Transform>(wheel));
        const glm::quat turn = physics->rotation(body).value_or(glm::quat(1, 0, 0, 0));
        // The wheel rides on the body as it is now: the transforms are read back from the
        // bodies once a frame, and a frame may run several steps.
        if (const auto* chassis_transform = world.get<Transform>(chassis_entity)) {
            const WorldPose chassis =
                world_pose_from_hierarchy(world, chassis_entity, *chassis_transform);
            // The wheel's place in the chassis's frame, taken from the transforms, is set onto the
            // body's present pose. With the chassis transform at the origin, the wheel at (1, 0,
            // 2) and the body now at (0, 0, -0.5), all unrotated, the wheel is placed at (1, 0,
            // 1.5).
            const glm::vec3 offset =
                glm::conjugate(chassis.rotation) * (pose.translation - chassis.translation);
            pose.translation =
                physics->translation(body).value_or(chassis.translation) + turn * offset;
        }
        const glm::vec3 up = glm::normalize(turn * glm::vec3(0, 1, 0));
        const float radius = wheel_radius(world, wheel, state, pose.scale);
        const float travel = std::max(state.suspension_distance, 0.0f);
        const float reach = travel + radius;
        // A non-finite start or length would make the ray meaningless and carry NaNs into the
        // force.
        if (!finite(pose.translation) || !std::isfinite(reach)) continue;

        std::optional<RayHit> ground;
        // The first hit on another body is taken as the ground, which relies on the hits being
        // ordered nearest first. Hits on the chassis's own body are stepped over.
        for (const RayHit& hit : physics->cast_ray(pose.translation, -up, reach, 16)) {
            if (hit.collider.body == body) continue;
            ground = hit;
            break;
        }
        state.prev_steer_angle = state.steer_angle;
        if (!ground) {
            // The contact fields are reset to their fully extended values, with the hit point at
            // the far end of the ray. No force is queued for this wheel.
            state.is_grounded = false;
            state.compression = 0.0f;
            state.hit_point = pose.translation - up * reach;
            state.hit_normal = glm::vec3(0, 1, 0);
            // A wheel in the air spins down slowly.
            state.angular_velocity *= std::max(0.0f, 1.0f - 0.5f * dt);
            *world.get_mut<WheelCollider>(wheel) = state;
            continue;
        }
        const glm::vec3 contact = pose.translation - up * ground->distance;
        // With a travel of 0.3 and a radius of 0.4 the reach is 0.7. Ground at 0.5 gives a
        // compression of 0.2, ground at 0.7 gives 0, and ground at 0.3 would give 0.4 but is held
        // at the travel of 0.3.
        const float compressed = std::clamp(reach - ground->distance, 0.0f, travel);
        const glm::vec3 body_centre = physics->translation(body).value_or(pose.translation);
        const glm::vec3 linear = physics->linear_velocity(body).value_or(glm::vec3(0.0f));
        const glm::vec3 angular = physics->angular_velocity(body).value_or(glm::vec3(0.0f));
        // The speed of the chassis at the contact point, including what its turning adds there, so
        // a rolling or pitching chassis is damped as well.
        const glm::vec3 velocity = linear + glm::cross(angular, contact - body_centre);

        // The spring is at rest at target_position of the travel and pushes only when pressed
        // past it; the damper works against the wheel's speed along the chassis's up axis.
        const float rest = std::clamp(state.target_position, 0.0f, 1.0f) * travel;
        // A travel of 0.3 with target 0.5 rests at 0.15, so a compression of 0.2 and a spring rate
        // of 20000 give 1000 before damping. Moving up lowers the load and moving down raises it.
        // The floor of 0 means the ground can push but never pull the chassis down.
        const float load =
            std::max(0.0f, state.spring_rate * (compressed - rest) -
                               state.damper_rate * glm::dot(velocity, up));
        glm::vec3 force = up * load;

        const float steer = glm::radians(state.steer_angle);
        // The angle is negated because a positive turn about up swings -z to the left, while a
        // positive steering angle means right.
        const glm::vec3 forward =
            glm::normalize(glm::angleAxis(-steer, up) * (turn * glm::vec3(0, 0, -1)));
        // Points to the wheel's right: with forward -z and up +y it is +x.
        const glm::vec3 side = glm::normalize(glm::cross(forward, up));
        const float forward_speed = glm::dot(velocity, forward);
        const float side_speed = glm::dot(velocity, side);
        // Each wheel stops only its share of the chassis: all of it from every wheel at once
        // would overshoot and shake the chassis apart.
        const float mass = std::max(physics->mass(body).value_or(1.0f), 0.0001f) /
                           static_cast<float>(std::max(wheels_of[body], 1)) * 0.5f;

        // Torque over radius gives the force at the tyre's edge, for example 200 / 0.4 = 500.
        // `radius` is positive, as `wheel_radius` ensures.
        float drive = state.motor_torque / radius;
        // The brake and the rolling resistance slow the wheel, never turn it back.
        const float stopping = std::abs(forward_speed) * mass / dt;
        const float resist = std::min(std::max(state.brake_torque, 0.0f) / radius +
                                          std::max(state.rolling_resistance, 0.0f) * load,
                                      stopping);
        // Acts against the direction of travel. At a speed of exactly zero there is nothing to
        // slow, and just the motor's force remains.
        drive -= forward_speed > 0.0f ? resist : forward_speed < 0.0f ? -resist : 0.0f;
        // The friction is kept from going negative so that the lower clamp limit never exceeds the
        // upper one. With no load the grip is 0 and the tyre passes on nothing.
        const float grip = std::max(state.forward_friction, 0.0f) * load;
        force += forward * std::clamp(drive, -grip, grip);
        if (!state.is_2d) {
            const float side_grip = std::max(state.sideways_friction, 0.0f) * load;
            // Aims to cancel this wheel's share of the sideways speed within one step. Beyond the
            // grip the force is cut off and the wheel slides.
            force += side * std::clamp(-side_speed * mass / dt, -side_grip, side_grip);
        }
        // Applied at the contact point and not at the body's centre, so the force also turns the
        // chassis: it leans in curves and pitches when braking.
        physics->queue_force_at_point(body, force, contact);

        state.is_grounded = true;
        // Stored as a fraction of the travel from 0 to 1. A wheel without travel reports 0, which
        // avoids a division by zero.
        state.compression = travel > 0.0f ? compressed / travel : 0.0f;
        // Taken from the ground speed, so a wheel in contact turns as if rolling without slip,
        // whatever the motor does.
        state.angular_velocity = forward_speed / radius;
        state.hit_point = contact;
        state.hit_normal = ground->normal;
        *world.get_mut<WheelCollider>(wheel) = state;
    }
}

std::size_t resolve_pending_collider_geometry(ecs::World& world, std::uint64_t renderables_version,
                                              std::uint64_t& last_version) {
    if (renderables_version == last_version) return 0;
    // Taken before the checks below. A collider whose model is still missing is therefore not
    // looked at again until the version changes once more.
    last_version = renderables_version;
    const auto* source = world.resource<ColliderModelSource>();
    if (!world.resource<PhysicsWorld>() || !source || !source->model_name || !source->model)
        return 0;
    std::vector<ecs::Entity> pending;
    world.query<ecs::Entity, ecs::Read<Transform>, ecs::Read<Collider>, ecs::With<EntityId>>().each(
        [&](ecs::Entity entity, const Transform&, const Collider& collider) {
            if (collider.geometry_pending && collider.handle) pending.push_back(entity);
        });

    std::size_t resolved = 0;
    auto& physics = *world.resource_mut<PhysicsWorld>();
    for (ecs::Entity entity : pending) {
        // Copied, so the id used for the log line at the end does not depend on the component
        // after the rebuild.
        const std::string id = world.get<EntityId>(entity)->id;
        const auto model_name = source->model_name(id);
        if (!model_name) continue;
        const auto* attributes = world.get<Attributes>(entity);
        const auto model = source->model(*model_name, attributes);
        if (!model) continue;
        const std::optional<Aabb> model_bounds = model_vertex_bounds(*model);
        // Without LocalBounds the model's own bounds are used. With them, the entity's bounds are
        // adapted to the model, provided the model has vertex bounds at all.
        std::optional<Aabb> bounds = model_bounds;
        const auto* local_bounds = world.get<LocalBounds>(entity);
        if (local_bounds) {
            bounds = Aabb{local_bounds->min, local_bounds->max};
            if (model_bounds) bounds = local_bounds_for_model(*bounds, *model);
        }
        if (!bounds) continue;

        if (world.has<Physics>(entity)) {
            auto shape = primitive_collider_shape(std::string_view(*model_name), &*model, bounds,
                                                  world.get<Collider>(entity));
            // A shape that would again be a placeholder is not worth a rebuild: the old collider
            // stays in use and stays marked pending.
            if (!shape || !shape->size_known) continue;
            rebuild_entity_body(world, physics, entity, std::move(*shape));
        } else {
            // The standalone-collider system builds it anew once its handle is gone.
            auto* collider = world.get_mut<Collider>(entity);
            // `exchange` clears the component's handle in the same step that hands it over for
            // removal, so it never points to a collider that is gone.
            if (auto handle = std::exchange(collider->handle, std::nullopt))
                remove_collider(physics, *handle);
        }
        VORN_INFO(
            "[physics] rebuilt collider geometry for '{}' — model registered after the "
            "initial build",
            id);
        ++resolved;
    }
    return resolved;
}

// Whether any of the types was written (or added) since the watch's previous run; the watch
// then moves on to this run, whose own writes it will not count.
bool written_since(ecs::World& world, TransformCopyWatch* watch,
                   std::initializer_list<std::optional<ecs::ComponentId>> types) {
    // Without a watch the caller always does its full walk.
    if (watch == nullptr) return true;
    const ecs::Tick now = world.write_tick();
    // A first run has nothing to compare with and counts as written. On later runs one changed
    // type is enough.
    bool written = !watch->seen;
    for (const auto& type : types) {
        // A type the world has no id or no storage for yet cannot have been written and is passed
        // over.
        const auto* storage = type ? world.storage(*type) : nullptr;
        if (!written && storage != nullptr && storage->size() > 0 &&
            ecs::is_newer_than(storage->newest_changed(), *watch->seen, now))
            written = true;
    }
    // Moved on even if nothing was written, so that the next comparison covers just the time since
    // this run.
    watch->seen = now;
    return written;
}

void save_previous_transforms(ecs::World& world, TransformCopyWatch* watch) {
    // Three floats of translation, four of rotation and three of scale make ten. A new field or
    // padding would break the byte comparison, and this stops the build first.
    static_assert(sizeof(Transform) == 10 * sizeof(float), "compared as plain bytes");
    // PreviousTransform is watched as well: if it is changed or newly added while the Transform
    // rests, the two can differ and a copy is due.
    if (!written_since(world, watch,
                       {world.component_id<Transform>(), world.component_id<PreviousTransform>()}))
        return;
    std::vector<ecs::Entity> stale;
    world.query<ecs::Entity, ecs::Read<Transform>, ecs::Read<PreviousTransform>>().each(
        [&](ecs::Entity entity, const Transform& transform, const PreviousTransform& previous) {
            if (!same_bits(previous.transform, transform)) stale.push_back(entity);
        });
    // Only the entities found to differ are opened for writing, as taking a component mutably is
    // what marks it.
    for (ecs::Entity entity : stale)
        world.get_mut<PreviousTransform>(entity)->transform = *world.get<Transform>(entity);
}

void save_physics_state(ecs::World& world, TransformCopyWatch* watch) {
    // Physics is in the list because an entity that gains it starts to match the query without
    // either transform having changed.
    if (!written_since(world, watch,
                       {world.component_id<Transform>(), world.component_id<PreviousTransform>(),
                        world.component_id<Physics>()}))
        return;
    std::vector<ecs::Entity> stale;
    world
        .query<ecs::Entity, ecs::Read<Transform>, ecs::Read<PreviousTransform>,
               ecs::With<Physics>>()
        .each(
            [&](ecs::Entity entity, const Transform& transform, const PreviousTransform& previous) {
                // Scale is neither compared nor copied here, so a difference in scale alone leaves
                // the entity unwritten.
                if (!same_bits(previous.transform.rotation, transform.rotation) ||
                    !same_bits(previous.transform.translation, transform.translation))
                    stale.push_back(entity);
            });
    for (ecs::Entity entity : stale) {
        const Transform& transform = *world.get<Transform>(entity);
        auto* previous = world.get_mut<PreviousTransform>(entity);
        previous->transform.rotation = transform.rotation;
        previous->transform.translation = transform.translation;
    }
}

void apply_velocity(ecs::World& world, float dt) {
    // Only the entities that move are written: a still body keeps its change ticks.
    std::vector<ecs::Entity> moving;
    world.query<ecs::Entity, ecs::Read<Velocity>, ecs::With<Transform>>().each(
        [&](ecs::Entity entity, const Velocity& velocity) {
            // The angular limit is on the squared speed: 0.0001 is 0.01 rad/s squared. Any linear
            // speed other than exactly zero counts as moving.
            if (velocity.linear != glm::vec3(0.0f) ||
                glm::dot(velocity.angular, velocity.angular) > 0.0001f)
                moving.push_back(entity);
        });
    for (ecs::Entity entity : moving) {
        const Velocity velocity = *world.get<Velocity>(entity);
        Transform& transform = *world.get_mut<Transform>(entity);
        transform.translation += velocity.linear * dt;
        const float speed_squared = glm::dot(velocity.angular, velocity.angular);
        // Reached by an entity that moves without turning. Stopping here also avoids dividing by a
        // speed near zero below.
        if (!(speed_squared > 0.0001f)) continue;
        const float speed = std::sqrt(speed_squared);
        // The axis is the angular velocity brought to unit length. At 2 rad/s and a step of 0.5
        // the entity turns by 1 rad.
        const glm::quat turn = glm::angleAxis(speed * dt, velocity.angular / speed);
        // Multiplying from the left turns about the world's axes; from the right it would turn
        // about the entity's own. Normalising keeps rounding errors from piling up over many
        // frames.
        transform.rotation = glm::normalize(turn * transform.rotation);
    }
}

void reset_physics_forces(ecs::World& world) {
    if (auto* physics = world.resource_mut<PhysicsWorld>()) physics->reset_forces();
}

bool physics_step(ecs::World& world, float dt, bool materialized) {
    // Looked at read-only first, and opened for writing just when there is a step to run or a flag
    // to clear.
    const auto* physics = world.resource<PhysicsWorld>();
    if (!physics) return false;
    if (!materialized || physics->body_count() == 0) {
        // With no step run, the metrics of the last one no longer describe the present frame. They
        // are marked invalid once and then left alone.
        if (physics->last_step_metrics.valid)
            world.resource_mut<PhysicsWorld>()->last_step_metrics.valid = false;
        return false;
    }
    world.resource_mut<PhysicsWorld>()->step(dt);
    return true;
}

void sync_physics_body_states(ecs::World& world) {
    auto* states = world.resource_mut<PhysicsBodyStates>();
    if (!states) return;
    // Cleared before the PhysicsWorld is looked for, so states of bodies that are gone do not
    // linger when the world itself is missing.
    states->bodies.clear();
    const auto* physics = world.resource<PhysicsWorld>();
    if (!physics) return;
    for (RigidBodyHandle body : physics->bodies()) {
        PhysicsBodyState state;
        // `value_or` keeps the defaults, an identity rotation and zero vectors, where the engine
        // has no answer for a body.
        state.rotation = physics->rotation(body).value_or(state.rotation);
        state.translation = physics->translation(body).value_or(state.translation);
        state.linear_velocity = physics->linear_velocity(body).value_or(state.linear_velocity);
        state.angular_velocity = physics->angular_velocity(body).value_or(state.angular_velocity);
        states->bodies.emplace(body, state);
    }
}

void capture_physics_interpolation(ecs::World& world) {
    const auto* states = world.resource<PhysicsBodyStates>();
    const auto* physics = world.resource<PhysicsWorld>();
    if (!states || !physics) return;
    for (const auto& [body, state] : states->bodies) {
        // The states are keyed by body, so the owning entity is found through the PhysicsWorld. A
        // body without an owner, or whose entity was despawned, is passed over.
        auto owner = physics->body_entities.find(body);
        if (owner == physics->body_entities.end() || !world.contains(owner->second)) continue;
        const ecs::Entity entity = owner->second;
        const auto* settings = world.get<Physics>(entity);
        if (!settings || settings->body_type != PhysicsBodyType::Dynamic) continue;
        if (const auto* poses = world.get<PhysicsInterpolation>(entity)) {
            // A body at rest gives the same poses every step; they are left unwritten.
            if (poses->primed && same_bits(poses->previous_position, poses->current_position) &&
                same_bits(poses->previous_rotation, poses->current_rotation) &&
                same_bits(poses->current_position, state.translation) &&
                same_bits(poses->current_rotation, state.rotation))
                continue;
            auto* interpolation = world.get_mut<PhysicsInterpolation>(entity);
            // The old current pose must move over before it is overwritten. A body going from x =
            // 2 to x = 4 and then resting holds (2, 4), after one more step (4, 4), and from then
            // on is left unwritten.
            interpolation->previous_position = interpolation->current_position;
            interpolation->previous_rotation = interpolation->current_rotation;
            interpolation->current_position = state.translation;
            interpolation->current_rotation = state.rotation;
            // The first capture inserts two equal poses unprimed, and the second arrives here.
            // Blending thus starts once two steps have been seen.
            interpolation->primed = true;
        } else {
            (void)world.insert(
                entity, PhysicsInterpolation{state.translation, state.rotation, state.translation,
                                             state.rotation, false});
        }
    }
}

void interpolate_physics_transforms(ecs::World& world, float alpha, bool enabled) {
    if (!enabled) return;
    // `std::clamp` would let a NaN through, so it is turned into 0 beforehand, which draws the
    // previous pose.
    alpha = std::isnan(alpha) ? 0.0f : std::clamp(alpha, 0.0f, 1.0f);
    // The blend is written outside the query so that an unchanged matrix is not marked changed.
    std::vector<std::pair<ecs::Entity, glm::mat4>> blended;
    world
        .query<ecs::Entity, ecs::Read<Physics>, ecs::Read<PhysicsInterpolation>,
               ecs::Read<GlobalTransform>, ecs::Read<ObjectTransform>>()
        .each([&](ecs::Entity entity, const Physics& settings, const PhysicsInterpolation& poses,
                  const GlobalTransform& global, const ObjectTransform& object) {
            if (!settings.interpolation || settings.body_type != PhysicsBodyType::Dynamic ||
                !poses.primed)
                return;
            glm::quat to = poses.current_rotation;
            float cosine = glm::dot(poses.previous_rotation, to);
            // A quaternion and its negative are the same rotation. Flipping one when the dot
            // product is negative makes the blend take the short way round.
            if (cosine < 0.0f) {
                to = -to;
                cosine = -cosine;
            }
            // For nearly equal rotations `slerp` would divide by a sine close to zero, so a
            // normalised straight blend is used, which is indistinguishable at that angle.
            const glm::quat rotation =
                cosine > 0.9999999f
                    ? glm::normalize(poses.previous_rotation * (1.0f - alpha) + to * alpha)
                    : glm::slerp(poses.previous_rotation, to, alpha);
            // With a previous x of 2, a current x of 4 and alpha 0.25 the entity is drawn at 2.5.
            // It trails the newest state by up to one step, and never runs ahead of it.
            const glm::vec3 position =
                poses.previous_position * (1.0f - alpha) + poses.current_position * alpha;
            // Bodies carry no scale, so it is taken from the global matrix, including a mirrored
            // x.
            const glm::mat4 matrix =
                pose_matrix(position, rotation, decompose(global.matrix).scale);
            if (matrix != object.matrix) blended.emplace_back(entity, matrix);
        });
    for (const auto& [entity, matrix] : blended)
        world.get_mut<ObjectTransform>(entity)->matrix = matrix;
}

void sync_from_physics(ecs::World& world) {
    const auto* states = world.resource<PhysicsBodyStates>();
    const auto* physics = world.resource<PhysicsWorld>();
    if (!states || !physics) return;
    for (const auto& [body, state] : states->bodies) {
        auto owner = physics->body_entities.find(body);
        if (owner == physics->body_entities.end()) continue;
        const ecs::Entity entity = owner->second;
        if (!world.contains(entity) || !world.has<Transform>(entity)) continue;
        const auto* settings = world.get<Physics>(entity);
        // Static and kinematic bodies are led by their transforms. Reading them back would let the
        // engine overwrite its own input.
        if (!settings || settings->body_type != PhysicsBodyType::Dynamic) continue;

        glm::vec3 translation = state.translation;
        glm::quat rotation = state.rotation;
        const Transform& own = *world.get<Transform>(entity);
        const auto* global = world.get<GlobalTransform>(entity);
        if (world.has<ecs::ChildOf>(entity) && global) {
            // The parent's world matrix is the one the last propagation implies; the body's world
            // pose is brought into the parent's space through it.
            const glm::mat4 local = local_matrix(own);
            // As the global matrix is parent times local, undoing the local part leaves the
            // parent. A global x of 12 with a local x of 2 gives a parent at 10, and a body at 13
            // then becomes a local x of 3.
            const glm::mat4 parent = global->matrix * glm::inverse(local);
            const glm::mat4 relative =
                glm::inverse(parent) * pose_matrix(state.translation, state.rotation, own.scale);
            // A zero scale anywhere up the chain leaves no parent space to express the pose in;
            // writing the NaNs of the inversion would corrupt the transform for good.
            if (glm::determinant(local) == 0.0f || glm::determinant(parent) == 0.0f ||
                !finite(relative))
                continue;
            // Just translation and rotation are taken over. The entity's scale stays its own, so
            // the rounding of this round trip cannot change it over time.
            const WorldPose pose = decompose(relative);
            translation = pose.translation;
            rotation = pose.rotation;
        }
        // A body at rest reads back the pose and velocities it already has: left unwritten.
        if (!same_bits(own.translation, translation) || !same_bits(own.rotation, rotation)) {
            auto* written = world.get_mut<Transform>(entity);
            written->translation = translation;
            written->rotation = rotation;
        }
        // Checked apart from the pose, since a body can change speed while the pose it reads back
        // is still the same. An entity without Velocity is not given one.
        if (const auto* velocity = world.get<Velocity>(entity);
            velocity != nullptr && (!same_bits(velocity->linear, state.linear_velocity) ||
                                    !same_bits(velocity->angular, state.angular_velocity))) {
            auto* written = world.get_mut<Velocity>(entity);
            written->linear = state.linear_velocity;
            written->angular = state.angular_velocity;
        }
    }
}

}  // namespace vorn::engine

namespace vorn::engine {

void sync_physics_properties(PhysicsWorld& physics, const Physics& settings, glm::vec3 extents) {
    if (!settings.handle) return;
    const RigidBodyHandle body = *settings.handle;
    // The type passes through the names the body builder understands. Whatever is neither dynamic
    // nor kinematic becomes static.
    const RigidBodyType wanted =
        builder_body_type(settings.body_type == PhysicsBodyType::Dynamic     ? "dynamic"
                          : settings.body_type == PhysicsBodyType::Kinematic ? "kinematic"
                                                                             : "static");
    // Setting the type only when it differs spares an unchanged body the switch each time some
    // other setting is edited.
    const std::optional<RigidBodyType> live = physics.body_type(body);
    if (!live || *live != wanted) physics.set_body_type(body, wanted);
    // Follows the type change, so the mass is set on a body that already has its final type.
    physics.set_body_mass(body, settings.mass, extents);
    if (!live) return;
    physics.set_gravity_scale(body, settings.gravity_scale);
    physics.set_linear_damping(body, settings.linear_damping);
    physics.set_angular_damping(body, settings.angular_damping);
    physics.set_ccd_enabled(body, settings.ccd);
    physics.set_locked_rotations(body, settings.lock_rotation_x, settings.lock_rotation_y,
                                 settings.lock_rotation_z);
    physics.set_locked_translations(body, settings.lock_translation_x, settings.lock_translation_y,
                                    settings.lock_translation_z);
}

std::size_t apply_bone_colliders_to_skeletons(ecs::World& world) {
    VORN_TRACE("  🔹 System: apply_bone_colliders_to_skeletons");
    auto* cache = world.resource_mut<BoneColliderConfigCache>();
    if (!cache || cache->lists.empty()) return 0;
    // The lists are taken out as a whole, leaving the cache empty whatever happens below. A list
    // that finds no skeleton is dropped with the local map and not kept for a later frame.
    auto lists = std::exchange(cache->lists, {});
    std::size_t handed = 0;
    for (auto& [entity, list] : lists) {
        if (!world.contains(entity)) continue;
        auto* skeleton = world.get_mut<components::animation::Skeleton>(entity);
        if (!skeleton) continue;
        skeleton->bone_colliders = std::move(list);
        ++handed;
    }
    return handed;
}

void update_grounded(ecs::World& world) {
    const auto* states = world.resource<PhysicsBodyStates>();
    // Without any body state there is nothing to judge by, and each entity keeps the verdict it
    // has.
    if (!states || states->bodies.empty()) return;
    // Only the entities whose verdict differs from the one they hold are written (and so
    // marked changed).
    std::vector<std::pair<ecs::Entity, bool>> verdicts;
    world
        .query<ecs::Entity, ecs::Read<Transform>, ecs::Read<Physics>, ecs::With<Grounded>,
               ecs::Maybe<LocalBounds>>()
        .each([&](ecs::Entity entity, const Transform& transform, const Physics& settings,
                  const LocalBounds* bounds) {
            if (!settings.handle) return;
            auto state = states->bodies.find(*settings.handle);
            // A body created after the last state refill has no entry yet, so its entity's verdict
            // is left as it is.
            if (state == states->bodies.end()) return;
            bool on_ground = false;
            // A NaN speed counts as moving.
            if (std::abs(state->second.linear_velocity.y) < 0.1f) {
                float bottom = 0.0f;
                if (bounds) {
                    // Both ends are scaled because a negative y scale swaps them. Bounds from -1
                    // to 2 at scale -1 give 1 and -2, and the bottom is -2.
                    const float low = bounds->min.y * transform.scale.y;
                    const float high = bounds->max.y * transform.scale.y;
                    // `std::min` would depend on the argument order with a NaN, so the usable end
                    // is picked explicitly. If both are NaN the bottom is NaN, and the comparison
                    // below says not grounded.
                    bottom = std::isnan(low) ? high : std::isnan(high) ? low : std::min(low, high);
                }
                on_ground = transform.translation.y + bottom <= 0.1f;  // false for NaN
            }
            verdicts.emplace_back(entity, on_ground);
        });
    for (const auto& [entity, on_ground] : verdicts) {
        // The normal is straight up whenever the entity is grounded, since the ground here is the
        // plane y = 0. In the air there is none.
        const auto normal = on_ground ? std::optional<glm::vec3>(glm::vec3(0, 1, 0)) : std::nullopt;
        const auto* verdict = world.get<Grounded>(entity);
        // Both fields are compared, so a verdict that is right but carries an outdated normal is
        // still brought into line.
        if (verdict->is_grounded == on_ground && verdict->ground_normal == normal) continue;
        auto* grounded = world.get_mut<Grounded>(entity);
        grounded->is_grounded = on_ground;
        grounded->ground_normal = normal;
    }
}

}  // namespace vorn::engine
