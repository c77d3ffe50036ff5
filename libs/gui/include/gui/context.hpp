#pragma once
// A context is one GUI: its style, fonts, memory, input and the shapes of the pass being built.
// A program has a main context for its window and one more per render target it draws a GUI
// into; each keeps its own style, fonts and memory, and memory can be copied between them.
//
// A frame is one or more passes. A pass begins with the frame's raw input, runs the widgets and
// ends with its output. A pass may ask for its output to be discarded (a window seen for the
// first time is measured in a sizing pass, drawn invisibly); `run` then runs another pass of the
// same frame, without the events the first one consumed, up to `max_passes`.

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/id.hpp"
#include "gui/input.hpp"
#include "gui/memory.hpp"
#include "gui/tessellate.hpp"

namespace gui {

struct Style;
class Fonts;

// What a widget listens to. Hover alone still blocks what lies beneath (a window's background).
enum class Sense : uint8_t { Hover = 0, Click = 1, Drag = 2, Focus = 4 };
constexpr Sense operator|(Sense a, Sense b) {
    return Sense(uint8_t(a) | uint8_t(b));
}
constexpr bool has(Sense s, Sense flag) {
    return (uint8_t(s) & uint8_t(flag)) != 0;
}

// (x, y) -> (a·x + c·y + tx, b·x + d·y + ty).
struct Affine2 {
    float a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    Vec2 apply(Vec2 p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    // None when the map folds the plane (a zero scale) or is not finite.
    std::optional<Affine2> inverse() const;
    // l * r applies r first.
    friend Affine2 operator*(const Affine2& l, const Affine2& r);
};

// What happened to one widget in this pass.
struct Response {
    Id id;
    Rect rect;
    LayerId layer;
    Sense sense = Sense::Hover;
    bool hovered = false;
    bool clicked = false;  // primary press and release on the widget
    int click_count = 0;   // clicks in this pass: two clicks in one frame are two
    bool secondary_clicked = false;
    bool pressed = false;  // the primary button is down on it
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    Vec2 drag_delta;
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    bool changed = false;         // set by the widget when its value changed
    bool double_clicked = false;  // the second of two quick primary clicks close together
    // Per button (bit 0 primary, 1 secondary, 2 middle): held down after a press on the widget;
    // released in this pass after a press on the widget (wherever the release happened).
    uint8_t buttons_held = 0, buttons_released = 0;

    // Both widgets' interactions, over the union of their rectangles.
    Response union_with(const Response& o) const;
};

inline constexpr float min_pixels_per_point = 1.0f;
inline constexpr float max_pixels_per_point = 8.0f;
inline constexpr int max_passes_limit = 8;
inline constexpr float max_animation_seconds = 3600.0f;
inline constexpr size_t max_widgets_per_pass = 1u << 20;  // beyond: drawn, but not hit-tested

// The pointer's look a pass asks the window for.
enum class CursorIcon : uint8_t {
    Default,
    ResizeNwSe,  // diagonal, north-west to south-east
};

struct PassOutput {
    float pixels_per_point = 1;
    CursorIcon cursor_icon = CursorIcon::Default;  // of the last pass that ran
    // Seconds until the GUI wants another frame: 0 is now (an animation runs, or a pass asked),
    // infinity is not until new input arrives.
    double repaint_after = std::numeric_limits<double>::infinity();
    bool discard_requested = false;  // of the last pass that ran
    std::vector<std::string> discard_reasons;
    int passes = 0;  // passes run by `run` for this frame
    // Every layer's shapes, bands in order and layers within a band in raise order. Empty when
    // the pass was discarded.
    std::vector<ClippedShape> shapes;
};

class Context {
  public:
    Context();
    explicit Context(std::shared_ptr<const Style> style);
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    // --- passes -------------------------------------------------------------------------------
    void begin_pass(RawInput input);
    PassOutput end_pass();
    // One frame: passes of `body(Context&)` until none asks for a discard or `max_passes` ran.
    template <class Body>
    PassOutput run(RawInput input, Body&& body);

    // 1 to 8 (the limit of the layout); NaN and values outside are clamped.
    void set_max_passes(int passes);
    int max_passes() const { return max_passes_; }
    bool in_pass() const { return in_pass_; }
    uint64_t cumulative_pass_nr() const { return cumulative_pass_nr_; }
    int pass_index_in_frame() const { return pass_in_frame_; }  // 0 for the first pass

    void request_repaint() { request_repaint_after(0); }
    // Every pass starts with the default cursor; the last call of the pass wins.
    void set_cursor_icon(CursorIcon icon) { cursor_icon_ = icon; }
    CursorIcon cursor_icon() const { return cursor_icon_; }
    void request_repaint_after(double seconds);
    // Throws this pass's output away and runs another pass of the frame (when passes remain).
    void request_discard(std::string_view reason);
    bool will_discard() const { return discard_requested_ && pass_in_frame_ + 1 < max_passes_; }
    // True the first time `id` asks: the caller measures its content without showing it, and
    // this pass is discarded. `forget_size` makes the next call true again.
    bool needs_sizing_pass(Id id);
    void forget_size(Id id);

    // --- scale, time, input -------------------------------------------------------------------
    // Clamped to [1, 8]; NaN keeps the current value. Takes effect for the next pass.
    void set_pixels_per_point(float ppp);
    float pixels_per_point() const { return pixels_per_point_; }
    const InputState& input() const { return input_; }
    double time() const { return input_.time; }

    // --- memory, style, fonts -----------------------------------------------------------------
    Memory& memory() { return memory_; }
    const Memory& memory() const { return memory_; }
    // Per-id memory of another context copied into this one (same ids replaced, others kept).
    void copy_memory_from(const Context& other) { memory_.copy_from(other.memory_); }
    // The raise order of `other`'s layers: those it knows go above the others, in its order.
    void copy_layer_order_from(const Context& other);
    // Whether `id` was measured in `other` (see needs_sizing_pass), copied into this context.
    void copy_sizing_from(const Context& other, Id id);

    const Style& style() const { return *style_; }
    std::shared_ptr<const Style> style_ptr() const { return style_; }
    void set_style(std::shared_ptr<const Style> style);
    // Fonts are shared by reference: several contexts may hold the same font set.
    const std::shared_ptr<Fonts>& fonts() const { return fonts_; }
    void set_fonts(std::shared_ptr<Fonts> fonts) { fonts_ = std::move(fonts); }

    // --- layers ---------------------------------------------------------------------------------
    // The shape list of a layer in this pass (created on first use; first use also places a new
    // layer on top of its band).
    ShapeList& layer_shapes(LayerId layer);
    size_t layer_shape_count(LayerId layer) const;
    // Changes whenever the shape lists are recycled: a list found before stays valid while this
    // is unchanged.
    uint64_t layer_lists_epoch() const { return layer_lists_epoch_; }
    // Puts a layer above the others of its band, from this pass on.
    void move_to_top(LayerId layer);
    // Layers of a band, bottom first.
    std::vector<LayerId> layer_order(Order band) const;
    // A layer drawn scaled and moved (pannable scenes): its shapes and widget rectangles are in
    // the layer's own units, screen = p * scale + translation. Set it every pass it applies.
    void set_layer_transform(LayerId layer, float scale, Vec2 translation);
    // Tessellates shapes of this context at its scale (with the given atlas size for glyphs).
    TessellationOptions tessellation_options() const;

    // --- interaction --------------------------------------------------------------------------
    // The shapes `layer` gets until the matching pop are moved by `t` after they are painted (a
    // widget's own transform), so the widgets sensed on it meanwhile are hit where their shapes
    // land rather than where they were laid out; other layers are left alone. Pushes on a layer
    // nest, the outer one acting last; a map that cannot be undone keeps the pointer off its
    // widgets.
    void push_hit_transform(LayerId layer, const Affine2& t);
    void pop_hit_transform();
    // A widget: its rectangle (clipped by `clip`), its sense, and what the input of this pass
    // did to it. Hit-testing uses the widgets of the previous pass, topmost layer first, so a
    // window blocks what lies beneath it.
    Response interact(LayerId layer, const gui::Rect& clip, const gui::Rect& rect, Id id,
                      Sense sense);
    // The widget under the pointer (from the previous pass), if any.
    std::optional<Id> hovered_widget() const { return hovered_; }
    // The topmost layer that had a widget under `pos` in the previous pass.
    std::optional<LayerId> layer_at(Vec2 pos) const;
    std::optional<Id> focused() const { return focused_; }
    void request_focus(Id id) { focused_ = id; }
    void surrender_focus(Id id) {
        if (focused_ == id) focused_.reset();
    }
    void drop_focus() { focused_.reset(); }
    bool is_dragging(Id id) const { return active_ == id && dragging_; }
    // The rectangle a widget had in the last pass that drew it, clipped (under a hit transform
    // the bounds of where it landed).
    std::optional<gui::Rect> widget_rect(Id id) const;

    // --- animation ----------------------------------------------------------------------------
    // 0 when off, 1 when on, moving linearly between over the style's animation time. An id
    // seen for the first time starts at its value (nothing animates into a first value).
    float animate_bool(Id id, bool value);
    float animate_bool_with_time(Id id, bool value, float seconds);
    // Moves from where the value is to each new target over `seconds`; requests another frame
    // while it moves. A NaN target keeps the last target; NaN or negative times are instant.
    float animate_value_with_time(Id id, float target, float seconds);

  private:
    struct Animation {
        float from = 0, to = 0;
        double start = 0;
        float duration = 0;
        float value_at(double now) const;
    };
    struct SizingSeen {};

    struct WidgetRecord {
        Id id;
        LayerId layer;
        gui::Rect rect;  // clipped; under a hit transform the bounds of where it was drawn
        Sense sense;
        int32_t moved = -1;  // index of its MovedRect, when a hit transform applied
    };
    // A widget whose shapes were moved: the pointer is taken back into its own rectangle.
    struct MovedRect {
        Affine2 screen_to_local;
        gui::Rect local;
    };
    bool covers(const WidgetRecord& w, const std::vector<MovedRect>& moved, Vec2 pos) const {
        return w.rect.contains(pos) &&
               (w.moved < 0 || moved[size_t(w.moved)].local.contains(
                                   moved[size_t(w.moved)].screen_to_local.apply(pos)));
    }
    void process_pointer_events();
    void note_click(Id id, Vec2 pos);
    std::optional<size_t> hit_test(Vec2 pos, bool interactive_only) const;
    int layer_rank(const LayerId& layer) const;

    std::vector<WidgetRecord> widgets_, prev_widgets_;
    std::vector<MovedRect> moved_, prev_moved_;
    struct HitTransform {
        LayerId layer;
        Affine2 to_screen;  // composed with the ones outside it on the same layer
    };
    std::vector<HitTransform> hit_transforms_;
    const Affine2* hit_transform_of(const LayerId& layer) const;
    std::unordered_map<Id, size_t, IdHash> prev_widget_index_;  // built when first needed
    bool prev_index_built_ = false;
    void build_prev_index();
    std::unordered_map<Id, int, IdHash> clicks_, secondary_clicks_;
    std::optional<Id> hovered_, active_, focused_, focused_last_pass_, drag_stopped_;
    std::optional<Id> secondary_active_, middle_active_;
    std::unordered_map<Id, uint8_t, IdHash> released_;  // buttons released this pass, per id
    std::unordered_map<Id, int, IdHash> double_clicks_;
    struct LastClick {
        Id id;
        double time = 0;
        Vec2 pos;
    };
    std::optional<LastClick> last_click_;
    bool dragging_ = false, drag_began_this_pass_ = false;
    Vec2 press_pos_;

    struct LayerTransform {
        float scale = 1;
        Vec2 translation;
        Vec2 apply(Vec2 p) const { return p * scale + translation; }
    };
    std::unordered_map<LayerId, LayerTransform, LayerIdHash> transforms_;
    std::unordered_map<LayerId, ShapeList, LayerIdHash> layers_;
    std::vector<ShapeList> spare_lists_;
    uint64_t layer_lists_epoch_ = 1;
    void recycle_layers();
    std::vector<LayerId> order_;       // persistent raise order, all bands
    std::vector<LayerId> used_order_;  // layers used since the last end of pass
    static constexpr size_t max_remembered_layers = 4096;
    std::shared_ptr<const Style> style_;
    std::shared_ptr<Fonts> fonts_;
    Memory memory_;
    InputState input_;
    float pixels_per_point_ = 1;
    float next_pixels_per_point_ = 1;
    int max_passes_ = 2;
    int pass_in_frame_ = 0;
    uint64_t cumulative_pass_nr_ = 0;
    bool in_pass_ = false;
    bool discard_requested_ = false;
    std::vector<std::string> discard_reasons_;
    double repaint_after_ = std::numeric_limits<double>::infinity();
    CursorIcon cursor_icon_ = CursorIcon::Default;
};

template <class Body>
PassOutput Context::run(RawInput input, Body&& body) {
    RawInput next = input.take_for_next_pass();
    PassOutput out;
    int passes = 0;
    for (;;) {
        pass_in_frame_ = passes;
        begin_pass(passes == 0 ? std::move(input) : next);
        body(*this);
        bool again = will_discard();
        out = end_pass();
        ++passes;
        if (!again) break;
    }
    out.passes = passes;
    pass_in_frame_ = 0;
    return out;
}

}  // namespace gui
