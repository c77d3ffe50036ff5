#pragma once
// Render viewpoints and their resolved state.

#include <cstdint>
#include <optional>
#include <string>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::camera {

struct Camera {
    bool enabled = true;
    float fov = 60.0f;
    float near = 0.1f;
    float far = 1000.0f;
    std::string projection = "perspective";
    float ortho_height = 0.0f;  // an orthographic camera needs an explicit height
    int32_t priority = 0;
    std::string texture_handle;  // texture GUID; empty: the main viewport
    uint32_t debug_channel = 0;
    uint32_t layer_include_mask = 0xFFFFFFFFu;
};

struct CameraData {
    glm::vec3 position{0.0f};
    glm::quat rotation{1, 0, 0, 0};
    float fov = 60.0f;
    float near = 0.1f;
    float far = 1000.0f;
    float distance = 5.0f;
    float height = 2.0f;
    std::optional<std::string> target;
    std::string mode = "third_person";
};

}  // namespace vorn::engine::components::camera

VORN_REFLECT_DECLARE(vorn::engine::components::camera::Camera);
VORN_REFLECT_DECLARE(vorn::engine::components::camera::CameraData);
