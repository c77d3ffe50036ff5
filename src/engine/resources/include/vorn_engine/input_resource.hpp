#pragma once
// The world's per-frame input state as a plain resource: what the window and the injections
// write and what the script globals copy once per frame. The injections themselves belong to
// the engine world (vorn_engine/input.hpp).

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <vorn_input/input_event.hpp>

namespace vorn::engine {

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
// The custom mouse cursor scripts ask for, drawn by the UI over everything else: an image, or
// a model drawn into a target of its own. Sizes and hotspots are in points.
struct CursorImage {
    std::string src;
    std::array<float, 2> size{32, 32};
    std::array<float, 2> hotspot{0, 0};
    float scale = 1;
    float rotation = 0;  // degrees
};
struct CursorModel {
    std::string url;  // the model's name in the model store
    std::array<float, 2> size{32, 32};
    std::array<float, 2> hotspot{0, 0};
    // Where the model sits in the cursor's own small scene; the rotation is x, y, z, w.
    std::array<float, 3> scale{1, 1, 1};
    std::array<float, 4> rotation{0, 0, 0, 1};
    std::array<float, 3> offset{0, 0, 0};
    bool billboard = true;
};
struct ActiveCursor {
    bool visible = false;
    bool use_model = false;  // the model part rather than the image
    bool changed = false;    // the UI must be drawn again for it
    std::optional<CursorImage> image;
    std::optional<CursorModel> model;
};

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
    std::vector<input::InputEvent> frame_events;  // in injection order; positions in pixels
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

}  // namespace vorn::engine
