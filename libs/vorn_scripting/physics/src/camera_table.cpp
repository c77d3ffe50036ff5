/*
 * Lets scripts queue camera renders and ask which cameras are in use. The scheduling call reads
 * its arguments by position into one request, fills gaps with defaults and hands the request on;
 * the script gets no result back. The reading calls ignore their arguments, fetch an id or the
 * view data and turn a missing value into nil. The writer and the readers are described in
 * separate row lists, one for each namespace.
 */
#include "vorn_scripting/ffi_callbacks/camera_table.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/camera_requests.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/script_frame_state.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <luau/api.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::scripting {

using namespace tables;

namespace {

// Truncated toward 0 and saturated; not-a-number gives 0.
std::int32_t to_i32(double value) {
    // This test comes first because every comparison with not-a-number is false, so the value
    // would reach the cast, which is undefined for anything outside the target's range. For
    // example 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

int schedule_render(lua_State* L) {
    CameraRenderRequest request;
    int first = 1;
    if (lua_gettop(L) > 5 && lua_type(L, 1) == LUA_TSTRING) {
        request.entity_id = text_arg(L, 1);
        first = 2;
    } else {
        const auto& current = current_instance(L);
        // Without a running component that has an entity there is no camera to name, so the call
        // ends quietly: no request is queued and no error is raised.
        if (!current || current->entity_id.empty()) return 0;
        request.entity_id = current->entity_id;
    }
    // Offsets count from the output argument: with `first` at 1 the fov is read at index 3, with
    // `first` at 2 at index 4. An absent argument is not a number and gives the fallback, while a
    // numeric string such as "60" is converted.
    auto number = [&](int offset, double fallback) {
        const int idx = first + offset;
        return lua_isnumber(L, idx) ? lua_tonumber(L, idx) : fallback;
    };
    request.output = lua_type(L, first) == LUA_TSTRING ? text_arg(L, first) : "viewport";
    // Fractions are dropped before priorities are compared, so 1.9 and 1 become equal.
    request.priority = lua_isnumber(L, first + 1) ? to_i32(lua_tonumber(L, first + 1)) : 0;
    request.fov = static_cast<float>(number(2, 60.0));
    request.near = static_cast<float>(number(3, 0.1));
    request.far = static_cast<float>(number(4, 1000.0));
    const int projection = first + 5;
    // Without a table the request keeps the projection and height it was constructed with. A table
    // that lacks the "projection" text gives "perspective".
    if (lua_type(L, projection) == LUA_TTABLE) {
        request.projection = text_field(L, projection, "projection").value_or("perspective");
        lua_getfield(L, projection, "orthoHeight");
        if (lua_isnumber(L, -1)) request.ortho_height = static_cast<float>(lua_tonumber(L, -1));
        // The pop runs whether or not the field was a number, since lua_getfield pushes a value
        // (nil for an absent field) in either case.
        lua_pop(L, 1);
    }
    schedule_camera_render(std::move(request));
    return 0;
}

// Pushes exactly one value on both paths, which is what lets the callers return its result
// directly.
int push_id(lua_State* L, const std::optional<std::string>& id) {
    if (!id) {
        lua_pushnil(L);
        return 1;
    }
    // Works on a copy because the id is const. Zero bytes are removed rather than ending the text,
    // so an id of 'a', zero, 'b' becomes "ab".
    std::string text = *id;
    std::erase(text, '\0');
    push_text(L, text);
    return 1;
}

int camera_main(lua_State* L) {
    return push_id(L, main_camera_id());
}
int camera_active(lua_State* L) {
    // Passes the state along because the active camera is kept per VM (VmContext::active_camera);
    // the main and editor ids are asked for without one.
    return push_id(L, active_camera_id(L));
}
int camera_editor(lua_State* L) {
    return push_id(L, editor_camera_id());
}

int camera_view_data_fn(lua_State* L) {
    auto data = camera_view_data();
    // The order of the tests matters: the data is dereferenced only once it is known to exist. The
    // nil also covers data that could not be pushed, so the script still gets one result.
    if (!data || !push_script_value(L, *data)) lua_pushnil(L);
    return 1;
}

}  // namespace

// The parameters are described from output onwards, in the order of offsets 0 to 5 in
// schedule_render, so a new or moved argument has to change in both places. No result is described
// because the function returns none.
std::vector<ApiFunctionBuilder> camera_bindings_functions() {
    tables::BindingRows rows("cameraBindings");
    rows.fn("scheduleRender", schedule_render,
            "(output, priority, fov, near, far, projection?) | "
            "cameraBindings.scheduleRender(entityId, output, priority, fov, near, far, "
            "projection?)",
            "Schedule a camera render for this frame. Called by Camera.luau each frame. Multiple "
            "cameras can schedule; highest priority wins for the viewport output. Auto-resolves "
            "entity from script context.")
        .param("output", "string",
               "Render target: 'viewport' for main screen, or a render target handle string")
        .param("priority", "number",
               "Priority for viewport (higher wins). Ignored for texture targets")
        .param("fov", "number",
               "Vertical field of view in degrees. Read under a perspective "
               "projection")
        .param("near", "number", "Near clipping plane distance")
        .param("far", "number", "Far clipping plane distance")
        .optional_param("projection", "table?",
                        "{ projection = \"perspective\" | \"orthographic\", orthoHeight = "
                        "number }. Orthographic covers a fixed world-space height at every "
                        "distance, so parallel edges stay parallel and equal-size objects "
                        "stay equal size; omitted renders perspective.");
    return rows.take();
}

std::vector<ApiFunctionBuilder> camera_functions() {
    tables::BindingRows rows("camera");
    rows.fn("main", camera_main, "()",
            "The highest-priority active camera that is not the editor fly-camera (a gameplay, "
            "agent-placed or cutscene camera); never the editor camera, nil when the scene has "
            "only the editor camera. For the camera on screen use camera.active().")
        .returns("string | nil", "Entity ID of the main scene camera, or nil");
    rows.fn("active", camera_active, "()",
            "Entity ID of the on-screen render camera this frame — whichever camera wins the "
            "viewport by priority (the editor fly-camera in edit mode, the gameplay camera in "
            "play). Render features, billboards, and input bases that must follow the human's "
            "on-screen view read this.")
        .returns("string | nil", "Entity ID of the on-screen camera, or nil");
    rows.fn("editor", camera_editor, "()",
            "The editor fly-camera (the EditorOnly authoring camera), nil when the scene has "
            "none. The editor viewport renders through it, so it is the camera a screen capture "
            "sees; its pose is its entity transform, so a script can place and aim it to make a "
            "capture repeatable.")
        .returns("string | nil", "Entity ID of the editor camera, or nil");
    // The table's shape is written out by hand here, while the table itself comes from the
    // published value, so whoever changes that value must update this text too.
    rows.fn("viewData", camera_view_data_fn, "()",
            "The active viewport camera's render data this frame. Returns nil until the first "
            "main-camera frame has published.")
        .returns("table | nil",
                 "{ position:{x,y,z}, projection:\"perspective\"|\"orthographic\", fovY?, "
                 "tanHalfFovY?, orthoHeight?, viewport:{w,h}, frustum:{{nx,ny,nz,d}x6}, "
                 "viewProj:{16} } or nil");
    return rows.take();
}

}  // namespace vorn::scripting
