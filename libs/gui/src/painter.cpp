/*
 * Turns drawing calls into shapes and appends them to one layer's shape list, each with the
 * painter's current clip rectangle. The drawing calls other than galley build a shape and hand it
 * to add, which applies the painter's opacity before storing it; galley does both steps itself. A
 * slot can also be reserved with add_placeholder and filled later through set, so something
 * measured late can still be painted underneath.
 */
#include "gui/painter.hpp"

#include <type_traits>

namespace gui {

Painter::Painter(Context& ctx, LayerId layer, const gui::Rect& clip_rect)
    : ctx_(&ctx), layer_(layer), clip_(clip_rect) {}

Painter Painter::with_clip_rect(const gui::Rect& rect) const {
    Painter p = *this;
    // Intersecting means a derived painter can narrow the clip but never widen it; the other
    // state, opacity included, is copied as it stands.
    p.clip_ = clip_.intersect(rect);
    return p;
}

// Scales the shape's colours by the painter's opacity. Types without a branch, such as Callback,
// come back unchanged.
Shape Painter::faded(Shape s) const {
    if (opacity_ >= 1) return s;
    float f = opacity_;
    std::visit(
        [f](auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, shape::Circle> || std::is_same_v<T, shape::Path> ||
                          std::is_same_v<T, shape::Rect>) {
                v.fill = v.fill.gamma_multiply(f);
                v.stroke.color = v.stroke.color.gamma_multiply(f);
            } else if constexpr (std::is_same_v<T, shape::LineSegment>) {
                v.stroke.color = v.stroke.color.gamma_multiply(f);
            } else if constexpr (std::is_same_v<T, shape::Text>) {
                v.opacity *= f;
            } else if constexpr (std::is_same_v<T, shape::MeshShape>) {
                if (v.mesh) {
                    // The mesh is held by shared pointer, so the fade works on a private copy;
                    // changing it in place would also fade it for other holders.
                    auto copy = std::make_shared<Mesh>(*v.mesh);
                    for (Vertex& vx : copy->vertices)
                        vx.color = vx.color.gamma_multiply(f);
                    v.mesh = std::move(copy);
                }
            }
        },
        s);
    return s;
}

ShapeList& Painter::list() {
    // The cached pointer is good only for the epoch it was fetched in. The epoch is read after the
    // lookup, so a change made by the lookup itself is already counted.
    if (!list_ || list_epoch_ != ctx_->layer_lists_epoch()) {
        list_ = &ctx_->layer_shapes(layer_);
        list_epoch_ = ctx_->layer_lists_epoch();
    }
    return *list_;
}

ShapeIdx Painter::add(Shape shape) {
    return list().add(clip_, faded(std::move(shape)));
}

ShapeIdx Painter::add_placeholder() {
    return list().add_placeholder(clip_);
}

// The clip and opacity used are those of the painter at this call, not those in force when idx was
// reserved.
bool Painter::set(ShapeIdx idx, Shape shape) {
    return list().set(idx, clip_, faded(std::move(shape)));
}

namespace {
shape::Rect rect_shape(const gui::Rect& rect, CornerRadius radius, Color32 fill = {},
                       Stroke stroke = {}) {
    shape::Rect r;
    r.rect = rect;
    r.corner_radius = radius;
    r.fill = fill;
    r.stroke = stroke;
    return r;
}
}  // namespace

void Painter::rect_filled(const gui::Rect& rect, CornerRadius radius, Color32 fill) {
    add(rect_shape(rect, radius, fill));
}

void Painter::rect_stroke(const gui::Rect& rect, CornerRadius radius, Stroke stroke,
                          StrokeKind kind) {
    shape::Rect r = rect_shape(rect, radius, {}, stroke);
    r.stroke_kind = kind;
    add(r);
}

void Painter::rect_filled_blurred(const gui::Rect& rect, CornerRadius radius, Color32 fill,
                                  float blur) {
    shape::Rect r = rect_shape(rect, radius, fill);
    r.blur_width = blur;
    add(r);
}

void Painter::circle_filled(Vec2 center, float radius, Color32 fill) {
    add(shape::Circle{center, radius, fill, {}});
}

void Painter::circle_stroke(Vec2 center, float radius, Stroke stroke) {
    add(shape::Circle{center, radius, {}, stroke});
}

void Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) {
    add(shape::LineSegment{a, b, stroke});
}

void Painter::image(TextureId texture, const gui::Rect& rect, const gui::Rect& uv, Color32 tint) {
    shape::Rect r = rect_shape(rect, {}, tint);
    r.texture = texture;
    r.uv = uv;
    add(r);
}

void Painter::shadow(const gui::Rect& rect, CornerRadius radius, const Shadow& s) {
    add(shadow_shape(rect, radius, s));
}

void Painter::galley(Vec2 pos, std::shared_ptr<const Galley> g, std::optional<Color32> color,
                     float angle) {
    // Built in place and faded here: text is most of what a pass paints, and every move of a
    // shape through `add` costs a visit of the variant.
    Shape s(std::in_place_type<shape::Text>);
    shape::Text& t = std::get<shape::Text>(s);
    t.pos = pos;
    t.galley = std::move(g);
    t.override_color = color;
    t.angle = angle;
    // Must match what faded does for Text, since this path bypasses add.
    if (opacity_ < 1) t.opacity *= opacity_;
    list().add(clip_, std::move(s));
}

void Painter::callback(const gui::Rect& rect, std::function<void(const shape::CallbackInfo&)> fn) {
    // The function sits behind a shared pointer, so copies of the shape share one callable.
    add(shape::Callback{
        rect,
        std::make_shared<const std::function<void(const shape::CallbackInfo&)>>(std::move(fn))});
}

}  // namespace gui
