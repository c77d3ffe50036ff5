#pragma once
// Physics components: rigid bodies, their interpolation and contact state, joints,
// collision groups, transform constraints, wheels and colliders. Other entities are
// named by their entity id text; engine handles stay out of reflection.

#include <optional>
#include <string>
#include <vector>

#include <ecs/entity.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_reflect/types.hpp>

#include "vorn_components/handles.hpp"

namespace vorn::engine::components::physics {

using vorn::reflect::types::ColliderShape;
using vorn::reflect::types::CompoundChild;
using vorn::reflect::types::ConstraintType;
using vorn::reflect::types::PhysicsBodyType;
using vorn::reflect::types::PhysicsJointType;

struct Physics {
    PhysicsBodyType body_type = PhysicsBodyType::Static;
    float gravity_scale = 1.0f;
    float mass = 0.0f;  // 0 or less: the colliders give the mass
    float linear_damping = 0.0f;
    float angular_damping = 0.05f;
    bool ccd = false;
    bool interpolation = true;
    bool lock_rotation_x = false;
    bool lock_rotation_y = false;
    bool lock_rotation_z = false;
    bool lock_translation_x = false;
    bool lock_translation_y = false;
    bool lock_translation_z = false;
    std::optional<RigidBodyHandle> handle;  // kept out of reflection
};

// The body's pose at the last two fixed steps; created by the physics systems with every
// field set.
struct PhysicsInterpolation {
    glm::vec3 previous_position{0.0f};
    glm::quat previous_rotation{1, 0, 0, 0};
    glm::vec3 current_position{0.0f};
    glm::quat current_rotation{1, 0, 0, 0};
    bool primed = false;
};

struct Grounded {
    bool is_grounded = false;
    std::optional<glm::vec3> ground_normal;
};

struct MeshPartColliders {
    std::vector<ColliderHandle> handles;  // kept out of reflection
};

struct PhysicsJoint {
    PhysicsJointType joint_type = PhysicsJointType::Fixed;
    std::string connected_entity_id;
    glm::vec3 anchor_self{0.0f};
    glm::vec3 anchor_other{0.0f};
    glm::vec3 axis{0.0f, 1.0f, 0.0f};
    float break_force = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float rest_length = -1.0f;
    float max_distance = -1.0f;         // 0 or less: the anchors' distance when the joint is made
    std::optional<JointHandle> handle;  // kept out of reflection
    std::optional<ecs::Entity> connected_entity;  // kept out of reflection
};

struct CollisionGroups {
    uint32_t membership = 0xFFFFFFFFu;
    uint32_t filter = 0xFFFFFFFFu;
};

// Which axes a constraint drives; the holder supplies all three flags.
struct AxisMask {
    bool x = false;
    bool y = false;
    bool z = false;
};

struct TransformConstraintEntry {
    ConstraintType constraint_type = ConstraintType::Position;
    std::string target_entity_id;
    std::optional<glm::vec3> target_position;
    std::optional<glm::quat> target_rotation;
    std::optional<glm::vec3> target_scale;
    AxisMask axes;
    glm::vec3 offset{0.0f};
    float weight = 0.0f;
    bool enabled = false;
    std::string tag;
    std::optional<ecs::Entity> target_entity;  // kept out of reflection
};

struct TransformConstraints {
    std::vector<TransformConstraintEntry> constraints;
};

struct WheelCollider {
    float suspension_distance = 0.3f;
    float spring_rate = 2000.0f;
    float damper_rate = 300.0f;
    float target_position = 0.5f;
    std::optional<float> radius;  // absent: derived from the wheel's model bounds
    float width = 0.2f;
    float motor_torque = 0.0f;
    float brake_torque = 0.0f;
    float steer_angle = 0.0f;
    float forward_friction = 1.0f;
    float sideways_friction = 1.0f;
    float rolling_resistance = 0.02f;
    bool is_2d = false;
    // Contact state, written back by the wheel system after every physics tick.
    float compression = 0.0f;
    float angular_velocity = 0.0f;
    bool is_grounded = false;
    glm::vec3 hit_point{0.0f};
    glm::vec3 hit_normal{0.0f, 1.0f, 0.0f};
    float prev_steer_angle = 0.0f;  // kept out of reflection
};

struct Collider {
    ColliderShape shape = ColliderShape::Box;
    glm::vec3 size{0.5f};  // packed per shape: half-extents, radius, radius + half height, ...
    bool explicit_size = false;
    bool is_trigger = false;
    float friction = 0.7f;
    float restitution = 0.0f;
    std::optional<std::string> name;
    std::vector<CompoundChild> children;
    std::vector<float> heights;
    glm::vec3 heightfield_extent{0.0f};
    std::optional<std::string> mesh_guid;
    // Kept out of reflection; owned by the physics systems.
    std::optional<ColliderHandle> handle;
    glm::vec3 applied_scale{1.0f};
    bool geometry_pending = false;
};

}  // namespace vorn::engine::components::physics

VORN_REFLECT_DECLARE(vorn::engine::components::physics::Physics);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::PhysicsInterpolation);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::Grounded);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::MeshPartColliders);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::PhysicsJoint);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::CollisionGroups);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::AxisMask);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::TransformConstraintEntry);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::TransformConstraints);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::WheelCollider);
VORN_REFLECT_DECLARE(vorn::engine::components::physics::Collider);
