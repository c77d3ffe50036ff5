/*
 * Evaluates easing curves, converts style values to colors, and builds and inspects 2D affine
 * matrices for transform lists and clip polygons. An easing clamps its progress, and its curve
 * kinds go through a cubic Bezier solver that finds the curve parameter for a given x and then
 * reads y there. Transform operations can be interpolated in pairs, then turned into matrices and
 * multiplied in list order around a pivot. The product can be tested for being the identity or a
 * plain scale. Results depend on the arguments alone, as no state is kept between calls.
 */
#include "vorn_ui_protocol/transform.hpp"

#include "vorn_ui_protocol/colors.hpp"

#include <algorithm>
#include <cmath>

namespace vorn::ui_protocol {

namespace {

constexpr float degrees_to_radians = 0.017453292f;

// Nearest integer (halves away from zero) clamped to a byte; not-a-number gives 0.
std::uint8_t to_byte(float v) {
    // Clamping lets not-a-number through, and converting that to an integer is undefined behavior,
    // so it has to be caught first.
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

Affine2 translation(float x, float y) {
    return Affine2{1, 0, 0, 1, x, y};
}

Affine2 op_matrix(const TransformOp& op) {
    // Only the rotate and skew cases use this; for the other kinds op.a is a factor or an offset,
    // not degrees.
    float theta = op.a * degrees_to_radians;
    switch (op.kind) {
        case TransformOp::Kind::Rotate:
            // Values go in column order: m00, m10, m01, m11, then tx, ty. A swap of the two sines
            // would reverse the rotation.
            return Affine2{
                std::cos(theta), std::sin(theta), -std::sin(theta), std::cos(theta), 0, 0};
        case TransformOp::Kind::SkewX:
            return Affine2{1, 0, std::tan(theta), 1, 0, 0};
        case TransformOp::Kind::SkewY:
            return Affine2{1, std::tan(theta), 0, 1, 0, 0};
        case TransformOp::Kind::Scale:
            return Affine2{op.a, 0, 0, op.b, 0, 0};
        case TransformOp::Kind::Translate:
            return translation(op.a, op.b);
    }
    return Affine2{};
}

}  // namespace

float Easing::evaluate(float t) const {
    // The argument order matters: max returns its first argument when the comparison fails, so a
    // not-a-number t becomes 0.
    t = std::min(1.0f, std::max(0.0f, t));
    switch (kind) {
        case Kind::Linear:
            return t;
        case Kind::Ease:
            return cubic_bezier_ease(0.25f, 0.1f, 0.25f, 1.0f, t);
        case Kind::EaseIn:
            return cubic_bezier_ease(0.42f, 0, 1, 1, t);
        case Kind::EaseOut:
            return cubic_bezier_ease(0, 0, 0.58f, 1, t);
        case Kind::EaseInOut:
            return cubic_bezier_ease(0.42f, 0, 0.58f, 1, t);
        case Kind::CubicBezier:
            return cubic_bezier_ease(bezier[0], bezier[1], bezier[2], bezier[3], t);
        case Kind::Steps: {
            // Zero steps count as one to avoid dividing by zero. With 4 steps and t = 0.3,
            // floor(1.2) = 1 gives 0.25, or 0.5 when jump_at_end is false. In that second case t =
            // 1 reaches 5/4, which the clamp brings back to 1.
            float n = static_cast<float>(steps == 0 ? 1 : steps);
            float f = std::floor(t * n);
            if (!jump_at_end) f += 1;
            return std::clamp(f / n, 0.0f, 1.0f);
        }
    }
    return t;
}

// One coordinate of a cubic Bezier whose end points are fixed at 0 and 1: the start term vanishes
// and the end term is just s cubed.
float bezier_component(float p1, float p2, float s) {
    float u = 1 - s;
    return 3 * u * u * s * p1 + 3 * u * s * s * p2 + s * s * s;
}

// Solves x(s) = t by Newton's method, starting at s = t, then returns y(s). The result is not
// clamped, so y1 or y2 outside 0 to 1 can overshoot.
float cubic_bezier_ease(float x1, float y1, float x2, float y2, float t) {
    float s = t;
    for (int i = 0; i < 8; ++i) {
        float e = bezier_component(x1, x2, s) - t;
        if (std::fabs(e) < 0.0001f) break;
        float u = 1 - s;
        float d = 3 * u * u * x1 + 6 * u * s * (x2 - x1) + 3 * s * s * (1 - x2);
        // A nearly flat slope would make the next step huge or divide by zero.
        if (std::fabs(d) < 0.000001f) break;
        s -= e / d;
    }
    // Written as a negation so that a not-a-number s also falls back to bisection. Halving relies
    // on x growing with s, which holds while x1 and x2 lie within 0 to 1.
    if (!(s >= 0 && s <= 1)) {
        s = t;
        float low = 0, high = 1;
        for (int i = 0; i < 20; ++i) {
            float x = bezier_component(x1, x2, s);
            if (std::fabs(x - t) < 0.0001f) break;
            if (x < t)
                low = s;
            else
                high = s;
            s = (low + high) * 0.5f;
        }
    }
    s = std::clamp(s, 0.0f, 1.0f);
    return bezier_component(y1, y2, s);
}

std::optional<StyleColor> style_value_to_color(const StyleValue& value) {
    if (const auto* c = std::get_if<StyleColor>(&value)) return *c;
    if (const auto* s = std::get_if<std::string>(&value)) return parse_css_color(*s);
    if (const auto* v = std::get_if<StyleVec4>(&value)) {
        auto [r, g, b, a] = *v;
        // NaN compares false, so a not-a-number channel counts as above 1.
        bool unit = r <= 1 && g <= 1 && b <= 1;
        float m = unit ? 255.0f : 1.0f;
        float alpha = a <= 1 ? a * 255 : a;
        return StyleColor{to_byte(r * m), to_byte(g * m), to_byte(b * m), to_byte(alpha)};
    }
    return std::nullopt;
}

std::optional<StyleColor> style_value_color(const StyleValue* value) {
    if (!value) return std::nullopt;
    return style_value_to_color(*value);
}

TransformOp TransformOp::lerp(const TransformOp& from, const TransformOp& to, float t) {
    // Different kinds have no meaningful midpoint, so the target applies at once, whatever t is.
    if (from.kind != to.kind) return to;
    TransformOp out = to;
    out.a = from.a + (to.a - from.a) * t;
    if (to.kind == Kind::Scale || to.kind == Kind::Translate) out.b = from.b + (to.b - from.b) * t;
    return out;
}

// The product applies b to a point first, then a.
Affine2 operator*(const Affine2& a, const Affine2& b) {
    return Affine2{
        a.m00 * b.m00 + a.m01 * b.m10,      a.m10 * b.m00 + a.m11 * b.m10,
        a.m00 * b.m01 + a.m01 * b.m11,      a.m10 * b.m01 + a.m11 * b.m11,
        a.m00 * b.tx + a.m01 * b.ty + a.tx, a.m10 * b.tx + a.m11 * b.ty + a.ty,
    };
}

Affine2 compose_transform(const std::vector<TransformOp>& ops, std::array<float, 2> pivot) {
    // The default Affine2 must be the identity, because it is multiplied into the whole chain.
    Affine2 m;
    for (const auto& op : ops)
        m = m * op_matrix(op);
    // Shifts the pivot to the origin, transforms, and shifts back. Rotating by 90 degrees around
    // {10, 10} takes (20, 10) through (10, 0) and (0, 10) to (10, 20).
    return translation(pivot[0], pivot[1]) * m * translation(-pivot[0], -pivot[1]);
}

bool affine_is_identity(const Affine2& m) {
    constexpr float eps = 0.000001f;
    return std::fabs(m.m00 - 1) < eps && std::fabs(m.m10) < eps && std::fabs(m.m01) < eps &&
           std::fabs(m.m11 - 1) < eps && std::fabs(m.tx) < eps && std::fabs(m.ty) < eps;
}

// Gives the scale only when there is no rotation, skew, mirroring or collapse to zero. Translation
// is ignored, so callers must handle tx and ty themselves.
std::optional<std::array<float, 2>> affine_axis_scale(const Affine2& m) {
    constexpr float eps = 0.000001f;
    if (std::fabs(m.m10) < eps && std::fabs(m.m01) < eps && m.m00 > eps && m.m11 > eps)
        return std::array<float, 2>{m.m00, m.m11};
    return std::nullopt;
}

std::vector<std::array<float, 2>> resolve_polygon_points(const std::vector<ClipPoint>& points,
                                                         float left, float top, float width,
                                                         float height) {
    auto place = [](const ClipCoord& c, float extent) {
        // Percentages are relative to the box side, other values are offsets: with left 10 and
        // width 200, 50% lands at 110 and a plain 30 at 40.
        return c.kind == ClipCoord::Kind::Percent ? c.value / 100 * extent : c.value;
    };
    std::vector<std::array<float, 2>> out;
    out.reserve(points.size());
    for (const auto& p : points)
        out.push_back({left + place(p.x, width), top + place(p.y, height)});
    return out;
}

}  // namespace vorn::ui_protocol
