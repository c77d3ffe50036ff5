/*
 * Gives scripts their input functions, in two groups. The readers answer from the frame's
 * published snapshot, event list and frame counter, and fall back to nil, false or an empty table
 * when the snapshot or the list is absent. The writers convert Lua arguments to plain C++ values
 * and hand them on: simulated device events and emulated state go to queue_simulated_input,
 * pointer lock requests go to queue_script_mutation. The descriptor list near the end ties a
 * script name to its C function and its documentation, and the installer publishes that list under
 * two names.
 */
#include "vorn_scripting/ffi_callbacks/input_table.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/mutation.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/commands/ui.hpp"
#include "vorn_scripting/simulated_input.hpp"

#include <luau/api.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

using namespace tables;

namespace {

using Sim = SimulatedInputEvent;
using Event = input::InputEvent;

// Queues one input event as a device would send it.
template <class E>
void queue_event(E event) {
    // The event is wrapped twice, first as an Event and then as a Sim. The emulate functions build
    // their Sim alternatives directly instead, so the consumer can tell a device event from
    // emulated state by the alternative it finds.
    queue_simulated_input(Sim{Event{std::move(event)}});
}

// Searches the snapshot's "keys" array from front to back, so the cost grows with the number of
// held keys. A missing snapshot, a snapshot that is not an object and a "keys" entry that is
// absent or not an array all count as "not held". Array entries that are not strings are skipped,
// and the comparison is exact, so "keyd" does not match "KeyD".
bool key_held(std::string_view name) {
    const auto& snapshot = input_snapshot_cell();
    if (!snapshot) return false;
    const auto* object = snapshot->as_object();
    if (object == nullptr) return false;
    auto keys = object->find("keys");
    // The end() test has to come before the entry is used, because an object without "keys" gives
    // an iterator that must not be dereferenced.
    const auto* list = keys == object->end() ? nullptr : keys->second.as_array();
    if (list == nullptr) return false;
    for (const auto& key : *list)
        if (const auto* code = key.as_string(); code && *code == name) return true;
    return false;
}

// Returns one value in both cases: the converted snapshot, or nil when there is no snapshot yet or
// the conversion reports failure. The null test comes first because the right-hand side
// dereferences the cell.
int input_snapshot_fn(lua_State* L) {
    const auto& snapshot = input_snapshot_cell();
    if (!snapshot || !push_script_value(L, *snapshot)) lua_pushnil(L);
    return 1;
}

// Falls back to an empty table where the snapshot reader gives nil, so a script can loop over the
// result without testing it first.
int input_events_fn(lua_State* L) {
    const auto& events = input_events_cell();
    if (!events || !push_script_value(L, *events)) lua_createtable(L, 0, 0);
    return 1;
}

int input_frame_id_fn(lua_State* L) {
    // Luau numbers are doubles, which hold whole counts exactly up to 2^53, so successive frames
    // stay distinct well beyond any practical run time.
    lua_pushnumber(L, static_cast<double>(input_frame_id()));
    return 1;
}

int input_is_down(lua_State* L) {
    // Called for its check alone: it raises an argument error unless the value is a string or a
    // number, which Lua converts to a string. The text itself is read by text_arg on the next
    // line.
    luaL_checklstring(L, 1, nullptr);
    lua_pushboolean(L, key_held(text_arg(L, 1)) ? 1 : 0);
    return 1;
}

// Returns two values on both normal exits, either true with the matching code or false with nil,
// so that callers can unpack them the same way. An empty table gives false and nil. The argument
// must be a table; anything else raises the message below, which raise_lua_error takes from the
// top of the stack.
int input_is_any_down(lua_State* L) {
    if (!lua_istable(L, 1)) {
        lua_pushstring(L, "input.isAnyDown: expected table of key code strings");
        raise_lua_error(L);
    }
    const int count = lua_objlen(L, 1);
    for (int i = 1; i <= count; ++i) {
        // The raw read skips metamethods and leaves the entry on top of the stack. An entry that
        // does not match is popped at the end of the pass, so a long list does not make the stack
        // grow.
        lua_rawgeti(L, 1, i);
        // The type test comes before the text is read, so numbers in the list are passed over and
        // not compared as strings.
        if (lua_type(L, -1) == LUA_TSTRING && key_held(text_arg(L, -1))) {
            lua_pushboolean(L, 1);
            // The stack now ends with the key and then true, but the results must be in the order
            // held, which. Moving true below the key gives that order and reuses the string
            // already on the stack.
            lua_insert(L, -2);
            return 2;
        }
        lua_pop(L, 1);
    }
    lua_pushboolean(L, 0);
    lua_pushnil(L);
    return 2;
}

// Pointer lock goes through the script mutation queue, not the simulated input queue, since it
// asks the engine for a change and does not stand for something a device sent.
int request_pointer_lock(lua_State* L) {
    queue_script_mutation(L, RequestPointerLock{});
    return 0;
}

int release_pointer_lock(lua_State* L) {
    queue_script_mutation(L, ReleasePointerLock{});
    return 0;
}

// ---- Argument conversions of the queue writers ----

float number_arg(lua_State* L, int idx) {
    // lua_tonumber does not raise: a numeric string is converted, and a missing or unsuitable
    // argument becomes 0. The writers that use this therefore still queue their event, with 0 in
    // that place.
    return static_cast<float>(lua_tonumber(L, idx));
}

// Scripts number buttons as the engine does (0 left, 1 right, 2 middle), up to 255.
input::MouseButton button_arg(lua_State* L, int idx) {
    const double value = lua_tonumber(L, idx);
    // Written as a negated comparison so that NaN is caught too, because a comparison with NaN is
    // false. Missing arguments arrive as 0 and end here as well, which is what makes the left
    // button the default.
    if (!(value > 0)) return input::MouseButton::Left;
    // The upper limit is applied before the cast, because converting a double that does not fit
    // the integer type is undefined. The fraction is cut off: 2.7 gives 2, and 300 gives 255.
    return static_cast<input::MouseButton>(value >= 255.0 ? 255
                                                          : static_cast<std::uint32_t>(value));
}

// Turns a script number into an unsigned finger id with the same clamping idea as button_arg: -5,
// NaN and a missing argument give 0, and 7.9 gives 7. Down, move, up and cancel all convert
// through here, so the same script number leads to the same id in each of them.
std::uint64_t touch_id_arg(lua_State* L, int idx) {
    const double value = lua_tonumber(L, idx);
    if (!(value > 0)) return 0;
    // The literal is not representable as a double and rounds to 2^64, one past the largest 64-bit
    // value. Using >= therefore keeps exactly the values that do not fit away from the cast.
    if (value >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// A fourth argument, nil included, is the pressure; without one the contact presses fully.
float pressure_arg(lua_State* L) {
    // The test is on the argument count, not on the value. A call (1, 10, 20) gives 1.0, while (1,
    // 10, 20, nil) counts four arguments and gives 0, since nil converts to 0.
    return lua_gettop(L) >= 4 ? number_arg(L, 4) : 1.0f;
}

// Shared body of the simulated key calls, where Kind is the event type to build from the key text.
// An argument that is not a string, a number included, queues nothing and raises nothing.
template <class Kind>
int queue_key(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING) queue_event(Kind{text_arg(L, 1)});
    return 0;
}

// Builds the emulated counterpart of queue_key. One alternative carries both directions, with held
// telling press from release, so no device-style key event is created here.
int emulate_key(lua_State* L, bool held) {
    if (lua_type(L, 1) == LUA_TSTRING)
        queue_simulated_input(Sim{Sim::EmulateKey{text_arg(L, 1), held}});
    return 0;
}

int simulate_key_down(lua_State* L) {
    return queue_key<Event::KeyDown>(L);
}
int simulate_key_up(lua_State* L) {
    return queue_key<Event::KeyUp>(L);
}
int emulate_key_down(lua_State* L) {
    return emulate_key(L, true);
}
int emulate_key_up(lua_State* L) {
    return emulate_key(L, false);
}

int simulate_mouse_down(lua_State* L) {
    queue_event(Event::MouseDown{button_arg(L, 1)});
    return 0;
}
int simulate_mouse_up(lua_State* L) {
    queue_event(Event::MouseUp{button_arg(L, 1)});
    return 0;
}
int simulate_mouse_move(lua_State* L) {
    queue_event(Event::MouseMove{number_arg(L, 1), number_arg(L, 2)});
    return 0;
}
int simulate_scroll(lua_State* L) {
    // Only dy is named, so the other members of the wheel event keep their default values. Naming
    // it also keeps the value in the right member whatever the order of the fields.
    queue_event(Event::MouseWheel{.dy = number_arg(L, 1)});
    return 0;
}
int simulate_touch_down(lua_State* L) {
    queue_event(
        Event::TouchDown{touch_id_arg(L, 1), number_arg(L, 2), number_arg(L, 3), pressure_arg(L)});
    return 0;
}
int simulate_touch_move(lua_State* L) {
    queue_event(Event::TouchMove{.id = touch_id_arg(L, 1),
                                 .x = number_arg(L, 2),
                                 .y = number_arg(L, 3),
                                 .pressure = pressure_arg(L)});
    return 0;
}
int simulate_touch_up(lua_State* L) {
    queue_event(Event::TouchUp{touch_id_arg(L, 1)});
    return 0;
}
int simulate_touch_cancel(lua_State* L) {
    queue_event(Event::TouchCancel{touch_id_arg(L, 1)});
    return 0;
}
int emulate_mouse_delta(lua_State* L) {
    queue_simulated_input(Sim{Sim::EmulateMouseDelta{number_arg(L, 1), number_arg(L, 2)}});
    return 0;
}
int emulate_mouse_button(lua_State* L) {
    // The held flag follows Lua truth: nil, false and a missing argument release the button, while
    // any other value holds it, the number 0 included.
    queue_simulated_input(Sim{Sim::EmulateMouseButton{button_arg(L, 1), lua_toboolean(L, 2) != 0}});
    return 0;
}

// Builds the descriptor rows for one table name. The installer calls it once for each name it
// publishes, because the rows are made for the namespace given in ns.
std::vector<ApiFunctionBuilder> input_functions(const char* ns) {
    // The writers ignore or zero what does not fit, and the readers raise only their own
    // errors, so every function reads its own arguments.
    tables::BindingRows rows(ns, {.own_argument_checks = true});
    // Adds the four parameters that touch down and touch move have in common, so their
    // documentation cannot drift apart. The blocks further down name the row's builder as b
    // because the lambda takes an lvalue reference.
    auto touch = [](ApiFunctionBuilder& b) -> ApiFunctionBuilder& {
        return b.param("id", "number", "Stable finger id")
            .param("x", "number", "Screen X")
            .param("y", "number", "Screen Y")
            .optional_param("pressure", "number", "Contact pressure 0..1 (default: 1.0)");
    };
    rows.fn("snapshot", input_snapshot_fn, "input.snapshot() -> table",
            "This frame's input state: keys, keys_pressed, keys_released and "
            "keys_emulated (arrays of key codes such as {\"KeyD\", \"Space\"}, not sets "
            "keyed by code), mouse_position and mouse_delta ([x, y]), mouse_buttons, "
            "mouse_pressed and mouse_released ([L, R, M]), scroll_delta, "
            "pointer_locked, ui_focused, touches ({ id, slot, x, y, dx, dy, pressure, "
            "phase }) and touch_capable. Wrapped by Vin.state.get().")
        .returns("table", "Input state snapshot for this frame");
    rows.fn("isDown", input_is_down, "input.isDown(name) -> boolean",
            "Is the given key currently held this frame? Internal — Vin wraps this as "
            "`Vin.state.keyDown(name)`. Direct lookup on the published snapshot's "
            "`keys` array.")
        .param("name", "string", "Key code (e.g. \"KeyD\", \"Space\", \"ShiftLeft\")")
        .returns("boolean", "True if the key is held this frame");
    rows.fn("isAnyDown", input_is_any_down, "input.isAnyDown({name, ...}) -> boolean, string?",
            "Are any of the given keys currently held? Returns `held, which`: when any "
            "key in the array is held, `held=true` and `which` is the first matched code "
            "(in iteration order); otherwise `false, nil`. Internal — used by Vin.")
        .param("names", "{string}", "Array of key codes to check")
        .returns("boolean, string?", "(held, first matched code or nil)");
    rows.fn("events", input_events_fn, "input.events() -> {table}",
            "This frame's input events in dispatch order, each a table with `kind` "
            "(key.down, key.up, mouse.down, mouse.up, mouse.move, mouse.wheel, text, "
            "touch.down, touch.move, touch.up, touch.cancel) and its fields; cleared at "
            "the end of the frame, reading does not consume them. Wrapped by "
            "Vin.events.frame().")
        .returns("{table}", "Frame events in dispatch order");
    rows.fn("frameId", input_frame_id_fn, "input.frameId() -> integer",
            "The engine's frame counter, bumped once per frame: stable within a frame, "
            "strictly greater after a task.wait(0) yield, 0 only before the first frame "
            "has elapsed. Vin.tick uses it to drop a second tick within one frame.")
        .returns("integer", "Monotonic frame counter");
    rows.fn("requestPointerLock", request_pointer_lock, "input.requestPointerLock()",
            "Request pointer lock (cursor grab + hide). Internal — backs Vin.pointer.lock().");
    rows.fn("releasePointerLock", release_pointer_lock, "input.releasePointerLock()",
            "Release pointer lock (cursor ungrab + show). Internal — backs Vin.pointer.unlock().");
    rows.fn("simulateKeyDown", simulate_key_down, "input.simulateKeyDown(key)",
            "Queue a simulated key-down event. Drained before the next frame's "
            "controller scripts run. Internal — backs Vin.test.pressKey(); production "
            "code should not call this directly.")
        .param("key", "string", "Key name");
    rows.fn("simulateKeyUp", simulate_key_up, "input.simulateKeyUp(key)",
            "Queue a simulated key-up event. Internal — backs Vin.test.releaseKey().")
        .param("key", "string", "Key name");
    rows.fn("simulateMouseDown", simulate_mouse_down, "input.simulateMouseDown(button?)",
            "Queue a simulated mouse-button-down event. 0=left (default), 1=right, "
            "2=middle. Internal — backs Vin.test.pressMouse().")
        .optional_param("button", "number", "Button index (default: 0)");
    rows.fn("simulateMouseUp", simulate_mouse_up, "input.simulateMouseUp(button?)",
            "Queue a simulated mouse-button-up event. Internal — backs "
            "Vin.test.releaseMouse().")
        .optional_param("button", "number", "Button index (default: 0)");
    rows.fn("simulateMouseMove", simulate_mouse_move, "input.simulateMouseMove(x, y)",
            "Set mouse position to screen coordinates. Internal — backs "
            "Vin.test.moveMouse().")
        .param("x", "number", "Screen X")
        .param("y", "number", "Screen Y");
    rows.fn("simulateScroll", simulate_scroll, "input.simulateScroll(dy)",
            "Queue a simulated mouse-wheel event. Internal — backs Vin.test.scroll().")
        .param("dy", "number", "Scroll delta (positive = up)");
    {
        ApiFunctionBuilder& b =
            rows.fn("simulateTouchDown", simulate_touch_down,
                    "input.simulateTouchDown(id, x, y, pressure?)",
                    "Queue a simulated touch-contact-begin. `id` identifies the "
                    "finger until its matching up or cancel; the primary touch "
                    "(slot 0) also drives the mouse path. Internal — backs the "
                    "touch functions of the test module.");
        touch(b);
    }
    {
        ApiFunctionBuilder& b =
            rows.fn("simulateTouchMove", simulate_touch_move,
                    "input.simulateTouchMove(id, x, y, pressure?)",
                    "Queue a simulated touch-move event for an active finger id.");
        touch(b);
    }
    rows.fn("simulateTouchUp", simulate_touch_up, "input.simulateTouchUp(id)",
            "Queue a simulated touch-lift event for an active finger id.")
        .param("id", "number", "Stable finger id");
    rows.fn("simulateTouchCancel", simulate_touch_cancel, "input.simulateTouchCancel(id)",
            "Queue a simulated platform touch-cancel for an active finger id.")
        .param("id", "number", "Stable finger id");
    rows.fn("emulateKeyDown", emulate_key_down, "input.emulateKeyDown(code)",
            "Hold `code` from the input-emulation floor. The held code is merged into "
            "the default polling views (isDown, snapshot().keys) and tracked "
            "separately in snapshot().keys_emulated. No frame event, no UI forwarding. "
            "Internal — backs the map-driven emulation floor.")
        .param("code", "string", "Key code");
    rows.fn("emulateKeyUp", emulate_key_up, "input.emulateKeyUp(code)",
            "Release `code` from the input-emulation floor. Only lifts the held state "
            "if a real key-press hasn't since claimed the code (real press owns the "
            "key). No frame event, no UI forwarding. Internal — backs the map-driven "
            "emulation floor.")
        .param("code", "string", "Key code");
    rows.fn("emulateMouseDelta", emulate_mouse_delta, "input.emulateMouseDelta(dx, dy)",
            "Accumulate an emulated mouse-delta contribution from the input-emulation "
            "floor into this frame's `mouse_delta`. No frame event, no UI forwarding. "
            "Internal — backs the map-driven emulation floor.")
        .param("dx", "number", "Delta X")
        .param("dy", "number", "Delta Y");
    rows.fn("emulateMouseButton", emulate_mouse_button, "input.emulateMouseButton(button, held)",
            "Set emulated mouse button `button` (0=left, 1=right, 2=middle) "
            "held/released from the input-emulation floor. Mirrors "
            "`emulateKeyDown`/`emulateKeyUp`: a real mouse press owns the button "
            "thereafter. No frame event, no UI forwarding. Internal — backs the "
            "map-driven emulation floor.")
        .param("button", "number", "Button index (0=left, 1=right, 2=middle)")
        .param("held", "boolean", "True to hold, false to release");
    return rows.take();
}

// Builds the rows for ns and publishes them at once, passing on the internal flag and returning
// whatever result the publishing gives.
Result<void> publish_input(lua_State* L, const char* ns, bool internal) {
    return tables::publish_rows(L, ns, internal, input_functions(ns));
}

}  // namespace

// Publishes the same functions twice, as "input" and then as "vorn_input" with the internal flag
// set. The first failure ends the installation and is returned, so "vorn_input" is not attempted
// when "input" fails.
Result<void> install_input_module(lua_State* L) {
    if (auto done = publish_input(L, "input", false); !done) return done;
    return publish_input(L, "vorn_input", true);
}

}  // namespace vorn::scripting
