#include "vorn_scripting/camera_requests.hpp"

namespace vorn::scripting {
namespace {

struct CameraCells {
    std::vector<CameraRenderRequest> requests;
    std::optional<std::string> main_id;
    std::optional<std::string> editor_id;
};

thread_local CameraCells t_cameras;

}  // namespace

void schedule_camera_render(CameraRenderRequest request) {
    t_cameras.requests.push_back(std::move(request));
}

std::vector<CameraRenderRequest> take_camera_render_requests() {
    std::vector<CameraRenderRequest> out = std::move(t_cameras.requests);
    t_cameras.requests.clear();
    return out;
}

void set_main_camera_id(std::optional<std::string> id) {
    t_cameras.main_id = std::move(id);
}
std::optional<std::string> main_camera_id() {
    return t_cameras.main_id;
}
void set_editor_camera_id(std::optional<std::string> id) {
    t_cameras.editor_id = std::move(id);
}
std::optional<std::string> editor_camera_id() {
    return t_cameras.editor_id;
}

}  // namespace vorn::scripting
