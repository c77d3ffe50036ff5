#include "vorn_scripting/script_frame_state.hpp"

namespace vorn::scripting {

namespace {
thread_local ScriptGcMode t_gc_mode = ScriptGcMode::Incremental;
thread_local std::optional<std::string> t_active_camera;
}  // namespace

std::vector<DebrisEntry>& debris_list() {
    thread_local std::vector<DebrisEntry> list;
    return list;
}

ScriptGcMode script_gc_mode() {
    return t_gc_mode;
}
void set_script_gc_mode(ScriptGcMode mode) {
    t_gc_mode = mode;
}

std::optional<std::string> active_camera_id() {
    return t_active_camera;
}
void set_active_camera_id(std::optional<std::string> id) {
    t_active_camera = std::move(id);
}

}  // namespace vorn::scripting
