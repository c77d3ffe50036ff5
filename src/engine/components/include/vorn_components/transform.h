#pragma once
// An entity's local transform and the components that accompany it: the previous
// frame's transform, the visual-only overlay, the object-to-world matrix, the local
// bounds and the velocity.

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vorn_reflect/record.h>

namespace vorn::engine::components::transform {

// The local transform; its default is the identity.
struct Transform {
  glm::vec3 translation{0.0f};
  glm::quat rotation{1, 0, 0, 0};  // GLM takes w first; stored (x, y, z, w)
  glm::vec3 scale{1.0f};
  bool operator==(const Transform&) const = default;
};

struct PreviousTransform {
  Transform transform;
};

// Offset, delta rotation and scale ratio applied to what is drawn, never to `Transform`.
struct VizTransform {
  Transform transform;
};

struct ObjectTransform {
  glm::mat4 matrix{1.0f};  // column-major object-to-world
};

struct LocalBounds {
  glm::vec3 min{0.0f};
  glm::vec3 max{0.0f};
};

struct Velocity {
  glm::vec3 linear{0.0f};
  glm::vec3 angular{0.0f};  // rotation vector: axis scaled by radians per second
};

}  // namespace vorn::engine::components::transform

VORN_REFLECT_DECLARE(vorn::engine::components::transform::Transform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::PreviousTransform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::VizTransform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::ObjectTransform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::LocalBounds);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::Velocity);
