#pragma once
// Physics bodies, joints and collision filters.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <cstdint>
#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// World-space vectors, no unit conversion.
struct EntityVectorFields {
    std::string entity;
    MutationVec3 value;
};

struct EntityScalarFields {
    std::string entity;
    float value = 0.0f;
};

struct EntityAxisLocksFields {
    std::string entity;
    bool lock_x = false, lock_y = false, lock_z = false;
};

struct SetVelocity : EntityVectorFields {
    static constexpr MutationKind kKind = 19;
};

struct AddVelocity : EntityVectorFields {
    static constexpr MutationKind kKind = 21;
};

struct ApplyForce : EntityVectorFields {
    static constexpr MutationKind kKind = 22;
};

struct ApplyImpulse : EntityVectorFields {
    static constexpr MutationKind kKind = 23;
};

struct ApplyTorque : EntityVectorFields {
    static constexpr MutationKind kKind = 25;
};

struct SetAngularVelocity : EntityVectorFields {
    static constexpr MutationKind kKind = 28;
};

struct SetGravityScale : EntityScalarFields {
    static constexpr MutationKind kKind = 26;
};

struct SetMass : EntityScalarFields {  // kilograms
    static constexpr MutationKind kKind = 29;
};

struct SetLinearDamping : EntityScalarFields {
    static constexpr MutationKind kKind = 30;
};

struct SetAngularDamping : EntityScalarFields {
    static constexpr MutationKind kKind = 31;
};

struct SetRotationLocks : EntityAxisLocksFields {
    static constexpr MutationKind kKind = 32;
};

struct SetTranslationLocks : EntityAxisLocksFields {
    static constexpr MutationKind kKind = 33;
};

struct WakeBody {
    static constexpr MutationKind kKind = 20;
    std::string entity;
};

struct ApplyForceAtPoint {
    static constexpr MutationKind kKind = 24;
    std::string entity;
    MutationVec3 force;
    MutationVec3 point;  // world space
};

struct SetWorldGravity {
    static constexpr MutationKind kKind = 27;
    MutationVec3 gravity;
};

struct SetCcdEnabled {
    static constexpr MutationKind kKind = 34;
    std::string entity;
    bool enabled = false;
};

struct SetBodyType {
    static constexpr MutationKind kKind = 35;
    std::string entity;
    std::string body_type;  // as the script wrote it
};

struct RemovePhysicsJoint {
    static constexpr MutationKind kKind = 37;
    std::string entity;
};

struct SetJointMotor {
    static constexpr MutationKind kKind = 38;
    std::string entity;
    float target_velocity = 0.0f;
    float max_force = 0.0f;
};

struct SetCollisionGroups {
    static constexpr MutationKind kKind = 39;
    std::string entity;
    std::uint32_t memberships = 0;
    std::uint32_t filter = 0;
};

struct IgnoreCollision {
    static constexpr MutationKind kKind = 40;
    std::string entity_a;
    std::string entity_b;
    bool ignore = false;
};

}  // namespace vorn::scripting
