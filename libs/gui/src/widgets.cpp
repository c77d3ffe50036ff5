// The basic widgets: each allocates its place, asks for its interaction, then paints.
#include <algorithm>
#include <cmath>

#include "gui/ui.hpp"

namespace gui {
namespace {

Color32 text_color(const Style& s) {
    return s.visuals.widgets.noninteractive.fg_stroke.color;
}

// Used when there are no fonts. It holds one empty row of zero width, so callers can read its size
// and rect as usual and still reserve the height of a line.
std::shared_ptr<const Galley> empty_galley(float height) {
    auto g = std::make_shared<Galley>();
    g->rows.emplace_back();
    g->rows[0].rect = {0, 0, 0, height};
    g->rect = {0, 0, 0, height};
    return g;
}

}  // namespace

// Lays out the text of the widgets below. Without a wrap the width is infinite, so the text keeps
// its natural width; with one, it is broken at the width still free in this region.
std::shared_ptr<const Galley> Ui::layout_text(std::string_view text, const TextFormat& format,
                                              bool wrap) {
    const auto& fonts = ctx().fonts();
    if (!fonts) return empty_galley(format.size);
    float width = wrap ? available_rect().width : std::numeric_limits<float>::infinity();
    return fonts->layout_text(text, format, width, ctx().pixels_per_point());
}

Response Ui::colored_label(Color32 color, std::string_view text) {
    // Wraps in a top-down layout or one that wraps itself; in a plain row the label keeps its
    // natural width.
    auto galley = layout_text(text, style().text.body,
                              layout_.direction == Direction::TopDown || layout_.wrap);
    Response r = allocate_response(galley->size(), Sense::Hover);
    painter_.galley(r.rect.min(), std::move(galley), color);
    return r;
}

Response Ui::label(std::string_view text) {
    return colored_label(text_color(style()), text);
}

Response Ui::heading(std::string_view text) {
    auto galley = layout_text(text, style().text.heading, true);
    Response r = allocate_response(galley->size(), Sense::Hover);
    painter_.galley(r.rect.min(), std::move(galley),
                    style().visuals.widgets.active.fg_stroke.color);
    return r;
}

Response Ui::monospace(std::string_view text) {
    auto galley = layout_text(text, style().text.monospace, false);
    Response r = allocate_response(galley->size(), Sense::Hover);
    painter_.galley(r.rect.min(), std::move(galley), text_color(style()));
    return r;
}

Response Ui::separator() {
    const float space = 6;
    // In a left-to-right row the line stands upright and takes the larger of row_height_ and the
    // interact height. In any other direction it lies flat across the free width.
    bool vertical_line = layout_.direction == Direction::LeftToRight;
    Size size = vertical_line ? Size{space, std::max(row_height_, style().spacing.interact_size.y)}
                              : Size{available_rect().width, space};
    Response r = allocate_response(size, Sense::Hover);
    Stroke stroke = style().visuals.widgets.noninteractive.bg_stroke;
    Vec2 c = r.rect.center();
    if (vertical_line) {
        painter_.line_segment({c.x, r.rect.y}, {c.x, r.rect.y + r.rect.height}, stroke);
    } else {
        painter_.line_segment({r.rect.x, c.y}, {r.rect.x + r.rect.width, c.y}, stroke);
    }
    return r;
}

Response Ui::button(std::string_view text) {
    const Spacing& sp = style().spacing;
    auto galley = layout_text(text, style().text.button, false);
    // Padding counts on both sides, and the interact size is a minimum: a 30-point text with 4
    // points of padding needs 38, so a minimum of 40 wins.
    Size size{std::max(galley->rect.width + 2 * sp.button_padding.x, sp.interact_size.x),
              std::max(galley->rect.height + 2 * sp.button_padding.y, sp.interact_size.y)};
    // The place comes first because the interaction is tested against it. The id mixes the text
    // with a running counter, so two buttons with the same text stay apart; a button added earlier
    // in the region shifts the ids after it.
    gui::Rect rect = allocate_space(size);
    Response r =
        interact(rect, make_id(text).with(uint64_t(auto_id_++)), Sense::Click | Sense::Focus);
    const WidgetVisuals& v = style().interact(r.hovered, r.pressed, enabled_);
    // The expansion changes only what is painted. The text is centred in the unexpanded rect, so
    // it does not shift with the visuals.
    gui::Rect frame = rect.expand(v.expansion);
    painter_.rect_filled(frame, v.corner_radius, v.weak_bg_fill);
    if (!v.bg_stroke.is_empty()) painter_.rect_stroke(frame, v.corner_radius, v.bg_stroke);
    Vec2 at{rect.x + (rect.width - galley->rect.width) * 0.5f,
            rect.y + (rect.height - galley->rect.height) * 0.5f};
    painter_.galley(at, galley, v.fg_stroke.color);
    return r;
}

Response Ui::checkbox(bool& checked, std::string_view text) {
    const Spacing& sp = style().spacing;
    auto galley = layout_text(text, style().text.body, false);
    float icon = sp.icon_width;
    Size size{icon + (text.empty() ? 0 : sp.icon_spacing + galley->rect.width),
              std::max({icon, galley->rect.height, sp.interact_size.y})};
    gui::Rect rect = allocate_space(size);
    Response r =
        interact(rect, make_id(text).with(uint64_t(auto_id_++)), Sense::Click | Sense::Focus);
    // Every click toggles: two clicks in one frame leave the box as it was, and say so.
    int toggles = r.click_count;
    // Space counts only with focus and adds to the clicks: one click and one Space make 2, so
    // checked stays as it was while changed is true.
    if (r.has_focus) toggles += ctx().input().key_presses(Key::Space);
    if (toggles % 2 == 1) checked = !checked;
    r.changed = toggles > 0;
    const WidgetVisuals& v = style().interact(r.hovered, r.pressed, enabled_);
    gui::Rect box{rect.x, rect.y + (rect.height - icon) * 0.5f, icon, icon};
    painter_.rect_filled(box.expand(v.expansion), v.corner_radius, v.bg_fill);
    if (!v.bg_stroke.is_empty())
        painter_.rect_stroke(box.expand(v.expansion), v.corner_radius, v.bg_stroke);
    if (checked) {
        gui::Rect in = box.expand(-2);
        shape::Path tick;
        tick.points = {{in.x, in.y + in.height * 0.5f},
                       {in.x + in.width * 0.4f, in.y + in.height},
                       {in.x + in.width, in.y}};
        tick.stroke = v.fg_stroke;
        painter_.add(std::move(tick));
    }
    if (!text.empty())
        painter_.galley(
            {box.x + icon + sp.icon_spacing, rect.y + (rect.height - galley->rect.height) * 0.5f},
            galley, v.fg_stroke.color);
    return r;
}

Response Ui::slider(float& value, float min, float max, std::string_view text) {
    // The limits are repaired before use, because std::clamp needs min <= max and comparisons with
    // NaN are false. The swap also covers limits that the repair puts out of order: 5 to infinity
    // becomes 5 to 1, then 1 to 5.
    if (!std::isfinite(min)) min = 0;
    if (!std::isfinite(max)) max = 1;
    if (min > max) std::swap(min, max);
    // Taken before the repair, so a value that had to be clamped reports a change without any
    // input: 12 on a 0 to 10 slider becomes 10. A NaN does too.
    float before = value;
    if (!std::isfinite(value)) value = min;
    value = std::clamp(value, min, max);
    const Spacing& sp = style().spacing;
    float h = sp.interact_size.y;
    gui::Rect rect = allocate_space({sp.slider_width, h});
    Response r = interact(rect, make_id(text).with("slider").with(uint64_t(auto_id_++)),
                          Sense::Click | Sense::Drag | Sense::Focus);
    // The handle's centre runs from x0 to x1, half a height inside each end, which leaves room for
    // the handle. For a rect 100 wide and 20 high at x = 0 that is 10 to 90, and a pointer at 50
    // gives the middle of the range.
    float handle_r = h * 0.5f;
    float x0 = rect.x + handle_r, x1 = rect.x + rect.width - handle_r;
    auto from_x = [&](float x) {
        if (x1 <= x0 || max == min) return min;
        float t = std::clamp((x - x0) / (x1 - x0), 0.0f, 1.0f);
        return min + (max - min) * t;
    };
    const InputState& in = ctx().input();
    // A drag that ended inside this pass still moves the value to where it was let go.
    if ((r.dragged || r.pressed || r.clicked || r.drag_stopped) && in.pointer_pos)
        value = from_x(in.pointer_pos->x);
    if (r.has_focus) {
        // One press moves a hundredth of the range, and presses in a pass add up: on 0 to 50,
        // three Right and one Left add 1.
        float step = (max - min) / 100;
        value += step * float(in.key_presses(Key::ArrowRight) + in.key_presses(Key::ArrowUp) -
                              in.key_presses(Key::ArrowLeft) - in.key_presses(Key::ArrowDown));
        value = std::clamp(value, min, max);
    }
    r.changed = value != before;
    const WidgetVisuals& v = style().interact(r.hovered, r.pressed || r.dragged, enabled_);
    float t = max > min ? (value - min) / (max - min) : 0;
    gui::Rect rail{rect.x, rect.center().y - 2, rect.width, 4};
    painter_.rect_filled(rail, CornerRadius::same(2), style().visuals.widgets.inactive.bg_fill);
    // Reaches to the handle's centre, so at t = 0 it is handle_r wide and ends beneath the handle.
    painter_.rect_filled({rail.x, rail.y, handle_r + (x1 - x0) * t, rail.height},
                         CornerRadius::same(2), style().visuals.selection_bg);
    Vec2 c{x0 + (x1 - x0) * t, rect.center().y};
    painter_.circle_filled(c, handle_r * 0.8f + v.expansion, v.bg_fill);
    painter_.circle_stroke(c, handle_r * 0.8f + v.expansion, v.fg_stroke);
    // The text gets a place of its own after the slider's, so the returned response covers the
    // slider alone.
    if (!text.empty()) {
        auto galley = layout_text(text, style().text.body, false);
        gui::Rect after = allocate_space({galley->rect.width, galley->rect.height});
        painter_.galley(after.min(), galley, text_color(style()));
    }
    return r;
}

}  // namespace gui
