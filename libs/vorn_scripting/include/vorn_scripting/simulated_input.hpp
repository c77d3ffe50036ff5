#pragma once
// Synthetic input that scripts queue for the engine's input system, which applies it before
// the next frame's controller scripts run as if a device had sent it. Two main-thread queues:
// the primary one, and an overflow one that takes what arrives while the engine is taking the
// primary queue's entries; an event arriving while both are taken is dropped.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include <vorn_input/input_event.hpp>

namespace vorn::scripting {

// One entry a script queued: an input event applied as a device's would be (mouse presses and
// releases where the pointer is, the wheel's dy positive up), or an entry of the emulation
// floor, which changes the polled state only: no frame event, never forwarded to the UI.
struct SimulatedInputEvent {
    struct EmulateKey {
        std::string code;
        bool held = false;
    };
    struct EmulateMouseDelta {
        float dx = 0, dy = 0;
    };
    struct EmulateMouseButton {
        input::MouseButton button = input::MouseButton::Left;
        bool held = false;
    };
    std::variant<input::InputEvent, EmulateKey, EmulateMouseDelta, EmulateMouseButton> event;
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
