#pragma once
// The world's input state and the injections through which the window, the MCP input route
// and tests drive it.

#include "vorn_engine/ecs_world.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace vorn::engine {

// One input event of the frame, in injection order. Mouse buttons are numbered 0 left,
// 1 right, 2 middle, as everywhere that reads InputResource.
struct InputFrameEvent {
  struct KeyDown { std::string code; bool repeat; };
  struct KeyUp { std::string code; };
  struct MouseDown { std::uint32_t button; float x, y; };
  struct MouseUp { std::uint32_t button; float x, y; };
  struct MouseMove { float x, y, dx, dy; };
  struct MouseWheel { float dx, dy; };
  struct Text { std::string text; };
  struct TouchDown { std::uint64_t id; float x, y, pressure; };
  struct TouchMove { std::uint64_t id; float x, y, dx, dy, pressure; };
  struct TouchUp { std::uint64_t id; float x, y; };
  struct TouchCancel { std::uint64_t id; };
  std::variant<KeyDown, KeyUp, MouseDown, MouseUp, MouseMove, MouseWheel, Text, TouchDown, TouchMove, TouchUp,
               TouchCancel>
      event;
};

// "key.down", "key.up", "mouse.down", ... as scripts see them.
const char* input_event_kind_name(const InputFrameEvent& event);

enum class TouchPhase : std::uint8_t { Began, Moved, Stationary, Ended, Cancelled };

struct TouchPoint {
  std::uint64_t id = 0;
  std::uint64_t slot = 0;  // 0 is the primary touch
  float x = 0, y = 0;      // window pixels
  float dx = 0, dy = 0;    // moved this frame
  float pressure = 0;
  TouchPhase phase = TouchPhase::Began;
};

// The per-frame input state. Window positions are pixels from the top left.
struct InputResource {
  std::set<std::string> keys;           // held now
  std::set<std::string> keys_pressed;   // went down this frame
  std::set<std::string> keys_released;  // went up this frame
  std::set<std::string> keys_emulated;  // held by input emulation
  std::array<float, 2> mouse_position{0, 0};
  std::array<float, 2> mouse_delta{0, 0};  // the last positional injection's step
  float scroll_delta = 0;
  std::array<bool, 3> mouse_buttons{};  // 0 left, 1 right, 2 middle
  std::array<bool, 3> mouse_pressed{};
  std::array<bool, 3> mouse_released{};
  std::array<bool, 3> mouse_emulated{};
  bool pointer_locked = false;
  bool pointer_lock_requested = false;
  bool ui_focused = false;
  std::vector<TouchPoint> touches;
  bool touch_capable = false;
  std::vector<InputFrameEvent> frame_events;
  std::uint64_t frame_id = 0;

  void press_key(const std::string& code);
  void release_key(const std::string& code);
  // The slot given: the smallest not held by another listed touch (ended ones included).
  std::uint64_t begin_touch(std::uint64_t id, float x, float y, float pressure);
  void move_touch(std::uint64_t id, float x, float y, float pressure);
  void end_touch(std::uint64_t id);
  void cancel_touch(std::uint64_t id);
  TouchPoint* touch(std::uint64_t id);
  // What clear_input_frame_state does at the end of every frame.
  void end_frame();
};

// The editor's game viewport on screen in cursor pixels (min x, min y, max x, max y), unset
// while the editor shows none. Mouse input outside it is withheld from scripts.
struct GameViewport {
  std::optional<std::array<float, 4>> rect;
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

// Each updates InputResource, appends the frame event and forwards to the GUI; a missing
// resource skips its half only. Buttons here are the window's: 0 left, 1 middle, 2 right.
void inject_mouse_move(EcsWorld& world, float x, float y);
void inject_mouse_button_down(EcsWorld& world, std::uint32_t button, float x, float y);
void inject_mouse_button_up(EcsWorld& world, std::uint32_t button, float x, float y);
void inject_mouse_wheel(EcsWorld& world, float dx, float dy);
void inject_key_event(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt, bool repeat);
void inject_key_up(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt);
void inject_text(EcsWorld& world, const std::string& text);
// Touches reach the GUI only through the primary touch's left-button path.
void inject_touch_start(EcsWorld& world, std::uint64_t id, float x, float y, float pressure);
void inject_touch_move(EcsWorld& world, std::uint64_t id, float x, float y, float pressure);
void inject_touch_end(EcsWorld& world, std::uint64_t id);
void inject_touch_cancel(EcsWorld& world, std::uint64_t id);

// The text the GUI receives: control characters dropped except tab and line feed.
std::string text_for_ui(const std::string& text);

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
