// The appliers of the transform writes and the physics body commands.
//
// Direct, a write lands on the entity's transform at once, its body follows and the scripts'
// records and entity cache hold the new pose, so the script reads it back on its next line; an
// unknown entity, one without a transform or a value that is not finite is refused, and the
// script is told. A body command reaches the body at once, built on demand when the physics
// systems have not made it yet, and says so once per entity when there is none to build.
// Deferred, a write to an entity spawned in the same pass waits in the pass's pending
// transforms, a camera entity moves as a camera, and a body command goes to the body named by
// the entity's Physics handle only.

#include <mutex>
#include <type_traits>

#include <ecs/world.hpp>
#include <transform_checks/transform_checks.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/engine_callback_slots.hpp>
#include <vorn_engine/entity_cache_snapshot.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_log/log.hpp>

#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include "execution/applier_support.hpp"
#include "execution/physics_slot.hpp"
#include "execution/physics_support.hpp"
#include "execution/world_space.hpp"
#include "execution/world_support.hpp"
#include "mutations/appliers.hpp"
#include "mutations/router_context.hpp"

namespace vorn::engine {

namespace {

namespace transform = components::transform;
namespace physics = components::physics;
using detail::to_glm;
using router::PassState;
using router::RouterRun;

// ---- Deferred transform writes
// ------------------------------------------------------------------------

template <class F>
void update_snapshot(RouterRun& run, const std::string& id, F&& f) {
    auto* snapshot = run.world.resource<EntityCacheSnapshot>();
    if (!snapshot || !snapshot->rows) return;
    std::unique_lock lock(snapshot->rows->lock);
    auto it = snapshot->rows->records.find(id);
    if (it != snapshot->rows->records.end()) f(it->second);
}

transform::Transform& pending_transform(PassState& pass, const std::string& id) {
    return pass.pending_transforms.try_emplace(id).first->second;
}

// A camera entity is moved as a camera: its body, if any, is not teleported, and the
// router's camera pose follows it.
struct TransformTarget {
    ecs::Entity entity;
    transform::Transform* transform;
    components::camera::CameraData* camera = nullptr;
};

std::optional<TransformTarget> transform_target(MutationContext& ctx, const std::string& id) {
    auto entity = ctx.entity(id);
    if (!entity) return std::nullopt;
    auto* t = ctx.world.get_mut<transform::Transform>(*entity);
    if (!t) return std::nullopt;
    return TransformTarget{*entity, t, ctx.world.get_mut<components::camera::CameraData>(*entity)};
}

void follow_camera_position(RouterRun& run, const TransformTarget& target) {
    if (target.camera) run.state->camera_pose.position = target.transform->translation;
}

void follow_camera_rotation(RouterRun& run, const TransformTarget& target) {
    if (!target.camera) return;
    target.camera->rotation = target.transform->rotation;
    run.state->camera_pose.rotation = target.transform->rotation;
}

// Moves the entity's body to its transform; a kinematic body during gameplay is left to
// the kinematic sync unless `any_type`.
void teleport_entity_body(RouterRun& run, const TransformTarget& target, bool any_type) {
    if (target.camera) return;
    const auto* body = run.world.get<physics::Physics>(target.entity);
    if (!body || !body->handle) return;
    if (!any_type && body->body_type == physics::PhysicsBodyType::Kinematic &&
        router::gameplay_active(run.world))
        return;
    if (auto* bodies = run.world.resource_mut<PhysicsWorld>())
        bodies->teleport_body(*body->handle, target.transform->translation,
                              target.transform->rotation);
}

// ---- Direct transform writes
// ---------------------------------------------------------------------

// The scripts' record of the entity holds a written value until the world next publishes it.
template <class F>
void update_record(ecs::World& world, std::string_view id, F&& f) {
    auto* records = world.resource<ScriptEntityRecords>();
    if (!records || !records->shared) return;
    std::unique_lock lock(records->shared->lock);
    auto it = records->shared->records.find(id);
    if (it != records->shared->records.end()) f(it->second);
}

struct DirectTarget {
    ecs::Entity entity;
    transform::Transform* transform = nullptr;
};

// The entity the frame's index names, with its transform; none for an unknown entity, a gone
// one or one without a transform.
std::optional<DirectTarget> direct_target(MutationContext& ctx, std::string_view id) {
    auto entity = detail::resolve_entity(ctx.world, id);
    if (!entity) return std::nullopt;
    auto* t = ctx.world.get_mut<transform::Transform>(*entity);
    if (!t) return std::nullopt;
    return DirectTarget{*entity, t};
}

// What follows a direct write: the body moves to the new pose (unless it already is there, or
// the simulation drives it) and the scripts' entity cache holds the pose.
void settle_direct_write(MutationContext& ctx, std::string_view id, const DirectTarget& target,
                         bool moves_body) {
    if (moves_body)
        detail::sync_body_pose(ctx.world, target.entity, target.transform->translation,
                               target.transform->rotation);
    detail::cache_entity_pose(ctx.world, id, *target.transform);
}

// One direct write: refused for an entity without a transform, or a value that is not usable
// (`what` names it in the rate-limited warning). `write` stores the value; `record`, unless
// null, keeps it in the scripts' record of the entity.
template <class Write, class Record>
bool write_now(MutationContext& ctx, std::string_view id, std::optional<DirectTarget> target,
               const char* what, bool usable, bool moves_body, Write&& write, Record&& record) {
    if (!target) return ctx.refuse();
    if (!usable) {
        detail::refuse_non_finite(what, id);
        return ctx.refuse();
    }
    write(*target->transform);
    settle_direct_write(ctx, id, *target, moves_body);
    if constexpr (!std::is_null_pointer_v<std::decay_t<Record>>)
        update_record(ctx.world, id,
                      [&](ScriptEntityRecord& entry) { record(entry, *target->transform); });
    return true;
}

bool set_position_now(MutationContext& ctx, std::string_view id, const glm::vec3& value) {
    auto target = direct_target(ctx, id);
    if (!target && !detail::resolve_entity(ctx.world, id))
        VORN_ERROR("[position.set] resolve_entity FAILED for '{}' — not in ScriptingFrameCache",
                   id);
    return write_now(
        ctx, id, target, "position", detail::is_finite(value), true,
        [&](transform::Transform& t) {
            t.translation = transform_checks::sanitize_position(value);
        },
        [](ScriptEntityRecord& r, const transform::Transform& t) {
            r.pending_position = t.translation;
        });
}

bool add_position_now(MutationContext& ctx, std::string_view id, const glm::vec3& delta) {
    auto target = direct_target(ctx, id);
    const glm::vec3 moved = target ? target->transform->translation + delta : glm::vec3(0.0f);
    return write_now(
        ctx, id, target, "position", detail::is_finite(moved), true,
        [&](transform::Transform& t) { t.translation = moved; }, nullptr);
}

// A rotation is stored at unit length; one that has no direction is refused.
bool set_rotation_now(MutationContext& ctx, std::string_view id, const glm::quat& value) {
    return write_now(
        ctx, id, direct_target(ctx, id), "rotation", transform_checks::is_valid_rotation(value),
        true,
        [&](transform::Transform& t) { t.rotation = transform_checks::sanitize_rotation(value); },
        [](ScriptEntityRecord& r, const transform::Transform& t) {
            r.pending_rotation = t.rotation;
        });
}

bool set_scale_now(MutationContext& ctx, std::string_view id, const glm::vec3& value) {
    return write_now(
        ctx, id, direct_target(ctx, id), "scale", detail::is_finite(value), false,
        [&](transform::Transform& t) { t.scale = transform_checks::sanitize_scale(value); },
        [](ScriptEntityRecord& r, const transform::Transform& t) { r.pending_scale = t.scale; });
}

// ---- Physics
// ----------------------------------------------------------------------------------------------

std::optional<RigidBodyHandle> resolve_body_handle(ecs::World& world, std::string_view id) {
    auto entity = find_entity_by_id(world, id);
    if (!entity || !world.contains(*entity)) return std::nullopt;
    return entity_body_handle(world, *entity);
}

// Direct, a body command or a body type finds the entity's body, built on the spot when the
// entity has a Physics component but the physics systems have not made its body yet: a script
// may act on an entity in the call that gave it physics. Without a physics world or an id
// index nothing can be built, and the body the entity names (if any) answers.
std::optional<RigidBodyHandle> body_now(ecs::World& world, std::string_view id) {
    auto* physics = world.resource_mut<PhysicsWorld>();
    // Only read: the index must not count as changed by a physics write.
    auto* index = const_cast<EntityIdIndex*>(world.resource<EntityIdIndex>());
    if (!physics || !index) return resolve_body_handle(world, id);
    detail::LiveContext live{world, *physics, *index};
    return detail::physics_vtable_dispatch(live, id);
}

// Setters mirrored in the Physics component: written whether or not a body exists yet (the
// body built later takes the component's settings over). Direct, a write that reached neither
// a component nor a body is reported once per entity.
template <class Op>
bool physics_setter(MutationContext& ctx, std::string_view id, std::string_view operation,
                    Op&& op) {
    auto entity = ctx.entity(id);
    const bool written = entity && op(*entity);
    if (ctx.direct() && !written && !resolve_body_handle(ctx.world, id))
        detail::warn_no_rigid_body(id, operation);
    return true;
}

// Commands on the body itself. Direct, the body is built on demand (body_now); deferred, it is
// the body named by the entity's Physics handle only.
template <class Op>
bool physics_body(MutationContext& ctx, std::string_view id, std::string_view operation, Op&& op) {
    std::optional<RigidBodyHandle> handle;
    if (ctx.direct()) {
        handle = body_now(ctx.world, id);
        if (!handle) detail::warn_no_rigid_body(id, operation);
    } else if (auto entity = ctx.entity(id)) {
        if (const auto* body = ctx.world.get<physics::Physics>(*entity)) handle = body->handle;
    }
    auto* bodies = ctx.world.resource_mut<PhysicsWorld>();
    if (handle && bodies) op(*bodies, *handle);
    return true;
}

}  // namespace

// ---- Transforms
// -------------------------------------------------------------------------------------------

// A scripted position, rotation or scale passes the shared checks: one absurd value would
// poison matrices, bounds and physics shapes downstream.
bool apply_mutation(MutationContext& ctx, sc::TransformSetPosition& c) {
    if (ctx.direct()) return set_position_now(ctx, c.entity, to_glm(c.position));
    const glm::vec3 position = transform_checks::sanitize_position(to_glm(c.position));
    auto& run = *ctx.run;
    auto& pass = *ctx.pass;
    update_snapshot(run, c.entity, [&](CachedEntityRecord& r) {
        r.position = {position.x, position.y, position.z};
    });
    if (pass.spawned_this_batch.count(c.entity)) {
        pending_transform(pass, c.entity).translation = position;
        return true;
    }
    if (auto target = transform_target(ctx, c.entity)) {
        target->transform->translation = position;
        teleport_entity_body(run, *target, false);
        follow_camera_position(run, *target);
        return true;
    }
    pending_transform(pass, c.entity).translation = position;
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::TransformAddPosition& c) {
    const glm::vec3 delta = to_glm(c.delta);
    if (ctx.direct()) return add_position_now(ctx, c.entity, delta);
    if (auto target = transform_target(ctx, c.entity)) {
        target->transform->translation += delta;
        teleport_entity_body(*ctx.run, *target, false);
        follow_camera_position(*ctx.run, *target);
        return true;
    }
    pending_transform(*ctx.pass, c.entity).translation += delta;
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::TransformSetRotation& c) {
    if (ctx.direct()) return set_rotation_now(ctx, c.entity, to_glm(c.rotation));
    const glm::quat rotation = transform_checks::sanitize_rotation(to_glm(c.rotation));
    auto& run = *ctx.run;
    auto& pass = *ctx.pass;
    update_snapshot(run, c.entity, [&](CachedEntityRecord& r) {
        r.rotation = {rotation.x, rotation.y, rotation.z, rotation.w};
    });
    if (pass.spawned_this_batch.count(c.entity)) {
        pending_transform(pass, c.entity).rotation = rotation;
        return true;
    }
    if (auto target = transform_target(ctx, c.entity)) {
        target->transform->rotation = rotation;
        teleport_entity_body(run, *target, true);
        follow_camera_rotation(run, *target);
        return true;
    }
    pending_transform(pass, c.entity).rotation = rotation;
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::TransformRotateAxisAngle& c) {
    const glm::quat turn = detail::axis_angle(c.axis, c.angle);
    if (ctx.direct()) {
        auto target = direct_target(ctx, c.entity);
        if (!target) return ctx.refuse();
        return set_rotation_now(ctx, c.entity, turn * target->transform->rotation);
    }
    if (auto target = transform_target(ctx, c.entity)) {
        target->transform->rotation = turn * target->transform->rotation;
        teleport_entity_body(*ctx.run, *target, true);
        follow_camera_rotation(*ctx.run, *target);
    }
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::TransformSetScale& c) {
    if (ctx.direct()) return set_scale_now(ctx, c.entity, to_glm(c.scale));
    const glm::vec3 scale = transform_checks::sanitize_scale(to_glm(c.scale));
    auto& pass = *ctx.pass;
    update_snapshot(*ctx.run, c.entity, [&](CachedEntityRecord& r) {
        r.scale = {scale.x, scale.y, scale.z};
    });
    if (!pass.spawned_this_batch.count(c.entity)) {
        if (auto target = transform_target(ctx, c.entity)) {
            target->transform->scale = scale;
            return true;
        }
    }
    pending_transform(pass, c.entity).scale = scale;
    return true;
}

// ---- Physics
// ----------------------------------------------------------------------------------------------

bool apply_mutation(MutationContext& ctx, sc::SetVelocity& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_linear_velocity(ctx.world, e, to_glm(c.value));
    });
}
bool apply_mutation(MutationContext& ctx, sc::AddVelocity& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return add_entity_linear_velocity(ctx.world, e, to_glm(c.value));
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetAngularVelocity& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_angular_velocity(ctx.world, e, to_glm(c.value));
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetGravityScale& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_gravity_scale(ctx.world, e, c.value);
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetMass& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c),
                          [&](ecs::Entity e) { return set_entity_mass(ctx.world, e, c.value); });
}
bool apply_mutation(MutationContext& ctx, sc::SetLinearDamping& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_linear_damping(ctx.world, e, c.value);
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetAngularDamping& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_angular_damping(ctx.world, e, c.value);
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetRotationLocks& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_rotation_locks(ctx.world, e, c.lock_x, c.lock_y, c.lock_z);
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetTranslationLocks& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_translation_locks(ctx.world, e, c.lock_x, c.lock_y, c.lock_z);
    });
}
bool apply_mutation(MutationContext& ctx, sc::SetCcdEnabled& c) {
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_entity_ccd_enabled(ctx.world, e, c.enabled);
    });
}
// Direct, the body comes first, so that the new type reaches a body made on demand too.
bool apply_mutation(MutationContext& ctx, sc::SetBodyType& c) {
    if (ctx.direct()) (void)body_now(ctx.world, c.entity);
    return physics_setter(ctx, c.entity, sc::mutation_name_of(c), [&](ecs::Entity e) {
        return set_body_type_synced(ctx.world, e, c.body_type);
    });
}

bool apply_mutation(MutationContext& ctx, sc::WakeBody& c) {
    return physics_body(ctx, c.entity, sc::mutation_name_of(c),
                        [&](PhysicsWorld& w, RigidBodyHandle h) { w.wake_body(h); });
}
bool apply_mutation(MutationContext& ctx, sc::ApplyForce& c) {
    return physics_body(
        ctx, c.entity, sc::mutation_name_of(c),
        [&](PhysicsWorld& w, RigidBodyHandle h) { w.queue_force(h, to_glm(c.value)); });
}
bool apply_mutation(MutationContext& ctx, sc::ApplyImpulse& c) {
    return physics_body(
        ctx, c.entity, sc::mutation_name_of(c),
        [&](PhysicsWorld& w, RigidBodyHandle h) { w.apply_impulse(h, to_glm(c.value)); });
}
bool apply_mutation(MutationContext& ctx, sc::ApplyTorque& c) {
    return physics_body(
        ctx, c.entity, sc::mutation_name_of(c),
        [&](PhysicsWorld& w, RigidBodyHandle h) { w.queue_torque(h, to_glm(c.value)); });
}

// Deferred, the body is the one the physics world keeps for the entity.
bool apply_mutation(MutationContext& ctx, sc::ApplyForceAtPoint& c) {
    auto push = [&](PhysicsWorld& w, RigidBodyHandle h) {
        w.queue_force_at_point(h, to_glm(c.force), to_glm(c.point));
    };
    if (ctx.direct()) return physics_body(ctx, c.entity, sc::mutation_name_of(c), push);
    auto entity = ctx.entity(c.entity);
    auto* bodies = ctx.world.resource_mut<PhysicsWorld>();
    if (!entity || !bodies) return true;
    if (auto body = bodies->entity_bodies.find(*entity); body != bodies->entity_bodies.end())
        push(*bodies, body->second);
    return true;
}

bool apply_mutation(MutationContext& ctx, sc::SetWorldGravity& c) {
    if (!physics_values_finite("world gravity", {c.gravity.x, c.gravity.y, c.gravity.z}))
        return true;
    if (auto* bodies = ctx.world.resource_mut<PhysicsWorld>())
        bodies->gravity = {c.gravity.x, c.gravity.y, c.gravity.z};
    return true;
}

}  // namespace vorn::engine
