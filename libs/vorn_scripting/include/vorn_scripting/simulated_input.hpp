#pragma once
// Synthetic input that scripts queue for the engine's input system, which applies it before
// the next frame's controller scripts run as if a device had sent it. Two main-thread queues:
// the primary one, and an overflow one that takes what arrives while the engine is taking the
// primary queue's entries; an event arriving while both are taken is dropped.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace vorn::scripting {

struct SimulatedInputEvent {
    struct KeyDown {
        std::string key;
    };
    struct KeyUp {
        std::string key;
    };
    struct MouseDown {
        std::uint8_t button = 0;  // 0 left, 1 right, 2 middle
    };
    struct MouseUp {
        std::uint8_t button = 0;
    };
    struct MouseMove {
        float x = 0, y = 0;
    };
    struct Scroll {
        float dy = 0;  // positive is up
    };
    struct TouchDown {
        std::uint64_t id = 0;
        float x = 0, y = 0, pressure = 1;
    };
    struct TouchMove {
        std::uint64_t id = 0;
        float x = 0, y = 0, pressure = 1;
    };
    struct TouchUp {
        std::uint64_t id = 0;
    };
    struct TouchCancel {
        std::uint64_t id = 0;
    };
    // The emulation floor: polled state only, no frame event, never forwarded to the UI.
    struct EmulateKey {
        std::string code;
        bool held = false;
    };
    struct EmulateMouseDelta {
        float dx = 0, dy = 0;
    };
    struct EmulateMouseButton {
        std::uint8_t button = 0;
        bool held = false;
    };
    std::variant<KeyDown, KeyUp, MouseDown, MouseUp, MouseMove, Scroll, TouchDown, TouchMove,
                 TouchUp, TouchCancel, EmulateKey, EmulateMouseDelta, EmulateMouseButton>
        event;
};

// Appends to the primary queue, else (while it is taken) to the overflow queue, else drops.
void queue_simulated_input(SimulatedInputEvent event);

// Every queued event, primary entries first, both queues left empty. Each queue counts as
// taken only while its entries are moved out; a queue marked taken from outside is left alone.
std::vector<SimulatedInputEvent> take_simulated_input();

// A queue's length, and marking it taken (the engine's take in progress) from outside.
std::size_t simulated_input_count(bool overflow);
void set_simulated_input_taken(bool overflow, bool taken);
void clear_simulated_input();

}  // namespace vorn::scripting
