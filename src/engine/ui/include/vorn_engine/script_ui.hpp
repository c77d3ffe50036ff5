#pragma once
// The script UI resource: GUI context, GUI renderer, script UI state and background
// resources for the Luau-described widget trees, and the input entry points that queue
// window input for the GUI's next pass.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_reflect/json_value.hpp>

namespace vorn::ui {
class GameUI;
}

namespace vorn::engine {

struct UiPaintState;

struct ScriptUiState {
    float screen_x = 0, screen_y = 0, screen_width = 1920, screen_height = 1080;
    static ScriptUiState create();
};

struct GuiModifiers {
    bool alt = false, ctrl = false, shift = false;
    bool command = false;  // follows ctrl
    bool operator==(const GuiModifiers&) const = default;
};

// One input event waiting for the GUI's next pass. Positions are in GUI points.
struct GuiInputEvent {
    enum class Kind { Key, PointerButton, PointerMoved, Wheel, Text };
    Kind kind = Kind::Key;
    std::string key;           // Key: the GUI key name
    bool pressed = false;      // Key, PointerButton
    bool repeat = false;       // Key
    std::uint32_t button = 0;  // PointerButton: 0 left, 1 middle, 2 right
    float x = 0, y = 0;        // PointerButton, PointerMoved; Wheel: dx, dy
    std::string text;          // Text
    GuiModifiers modifiers;
};

struct BackgroundShaderState {
    float scroll = 0.0f;
    float velocity = 0.0f;
};

// What the command batch keeps in the UI state.
struct UiCommandState {
    std::map<std::string, vorn::reflect::JsonValue> styles;
    std::map<std::string, vorn::reflect::JsonValue> themes;
    std::string active_theme;
    std::vector<vorn::reflect::JsonValue> pending_background_shaders;
    std::map<std::string, BackgroundShaderState> background_shaders;
    std::map<std::string, float> pending_scroll_offsets;
    std::map<std::string, std::array<float, 2>> pending_area_positions;
    std::map<std::string, std::array<float, 2>> area_size_overrides;
    std::vector<std::string> area_size_resets;  // since the renderer last took the overrides
    std::vector<std::string> areas_to_front;
    std::vector<std::string> pending_focus;
    bool blur_requested = false;
    bool ui_dirty = false;
};

struct UIResource {
    ScriptUiState state;
    std::uint32_t target_width = 1;
    std::uint32_t target_height = 1;
    float scale = 1.0f;
    float pixels_per_point = 1.0f;

    GuiModifiers modifiers;
    float pointer_x = 0, pointer_y = 0;  // points
    std::vector<GuiInputEvent> input_queue;
    bool has_new_input = false;

    UiCommandState commands;
    // The pointer rests on (or drags) an area's resize grip: the window shows the diagonal
    // resize cursor. Set by each built UI frame.
    bool resize_cursor = false;

    // The screens, the GUI and what the last UI frame painted; made on first use.
    std::shared_ptr<ui::GameUI> game_ui;
    std::shared_ptr<UiPaintState> paint;
};

// A screen, or one window element of it, that a script asked to see drawn into a render target.
struct UiTargetRequest {
    std::string target;  // the render target's name
    std::string screen;
    std::string window;             // empty: the whole screen
    std::array<float, 2> origin{};  // window only: where its corner lands, target pixels
    float scale = 1;                // window only: pixels per point (not above 0: 1)
    bool clear = true;              // window only: the target is cleared first
};
// Filled by the mutation router, in the order the scripts asked; the UI frame empties it.
struct UiTargetRequests {
    std::vector<UiTargetRequest> requests;
};

// The UI state of the resource, made on first use.
ui::GameUI& game_ui_of(UIResource& ui);

// The GUI's name of a window key code ("KeyA" and "a" give "A", "Digit0" gives "0", " " gives
// "Space", "Enter", "F1" ...), or nothing for a code the GUI has no key for.
std::optional<std::string> gui_key_name(std::string_view code);

// Each marks the GUI as having new input.
void ui_key_input(UIResource& ui, const std::string& code, bool pressed, bool shift, bool ctrl,
                  bool alt, bool repeat);
// Buttons above 2 are ignored. Positions in window pixels.
void ui_pointer_button(UIResource& ui, std::uint32_t button, bool pressed, float x, float y);
void ui_pointer_move(UIResource& ui, float x, float y);
void ui_wheel(UIResource& ui, float dx, float dy);
void ui_text(UIResource& ui, const std::string& text);

}  // namespace vorn::engine
