#pragma once
// Numeric helpers the renderer uses while drawing: easing curves, the colour of a style value,
// 2D transform composition and interpolation, and polygon placement inside a box.

#include "vorn_ui_protocol/widget.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::ui_protocol {

float bezier_component(float p1, float p2, float s);
float cubic_bezier_ease(float x1, float y1, float x2, float y2, float t);

std::optional<StyleColor> style_value_to_color(const StyleValue& value);
std::optional<StyleColor> style_value_color(const StyleValue* value);

struct TransformOp {
    enum class Kind : std::uint8_t { Rotate, SkewX, SkewY, Scale, Translate };
    Kind kind = Kind::Rotate;
    // Degrees for the rotations and skews; factors for scale; pixels for translate.
    float a = 0;
    // Second factor or offset of scale and translate; unused otherwise.
    float b = 0;

    // A different kind jumps straight to `to`.
    static TransformOp lerp(const TransformOp& from, const TransformOp& to, float t);
    friend bool operator==(const TransformOp&, const TransformOp&) = default;
};

// (x, y) maps to (m00 x + m01 y + tx, m10 x + m11 y + ty).
struct Affine2 {
    float m00 = 1, m10 = 0, m01 = 0, m11 = 1, tx = 0, ty = 0;
    std::array<float, 2> apply(float x, float y) const {
        return {m00 * x + m01 * y + tx, m10 * x + m11 * y + ty};
    }
    // a * b applies b first.
    friend Affine2 operator*(const Affine2& a, const Affine2& b);
};

// The first op is outermost; the whole acts about the pivot.
Affine2 compose_transform(const std::vector<TransformOp>& ops, std::array<float, 2> pivot);
bool affine_is_identity(const Affine2& m);
// Pure positive axis scales (translation ignored), else none.
std::optional<std::array<float, 2>> affine_axis_scale(const Affine2& m);

struct ClipCoord {
    enum class Kind : std::uint8_t { Percent, Px };
    Kind kind = Kind::Px;
    // For Percent the number written before the "%" (50 for "50%").
    float value = 0;
    friend bool operator==(const ClipCoord&, const ClipCoord&) = default;
};

struct ClipPoint {
    ClipCoord x, y;
    friend bool operator==(const ClipPoint&, const ClipPoint&) = default;
};

std::vector<std::array<float, 2>> resolve_polygon_points(const std::vector<ClipPoint>& points,
                                                         float left, float top, float width,
                                                         float height);

}  // namespace vorn::ui_protocol
