#pragma once
// The components that accompany an entity's local transform (the framework's
// `ecs::Transform`): the previous frame's transform, the visual-only overlay, the
// object-to-world matrix, the local bounds and the velocity.

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vorn_reflect/ecs_types.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::transform {

using Transform = ecs::Transform;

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

VORN_REFLECT_DECLARE(vorn::engine::components::transform::PreviousTransform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::VizTransform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::ObjectTransform);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::LocalBounds);
VORN_REFLECT_DECLARE(vorn::engine::components::transform::Velocity);
