#pragma once
// The engine state scripts read without calling into the world: the frame's input, the frame
// id, the main camera and viewport, and the clock. Each is a cell of the main thread that the
// engine replaces whole once per frame, before the frame's scripts run; readers copy what they
// read, so every script of a frame sees the same values however often it reads.

#include "vorn_scripting/script_value.hpp"

#include "result/result.hpp"

#include <array>
#include <cstdint>
#include <optional>

struct lua_State;

namespace vorn::scripting {

// ---- Input (the `input` namespace) -------------------------------------------------------------

// The snapshot table behind input.snapshot, isDown and isAnyDown; none before the first publish.
void set_input_snapshot(ScriptValue snapshot);
std::optional<ScriptValue> input_snapshot();
// The cells themselves, for readers that look without copying; valid until the next publish.
const std::optional<ScriptValue>& input_snapshot_cell();
const std::optional<ScriptValue>& input_events_cell();
// The frame's event tables behind input.events; none before the first publish.
void set_input_events(ScriptValue events);
std::optional<ScriptValue> input_events();
void set_input_frame_id(std::uint64_t frame_id);
std::uint64_t input_frame_id();
// Empties the three input cells (a new thread or a test starts from nothing published).
void clear_input_mirrors();

// The frame id the renderer reads on the main thread; shared by the process, written only by
// the publisher.
void set_published_frame_id(std::uint64_t frame_id);
std::uint64_t published_frame_id();

// ---- Viewport and main camera ------------------------------------------------------------------

void set_viewport_size(std::uint32_t width, std::uint32_t height);
std::array<std::uint32_t, 2> viewport_size();

// Column-major, as the renderer keeps it. Kept while the renderer has no newer matrix.
void set_view_projection(std::array<float, 16> matrix);
std::optional<std::array<float, 16>> view_projection();

void set_camera_position(std::array<float, 3> position);
void clear_camera_position();
std::optional<std::array<float, 3>> camera_position();

// tag 0: perspective, value the vertical field of view in degrees; tag 1: orthographic, value
// the orthographic height; tag -1: none.
struct CameraProjectionCell {
    std::int8_t tag = -1;
    float value = 0.0f;
    bool operator==(const CameraProjectionCell&) const = default;
};
void set_camera_projection(CameraProjectionCell projection);
void clear_camera_projection();
CameraProjectionCell camera_projection();
// Empties the matrix, position and projection cells (a new world starts from no camera).
void clear_camera_mirrors();

// The table camera.viewData answers: position, projection ("perspective" with fovY in radians
// and tanHalfFovY, or "orthographic" with orthoHeight), viewport {w, h}, frustum (six inward
// normalised planes {nx, ny, nz, d}: left, right, bottom, top, far, near for a 0..1 depth range)
// and viewProj (16 numbers, column-major). None while no position or no projection is published.
std::optional<ScriptValue> camera_view_data();

// ---- Clock -------------------------------------------------------------------------------------

// Seconds since the engine clock's first use.
double script_clock_seconds();
// Replaces the clock cell that getTime reads.
void publish_script_clock(double seconds);

}  // namespace vorn::scripting
