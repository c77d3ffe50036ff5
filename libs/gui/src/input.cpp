/*
 * Folds one pass of raw platform events into a fresh input state built on the previous one. State
 * that lasts, such as held buttons and the pointer position, is carried over first; then the
 * events are applied in order, so a later one sees the effect of an earlier one. Positions, wheel
 * deltas and zoom factors are bounded on the way in. The raw input, with its bounded pointer
 * positions, is moved into the result, where key_presses searches it on demand.
 */
#include "gui/input.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace gui {
namespace {

constexpr float line_height_points = 16;
constexpr float max_coordinate = 1.0e7f;
constexpr uint16_t max_counted = UINT16_MAX;

// Positions come from the platform and from scripts' injections: keep them finite and bounded.
Vec2 sane(Vec2 p) {
    return {clamp_finite(p.x, -max_coordinate, max_coordinate, 0),
            clamp_finite(p.y, -max_coordinate, max_coordinate, 0)};
}

// Saturates at 65535 instead of wrapping: a press count that came round to 0 would look like no
// press when the origin is dropped.
void count(uint16_t& counter) {
    if (counter < max_counted) ++counter;
}

}  // namespace

int InputState::key_presses(Key key) const {
    int n = 0;
    for (const Event& e : raw.events) {
        if (auto* k = std::get_if<event::KeyEvent>(&e); k && k->pressed && k->key == key) ++n;
    }
    return n;
}

InputState next_input_state(const InputState& previous, RawInput raw) {
    InputState s;
    if (raw.screen_rect) {
        Rect r = *raw.screen_rect;
        Vec2 lo = sane(r.min());
        s.screen_rect = {lo.x, lo.y, clamp_finite(r.width, 0, max_coordinate, 0),
                         clamp_finite(r.height, 0, max_coordinate, 0)};
    } else {
        s.screen_rect = previous.screen_rect;
    }
    s.time = raw.time && std::isfinite(*raw.time) ? *raw.time : previous.time;
    // A NaN or non-positive step fails the comparison and becomes 1/60; a long one is cut to 1.
    s.stable_dt = raw.predicted_dt > 0 ? std::min(raw.predicted_dt, 1.0f) : 1.0f / 60.0f;
    s.modifiers = raw.modifiers;
    s.pointer_pos = previous.pointer_pos;
    s.press_origin = previous.press_origin;
    std::copy(std::begin(previous.button_down), std::end(previous.button_down), s.button_down);
    std::optional<Vec2> start = s.pointer_pos;

    for (Event& e : raw.events) {
        std::visit(
            [&](auto& ev) {
                using T = std::decay_t<decltype(ev)>;
                if constexpr (std::is_same_v<T, event::PointerMoved>) {
                    ev.pos = sane(ev.pos);
                    s.pointer_pos = ev.pos;
                } else if constexpr (std::is_same_v<T, event::PointerButtonEvent>) {
                    ev.pos = sane(ev.pos);
                    int b = static_cast<int>(ev.button);
                    // Leaves the lambda only, so an unknown button skips this event and not the
                    // ones after it.
                    if (b < 0 || b >= pointer_button_count) return;
                    s.pointer_pos = ev.pos;
                    s.button_down[b] = ev.pressed;
                    count(ev.pressed ? s.presses[b] : s.releases[b]);
                    if (ev.button == PointerButton::Primary) {
                        if (ev.pressed) s.press_origin = ev.pos;
                    }
                } else if constexpr (std::is_same_v<T, event::PointerGone>) {
                    s.pointer_pos.reset();
                } else if constexpr (std::is_same_v<T, event::MouseWheel>) {
                    Vec2 d = sane(ev.delta);
                    // Page scrolling needs screen_rect, which is why that is settled before the
                    // events. Three lines make 48 points.
                    float scale = ev.unit == WheelUnit::Line   ? line_height_points
                                  : ev.unit == WheelUnit::Page ? s.screen_rect.height
                                                               : 1.0f;
                    s.scroll_delta = sane(s.scroll_delta + d * scale);
                } else if constexpr (std::is_same_v<T, event::Zoom>) {
                    if (std::isfinite(ev.factor) && ev.factor > 0)
                        s.zoom_factor = std::clamp(s.zoom_factor * ev.factor, 1e-3f, 1e3f);
                }
            },
            e);
    }
    // The origin is kept while the primary button is held, for drags across passes.
    // The pass of the release keeps it too, so the widget under it can tell a click from a drag.
    if (!s.button_down[0] && !previous.button_down[0] && s.presses[0] == 0) s.press_origin.reset();
    // The net move over the pass, however many moves it had. Without a position at both ends no
    // delta is computed.
    if (start && s.pointer_pos) s.pointer_delta = *s.pointer_pos - *start;
    s.raw = std::move(raw);
    return s;
}

}  // namespace gui
