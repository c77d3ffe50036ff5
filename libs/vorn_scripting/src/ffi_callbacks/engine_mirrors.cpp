#include "vorn_scripting/engine_mirrors.hpp"

#include "vorn_scripting/api_binding/api_function.hpp"

#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/lua_push.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {
namespace {

struct InputCells {
    std::optional<ScriptValue> snapshot;
    std::optional<ScriptValue> events;
    std::uint64_t frame_id = 0;
};

struct CameraCells {
    std::optional<std::array<float, 16>> view_projection;
    std::optional<std::array<float, 3>> position;
    CameraProjectionCell projection;
};

thread_local InputCells t_input;
thread_local CameraCells t_camera;

// Written on the main thread only and read there by the renderer; relaxed is enough, the atomic
// only keeps a stray reader elsewhere from being a data race.
std::atomic<std::uint64_t> g_published_frame_id{0};

void push_or_raise(lua_State* L, const ScriptValue& value) {
    if (auto pushed = push_script_value(L, value); !pushed) raise_lua_message(L, pushed.error());
}

// Every held key of the snapshot; empty before the first publish.
const ScriptArray* held_keys() {
    if (!t_input.snapshot) return nullptr;
    const auto* object = t_input.snapshot->as_object();
    if (object == nullptr) return nullptr;
    auto keys = object->find("keys");
    return keys == object->end() ? nullptr : keys->second.as_array();
}

bool key_held(std::string_view name) {
    const auto* keys = held_keys();
    if (keys == nullptr) return false;
    for (const auto& key : *keys)
        if (const auto* code = key.as_string(); code && *code == name) return true;
    return false;
}

int input_snapshot_fn(lua_State* L) {
    if (!t_input.snapshot) {
        lua_pushnil(L);
        return 1;
    }
    push_or_raise(L, *t_input.snapshot);
    return 1;
}

int input_is_down(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) raise_lua_message(L, "input.isDown: name must be a string");
    size_t length = 0;
    const char* name = lua_tolstring(L, 1, &length);
    lua_pushboolean(L, key_held(std::string_view(name, length)));
    return 1;
}

int input_is_any_down(lua_State* L) {
    if (!lua_istable(L, 1))
        raise_lua_message(L, "input.isAnyDown: names must be an array of strings");
    const int count = lua_objlen(L, 1);
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, 1, i);
        if (lua_type(L, -1) == LUA_TSTRING) {
            size_t length = 0;
            const char* name = lua_tolstring(L, -1, &length);
            if (key_held(std::string_view(name, length))) {
                lua_pushboolean(L, 1);
                lua_insert(L, -2);
                return 2;
            }
        }
        lua_pop(L, 1);
    }
    lua_pushboolean(L, 0);
    return 1;
}

int input_events_fn(lua_State* L) {
    if (!t_input.events) {
        lua_createtable(L, 0, 0);
        return 1;
    }
    push_or_raise(L, *t_input.events);
    return 1;
}

int input_frame_id_fn(lua_State* L) {
    lua_pushnumber(L, static_cast<double>(t_input.frame_id));
    return 1;
}

}  // namespace

void set_input_snapshot(ScriptValue snapshot) {
    t_input.snapshot = std::move(snapshot);
}
std::optional<ScriptValue> input_snapshot() {
    return t_input.snapshot;
}
void set_input_events(ScriptValue events) {
    t_input.events = std::move(events);
}
std::optional<ScriptValue> input_events() {
    return t_input.events;
}
void set_input_frame_id(std::uint64_t frame_id) {
    t_input.frame_id = frame_id;
}
std::uint64_t input_frame_id() {
    return t_input.frame_id;
}
void clear_input_mirrors() {
    t_input = InputCells{};
}

void set_published_frame_id(std::uint64_t frame_id) {
    g_published_frame_id.store(frame_id, std::memory_order_relaxed);
}
std::uint64_t published_frame_id() {
    return g_published_frame_id.load(std::memory_order_relaxed);
}

namespace {

Result<void> publish_input_functions(lua_State* L, const std::string& space) {
    auto entry = [&](const char* name, ApiCallback callback, const char* signature,
                     const char* description) {
        return std::move(ApiFunctionBuilder(space, name)
                             .callback(callback)
                             .signature(space + "." + signature)
                             .description(description));
    };
    std::vector<ApiFunctionBuilder> functions;
    functions.push_back(std::move(
        entry("snapshot", input_snapshot_fn, "snapshot()",
              "This frame's input: held, pressed, released and emulated keys, the mouse "
              "(relative to the game viewport, zeroed outside it), scroll, pointer lock, UI "
              "focus and touches. A copy; nil before the engine published any input.")
            .returns("table | nil", "input snapshot")));
    functions.push_back(std::move(
        entry("isDown", input_is_down, "isDown(name)",
              "Whether the key with this code (\"KeyD\", \"Space\", \"ShiftLeft\") is held "
              "this frame.")
            .param("name", "string", "key code")
            .returns("boolean", "held")));
    functions.push_back(std::move(
        entry("isAnyDown", input_is_any_down, "isAnyDown(names)",
              "Whether any of the key codes is held; when one is, also the first held name "
              "of the list.")
            .param("names", "table", "array of key codes")
            .returns("boolean, string?", "held, and the first held name")));
    functions.push_back(std::move(
        entry("events", input_events_fn, "events()",
              "This frame's input events in dispatch order, each a table with `kind` "
              "(\"key.down\", \"mouse.move\", \"touch.up\", ...) and its fields, in window "
              "pixels. A copy; an empty array when nothing was published.")
            .returns("table", "event tables")));
    functions.push_back(std::move(
        entry("frameId", input_frame_id_fn, "frameId()",
              "The engine's frame counter: the same for every read within a frame, greater "
              "in the next.")
            .returns("number", "frame id")));
    lua_newtable(L);
    for (auto& function : functions) {
        if (auto done = function.register_in(L); !done) {
            lua_pop(L, 1);
            return done;
        }
    }
    return publish_namespace(L, space, false);
}

}  // namespace

Result<void> install_input_module(lua_State* L) {
    if (auto done = publish_input_functions(L, "input"); !done) return done;
    return publish_input_functions(L, "vorn_input");
}

void set_viewport_size(std::uint32_t width, std::uint32_t height) {
    ScriptViewState view = script_view_state();
    view.viewport_width = width;
    view.viewport_height = height;
    set_script_view_state(std::move(view));
}

std::array<std::uint32_t, 2> viewport_size() {
    const auto& view = script_view_state();
    return {static_cast<std::uint32_t>(view.viewport_width),
            static_cast<std::uint32_t>(view.viewport_height)};
}

void set_view_projection(std::array<float, 16> matrix) {
    t_camera.view_projection = matrix;
}
std::optional<std::array<float, 16>> view_projection() {
    return t_camera.view_projection;
}

void set_camera_position(std::array<float, 3> position) {
    t_camera.position = position;
}
void clear_camera_position() {
    t_camera.position.reset();
}
std::optional<std::array<float, 3>> camera_position() {
    return t_camera.position;
}

void set_camera_projection(CameraProjectionCell projection) {
    t_camera.projection = projection;
}
void clear_camera_projection() {
    t_camera.projection = CameraProjectionCell{};
}
CameraProjectionCell camera_projection() {
    return t_camera.projection;
}
void clear_camera_mirrors() {
    t_camera = CameraCells{};
}

std::optional<ScriptValue> camera_view_data() {
    if (!t_camera.position || t_camera.projection.tag < 0) return std::nullopt;
    // A frame before the first matrix still answers, with the identity standing in.
    std::array<float, 16> m = t_camera.view_projection.value_or(
        std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    auto row = [&](int r) { return std::array<double, 4>{m[r], m[4 + r], m[8 + r], m[12 + r]}; };
    const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto plane = [](std::array<double, 4> p) {
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (length > 1e-8)
            for (double& v : p)
                v /= length;
        return ScriptValue(ScriptArray{p[0], p[1], p[2], p[3]});
    };
    auto combine = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double sign) {
        return std::array<double, 4>{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2],
                                     a[3] + sign * b[3]};
    };
    ScriptArray frustum{plane(combine(r3, r0, 1)),  plane(combine(r3, r0, -1)),
                        plane(combine(r3, r1, 1)),  plane(combine(r3, r1, -1)),
                        plane(combine(r3, r2, -1)), plane(r2)};
    ScriptArray view_proj;
    for (float v : m)
        view_proj.emplace_back(static_cast<double>(v));
    const auto& position = *t_camera.position;
    const auto size = viewport_size();
    ScriptObject out{{"position", ScriptObject{{"x", static_cast<double>(position[0])},
                                               {"y", static_cast<double>(position[1])},
                                               {"z", static_cast<double>(position[2])}}},
                     {"viewport", ScriptObject{{"w", static_cast<double>(size[0])},
                                               {"h", static_cast<double>(size[1])}}},
                     {"frustum", std::move(frustum)},
                     {"viewProj", std::move(view_proj)}};
    if (t_camera.projection.tag == 1) {
        out["projection"] = "orthographic";
        out["orthoHeight"] = static_cast<double>(t_camera.projection.value);
    } else {
        const double fov = static_cast<double>(t_camera.projection.value) * 0.017453292;
        out["projection"] = "perspective";
        out["fovY"] = fov;
        out["tanHalfFovY"] = std::tan(fov / 2.0);
    }
    return ScriptValue(std::move(out));
}

double script_clock_seconds() {
    return luau::engine_clock_ms() / 1000.0;
}
void publish_script_clock(double seconds) {
    set_script_clock(seconds);
}

}  // namespace vorn::scripting
