#pragma once
// Raw input of one pass: an ordered list of events as the platform saw them. Nothing is folded
// into per-frame state before the widgets see it, so two presses in one frame stay two presses
// and a press and release inside one frame still make a click.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/geometry.hpp"

namespace gui {

struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool mac_cmd = false;
    bool command = false;  // ctrl here, cmd on a Mac keyboard
    bool operator==(const Modifiers&) const = default;
};

enum class PointerButton : uint8_t { Primary, Secondary, Middle, Extra1, Extra2 };
inline constexpr int pointer_button_count = 5;

enum class Key : uint8_t {
    // clang-format off
    A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
    Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
    Enter, Escape, Backspace, Tab, Space,
    ArrowLeft, ArrowRight, ArrowUp, ArrowDown,
    Home, End, PageUp, PageDown, Insert, Delete,
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    BracketLeft, Backslash, BracketRight,
    // clang-format on
    Count
};

enum class WheelUnit : uint8_t { Point, Line, Page };

namespace event {
struct PointerMoved {
    Vec2 pos;
};
struct PointerButtonEvent {
    Vec2 pos;
    PointerButton button = PointerButton::Primary;
    bool pressed = false;
    Modifiers modifiers;
};
struct PointerGone {};
struct MouseWheel {
    WheelUnit unit = WheelUnit::Line;
    Vec2 delta;
    Modifiers modifiers;
};
struct KeyEvent {
    Key key = Key::A;
    std::optional<Key> physical_key;
    bool pressed = false;
    bool repeat = false;
    Modifiers modifiers;
};
struct Text {
    std::string text;
};
struct Paste {
    std::string text;
};
struct Copy {};
struct Cut {};
// A pinch or ctrl+wheel: multiply the zoom by `factor` (1 is none).
struct Zoom {
    float factor = 1;
};
struct WindowFocused {
    bool focused = true;
};
}  // namespace event

using Event = std::variant<event::PointerMoved, event::PointerButtonEvent, event::PointerGone,
                           event::MouseWheel, event::KeyEvent, event::Text, event::Paste,
                           event::Copy, event::Cut, event::Zoom, event::WindowFocused>;

struct RawInput {
    // The area the GUI may use, in points; none keeps the last one (or 10000 x 10000 at first).
    std::optional<Rect> screen_rect;
    // Seconds on the caller's clock; none keeps the last time. Tests drive a fixed clock here.
    std::optional<double> time;
    float predicted_dt = 1.0f / 60.0f;
    Modifiers modifiers;  // the state after the last event
    std::vector<Event> events;
    bool focused = true;

    // What a further pass of the same frame gets: the same time and screen, but no events (the
    // first pass consumed them).
    RawInput take_for_next_pass() const {
        RawInput next;
        next.screen_rect = screen_rect;
        next.time = time;
        next.predicted_dt = predicted_dt;
        next.modifiers = modifiers;
        next.focused = focused;
        return next;
    }
};

// What one pass read from its events, kept by the context for the widgets.
struct InputState {
    RawInput raw;
    Rect screen_rect;
    double time = 0;
    float stable_dt = 1.0f / 60.0f;  // the predicted dt, clamped to (0, 1] s
    Modifiers modifiers;

    std::optional<Vec2> pointer_pos;   // latest position, none when the pointer left
    std::optional<Vec2> press_origin;  // where the primary button went down, while held
    bool button_down[pointer_button_count] = {};
    // Presses and releases of each button in this pass, in their order within `raw.events`.
    uint16_t presses[pointer_button_count] = {};
    uint16_t releases[pointer_button_count] = {};
    Vec2 pointer_delta;
    Vec2 scroll_delta;  // in points (lines are scaled by the line height 16)
    float zoom_factor = 1;

    bool pointer_pressed(PointerButton b) const { return presses[static_cast<int>(b)] > 0; }
    bool pointer_released(PointerButton b) const { return releases[static_cast<int>(b)] > 0; }
    bool pointer_down(PointerButton b) const { return button_down[static_cast<int>(b)]; }
    // Presses of `key` in this pass (repeats included), so two taps in one frame count twice.
    int key_presses(Key key) const;
    bool key_pressed(Key key) const { return key_presses(key) > 0; }
};

// Builds the next pass's state from the last one (held buttons, position) and new raw input.
InputState next_input_state(const InputState& previous, RawInput raw);

}  // namespace gui
