#pragma once
// One input event, as every part of the engine passes it: the window's event handler and the
// remote input route hand events to the world, scripts queue simulated ones, and the world
// records each applied event in the frame's event list that scripts read.
//
// Mouse buttons have one numbering here, the engine's: 0 left, 1 right, 2 middle. The window
// and the remote input route number them 0 left, 1 middle, 2 right; they convert once, with
// `button_from_window`, where their input enters, and the world's injection operations (which
// take the window's numbering, as the UI does) get it back with `window_button`.

#include <cstdint>
#include <string>
#include <variant>

namespace vorn::input {

// Values above Middle are the other buttons (back, forward, ...) by their window number; they
// have no engine state and reach only the UI.
enum class MouseButton : std::uint32_t { Left = 0, Right = 1, Middle = 2 };

constexpr MouseButton button_from_window(std::uint32_t window_button) {
    constexpr MouseButton kTable[3] = {MouseButton::Left, MouseButton::Middle, MouseButton::Right};
    return window_button <= 2 ? kTable[window_button] : static_cast<MouseButton>(window_button);
}

constexpr std::uint32_t window_button(MouseButton button) {
    constexpr std::uint32_t kTable[3] = {0, 2, 1};
    const auto index = static_cast<std::uint32_t>(button);
    return index <= 2 ? kTable[index] : index;
}

// The button's index into the engine's three-button state, or 3 and above for the others.
constexpr std::uint32_t button_index(MouseButton button) {
    return static_cast<std::uint32_t>(button);
}

struct Modifiers {
    bool shift = false, ctrl = false, alt = false;
};

// Positions are in the units of whoever made the event: window pixels from the top left for the
// window and the frame's list, fractions of the viewport for the remote input route, script
// pixels for simulated input (whose presses and releases happen where the pointer is, and so
// leave x and y unread).
struct InputEvent {
    struct KeyDown {
        std::string code;  // the physical key's name ("KeyD", "ShiftLeft")
        bool repeat = false;
        Modifiers modifiers;
    };
    struct KeyUp {
        std::string code;
        Modifiers modifiers;
    };
    struct MouseDown {
        MouseButton button = MouseButton::Left;
        float x = 0, y = 0;
    };
    struct MouseUp {
        MouseButton button = MouseButton::Left;
        float x = 0, y = 0;
    };
    struct MouseMove {
        float x = 0, y = 0;
        float dx = 0, dy = 0;  // the step from the last position; recorded by the world
    };
    struct MouseWheel {
        float dx = 0, dy = 0;
    };
    struct Text {
        std::string text;
    };
    struct TouchDown {
        std::uint64_t id = 0;
        float x = 0, y = 0, pressure = 1;
    };
    struct TouchMove {
        std::uint64_t id = 0;
        float x = 0, y = 0;
        float dx = 0, dy = 0;  // recorded by the world
        float pressure = 1;
    };
    struct TouchUp {
        std::uint64_t id = 0;
        float x = 0, y = 0;  // where the finger left; recorded by the world
    };
    struct TouchCancel {
        std::uint64_t id = 0;
    };
    std::variant<KeyDown, KeyUp, MouseDown, MouseUp, MouseMove, MouseWheel, Text, TouchDown,
                 TouchMove, TouchUp, TouchCancel>
        event;
};

// "key.down", "key.up", "mouse.down", ... as scripts see them.
const char* kind_name(const InputEvent& event);

// "left", "right" or "middle"; nothing for the other buttons.
const char* button_name(MouseButton button);

}  // namespace vorn::input
