#pragma once
// The world's input state and the injections through which the window, the MCP input route
// and tests drive it.

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/input_resource.hpp"

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorn::engine {

InputResource* get_input_resource_mut(EcsWorld& world);
bool pointer_lock_active(EcsWorld& world);
bool pointer_lock_requested(EcsWorld& world);
void set_pointer_lock_active(EcsWorld& world, bool active);
bool cursor_hidden(EcsWorld& world);

// Each updates InputResource, appends the frame event and forwards to the GUI; a missing
// resource skips its half only. Buttons here are the window's: 0 left, 1 middle, 2 right.
void inject_mouse_move(EcsWorld& world, float x, float y);
void inject_mouse_button_down(EcsWorld& world, std::uint32_t button, float x, float y);
void inject_mouse_button_up(EcsWorld& world, std::uint32_t button, float x, float y);
void inject_mouse_wheel(EcsWorld& world, float dx, float dy);
void inject_key_event(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt,
                      bool repeat);
void inject_key_up(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt);
void inject_text(EcsWorld& world, const std::string& text);
// Touches reach the GUI only through the primary touch's left-button path.
void inject_touch_start(EcsWorld& world, std::uint64_t id, float x, float y, float pressure);
void inject_touch_move(EcsWorld& world, std::uint64_t id, float x, float y, float pressure);
void inject_touch_end(EcsWorld& world, std::uint64_t id);
void inject_touch_cancel(EcsWorld& world, std::uint64_t id);

// Applies the synthetic input scripts queued (primary queue first, then the overflow queue)
// as the matching key, mouse and touch input; the emulation floor's entries change only the
// polled state.
void apply_simulated_input(ecs::World& world);

// The text the GUI receives: control characters dropped except tab and line feed.
std::string text_for_ui(const std::string& text);

// ---- Injected input ----------------------------------------------------------------------

// Events wait here while the viewport is empty; the bound keeps a stream of posts against a
// zero-sized viewport from growing without end.
inline constexpr std::size_t kInjectedInputCapacity = 4096;

// Events posted to the MCP input route: positions are fractions of the viewport, the wheel's
// dy is positive down.
struct InjectedInputQueue {
    std::mutex mutex;
    std::deque<input::InputEvent> events;
    std::uint64_t rejected = 0;  // posts refused because the queue was full

    // Appends unless full; false (and counted) when refused.
    bool push(input::InputEvent event);
    std::uint64_t rejected_count();
};

std::shared_ptr<InjectedInputQueue> new_injected_input_queue();

}  // namespace vorn::engine
