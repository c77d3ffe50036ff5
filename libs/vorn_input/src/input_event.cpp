/*
 * Turns events and buttons into the names scripts see, and checks the two button numberings
 * against each other at compile time.
 */
#include "vorn_input/input_event.hpp"

#include <iterator>

namespace vorn::input {

static_assert(button_from_window(0) == MouseButton::Left);
static_assert(button_from_window(1) == MouseButton::Middle);
static_assert(button_from_window(2) == MouseButton::Right);
static_assert(button_index(button_from_window(7)) == 7);
static_assert(window_button(button_from_window(1)) == 1 &&
              window_button(button_from_window(2)) == 2);

const char* kind_name(const InputEvent& event) {
    // Indexed by the variant's alternative, so the names must stand in the order of
    // `InputEvent::event`. The assertion below catches a differing count, but not a changed order.
    static constexpr const char* kNames[] = {
        "key.down", "key.up",     "mouse.down", "mouse.up", "mouse.move",  "mouse.wheel",
        "text",     "touch.down", "touch.move", "touch.up", "touch.cancel"};
    static_assert(std::size(kNames) == std::variant_size_v<decltype(InputEvent::event)>);
    return kNames[event.event.index()];
}

const char* button_name(MouseButton button) {
    static constexpr const char* kNames[] = {"left", "right", "middle"};
    const std::uint32_t index = button_index(button);
    return index < 3 ? kNames[index] : nullptr;
}

}  // namespace vorn::input
