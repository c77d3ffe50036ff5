#pragma once
// The UI state of a window: the GUI context, the screen system, the input gathered for the next
// pass, and the frame that turns what the widgets reported into script callbacks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gui/context.hpp>
#include <gui/input.hpp>
#include <gui/tessellate.hpp>
#include <gui/text.hpp>

#include "vorn_ui/lua_ui.hpp"

namespace vorn::ui {

struct UiCallback {
    std::string target;
    std::string callback_id;
    std::optional<std::string> screen;
    std::optional<float> pointer_x, pointer_y;
    std::optional<PayloadValue> value;
    std::optional<std::uint8_t> pointer_button;
    std::uint8_t kind = 0;  // 0 click, 1 value changed, 2 text changed
};

struct UiFrameOutput {
    std::vector<UiCallback> callbacks;
};

// How the passes of one frame came out.
struct UiPassReport {
    int passes = 0;
    std::size_t shapes = 0;    // painted by the last pass
    bool unconverged = false;  // the last allowed pass still asked for a discard
    // Seconds until the GUI wants another frame (0: at once; infinity: not without input).
    double repaint_after = 0;
    // The pointer's look the last pass asked the window for (a resize grip under the pointer).
    gui::CursorIcon cursor_icon = gui::CursorIcon::Default;
};

// Passes in one frame, the first included.
inline constexpr int max_ui_passes = 8;

// The longest callback id a frame hands on; longer ones are dropped with an error.
inline constexpr std::size_t max_callback_id_bytes = 8192;

// The fonts the UI draws with: the installed sans-serif and monospace faces.
std::shared_ptr<gui::Fonts> default_ui_fonts();

class GameUI {
  public:
    explicit GameUI(std::shared_ptr<gui::Fonts> fonts = default_ui_fonts());

    gui::Context& context() { return ctx_; }
    LuaUI& lua_ui() { return lua_ui_; }
    const LuaUI& lua_ui() const { return lua_ui_; }

    // --- screen commands ------------------------------------------------------------------------
    void register_screen(const std::string& name,
                         std::shared_ptr<const ui_protocol::WidgetTree> tree,
                         std::optional<std::int32_t> layer);
    void update_screen(const std::string& name,
                       std::shared_ptr<const ui_protocol::WidgetTree> tree);
    void show_screen(const std::string& name);
    void hide_screen(const std::string& name);
    void set_screen_render_layer(const std::string& name, std::uint32_t mask);
    void unregister_screen(const std::string& name);

    // --- input (window pixels) ------------------------------------------------------------------
    void set_window_size(float width, float height);
    float width() const { return width_; }
    float height() const { return height_; }
    float pixels_per_point() const { return pixels_per_point_; }
    void pointer_move(float x, float y);
    void pointer_button(std::uint32_t button, bool pressed, float x, float y);
    void wheel(float dx, float dy);
    void key(gui::Key key, bool pressed, bool repeat);
    void text(std::string text);
    void set_modifiers(gui::Modifiers modifiers) { modifiers_ = modifiers; }
    // A click queued by a script, delivered by the next frame as if a widget reported it.
    void queue_click(std::string callback_id, std::optional<PayloadValue> value);

    // --- the frame ------------------------------------------------------------------------------
    // Begins the GUI pass, renders the screens and turns their interactions into callbacks.
    // The caller ends the pass (end_frame) after any further passes it runs.
    UiFrameOutput run_ui_frame(double now);
    // Ends the pass begun by run_ui_frame, runs the further passes a discard asks for (empty
    // input, the same size; at most max_ui_passes in all) and tessellates the last into `out`
    // (its meshes reuse their buffers frame to frame).
    UiPassReport end_frame(std::vector<gui::ClippedPrimitive>& out);
    // What the last frame's passes asked for; a new UI asks for its first frame at once.
    double repaint_after() const { return repaint_after_; }
    gui::CursorIcon cursor_icon() const { return cursor_icon_; }
    bool has_pending_input() const { return !pending_.empty(); }
    // The shapes of the last ended pass, before tessellation.
    const std::vector<gui::ClippedShape>& last_shapes() const { return last_shapes_; }
    const std::unordered_map<std::string, WidgetRecord>& last_frame_widgets() const {
        return lua_ui_.last_widgets();
    }

    bool ui_dirty = false;
    bool screens_removed = false;

  private:
    void publish_dom_snapshot();
    void take_accessibility_actions(std::vector<UiInteraction>& interactions);
    gui::Context ctx_;
    LuaUI lua_ui_;
    float width_ = 1280, height_ = 720;
    float pixels_per_point_ = 1;
    double last_frame_time_ = 0;
    std::vector<gui::Event> pending_;
    gui::Modifiers modifiers_;
    std::optional<gui::Vec2> pointer_pos_;  // points
    std::vector<UiInteraction> queued_clicks_;
    std::vector<gui::ClippedShape> last_shapes_;
    double repaint_after_ = 0;
    gui::CursorIcon cursor_icon_ = gui::CursorIcon::Default;
};

}  // namespace vorn::ui
