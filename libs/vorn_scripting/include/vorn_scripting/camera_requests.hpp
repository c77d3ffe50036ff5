#pragma once
// The camera renders scripts schedule for the frame, and the camera ids the render stage
// publishes back. Main-thread cells: the camera component queues one request per camera and
// frame, the render stage takes them all, lets the highest priority win the viewport and
// writes the main and editor camera ids it rendered.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

struct CameraRenderRequest {
    std::string entity_id;
    std::string output;  // "viewport", or a render target handle
    std::string projection = "perspective";
    std::int32_t priority = 0;  // ignored for texture targets
    float fov = 60.0f;          // vertical, degrees
    float near = 0.1f;
    float far = 1000.0f;
    float ortho_height = 0.0f;
    std::uint32_t layer_include_mask = 0xFFFFFFFFu;
    std::uint32_t debug_channel = 0;
    bool operator==(const CameraRenderRequest&) const = default;
};

void schedule_camera_render(CameraRenderRequest request);
// The whole queue in call order, leaving it empty.
std::vector<CameraRenderRequest> take_camera_render_requests();

void set_main_camera_id(std::optional<std::string> id);
std::optional<std::string> main_camera_id();
void set_editor_camera_id(std::optional<std::string> id);
std::optional<std::string> editor_camera_id();

}  // namespace vorn::scripting
