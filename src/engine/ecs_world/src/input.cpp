#include "vorn_engine/input.hpp"

namespace vorn::engine {
namespace {

// Pointer-event button number to the engine's order (0 left, 1 right, 2 middle).
int engine_button(std::uint32_t button) {
  switch (button) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 1;
  }
  return -1;
}

void record(InputResource& input, InputEvent event) { input.events.push_back(std::move(event)); }

}  // namespace

InputResource* get_input_resource_mut(EcsWorld& world) { return world.resource<InputResource>(); }

bool pointer_lock_active(EcsWorld& world) {
  auto* input = world.resource<InputResource>();
  return input != nullptr && input->pointer_locked;
}

bool pointer_lock_requested(EcsWorld& world) {
  auto* input = world.resource<InputResource>();
  return input != nullptr && input->pointer_lock_requested;
}

void set_pointer_lock_active(EcsWorld& world, bool active) {
  if (auto* input = world.resource<InputResource>()) input->pointer_locked = active;
}

bool cursor_hidden(EcsWorld& world) {
  auto* cursor = world.resource<CustomCursor>();
  if (cursor == nullptr) return true;
  if (!cursor->set) return false;
  return cursor->hide_native.value_or(true);
}

void inject_mouse_move(EcsWorld& world, float x, float y) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  float dx = x - input->mouse_x, dy = y - input->mouse_y;
  input->mouse_delta_x += dx;
  input->mouse_delta_y += dy;
  input->mouse_x = x;
  input->mouse_y = y;
  InputEvent event;
  event.kind = InputEvent::Kind::MouseMove;
  event.x = x;
  event.y = y;
  event.dx = dx;
  event.dy = dy;
  record(*input, std::move(event));
}

void inject_mouse_button_down(EcsWorld& world, std::uint32_t button, float x, float y) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  inject_mouse_move(world, x, y);
  int index = engine_button(button);
  if (index < 0) return;
  if (!input->buttons_pressed[index]) input->buttons_just_pressed[index] = true;
  input->buttons_pressed[index] = true;
  InputEvent event;
  event.kind = InputEvent::Kind::MouseDown;
  event.button = button;
  event.x = x;
  event.y = y;
  record(*input, std::move(event));
}

void inject_mouse_button_up(EcsWorld& world, std::uint32_t button, float x, float y) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  inject_mouse_move(world, x, y);
  int index = engine_button(button);
  if (index < 0) return;
  if (input->buttons_pressed[index]) input->buttons_just_released[index] = true;
  input->buttons_pressed[index] = false;
  InputEvent event;
  event.kind = InputEvent::Kind::MouseUp;
  event.button = button;
  event.x = x;
  event.y = y;
  record(*input, std::move(event));
}

void inject_scroll(EcsWorld& world, float dx, float dy) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  input->scroll += dy;
  InputEvent event;
  event.kind = InputEvent::Kind::Scroll;
  event.dx = dx;
  event.dy = dy;
  record(*input, std::move(event));
}

void inject_key_event(EcsWorld& world, const std::string& key, bool shift, bool ctrl, bool alt,
                      bool repeat) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  input->keys_pressed.insert(key);
  InputEvent event;
  event.kind = InputEvent::Kind::KeyDown;
  event.key = key;
  event.shift = shift;
  event.ctrl = ctrl;
  event.alt = alt;
  event.repeat = repeat;
  record(*input, std::move(event));
}

void inject_key_release(EcsWorld& world, const std::string& key, bool shift, bool ctrl, bool alt) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  input->keys_pressed.erase(key);
  InputEvent event;
  event.kind = InputEvent::Kind::KeyUp;
  event.key = key;
  event.shift = shift;
  event.ctrl = ctrl;
  event.alt = alt;
  record(*input, std::move(event));
}

void inject_text(EcsWorld& world, const std::string& text) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  InputEvent event;
  event.kind = InputEvent::Kind::Text;
  event.text = text;
  record(*input, std::move(event));
}

void inject_touch_start(EcsWorld& world, std::uint64_t id, float x, float y, float pressure) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  input->touches[id] = {x, y, pressure};
  InputEvent event;
  event.kind = InputEvent::Kind::TouchStart;
  event.touch_id = id;
  event.x = x;
  event.y = y;
  event.pressure = pressure;
  record(*input, std::move(event));
  if (!input->primary_touch) {
    input->primary_touch = id;
    inject_mouse_button_down(world, 0, x, y);
  }
}

void inject_touch_move(EcsWorld& world, std::uint64_t id, float x, float y, float pressure) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  auto it = input->touches.find(id);
  if (it == input->touches.end()) return;
  float dx = x - it->second.x, dy = y - it->second.y;
  it->second = {x, y, pressure};
  InputEvent event;
  event.kind = InputEvent::Kind::TouchMove;
  event.touch_id = id;
  event.x = x;
  event.y = y;
  event.dx = dx;
  event.dy = dy;
  event.pressure = pressure;
  record(*input, std::move(event));
  if (input->primary_touch == id) inject_mouse_move(world, x, y);
}

namespace {
void end_touch(EcsWorld& world, std::uint64_t id, InputEvent::Kind kind) {
  auto* input = world.resource<InputResource>();
  if (input == nullptr) return;
  auto it = input->touches.find(id);
  if (it == input->touches.end()) return;
  InputResource::Touch last = it->second;
  input->touches.erase(it);
  InputEvent event;
  event.kind = kind;
  event.touch_id = id;
  event.x = last.x;
  event.y = last.y;
  record(*input, std::move(event));
  if (input->primary_touch == id) {
    input->primary_touch.reset();
    inject_mouse_button_up(world, 0, last.x, last.y);
  }
}
}  // namespace

void inject_touch_end(EcsWorld& world, std::uint64_t id) {
  end_touch(world, id, InputEvent::Kind::TouchEnd);
}

void inject_touch_cancel(EcsWorld& world, std::uint64_t id) {
  end_touch(world, id, InputEvent::Kind::TouchCancel);
}

bool InjectedInputQueue::push(InjectedInputEvent event) {
  std::lock_guard<std::mutex> lock(mutex);
  if (events.size() >= kInjectedInputCapacity) {
    rejected += 1;
    return false;
  }
  events.push_back(std::move(event));
  return true;
}

std::uint64_t InjectedInputQueue::rejected_count() {
  std::lock_guard<std::mutex> lock(mutex);
  return rejected;
}

std::shared_ptr<InjectedInputQueue> new_injected_input_queue() {
  return std::make_shared<InjectedInputQueue>();
}

}  // namespace vorn::engine
