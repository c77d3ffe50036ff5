/*
 * Turns window, touch and scripted input into three results: polled state in InputResource, a list
 * of frame events in arrival order, and calls into the UI. The injection templates do the work for
 * both world types, and overloads of input_of and ui_of pick how each world yields its resources.
 * Touches are recorded as touches, and the one in slot 0 also drives the mouse path, which is how
 * touch reaches the UI. Scripted events are unpacked into the same injections, except for
 * emulation, which changes polled state alone. A bounded, mutex-guarded queue for injected events
 * stands beside this.
 */
#include "vorn_engine/input.hpp"

#include "vorn_engine/script_ui.hpp"

#include <algorithm>
#include <variant>

#include <vorn_scripting/simulated_input.hpp>

namespace vorn::engine {
namespace {

using input::InputEvent;

// Takes InputResource mutably, which marks it changed.
InputResource* input_of(EcsWorld& world) {
    // The presence check comes first, so the change mark is made only in a world that holds the
    // resource.
    if (!world.has_resource<InputResource>()) return nullptr;
    world.mark_changed<InputResource>();
    return world.resource<InputResource>();
}

UIResource* ui_of(EcsWorld& world) {
    return world.resource<UIResource>();
}

// The same from inside a system, which sees the plain world.
InputResource* input_of(ecs::World& world) {
    return world.resource_mut<InputResource>();
}

UIResource* ui_of(ecs::World& world) {
    return world.resource_mut<UIResource>();
}

void set_position(InputResource& input, float x, float y) {
    // The delta has to be taken before the position is overwritten. Moving from (10, 10) to (14,
    // 9) gives a delta of (4, -1).
    input.mouse_delta = {x - input.mouse_position[0], y - input.mouse_position[1]};
    input.mouse_position = {x, y};
}

// Shared by press and release. The button arrives in the window's numbering and is converted for
// InputResource, while the UI receives the raw number. The two resources are looked up
// independently, so the UI hears of the button even in a world without InputResource.
template <class W>
void mouse_button(W& world, std::uint32_t button, bool down, float x, float y) {
    if (InputResource* input = input_of(world)) {
        set_position(*input, x, y);
        const input::MouseButton engine = input::button_from_window(button);
        // The per-button arrays are indexed by p, so an index above 2 touches none of them and
        // records no frame event. The pointer position has already moved by then, and the UI is
        // still told.
        if (const std::uint32_t p = input::button_index(engine); p <= 2) {
            if (down) {
                input->mouse_emulated[p] =
                    false;  // a real press takes the button over from emulation
                // Pressed marks the change from up to down, so the old state must be read before
                // the next line sets it. A second down while the button is held records another
                // event but no new press.
                if (!input->mouse_buttons[p]) input->mouse_pressed[p] = true;
                input->mouse_buttons[p] = true;
                input->frame_events.push_back({InputEvent::MouseDown{engine, x, y}});
            } else {
                // A release counts only if the button was held. A stray up still records its
                // MouseUp event.
                if (input->mouse_buttons[p]) input->mouse_released[p] = true;
                input->mouse_buttons[p] = false;
                input->frame_events.push_back({InputEvent::MouseUp{engine, x, y}});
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

// Writes only the active flag. The request flag read by pointer_lock_requested is separate and
// stays as it was.
void set_pointer_lock_active(EcsWorld& world, bool active) {
    if (auto* input = input_of(world)) input->pointer_locked = active;
}

// With a CustomCursor present, the native cursor is hidden only once that cursor is set, and then
// by default unless hide_native says otherwise. Without the resource the answer is true.
bool cursor_hidden(EcsWorld& world) {
    auto* cursor = world.resource<CustomCursor>();
    if (cursor == nullptr) return true;
    if (!cursor->set) return false;
    return cursor->hide_native.value_or(true);
}

template <class W>
void inject_mouse_move_t(W& world, float x, float y) {
    if (InputResource* input = input_of(world)) {
        // Kept because set_position overwrites the old position, and the event carries its own
        // delta from it.
        float ox = input->mouse_position[0], oy = input->mouse_position[1];
        set_position(*input, x, y);
        input->frame_events.push_back({InputEvent::MouseMove{x, y, x - ox, y - oy}});
    }
    if (UIResource* ui = ui_of(world)) ui_pointer_move(*ui, x, y);
}

template <class W>
void inject_mouse_button_down_t(W& world, std::uint32_t button, float x, float y) {
    mouse_button(world, button, true, x, y);
}

template <class W>
void inject_mouse_button_up_t(W& world, std::uint32_t button, float x, float y) {
    mouse_button(world, button, false, x, y);
}

template <class W>
void inject_mouse_wheel_t(W& world, float dx, float dy) {
    if (InputResource* input = input_of(world)) {
        // Vertical scroll adds up: wheel steps of 3 and -1 leave the sum 2 higher. The horizontal
        // part goes only to the event and the UI.
        input->scroll_delta += dy;
        input->frame_events.push_back({InputEvent::MouseWheel{dx, dy}});
    }
    if (UIResource* ui = ui_of(world)) ui_wheel(*ui, dx, dy);
}

template <class W>
void inject_key_event_t(W& world, const std::string& code, bool shift, bool ctrl, bool alt,
                        bool repeat) {
    if (InputResource* input = input_of(world)) {
        input->press_key(code);
        input->frame_events.push_back({InputEvent::KeyDown{code, repeat}});
    }
    if (UIResource* ui = ui_of(world)) ui_key_input(*ui, code, true, shift, ctrl, alt, repeat);
}

template <class W>
void inject_key_up_t(W& world, const std::string& code, bool shift, bool ctrl, bool alt) {
    if (InputResource* input = input_of(world)) {
        input->release_key(code);
        input->frame_events.push_back({InputEvent::KeyUp{code}});
    }
    if (UIResource* ui = ui_of(world)) ui_key_input(*ui, code, false, shift, ctrl, alt, false);
}

// Strips control characters from text meant for the UI, keeping tab and newline: "a\r\nb" becomes
// "a\nb". Other UTF-8 sequences pass through byte by byte.
std::string text_for_ui(const std::string& text) {
    std::string kept;
    kept.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Where plain char is signed, bytes from 0x80 up would be negative and compare below 0x20,
        // so multi-byte text would be dropped without this cast.
        auto c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) continue;
        // U+0080 to U+009F, the C1 controls, are 0xC2 0x80 to 0xC2 0x9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                // Skips the second byte, and the loop's own increment skips the first. Thus 0xC2
                // 0x85 vanishes whole, while 0xC2 0xA9 is kept.
                ++i;
                continue;
            }
        }
        kept.push_back(text[i]);
    }
    return kept;
}

template <class W>
void inject_text_t(W& world, const std::string& text) {
    // The frame event carries the text unfiltered; only the UI gets the stripped copy.
    if (InputResource* input = input_of(world))
        input->frame_events.push_back({InputEvent::Text{text}});
    if (UIResource* ui = ui_of(world)) {
        std::string kept = text_for_ui(text);
        // Text made up wholly of control characters leaves nothing to insert, yet the UI is still
        // flagged as having new input.
        if (!kept.empty())
            ui_text(*ui, kept);
        else
            ui->has_new_input = true;
    }
}

template <class W>
void inject_touch_start_t(W& world, std::uint64_t id, float x, float y, float pressure) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    std::uint64_t slot = input->begin_touch(id, x, y, pressure);
    input->frame_events.push_back({InputEvent::TouchDown{id, x, y, pressure}});
    // Slot 0 acts as the mouse with window button 0. The TouchDown is recorded first, so it
    // precedes the MouseDown in the frame's events.
    if (slot == 0) inject_mouse_button_down_t(world, 0, x, y);
}

template <class W>
void inject_touch_move_t(W& world, std::uint64_t id, float x, float y, float pressure) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    TouchPoint* t = input->touch(id);
    // A move for an id with no live touch is dropped, with no event and no mouse movement.
    if (t == nullptr) return;
    // The old position is copied out before move_touch updates the touch. From (100, 50) to (104,
    // 47) the event's delta is (4, -3).
    float ox = t->x, oy = t->y;
    std::uint64_t slot = t->slot;
    input->move_touch(id, x, y, pressure);
    input->frame_events.push_back({InputEvent::TouchMove{id, x, y, x - ox, y - oy, pressure}});
    if (slot == 0) inject_mouse_move_t(world, x, y);
}

template <class W>
void inject_touch_end_t(W& world, std::uint64_t id) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    TouchPoint* t = input->touch(id);
    if (t == nullptr) return;
    // An end brings no position, so the touch's last one is used. It and the slot are copied
    // before end_touch, after which t must not be relied on.
    float x = t->x, y = t->y;
    std::uint64_t slot = t->slot;
    input->end_touch(id);
    input->frame_events.push_back({InputEvent::TouchUp{id, x, y}});
    if (slot == 0) inject_mouse_button_up_t(world, 0, x, y);
}

template <class W>
void inject_touch_cancel_t(W& world, std::uint64_t id) {
    InputResource* input = input_of(world);
    if (input == nullptr) return;
    TouchPoint* t = input->touch(id);
    if (t == nullptr) return;
    float x = t->x, y = t->y;
    std::uint64_t slot = t->slot;
    input->cancel_touch(id);
    input->frame_events.push_back({InputEvent::TouchCancel{id}});
    // A cancelled slot 0 touch still releases the mouse button, which its start had pressed and
    // which would otherwise stay held.
    if (slot == 0) inject_mouse_button_up_t(world, 0, x, y);
}

// The emulation floor holds keys and buttons in the polled state only: no frame event, no UI,
// and a real press owns the key or button from then on.
void emulate_key(InputResource& input, const std::string& code, bool held) {
    if (held) {
        // A key already down is left alone, whether held by a real press or by earlier emulation.
        // Calling this with held true on every frame therefore gives a single press.
        if (input.keys.count(code) != 0) return;
        input.keys.insert(code);
        input.keys_pressed.insert(code);
        input.keys_emulated.insert(code);
    } else if (input.keys_emulated.erase(code) != 0) {
        if (input.keys.erase(code) != 0) input.keys_released.insert(code);
    }
}

void emulate_button(InputResource& input, input::MouseButton which, bool held) {
    const std::uint32_t button = input::button_index(which);
    if (button > 2) return;
    if (held) {
        if (input.mouse_buttons[button]) return;
        input.mouse_buttons[button] = true;
        input.mouse_pressed[button] = true;
        input.mouse_emulated[button] = true;
    } else if (input.mouse_emulated[button]) {
        input.mouse_emulated[button] = false;
        input.mouse_buttons[button] = false;
        input.mouse_released[button] = true;
    }
}

// A script's device event, applied as the window's would be: presses and releases where the
// pointer is, buttons handed to the injection in the window's numbering.
void apply_simulated_device_event(ecs::World& world, InputEvent& event) {
    InputResource* input = world.resource_mut<InputResource>();
    // Read at the moment of each call, so a press that follows a queued move lands where that move
    // left the pointer. Without InputResource the position is (0, 0).
    auto at = [&]() { return input ? input->mouse_position : std::array<float, 2>{0, 0}; };
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, InputEvent::KeyDown>) {
                const input::Modifiers& m = e.modifiers;
                inject_key_event_t(world, e.code, m.shift, m.ctrl, m.alt, e.repeat);
            } else if constexpr (std::is_same_v<E, InputEvent::KeyUp>) {
                inject_key_up_t(world, e.code, e.modifiers.shift, e.modifiers.ctrl,
                                e.modifiers.alt);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseDown>) {
                inject_mouse_button_down_t(world, input::window_button(e.button), at()[0], at()[1]);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseUp>) {
                inject_mouse_button_up_t(world, input::window_button(e.button), at()[0], at()[1]);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseMove>) {
                inject_mouse_move_t(world, e.x, e.y);
            } else if constexpr (std::is_same_v<E, InputEvent::MouseWheel>) {
                inject_mouse_wheel_t(world, e.dx, e.dy);
            } else if constexpr (std::is_same_v<E, InputEvent::Text>) {
                inject_text_t(world, e.text);
            } else if constexpr (std::is_same_v<E, InputEvent::TouchDown>) {
                inject_touch_start_t(world, e.id, e.x, e.y, e.pressure);
            } else if constexpr (std::is_same_v<E, InputEvent::TouchMove>) {
                inject_touch_move_t(world, e.id, e.x, e.y, e.pressure);
            } else if constexpr (std::is_same_v<E, InputEvent::TouchUp>) {
                inject_touch_end_t(world, e.id);
            } else {
                // Makes the last branch exact: a new kind of InputEvent fails to compile here
                // instead of being treated as a touch cancel.
                static_assert(std::is_same_v<E, InputEvent::TouchCancel>);
                inject_touch_cancel_t(world, e.id);
            }
        },
        event.event);
}

void apply_simulated_event(ecs::World& world, scripting::SimulatedInputEvent& queued) {
    using Sim = scripting::SimulatedInputEvent;
    InputResource* input = world.resource_mut<InputResource>();
    std::visit(
        [&](auto& e) {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, InputEvent>) {
                apply_simulated_device_event(world, e);
            } else if constexpr (std::is_same_v<E, Sim::EmulateKey>) {
                if (input) emulate_key(*input, e.code, e.held);
            } else if constexpr (std::is_same_v<E, Sim::EmulateMouseDelta>) {
                if (input) {
                    // Added to the delta rather than replacing it, with the position unchanged and
                    // no event: (4, -1) plus (2, 0) gives (6, -1). A mouse move applied afterwards
                    // sets the delta afresh through set_position.
                    input->mouse_delta[0] += e.dx;
                    input->mouse_delta[1] += e.dy;
                }
            } else if constexpr (std::is_same_v<E, Sim::EmulateMouseButton>) {
                if (input) emulate_button(*input, e.button, e.held);
            }
        },
        queued.event);
}

// ---- The world's entry points -----------------------------------------------------------

void inject_mouse_move(EcsWorld& world, float x, float y) {
    // This and the wrappers below instantiate the templates for EcsWorld; scripted input uses them
    // with ecs::World.
    inject_mouse_move_t(world, x, y);
}

void inject_mouse_button_down(EcsWorld& world, std::uint32_t button, float x, float y) {
    inject_mouse_button_down_t(world, button, x, y);
}

void inject_mouse_button_up(EcsWorld& world, std::uint32_t button, float x, float y) {
    inject_mouse_button_up_t(world, button, x, y);
}

void inject_mouse_wheel(EcsWorld& world, float dx, float dy) {
    inject_mouse_wheel_t(world, dx, dy);
}

void inject_key_event(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt,
                      bool repeat) {
    inject_key_event_t(world, code, shift, ctrl, alt, repeat);
}

void inject_key_up(EcsWorld& world, const std::string& code, bool shift, bool ctrl, bool alt) {
    inject_key_up_t(world, code, shift, ctrl, alt);
}

void inject_text(EcsWorld& world, const std::string& text) {
    inject_text_t(world, text);
}

void inject_touch_start(EcsWorld& world, std::uint64_t id, float x, float y, float pressure) {
    inject_touch_start_t(world, id, x, y, pressure);
}

void inject_touch_move(EcsWorld& world, std::uint64_t id, float x, float y, float pressure) {
    inject_touch_move_t(world, id, x, y, pressure);
}

void inject_touch_end(EcsWorld& world, std::uint64_t id) {
    inject_touch_end_t(world, id);
}

void inject_touch_cancel(EcsWorld& world, std::uint64_t id) {
    inject_touch_cancel_t(world, id);
}

void apply_simulated_input(ecs::World& world) {
    // Events are applied one after another in the order taken, since each may depend on the
    // pointer, key or touch state left by the one before.
    for (auto& event : scripting::take_simulated_input())
        apply_simulated_event(world, event);
}

// Adds an event unless the queue is at capacity. A full queue keeps what it has, counts the
// newcomer as rejected and returns false, so the caller can tell that the event was lost.
bool InjectedInputQueue::push(input::InputEvent event) {
    std::lock_guard<std::mutex> lock(mutex);
    if (events.size() >= kInjectedInputCapacity) {
        rejected += 1;
        return false;
    }
    events.push_back(std::move(event));
    return true;
}

std::uint64_t InjectedInputQueue::rejected_count() {
    // The count is written under this mutex in push, so reading it takes the same lock.
    std::lock_guard<std::mutex> lock(mutex);
    return rejected;
}

std::shared_ptr<InjectedInputQueue> new_injected_input_queue() {
    return std::make_shared<InjectedInputQueue>();
}

}  // namespace vorn::engine
