#pragma once
// A painter adds shapes to one layer of a context, clipped to a rectangle and faded by an
// opacity. It is a cheap value: regions hand copies to their children, which may narrow the clip
// or multiply the opacity without touching the parent's.

#include <functional>
#include <memory>

#include "gui/context.hpp"
#include "gui/shape.hpp"

namespace gui {

class Painter {
  public:
    Painter(Context& ctx, LayerId layer, const gui::Rect& clip_rect);

    Context& ctx() const { return *ctx_; }
    LayerId layer() const { return layer_; }
    const gui::Rect& clip_rect() const { return clip_; }
    void set_clip_rect(const gui::Rect& clip) { clip_ = clip; }
    // A painter for the same layer whose clip is the intersection with `rect`.
    Painter with_clip_rect(const gui::Rect& rect) const;
    float opacity() const { return opacity_; }
    void set_opacity(float opacity) { opacity_ = clamp_finite(opacity, 0, 1, 0); }
    void multiply_opacity(float factor) { set_opacity(opacity_ * clamp_finite(factor, 0, 1, 0)); }
    // The layer's shape count: a range begins here, and a placeholder is reserved at it.
    size_t shape_count() const { return ctx_->layer_shape_count(layer_); }

    ShapeIdx add(Shape shape);
    ShapeIdx add_placeholder();
    // Fills a kept index later (under the painter's current clip and opacity).
    bool set(ShapeIdx idx, Shape shape);

    void rect_filled(const gui::Rect& rect, CornerRadius radius, Color32 fill);
    void rect_stroke(const gui::Rect& rect, CornerRadius radius, Stroke stroke,
                     StrokeKind kind = StrokeKind::Inside);
    void rect_filled_blurred(const gui::Rect& rect, CornerRadius radius, Color32 fill,
                             float blur_width);
    void circle_filled(Vec2 center, float radius, Color32 fill);
    void circle_stroke(Vec2 center, float radius, Stroke stroke);
    void line_segment(Vec2 a, Vec2 b, Stroke stroke);
    void image(TextureId texture, const gui::Rect& rect, const gui::Rect& uv, Color32 tint);
    void shadow(const gui::Rect& rect, CornerRadius radius, const Shadow& shadow);
    void galley(Vec2 pos, std::shared_ptr<const Galley> galley,
                std::optional<Color32> override_color = std::nullopt, float angle = 0);
    void callback(const gui::Rect& rect, std::function<void(const shape::CallbackInfo&)> fn);

  private:
    Shape faded(Shape s) const;
    // The layer's list, found once per pass rather than for every shape.
    ShapeList& list();
    Context* ctx_;
    LayerId layer_;
    ShapeList* list_ = nullptr;
    uint64_t list_epoch_ = 0;
    gui::Rect clip_;
    float opacity_ = 1;
};

}  // namespace gui
