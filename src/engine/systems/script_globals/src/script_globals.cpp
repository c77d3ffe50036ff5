/*
 * Turns the world's input, view state, launch arguments and clock into script values and stores
 * them in the scripting cells, once per run. Small converters at the top handle numbers, key sets,
 * buttons and single events; the snapshot and event builders combine them, and the system hands
 * the results to the cell setters. The snapshot's mouse passes through the viewport gate, while
 * event coordinates go out as stored. A missing resource has different effects: without input the
 * input cells keep what they held, without launch arguments their cell is cleared, and without a
 * renderer the view cells are reset except for the matrix.
 */
#include "vorn_engine/script_globals.hpp"

#include "vorn_engine/input_resource.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/world_args.hpp"
#include "vorn_profiling/profiling.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/world_args.hpp"

#include <ecs/world.hpp>

#include <cmath>
#include <type_traits>
#include <variant>

namespace vorn::engine {
namespace {

using scripting::ScriptArray;
using scripting::ScriptObject;
using scripting::ScriptValue;

// Scripts cannot hold NaN or infinity as data: such a field reads nil.
ScriptValue number(float value) {
    if (!std::isfinite(value)) return ScriptValue(nullptr);
    return ScriptValue(static_cast<double>(value));
}

// Ids above 2^53 lose precision: Luau numbers are doubles.
ScriptValue unsigned_number(std::uint64_t value) {
    return ScriptValue(static_cast<double>(value));
}

// std::set iterates in sorted order, so scripts see key names sorted and without duplicates, not
// in the order they were pressed. An empty set gives an empty array.
ScriptValue key_array(const std::set<std::string>& keys) {
    ScriptArray out;
    out.reserve(keys.size());
    for (const auto& key : keys)
        out.emplace_back(key);
    return out;
}

// Each element is checked by itself: {NaN, 4} becomes {null, 4}, so the second number keeps its
// index.
ScriptValue pair(const std::array<float, 2>& values) {
    return ScriptArray{number(values[0]), number(values[1])};
}

ScriptValue flags(const std::array<bool, 3>& values) {
    return ScriptArray{values[0], values[1], values[2]};
}

const char* phase_name(TouchPhase phase) {
    switch (phase) {
        case TouchPhase::Began:
            return "began";
        case TouchPhase::Moved:
            return "moved";
        case TouchPhase::Stationary:
            return "stationary";
        case TouchPhase::Ended:
            return "ended";
        case TouchPhase::Cancelled:
            return "cancelled";
    }
    // Reached when the value matches no case above. Leaving out a default lets the compiler's
    // switch warning point at a phase that is added later.
    return "began";
}

// A button without a name (above the three) is passed as its number rather than dropped.
ScriptValue button_value(input::MouseButton button) {
    if (const char* name = input::button_name(button)) return ScriptValue(name);
    return ScriptValue(static_cast<double>(input::button_index(button)));
}

// Builds the table for whichever event type the variant holds. Scripts tell the tables apart by
// "kind", so every branch sets it along with the fields that type has.
ScriptValue event_table(const input::InputEvent& frame_event) {
    const char* kind = input::kind_name(frame_event);
    return std::visit(
        [kind](const auto& e) -> ScriptValue {
            using E = std::decay_t<decltype(e)>;
            // The branches below must be if constexpr: the lambda is instantiated once per event
            // type, and a plain if would also compile e.code for types that have no such member.
            ScriptObject t;
            if constexpr (std::is_same_v<E, input::InputEvent::KeyDown>) {
                t = {{"kind", kind}, {"code", e.code}, {"repeat", e.repeat}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::KeyUp>) {
                t = {{"kind", kind}, {"code", e.code}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::MouseDown>) {
                t = {{"kind", kind},
                     {"button", button_value(e.button)},
                     {"x", number(e.x)},
                     {"y", number(e.y)}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::MouseUp>) {
                t = {{"kind", kind},
                     {"button", button_value(e.button)},
                     {"x", number(e.x)},
                     {"y", number(e.y)}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::MouseMove>) {
                t = {{"kind", kind},
                     {"x", number(e.x)},
                     {"y", number(e.y)},
                     {"dx", number(e.dx)},
                     {"dy", number(e.dy)}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::MouseWheel>) {
                t = {{"kind", kind}, {"dx", number(e.dx)}, {"dy", number(e.dy)}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::Text>) {
                t = {{"kind", kind}, {"text", e.text}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::TouchDown>) {
                t = {{"kind", kind},
                     {"id", unsigned_number(e.id)},
                     {"x", number(e.x)},
                     {"y", number(e.y)},
                     {"pressure", number(e.pressure)}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::TouchMove>) {
                t = {{"kind", kind},
                     {"id", unsigned_number(e.id)},
                     {"x", number(e.x)},
                     {"y", number(e.y)},
                     {"dx", number(e.dx)},
                     {"dy", number(e.dy)},
                     {"pressure", number(e.pressure)}};
            } else if constexpr (std::is_same_v<E, input::InputEvent::TouchUp>) {
                t = {{"kind", kind},
                     {"id", unsigned_number(e.id)},
                     {"x", number(e.x)},
                     {"y", number(e.y)}};
            } else {
                // The last branch accepts nothing but TouchCancel, so an event type added to the
                // variant without its own branch stops the build instead of going out as a cancel.
                static_assert(std::is_same_v<E, input::InputEvent::TouchCancel>);
                t = {{"kind", kind}, {"id", unsigned_number(e.id)}};
            }
            return ScriptValue(std::move(t));
        },
        frame_event.event);
}

// A missing resource and a resource holding a null renderer are treated alike. With a renderer
// present, each optional it leaves empty has its own fallback: the size comes from the target, the
// matrix keeps its last value, and the camera position and projection are cleared.
void publish_renderer_state(const RendererResource* resource) {
    const Renderer* renderer = resource ? resource->renderer.get() : nullptr;
    if (renderer == nullptr) {
        // The matrix stays: a frame without a renderer should not blank what scripts project with.
        scripting::set_viewport_size(0, 0);
        scripting::clear_camera_position();
        scripting::clear_camera_projection();
        return;
    }
    // Without a main viewport size the target's size stands in: an 800 by 600 target makes scripts
    // read 800 and 600.
    if (renderer->main_viewport_size)
        scripting::set_viewport_size((*renderer->main_viewport_size)[0],
                                     (*renderer->main_viewport_size)[1]);
    else
        scripting::set_viewport_size(renderer->target.width, renderer->target.height);
    // There is no else on purpose of the same rule as above: until a new matrix exists, the last
    // one published stays in the cell.
    if (renderer->main_view_projection)
        scripting::set_view_projection(*renderer->main_view_projection);
    if (renderer->main_camera_position)
        scripting::set_camera_position(*renderer->main_camera_position);
    else
        scripting::clear_camera_position();
    // The first number is a tag that says what the second one means: 1 goes with the orthographic
    // height, 0 with the vertical field of view in degrees. A perspective camera without a field
    // of view is published as {0, 60}.
    if (const auto& projection = renderer->main_camera_projection) {
        if (projection->orthographic)
            scripting::set_camera_projection({1, projection->ortho_height});
        else
            scripting::set_camera_projection({0, projection->fov_y_degrees.value_or(60.0f)});
    } else {
        scripting::clear_camera_projection();
    }
}

}  // namespace

// The rect is read as min x, min y, max x, max y. With {100, 50, 300, 250} a cursor at (150, 100)
// is published as (50, 50), while one at (99.5, 100) gives a zeroed mouse.
GatedMouse gate_mouse(const InputResource& input, const GameViewport* viewport) {
    // The values are matched to the fields of GatedMouse by position. The three button arrays
    // share one type, so swapping two of them would still compile.
    GatedMouse out{input.mouse_position, input.mouse_delta,    input.mouse_buttons,
                   input.mouse_pressed,  input.mouse_released, input.scroll_delta};
    if (viewport == nullptr || !viewport->rect) return out;
    const auto& r = *viewport->rect;
    const float x = input.mouse_position[0];
    const float y = input.mouse_position[1];
    // Written so that a NaN coordinate fails every comparison and counts as outside.
    const bool inside = r[0] <= x && x <= r[2] && r[1] <= y && y <= r[3];
    if (inside) {
        // Moving the origin changes the position alone; a delta is a difference between positions
        // and stays the same.
        out.position = {x - r[0], y - r[1]};
        return out;
    }
    // Nothing from the copy survives, so a button held while the cursor leaves the rect reads as
    // up, and a release out there does not show in the released flags.
    return GatedMouse{};
}

// The viewport affects the mouse fields only. Touch coordinates and keys are passed on as stored,
// wherever the cursor is.
ScriptValue input_snapshot_table(const InputResource& input, const GameViewport* viewport) {
    const GatedMouse mouse = gate_mouse(input, viewport);
    ScriptArray touches;
    touches.reserve(input.touches.size());
    for (const auto& touch : input.touches) {
        touches.emplace_back(ScriptObject{{"id", unsigned_number(touch.id)},
                                          {"slot", unsigned_number(touch.slot)},
                                          {"x", number(touch.x)},
                                          {"y", number(touch.y)},
                                          {"dx", number(touch.dx)},
                                          {"dy", number(touch.dy)},
                                          {"pressure", number(touch.pressure)},
                                          {"phase", phase_name(touch.phase)}});
    }
    return ScriptObject{{"keys", key_array(input.keys)},
                        {"keys_pressed", key_array(input.keys_pressed)},
                        {"keys_released", key_array(input.keys_released)},
                        {"keys_emulated", key_array(input.keys_emulated)},
                        {"mouse_position", pair(mouse.position)},
                        {"mouse_delta", pair(mouse.delta)},
                        {"mouse_buttons", flags(mouse.buttons)},
                        {"mouse_pressed", flags(mouse.pressed)},
                        {"mouse_released", flags(mouse.released)},
                        {"scroll_delta", number(mouse.scroll)},
                        {"pointer_locked", input.pointer_locked},
                        {"ui_focused", input.ui_focused},
                        {"touches", std::move(touches)},
                        {"touch_capable", input.touch_capable}};
}

// A frame without events still gives an array, an empty one, so publishing it replaces the events
// of the frame before.
ScriptValue input_event_tables(const InputResource& input) {
    ScriptArray events;
    events.reserve(input.frame_events.size());
    for (const auto& event : input.frame_events)
        events.push_back(event_table(event));
    return events;
}

void publish_script_globals(ecs::World& world, const std::string& label) {
    // Read before any other work, so that the time reported at the end covers the whole run.
    const double start = luau::engine_clock_ms();

    if (const auto* input = world.resource<InputResource>()) {
        // The viewport may be absent: the null pointer goes through to gate_mouse, which then
        // leaves the mouse as stored.
        scripting::set_input_snapshot(input_snapshot_table(*input, world.resource<GameViewport>()));
        scripting::set_input_events(input_event_tables(*input));
        // Both id cells get the id of the same resource the snapshot and events were just built
        // from, so the four describe one frame.
        scripting::set_input_frame_id(input->frame_id);
        scripting::set_published_frame_id(input->frame_id);
    }

    publish_renderer_state(world.resource<RendererResource>());

    // The whole set is handed over on each run, so an argument erased from the resource also
    // disappears for scripts. The clear does the same when the resource itself is gone.
    if (const auto* args = world.resource<WorldArgs>())
        scripting::set_world_args(args->values);
    else
        scripting::clear_world_args();

    // Stands outside every condition, so the clock moves on even in a world with no input,
    // renderer or arguments.
    scripting::publish_script_clock(scripting::script_clock_seconds());

    if (const auto* profiler = world.resource<SystemProfiler>())
        warn_slow_system(*profiler, label, start);
}

}  // namespace vorn::engine
