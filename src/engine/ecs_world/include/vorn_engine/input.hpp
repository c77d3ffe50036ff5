#pragma once
// The world's input state and the injections through which the window, the MCP input route
// and tests drive it.

#include "vorn_engine/ecs_world.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorn::engine {

struct InputEvent {
  enum class Kind {
    MouseMove, MouseDown, MouseUp, Scroll, KeyDown, KeyUp, Text,
    TouchStart, TouchMove, TouchEnd, TouchCancel
  };
  Kind kind = Kind::MouseMove;
  float x = 0, y = 0, dx = 0, dy = 0;
  std::uint32_t button = 0;
  std::uint64_t touch_id = 0;
  float pressure = 0;
  std::string key;
  std::string text;
  bool shift = false, ctrl = false, alt = false, repeat = false;
};

struct InputResource {
  float mouse_x = 0, mouse_y = 0;
  float mouse_delta_x = 0, mouse_delta_y = 0;
  float scroll = 0;
  // The engine's own button order: 0 left, 1 right, 2 middle.
  bool buttons_pressed[3] = {false, false, false};
  bool buttons_just_pressed[3] = {false, false, false};
  bool buttons_just_released[3] = {false, false, false};
  std::set<std::string> keys_pressed;
  std::vector<InputEvent> events;
  bool pointer_locked = false;
  bool pointer_lock_requested = false;
  struct Touch {
    float x = 0, y = 0, pressure = 0;
  };
  std::map<std::uint64_t, Touch> touches;
  std::optional<std::uint64_t> primary_touch;
};

struct CustomCursor {
  std::optional<bool> hide_native;  // unset counts as true
  bool set = false;
};

InputResource* get_input_resource_mut(EcsWorld& world);
bool pointer_lock_active(EcsWorld& world);
bool pointer_lock_requested(EcsWorld& world);
void set_pointer_lock_active(EcsWorld& world, bool active);
bool cursor_hidden(EcsWorld& world);

// Buttons: 0 left, 1 middle, 2 right (the pointer-event convention).
void inject_mouse_move(EcsWorld& world, float x, float y);
void inject_mouse_button_down(EcsWorld& world, std::uint32_t button, float x, float y);
void inject_mouse_button_up(EcsWorld& world, std::uint32_t button, float x, float y);
void inject_scroll(EcsWorld& world, float dx, float dy);
void inject_key_event(EcsWorld& world, const std::string& key, bool shift, bool ctrl, bool alt,
                      bool repeat);
void inject_key_release(EcsWorld& world, const std::string& key, bool shift, bool ctrl, bool alt);
void inject_text(EcsWorld& world, const std::string& text);
void inject_touch_start(EcsWorld& world, std::uint64_t id, float x, float y, float pressure);
void inject_touch_move(EcsWorld& world, std::uint64_t id, float x, float y, float pressure);
void inject_touch_end(EcsWorld& world, std::uint64_t id);
void inject_touch_cancel(EcsWorld& world, std::uint64_t id);

// ---- Injected input ----------------------------------------------------------------------

// One event posted to the MCP input route. Positions are fractions of the viewport.
struct InjectedInputEvent {
  struct MouseMove { float x, y; };
  struct MouseDown { std::uint32_t button; float x, y; };
  struct MouseUp { std::uint32_t button; float x, y; };
  struct Wheel { float dx, dy; };
  struct KeyDown { std::string key; bool shift, ctrl, alt, repeat; };
  struct KeyUp { std::string key; bool shift, ctrl, alt; };
  struct Text { std::string text; };
  struct TouchDown { std::uint64_t id; float x, y, pressure; };
  struct TouchMove { std::uint64_t id; float x, y, pressure; };
  struct TouchUp { std::uint64_t id; };
  struct TouchCancel { std::uint64_t id; };
  std::variant<MouseMove, MouseDown, MouseUp, Wheel, KeyDown, KeyUp, Text, TouchDown, TouchMove,
               TouchUp, TouchCancel>
      event;
};

// Events wait here while the viewport is empty; the bound keeps a stream of posts against a
// zero-sized viewport from growing without end.
inline constexpr std::size_t kInjectedInputCapacity = 4096;

struct InjectedInputQueue {
  std::mutex mutex;
  std::deque<InjectedInputEvent> events;
  std::uint64_t rejected = 0;  // posts refused because the queue was full

  // Appends unless full; false (and counted) when refused.
  bool push(InjectedInputEvent event);
  std::uint64_t rejected_count();
};

std::shared_ptr<InjectedInputQueue> new_injected_input_queue();

}  // namespace vorn::engine
