#pragma once
// Markers every new entity carries: whether it belongs to the scene (SceneObject) or is
// hidden from it (hierarchy::Hidden), and its world-space transform.

#include <glm/mat4x4.hpp>

namespace vorn::engine::components::scene {

struct SceneObject {};

struct GlobalTransform {
    glm::mat4 matrix{1.0f};  // column-major object-to-world
};

}  // namespace vorn::engine::components::scene
