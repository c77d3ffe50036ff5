#pragma once
// Small value types that several components share. Their variant names are part of the
// vocabulary scripts, tools and the VFS use to read and write these fields.

#include <cstdint>
#include <string_view>

#include <glm/vec3.hpp>

#include "vorn_reflect/type_info.hpp"

namespace vorn::reflect::types {

enum class PhysicsBodyType : uint8_t { Static, Dynamic, Kinematic };
enum class LightType : uint8_t { Point, Directional, Ambient, Spot, Area };
enum class AudioSourceType : uint8_t { SoundEffect, Music, Ambient };
enum class PhysicsJointType : uint8_t { Fixed, Hinge, Ball, Prismatic, Spring, Rope };
enum class ConstraintType : uint8_t { Position, Rotation, Scale, LookAt, Parent, Aim };
enum class CollisionDetectionMode : uint8_t { Discrete, Continuous, ContinuousSpeculative };
enum class ColliderShape : uint8_t { Box, Sphere, Capsule, Mesh, Convex, Compound, Heightfield };

// The shape's variant name ("Box", "Sphere", ...), the one logs and tool replies show.
std::string_view kind_name(ColliderShape shape);

// One box of a compound collider, in the local space of the entity carrying the collider.
struct CompoundChild {
    glm::vec3 offset{0.0f};
    glm::vec3 half_extents{0.0f};
    bool operator==(const CompoundChild&) const = default;
};

}  // namespace vorn::reflect::types

VORN_REFLECT_DECLARE(vorn::reflect::types::PhysicsBodyType);
VORN_REFLECT_DECLARE(vorn::reflect::types::LightType);
VORN_REFLECT_DECLARE(vorn::reflect::types::AudioSourceType);
VORN_REFLECT_DECLARE(vorn::reflect::types::PhysicsJointType);
VORN_REFLECT_DECLARE(vorn::reflect::types::ConstraintType);
VORN_REFLECT_DECLARE(vorn::reflect::types::CollisionDetectionMode);
VORN_REFLECT_DECLARE(vorn::reflect::types::ColliderShape);
VORN_REFLECT_DECLARE(vorn::reflect::types::CompoundChild);
