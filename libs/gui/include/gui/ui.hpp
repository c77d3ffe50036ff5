#pragma once
// A region: a rectangle of a layer that widgets are placed in, one after another. A region has a
// maximum rectangle, a cursor where the next widget goes, a layout direction, its own painter
// (clip and opacity) and its own style (shared with its parent until it changes it). Child
// regions are scopes: what they used is allocated in the parent, and their response tells
// whether the pointer is over it.

#include <memory>
#include <string_view>

#include "gui/context.hpp"
#include "gui/painter.hpp"
#include "gui/style.hpp"

namespace gui {

enum class Direction : uint8_t { TopDown, LeftToRight };

struct UiLayout {
    Direction direction = Direction::TopDown;
    bool wrap = false;  // left-to-right rows that wrap at the right edge
    bool operator==(const UiLayout&) const = default;
    static UiLayout vertical() { return {}; }
    static UiLayout horizontal() { return {Direction::LeftToRight, false}; }
    static UiLayout horizontal_wrapped() { return {Direction::LeftToRight, true}; }
};

class Ui {
  public:
    Ui(Context& ctx, LayerId layer, Id id, const gui::Rect& max_rect, UiLayout layout = {});

    Context& ctx() const { return painter_.ctx(); }
    Painter& painter() { return painter_; }
    const Painter& painter() const { return painter_; }
    LayerId layer() const { return painter_.layer(); }
    Id id() const { return id_; }
    // An id for a child widget from a text; the same text in two regions gives two ids.
    Id make_id(std::string_view salt) const { return id_.with(salt); }
    // Ids for widgets without a name: stable while the order of widgets stays the same.
    Id next_auto_id() { return id_.with(uint64_t(auto_id_++)); }

    const Style& style() const { return *style_; }
    // This region's own copy of the style; the parent's is not touched.
    Style& style_mut();
    void set_style(std::shared_ptr<const Style> style) { style_ = std::move(style); }

    // --- geometry -------------------------------------------------------------------------------
    const gui::Rect& max_rect() const { return max_rect_; }
    void set_max_rect(const gui::Rect& r) { max_rect_ = r; }
    // What is left for the next widget: from the cursor to the maximum rectangle's far corner.
    gui::Rect available_rect() const;
    Size available_size() const { return available_rect().size(); }
    Vec2 cursor() const { return cursor_; }
    // The union of everything allocated so far (at least a zero-size rect at the start).
    const gui::Rect& min_rect() const { return min_rect_; }
    void set_min_width(float w);
    void set_min_height(float h);
    void set_width(float w);  // fixed: minimum and maximum
    const UiLayout& layout() const { return layout_; }

    void set_clip_rect(const gui::Rect& clip) { painter_.set_clip_rect(clip); }
    const gui::Rect& clip_rect() const { return painter_.clip_rect(); }
    void multiply_opacity(float f) { painter_.multiply_opacity(f); }
    bool is_sizing_pass() const { return sizing_pass_; }
    void set_sizing_pass(bool on);
    bool enabled() const { return enabled_; }
    void set_enabled(bool on) { enabled_ = enabled_ && on; }

    // --- allocation -----------------------------------------------------------------------------
    // Places `desired` at the cursor and moves the cursor past it (with item spacing).
    gui::Rect allocate_space(Size desired);
    Response allocate_response(Size desired, Sense sense);
    Response allocate_rect(const gui::Rect& rect, Sense sense);
    // Interaction over a rect without placing anything.
    Response interact(const gui::Rect& rect, Id id, Sense sense);
    void add_space(float amount);
    // Moves the cursor to a new row (left-to-right layouts) or does nothing (top-down).
    void end_row();

    // A child region over the available rect; `body(Ui&)` fills it, and its used rect is
    // allocated in this region. The response is hovered when the pointer is over that rect.
    template <class Body>
    Response scope(Body&& body, UiLayout layout) {
        Ui child = child_ui(available_rect(), layout);
        body(child);
        return allocate_rect(child.min_rect(), Sense::Hover);
    }
    template <class Body>
    Response scope(Body&& body) {
        return scope(std::forward<Body>(body), layout_);
    }
    template <class Body>
    Response horizontal(Body&& body) {
        return scope(std::forward<Body>(body), UiLayout::horizontal());
    }
    template <class Body>
    Response horizontal_wrapped(Body&& body) {
        return scope(std::forward<Body>(body), UiLayout::horizontal_wrapped());
    }
    template <class Body>
    Response vertical(Body&& body) {
        return scope(std::forward<Body>(body), UiLayout::vertical());
    }
    template <class Body>
    Response indent(Body&& body) {
        float by = style().spacing.indent;
        gui::Rect r = available_rect();
        r.x += by;
        r.width = std::max(0.0f, r.width - by);
        Ui child = child_ui(r, layout_);
        body(child);
        gui::Rect used = child.min_rect();
        used = gui::Rect::from_min_max({used.x - by, used.y}, used.max());
        return allocate_rect(used, Sense::Hover);
    }
    // A region with the same layer, style, painter and id lineage over `max_rect`.
    Ui child_ui(const gui::Rect& max_rect, UiLayout layout);

    // --- widgets (gui/widgets.cpp) ----------------------------------------------------------
    Response label(std::string_view text);
    Response colored_label(Color32 color, std::string_view text);
    Response heading(std::string_view text);
    Response monospace(std::string_view text);
    Response separator();
    Response button(std::string_view text);
    Response checkbox(bool& checked, std::string_view text);
    // NaN or reversed ranges are mended (NaN bounds become 0 and 1); the value is kept inside.
    Response slider(float& value, float min, float max, std::string_view text = {});
    // A text laid out with this region's wrap width.
    std::shared_ptr<const Galley> layout_text(std::string_view text, const TextFormat& format,
                                              bool wrap);

  private:
    void advance(const gui::Rect& placed);

    Painter painter_;
    std::shared_ptr<const Style> style_;
    Id id_;
    uint64_t auto_id_ = 0;
    UiLayout layout_;
    gui::Rect max_rect_;
    gui::Rect min_rect_;
    Vec2 cursor_;
    float row_height_ = 0;
    bool sizing_pass_ = false;
    bool enabled_ = true;
};

}  // namespace gui
