#pragma once
// The physics systems of the frame as plain functions over the world. The frame schedule
// places and times them: create_physics_bodies in the pre_update physics group;
// reset_physics_forces, physics_step and sync_physics_body_states in every fixed step of
// logic; sync_from_physics once a frame in post_logic.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <ecs/entity.hpp>
#include <ecs/transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_animation/bone_collider_config.hpp>
#include <vorn_engine/physics_world.hpp>

namespace ecs {
class World;
}

namespace vorn::engine::components::physics {
struct Physics;
}

namespace vorn::engine {

// One body after the last fixed step.
struct PhysicsBodyState {
    glm::quat rotation{1, 0, 0, 0};
    glm::vec3 translation{0.0f};
    glm::vec3 linear_velocity{0.0f};
    glm::vec3 angular_velocity{0.0f};
};

// Every body's state after the last fixed step. Refilled in place by each step, so in a frame
// that runs no step it still holds the last one's states.
struct PhysicsBodyStates {
    std::unordered_map<RigidBodyHandle, PhysicsBodyState, ArenaHandleHash> bodies;
};

struct WorldPose {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1, 0, 0, 0};
    glm::vec3 scale{1.0f};  // x takes the sign of the determinant
};

// The local transform composed with those of up to 16 ancestors (an ancestor without a
// transform adds nothing; the walk ends at the first one that no longer exists).
WorldPose world_pose_from_hierarchy(const ecs::World& world, ecs::Entity entity,
                                    const ecs::Transform& local);

// Whether the entity of an id is switched on, itself and all its ancestors.
using EntityActiveCheck = std::function<bool(std::string_view entity_id)>;

// Gives every entity with a transform and a Physics component but no body one body and one
// collider, chosen from its Collider, the model it shows (ColliderModelSource) or its bounds.
// An entity whose collider waits for its model keeps no body and is tried again next frame;
// an entity with a non-finite transform is passed over with a warning. Returns the number of
// bodies built.
std::size_t create_physics_bodies(ecs::World& world, const EntityActiveCheck& is_active);

// The entity an entity id names, or none.
using EntityIdLookup = std::function<std::optional<ecs::Entity>(std::string_view entity_id)>;

// Gives every PhysicsJoint whose handle names no live joint (clearing a stale one) the joint of
// its type between its entity's body and the body of the entity its connected id names, both
// anchors in their body's local space; a rope without a length of its own takes the anchors'
// present distance. A joint whose id is empty, names no entity, or whose entities lack a body
// is left without one and tried again next frame. Returns the number of joints built.
std::size_t create_physics_joints(ecs::World& world, const EntityIdLookup& lookup);

// Rebuilds the colliders that were built with a placeholder size (geometry_pending) once the
// model their entity shows is loaded: a body-attached collider gets a new body and collider
// from the model's geometry, keeping the old body's velocities; a standalone collider is
// removed, for the standalone-collider system to build again. The colliders are walked only
// when `renderables_version` differs from `last_version`, which it then takes. Returns the
// number of colliders rebuilt or removed.
std::size_t resolve_pending_collider_geometry(ecs::World& world, std::uint64_t renderables_version,
                                              std::uint64_t& last_version);

// Builds anew the body of every entity whose body-attached collider was built for another world
// scale (more than 0.0001 off on an axis), at its present pose with the new scale and the old
// body's velocities, and stores the scale in the collider. Height fields keep their shape.
// Returns the number of bodies rebuilt.
std::size_t sync_collider_scale(ecs::World& world);

// Raycast wheels: for each WheelCollider, the nearest ancestor with a live dynamic body (the
// wheel's own entity first) is its chassis. A ray from the wheel down the chassis's up axis,
// suspension travel plus radius long, finds the ground (the chassis's own colliders left out);
// on contact the suspension spring (at rest at target_position of the travel) and damper push
// the chassis up at the wheel, the motor drives and the brake and rolling resistance slow it
// along the wheel's forward (the chassis's -z turned by the steering angle, positive to the
// right), and the tyre's grip takes out sideways slip (not in 2D mode); both tyre forces are
// limited by their friction times the suspension's load. The contact state is written back.
void update_wheel_colliders(ecs::World& world, float dt);

// Copies each entity's transform into its PreviousTransform; save_physics_state then copies
// rotation and translation once more for the entities with Physics. Only copies that differ
// are written, so an entity at rest keeps its change ticks. With a watch, a run after which
// none of the components it reads was written walks no entity at all.
struct TransformCopyWatch {
    std::optional<ecs::Tick> seen;  // the tick of the previous run
};
void save_previous_transforms(ecs::World& world, TransformCopyWatch* watch = nullptr);
void save_physics_state(ecs::World& world, TransformCopyWatch* watch = nullptr);

// Moves every entity with Velocity by `linear` x dt and turns it by |angular| x dt about
// `angular` (turns below 0.01 rad/s are ignored), the turn applied in world space.
void apply_velocity(ecs::World& world, float dt);

// Clears the forces the last step applied from the force queue.
void reset_physics_forces(ecs::World& world);

// Wakes the queued bodies, applies the queued forces and advances the engine by `dt`. Does
// nothing (wakes and forces stay queued) while the world's content is not materialised or
// no body exists. True when it stepped.
bool physics_step(ecs::World& world, float dt, bool materialized);

// Refills PhysicsBodyStates from every body of PhysicsWorld.
void sync_physics_body_states(ecs::World& world);

// Shifts each dynamic body's current pose into its previous one and stores the new pose in
// PhysicsInterpolation (inserted unprimed, both poses equal, the first time).
void capture_physics_interpolation(ecs::World& world);

// Draws each primed dynamic body with interpolation on at the blend of its last two poses:
// `alpha` (clamped to 0..1) of the way from previous to current, with the scale of its global
// transform. ObjectTransform is written only when the matrix changes. Nothing when `enabled`
// is false.
void interpolate_physics_transforms(ecs::World& world, float alpha, bool enabled);

// Writes the pose of every dynamic body into its entity's transform (relative to its parent
// when it has one) and its velocities into Velocity. Static and kinematic bodies are never
// read back.
void sync_from_physics(ecs::World& world);

// Brings the body of a changed Physics in line with it: the body type when it differs (or the
// handle names no live body), the mass with the inertia of `extents` (the entity's scale), then,
// for a live body, gravity scale, damping, continuous collision detection and the axis locks.
// A Physics without a handle yet is left to the body creation.
void sync_physics_properties(PhysicsWorld& physics, const components::physics::Physics& settings,
                             glm::vec3 extents);

// The bone colliders generated for an entity's skeleton when its ragdoll is made, waiting for
// the same pre_update pass to hand them to the entity's Skeleton.
struct BoneColliderConfigCache {
    std::unordered_map<ecs::Entity, std::vector<vorn::animation::BoneColliderConfig>> lists;
};

// Empties the cache: each list becomes, as a whole, the bone colliders of its entity's Skeleton
// (which is marked changed); a list whose entity is gone or has no Skeleton is dropped. Returns
// the number of skeletons given a list.
std::size_t apply_bone_colliders_to_skeletons(ecs::World& world);

// Grounded: a body moving vertically slower than 0.1 m/s whose local bounds' bottom, placed by
// its own translation and y scale, is at most 0.1 m above y = 0 of its parent's space.
void update_grounded(ecs::World& world);

}  // namespace vorn::engine
