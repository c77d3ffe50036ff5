/*
 * Places widgets in a region by moving a cursor and hands their rectangles to the context for
 * input. Space that a widget takes goes through advance, which grows min_rect_, the area used so
 * far, and moves the cursor down or along the row. A child starts with the parent's painter, style
 * and flags but has its own cursor, so what it uses does not reach the parent until space is
 * allocated there.
 */
#include "gui/ui.hpp"

#include <algorithm>
#include <cmath>

namespace gui {
namespace {
// Regions from script data: keep their rectangles finite and not inside out.
gui::Rect sane_rect(const gui::Rect& r) {
    auto c = [](float v) { return clamp_finite(v, -1.0e7f, 1.0e7f, 0); };
    // A negative width or height becomes 0.
    return {c(r.x), c(r.y), std::max(0.0f, c(r.width)), std::max(0.0f, c(r.height))};
}
}  // namespace

Ui::Ui(Context& ctx, LayerId layer, Id id, const gui::Rect& max_rect, UiLayout layout)
    : painter_(ctx, layer, sane_rect(max_rect)),
      style_(ctx.style_ptr()),
      id_(id),
      layout_(layout),
      max_rect_(sane_rect(max_rect)),
      min_rect_{max_rect_.x, max_rect_.y, 0, 0},
      cursor_(max_rect_.min()) {}

// Each call copies the style, because the current one is shared; changes reach only this Ui and
// children made later.
Style& Ui::style_mut() {
    auto own = std::make_shared<Style>(*style_);
    Style* raw = own.get();
    style_ = std::move(own);
    return *raw;
}

gui::Rect Ui::available_rect() const {
    Vec2 far = max_rect_.max();
    return gui::Rect::from_min_max(cursor_,
                                   {std::max(far.x, cursor_.x), std::max(far.y, cursor_.y)});
}

void Ui::set_min_width(float w) {
    w = clamp_finite(w, 0, 1.0e7f, 0);
    min_rect_.width = std::max(min_rect_.width, w);
}
void Ui::set_min_height(float h) {
    h = clamp_finite(h, 0, 1.0e7f, 0);
    min_rect_.height = std::max(min_rect_.height, h);
}
void Ui::set_width(float w) {
    w = clamp_finite(w, 0, 1.0e7f, 0);
    max_rect_.width = w;
    min_rect_.width = w;
}

void Ui::set_sizing_pass(bool on) {
    sizing_pass_ = on;
    if (on) painter_.set_opacity(0);  // measured, never seen
}

void Ui::advance(const gui::Rect& placed) {
    min_rect_ = min_rect_.union_with(placed);
    const Vec2 gap = style_->spacing.item_spacing;
    if (layout_.direction == Direction::TopDown) {
        // With a gap of 8, a widget 20 high at y 100 moves the cursor to 128.
        cursor_ = {max_rect_.x, placed.y + placed.height + gap.y};
    } else {
        cursor_.x = placed.x + placed.width + gap.x;
        row_height_ = std::max(row_height_, placed.height);
    }
}

gui::Rect Ui::allocate_space(Size desired) {
    float w = clamp_finite(desired.width, 0, 1.0e7f, 0),
          h = clamp_finite(desired.height, 0, 1.0e7f, 0);
    // The first item of a row does not wrap however wide it is, since a new row would give it no
    // more room.
    if (layout_.direction == Direction::LeftToRight && layout_.wrap && cursor_.x > max_rect_.x &&
        cursor_.x + w > max_rect_.x + max_rect_.width)
        end_row();
    gui::Rect r{cursor_.x, cursor_.y, w, h};
    advance(r);
    return r;
}

void Ui::end_row() {
    if (layout_.direction != Direction::LeftToRight) return;
    cursor_ = {max_rect_.x, cursor_.y + row_height_ + style_->spacing.item_spacing.y};
    row_height_ = 0;
}

void Ui::add_space(float amount) {
    amount = clamp_finite(amount, 0, 1.0e7f, 0);
    if (layout_.direction == Direction::TopDown) {
        cursor_.y += amount;
    } else {
        cursor_.x += amount;
    }
}

Response Ui::allocate_response(Size desired, Sense sense) {
    gui::Rect r = allocate_space(desired);
    return interact(r, next_auto_id(), sense);
}

Response Ui::allocate_rect(const gui::Rect& rect, Sense sense) {
    gui::Rect r = sane_rect(rect);
    advance(r);
    return interact(r, next_auto_id(), sense);
}

Response Ui::interact(const gui::Rect& rect, Id id, Sense sense) {
    // A disabled or measuring Ui can still be hovered but takes no clicks, drags or focus.
    if (!enabled_ || sizing_pass_) sense = Sense::Hover;
    return ctx().interact(layer(), painter_.clip_rect(), rect, id, sense);
}

Ui Ui::child_ui(const gui::Rect& max_rect, UiLayout layout) {
    // The counter goes up for each child, which keeps the ids of siblings apart.
    Ui child(ctx(), layer(), id_.with(uint64_t(auto_id_++)).with("child"), max_rect, layout);
    // Replaces the painter the constructor made, so the parent's clip rectangle and opacity carry
    // over.
    child.painter_ = painter_;
    child.style_ = style_;
    child.sizing_pass_ = sizing_pass_;
    child.enabled_ = enabled_;
    return child;
}

}  // namespace gui
