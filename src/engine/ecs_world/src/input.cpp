#include "vorn_engine/input.hpp"

#include "vorn_engine/script_ui.hpp"

#include <algorithm>

namespace vorn::engine {
namespace {

// Window button numbering (0 left, 1 middle, 2 right) to the engine's (0 left, 1 right,
// 2 middle); indices above 2 stay as they are.
std::uint32_t engine_button(std::uint32_t button) {
    static constexpr std::uint32_t table[3] = {0, 2, 1};
    return button <= 2 ? table[button] : button;
}

// Takes InputResource mutably, which marks it changed.
InputResource* input_of(EcsWorld& world) {
    if (!world.has_resource<InputResource>()) return nullptr;
    world.mark_changed<InputResource>();
    return world.resource<InputResource>();
}

UIResource* ui_of(EcsWorld& world) {
    return world.resource<UIResource>();
}

void set_position(InputResource& input, float x, float y) {
    input.mouse_delta = {x - input.mouse_position[0], y - input.mouse_position[1]};
    input.mouse_position = {x, y};
}

void mouse_button(EcsWorld& world, std::uint32_t button, bool down, float x, float y) {
    if (InputResource* input = input_of(world)) {
        set_position(*input, x, y);
        std::uint32_t p = engine_button(button);
        if (p <= 2) {
            if (down) {
                input->mouse_emulated[p] =
                    false;  // a real press takes the button over from emulation
                if (!input->mouse_buttons[p]) input->mouse_pressed[p] = true;
                input->mouse_buttons[p] = true;
                input->frame_events.push_back({InputFrameEvent::MouseDown{p, x, y}});
            } else {
                if (input->mouse_buttons[p]) input->mouse_released[p] = true;
                input->mouse_buttons[p] = false;
                input->frame_events.push_back({InputFrameEvent::MouseUp{p, x, y}});
            }
        }
    }
    if (UIResource* ui = ui_of(world)) ui_pointer_button(*ui, button, down, x, y);
}

}  // namespace

InputResource* get_input_resource_mut(EcsWorld& world) {
    return world.resource<InputResource>();
}

bool pointer_lock_active(EcsWorld& world) {
    auto* input = world.resource<InputResource>();
    return input != nullptr && input->pointer_locked;
}

bool pointer_lock_requested(EcsWorld& world) {
    auto* input = world.resource<InputResource>();
    return input != nullptr && input->pointer_lock_requested;
}

void set_pointer_lock_active(EcsWorld& world, bool active) {
    if (auto* input = input_of(world)) input->pointer_locked = active;
}

bool cursor_hidden(EcsWorld& world) {
    auto* cursor = world.resource<CustomCursor>();
    if (cursor == nullptr) return true;
    if (!cursor->set) return false;
    return cursor->hide_native.value_or(true);
}

void inject_mouse_move(EcsWorld& world, float x, float y) {
    if (InputResource* input = input_of(world)) {
        float ox = input->mouse_position[0], oy = input->mouse_position[1];
        set_position(*input, x, y);
        input->frame_events.push_back({InputFrameEvent::MouseMove{x, y, x - ox, y - oy}});
    }
    if (UIResource* ui = ui_of(world)) ui_pointer_move(*ui, x, y);
}

void inject_mouse_button_down(EcsWorld& world, std::uint32_t button, float x, float y) {
    mouse_button(world, button, true, x, y);
}

void inject_mouse_button_up(EcsWorld& world, std::uint32_t button, float x, float y) {
    mouse_button(world, button, false, x, y);
}

void inject_mouse_wheel(EcsWorld& world, float dx, float dy) {
    if (InputResource* input = input_of(world)) {
        input->scroll_delta += dy;
        input->frame_events.push_back({InputFrameEvent::MouseWheel{dx, dy}});
    }
    if (UIResource* ui = ui_of(world)) ui_wheel(*ui, dx, dy);
}

void inject_key_event(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt,
                      bool repeat) {
    if (InputResource* input = input_of(world)) {
        input->press_key(code);
        input->frame_events.push_back({InputFrameEvent::KeyDown{code, repeat}});
    }
    if (UIResource* ui = ui_of(world)) ui_key_input(*ui, code, true, shift, ctrl, alt, repeat);
}

void inject_key_up(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt) {
    if (InputResource* input = input_of(world)) {
        input->release_key(code);
        input->frame_events.push_back({InputFrameEvent::KeyUp{code}});
    }
    if (UIResource* ui = ui_of(world)) ui_key_input(*ui, code, false, shift, ctrl, alt, false);
}

std::string text_for_ui(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        kept.push_back(text[i]);
    }
    return kept;
}

void inject_text(EcsWorld& world, const std::string& text) {
    if (InputResource* input = input_of(world))
        input->frame_events.push_back({InputFrameEvent::Text{text}});
    if (UIResource* ui = ui_of(world)) {
        std::string kept = text_for_ui(text);
        if (!kept.empty())
            ui_text(*ui, kept);
        else
            ui->has_new_input = true;
    }
}

void inject_touch_start(EcsWorld& world, std::uint64_t id, float x, float y, float pressure) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    std::uint64_t slot = input->begin_touch(id, x, y, pressure);
    input->frame_events.push_back({InputFrameEvent::TouchDown{id, x, y, pressure}});
    if (slot == 0) inject_mouse_button_down(world, 0, x, y);
}

void inject_touch_move(EcsWorld& world, std::uint64_t id, float x, float y, float pressure) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    TouchPoint* t = input->touch(id);
    if (t == nullptr) return;
    float ox = t->x, oy = t->y;
    std::uint64_t slot = t->slot;
    input->move_touch(id, x, y, pressure);
    input->frame_events.push_back({InputFrameEvent::TouchMove{id, x, y, x - ox, y - oy, pressure}});
    if (slot == 0) inject_mouse_move(world, x, y);
}

void inject_touch_end(EcsWorld& world, std::uint64_t id) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    TouchPoint* t = input->touch(id);
    if (t == nullptr) return;
    float x = t->x, y = t->y;
    std::uint64_t slot = t->slot;
    input->end_touch(id);
    input->frame_events.push_back({InputFrameEvent::TouchUp{id, x, y}});
    if (slot == 0) inject_mouse_button_up(world, 0, x, y);
}

void inject_touch_cancel(EcsWorld& world, std::uint64_t id) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    TouchPoint* t = input->touch(id);
    if (t == nullptr) return;
    float x = t->x, y = t->y;
    std::uint64_t slot = t->slot;
    input->cancel_touch(id);
    input->frame_events.push_back({InputFrameEvent::TouchCancel{id}});
    if (slot == 0) inject_mouse_button_up(world, 0, x, y);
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
