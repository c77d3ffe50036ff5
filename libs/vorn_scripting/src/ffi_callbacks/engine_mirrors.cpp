/*
 * Keeps the latest input, camera and frame values the engine publishes, for scripting code to read
 * without calling back into the engine. Input and camera values live in thread-local cells, so a
 * reader sees just what was set on its own thread; the published frame id is shared by all
 * threads, and the viewport size lives in the script view state. camera_view_data joins the camera
 * cells and the viewport into one script object, and needs a position and a projection to be set
 * first.
 */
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

// An empty optional means nothing was set on this thread since it started or since the last clear,
// which differs from a snapshot that was set but holds no entries.
struct InputCells {
    std::optional<ScriptValue> snapshot;
    std::optional<ScriptValue> events;
    std::uint64_t frame_id = 0;
};

struct EngineMirrorsCameraCells {
    std::optional<std::array<float, 16>> view_projection;
    std::optional<std::array<float, 3>> position;
    CameraProjectionCell projection;
};

thread_local InputCells t_input;
thread_local EngineMirrorsCameraCells t_camera;

// Written on the main thread only and read there by the renderer; relaxed is enough, the atomic
// only keeps a stray reader elsewhere from being a data race.
std::atomic<std::uint64_t> g_published_frame_id{0};

}  // namespace

void set_input_snapshot(ScriptValue snapshot) {
    t_input.snapshot = std::move(snapshot);
}
std::optional<ScriptValue> input_snapshot() {
    return t_input.snapshot;
}
// Unlike input_snapshot, this returns the cell itself and copies nothing. The reference belongs to
// the calling thread, and a later set or clear changes what it shows.
const std::optional<ScriptValue>& input_snapshot_cell() {
    return t_input.snapshot;
}
void set_input_events(ScriptValue events) {
    t_input.events = std::move(events);
}
std::optional<ScriptValue> input_events() {
    return t_input.events;
}
const std::optional<ScriptValue>& input_events_cell() {
    return t_input.events;
}
void set_input_frame_id(std::uint64_t frame_id) {
    t_input.frame_id = frame_id;
}
std::uint64_t input_frame_id() {
    return t_input.frame_id;
}
void clear_input_mirrors() {
    // The frame id goes back to 0 together with both values, so no old id is left beside empty
    // cells.
    t_input = InputCells{};
}

void set_published_frame_id(std::uint64_t frame_id) {
    // Relaxed order publishes the number alone: a thread that reads a new id may not conclude that
    // other data written before it is visible too.
    g_published_frame_id.store(frame_id, std::memory_order_relaxed);
}
std::uint64_t published_frame_id() {
    return g_published_frame_id.load(std::memory_order_relaxed);
}

void set_viewport_size(std::uint32_t width, std::uint32_t height) {
    // The whole state is copied, changed and stored back, so that its other fields keep their
    // values.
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
    // Without a position camera_view_data returns nothing, even while the matrix and projection
    // remain. The matrix has no clear of its own and goes with clear_camera_mirrors.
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
    t_camera = EngineMirrorsCameraCells{};
}

std::optional<ScriptValue> camera_view_data() {
    if (!t_camera.position || t_camera.projection.tag < 0) return std::nullopt;
    // A frame before the first matrix still answers, with the identity standing in.
    std::array<float, 16> m = t_camera.view_projection.value_or(
        std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    // The matrix is stored column by column, so a row takes every fourth element: row 1 is m[1],
    // m[5], m[9], m[13].
    auto row = [&](int r) { return std::array<double, 4>{m[r], m[4 + r], m[8 + r], m[12 + r]}; };
    const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto plane = [](std::array<double, 4> p) {
        const double length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // Scaling by the normal's length makes the plane equation give true distances: (0, 0, 2,
        // 4) becomes (0, 0, 1, 2). A normal of almost no length is left as it is, to avoid
        // dividing by nearly zero.
        if (length > 1e-8)
            for (double& v : p)
                v /= length;
        return ScriptValue(ScriptArray{p[0], p[1], p[2], p[3]});
    };
    auto combine = [](const std::array<double, 4>& a, const std::array<double, 4>& b, double sign) {
        return std::array<double, 4>{a[0] + sign * b[0], a[1] + sign * b[1], a[2] + sign * b[2],
                                     a[3] + sign * b[3]};
    };
    // Each plane is a clip-space limit written as a sum or difference of rows, positive on the
    // inner side. With the identity matrix the first two are (1, 0, 0, 1) and (-1, 0, 0, 1), that
    // is x >= -1 and x <= 1. Depth runs from 0 to w, not from -w to w, so the last plane is row 2
    // alone.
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
    // Tag 1 means the value is a height; every other tag that passed the check at the top is
    // treated as perspective, with the value as an angle.
    if (t_camera.projection.tag == 1) {
        out["projection"] = "orthographic";
        out["orthoHeight"] = static_cast<double>(t_camera.projection.value);
    } else {
        // The angle arrives in degrees and is handed out in radians: 60 becomes about 1.047, and
        // tanHalfFovY about 0.577.
        const double fov = static_cast<double>(t_camera.projection.value) * 0.017453292;
        out["projection"] = "perspective";
        out["fovY"] = fov;
        out["tanHalfFovY"] = std::tan(fov / 2.0);
    }
    return ScriptValue(std::move(out));
}

double script_clock_seconds() {
    // The engine clock counts milliseconds, so 1500 is returned as 1.5.
    return luau::engine_clock_ms() / 1000.0;
}
void publish_script_clock(double seconds) {
    set_script_clock(seconds);
}

}  // namespace vorn::scripting
