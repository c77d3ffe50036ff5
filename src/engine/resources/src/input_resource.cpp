/*
 * Turns key and touch events into state that can be read once per frame. Held keys and live
 * touches last across frames, while pressed and released keys, deltas and frame events describe
 * one frame only. end_frame closes the frame by clearing the latter, so they must be read before
 * it runs.
 */
#include "vorn_engine/input_resource.hpp"

#include <algorithm>

namespace vorn::engine {

void InputResource::press_key(const std::string& code) {
    keys_emulated.erase(code);
    // A repeated press of a held key is no new press, so this test must come before the key is
    // added to keys.
    if (keys.count(code) == 0) keys_pressed.insert(code);
    keys.insert(code);
}

void InputResource::release_key(const std::string& code) {
    if (keys.erase(code) != 0) keys_released.insert(code);
}

// A touch that begins again under a known id replaces the old one. The new touch takes the lowest
// free slot: with 0, 1 and 3 in use it gets 2.
std::uint64_t InputResource::begin_touch(std::uint64_t id, float x, float y, float pressure) {
    touch_capable = true;
    touches.erase(std::remove_if(touches.begin(), touches.end(),
                                 [&](const TouchPoint& t) { return t.id == id; }),
                  touches.end());
    std::vector<std::uint64_t> slots;
    for (const TouchPoint& t : touches)
        slots.push_back(t.slot);
    std::sort(slots.begin(), slots.end());
    std::uint64_t slot = 0;
    for (std::uint64_t used : slots) {
        if (used == slot)
            ++slot;
        else if (used > slot)
            break;
    }
    touches.push_back({id, slot, x, y, 0, 0, pressure, TouchPhase::Began});
    return slot;
}

TouchPoint* InputResource::touch(std::uint64_t id) {
    auto it = std::find_if(touches.begin(), touches.end(),
                           [&](const TouchPoint& t) { return t.id == id; });
    return it == touches.end() ? nullptr : &*it;
}

void InputResource::move_touch(std::uint64_t id, float x, float y, float pressure) {
    TouchPoint* t = touch(id);
    if (t == nullptr) return;
    // Deltas add up over a frame's moves: x going from 10 to 12 to 15 leaves dx at 5.
    t->dx += x - t->x;
    t->dy += y - t->y;
    t->x = x;
    t->y = y;
    t->pressure = pressure;
    // A touch that began this frame stays Began even if it also moved.
    if (t->phase == TouchPhase::Stationary) t->phase = TouchPhase::Moved;
}

// The touch is only marked, so its last phase can still be seen until end_frame removes it.
void InputResource::end_touch(std::uint64_t id) {
    if (TouchPoint* t = touch(id)) t->phase = TouchPhase::Ended;
}

void InputResource::cancel_touch(std::uint64_t id) {
    if (TouchPoint* t = touch(id)) t->phase = TouchPhase::Cancelled;
}

void InputResource::end_frame() {
    keys_pressed.clear();
    keys_released.clear();
    mouse_delta = {0, 0};
    scroll_delta = 0;
    mouse_pressed = {};
    mouse_released = {};
    frame_events.clear();
    // Finished touches go first, since the loop below overwrites every phase.
    touches.erase(std::remove_if(touches.begin(), touches.end(),
                                 [](const TouchPoint& t) {
                                     return t.phase == TouchPhase::Ended ||
                                            t.phase == TouchPhase::Cancelled;
                                 }),
                  touches.end());
    for (TouchPoint& t : touches) {
        t.phase = TouchPhase::Stationary;
        t.dx = t.dy = 0;
    }
    frame_id += 1;
}

}  // namespace vorn::engine
