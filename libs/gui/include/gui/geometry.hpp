#pragma once
// Points, sizes, rectangles and colours shared by every part of the GUI. Coordinates are in
// points (logical pixels); the tessellator multiplies by `pixels_per_point`.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

namespace gui {

struct Vec2 {
    float x = 0;
    float y = 0;
    bool operator==(const Vec2&) const = default;
    Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    Vec2 operator*(float s) const { return {x * s, y * s}; }
    Vec2 operator-() const { return {-x, -y}; }
    Vec2& operator+=(Vec2 o) { return *this = *this + o; }
    float length() const { return std::sqrt(x * x + y * y); }
};

inline float dot(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}

struct Size {
    float width = 0;
    float height = 0;
    bool operator==(const Size&) const = default;
};

struct Rect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const Rect&) const = default;

    static Rect from_min_max(Vec2 min, Vec2 max) {
        return {min.x, min.y, max.x - min.x, max.y - min.y};
    }
    Vec2 min() const { return {x, y}; }
    Vec2 max() const { return {x + width, y + height}; }
    Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
    Size size() const { return {width, height}; }
    // Half-open: a point on the right or bottom edge belongs to the neighbour.
    bool contains(Vec2 p) const {
        return p.x >= x && p.y >= y && p.x < x + width && p.y < y + height;
    }
    bool is_positive() const { return width > 0 && height > 0; }
    Rect expand(float by) const { return {x - by, y - by, width + 2 * by, height + 2 * by}; }
    Rect translate(Vec2 d) const { return {x + d.x, y + d.y, width, height}; }
    Rect intersect(const Rect& o) const {
        Vec2 lo{std::max(x, o.x), std::max(y, o.y)};
        Vec2 hi{std::min(x + width, o.x + o.width), std::min(y + height, o.y + o.height)};
        return {lo.x, lo.y, std::max(0.0f, hi.x - lo.x), std::max(0.0f, hi.y - lo.y)};
    }
    Rect union_with(const Rect& o) const {
        return from_min_max(
            {std::min(x, o.x), std::min(y, o.y)},
            {std::max(x + width, o.x + o.width), std::max(y + height, o.y + o.height)});
    }
};

// Pixels on four sides, in CSS order.
struct Sides {
    float top = 0;
    float right = 0;
    float bottom = 0;
    float left = 0;
    bool operator==(const Sides&) const = default;
};

// A premultiplied RGBA8 colour: what meshes carry and what the painter blends. Style colours
// are unmultiplied and enter through from_unmultiplied.
struct Color32 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Color32&) const = default;

    static constexpr Color32 transparent() { return {}; }
    static constexpr Color32 white() { return {255, 255, 255, 255}; }
    static constexpr Color32 black() { return {0, 0, 0, 255}; }
    static Color32 from_unmultiplied(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
        auto mul = [a](uint8_t c) { return static_cast<uint8_t>((c * a + 127) / 255); };
        return {mul(r), mul(g), mul(b), a};
    }
    // Opacity multiply; factors outside [0, 1] and NaN are clamped (NaN to 0).
    Color32 gamma_multiply(float factor) const {
        if (factor >= 1) return *this;
        float f = factor > 0 ? factor : 0.0f;
        auto mul = [f](uint8_t c) { return static_cast<uint8_t>(std::lround(c * f)); };
        return {mul(r), mul(g), mul(b), mul(a)};
    }
    // One comparison of all four bytes: it runs for every glyph.
    bool is_transparent() const { return std::bit_cast<uint32_t>(*this) == 0; }
};

// Clamps a number from outside (script data) into [lo, hi]; NaN becomes `fallback`.
inline float clamp_finite(float v, float lo, float hi, float fallback) {
    if (std::isnan(v)) return fallback;
    return std::clamp(v, lo, hi);
}

}  // namespace gui
