// Script drawing lists: each command mapped into the target rect and handed to the painter.
// Nothing here fails: what cannot be drawn (too few points, no colour that parses) is left out.

#include "canvas_paint.hpp"

#include "widget_support.hpp"

#include <gui/galley.hpp>
#include <gui/text.hpp>
#include <vorn_ui_protocol/colors.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vorn::ui {

namespace up = ui_protocol;

namespace {

gui::Vec2 map_point(const up::CanvasPoint& p, const gui::Rect& r) {
    return {r.x + p.x.resolve(r.width), r.y + p.y.resolve(r.height)};
}

std::vector<gui::Vec2> map_points(const std::vector<up::CanvasPoint>& points, const gui::Rect& r) {
    std::vector<gui::Vec2> out;
    out.reserve(points.size());
    for (const up::CanvasPoint& p : points)
        out.push_back(map_point(p, r));
    return out;
}

std::optional<up::StyleColor> parse_colour(std::string_view text) {
    return up::parse_css_color(text);
}

gui::Color32 colour_of(std::string_view text) {
    auto c = parse_colour(text);
    return c ? to_color32(*c) : gui::Color32::transparent();
}

// None when it would draw nothing: no width above 0 or a fully transparent colour.
std::optional<gui::Stroke> stroke_of(std::optional<float> width, std::string_view colour) {
    const float w = width.value_or(1.0f);
    const gui::Color32 c = colour_of(colour);
    if (!(w > 0) || c.a == 0) return std::nullopt;
    return gui::Stroke{w, c};
}

std::optional<gui::Stroke> optional_stroke_of(std::optional<float> width,
                                              const std::optional<std::string>& colour) {
    if (!colour) return std::nullopt;
    return stroke_of(width, std::string_view(*colour));
}

std::optional<gui::Color32> fill_of(const std::optional<std::string>& colour) {
    if (!colour) return std::nullopt;
    const gui::Color32 c = colour_of(*colour);
    if (c.a == 0) return std::nullopt;
    return c;
}

void open_path(gui::Painter& painter, std::vector<gui::Vec2> points, const gui::Stroke& stroke) {
    gui::shape::Path path;
    path.points = std::move(points);
    path.stroke = stroke;
    painter.add(std::move(path));
}

std::uint8_t halfway(std::uint8_t a, std::uint8_t b) {
    return std::uint8_t(std::clamp(std::lround((float(a) + float(b)) * 0.5f), 0L, 255L));
}

struct Paint {
    gui::Painter& painter;
    const gui::Rect& r;

    void operator()(const up::canvas::Line& c) const {
        if (auto stroke = stroke_of(c.width, std::string_view(c.color)))
            painter.line_segment(map_point(c.a, r), map_point(c.b, r), *stroke);
    }

    void operator()(const up::canvas::Bezier& c) const {
        auto stroke = stroke_of(c.width, std::string_view(c.color));
        if (!stroke) return;
        const gui::Vec2 p0 = map_point(c.p0, r), p1 = map_point(c.p1, r), p2 = map_point(c.p2, r),
                        p3 = map_point(c.p3, r);
        std::vector<gui::Vec2> points;
        points.reserve(33);
        for (int i = 0; i <= 32; ++i) {
            const float t = float(i) / 32, u = 1 - t;
            const float a = u * u * u, b = 3 * u * u * t, d = 3 * u * t * t, e = t * t * t;
            points.push_back({a * p0.x + b * p1.x + d * p2.x + e * p3.x,
                              a * p0.y + b * p1.y + d * p2.y + e * p3.y});
        }
        open_path(painter, std::move(points), *stroke);
    }

    void operator()(const up::canvas::Polyline& c) const {
        if (c.points.size() < 2) return;
        if (auto stroke = stroke_of(c.width, std::string_view(c.color)))
            open_path(painter, map_points(c.points, r), *stroke);
    }

    void operator()(const up::canvas::Rect& c) const {
        const gui::Rect box = gui::Rect::from_min_max(map_point(c.min, r), map_point(c.max, r));
        const float rounding = c.rounding.value_or(0.0f);
        const auto radius = std::uint8_t(
            std::isfinite(rounding) ? std::clamp(std::trunc(rounding), 0.0f, 255.0f) : 0.0f);
        const gui::CornerRadius corners = gui::CornerRadius::same(radius);
        if (auto fill = fill_of(c.fill)) painter.rect_filled(box, corners, *fill);
        if (auto stroke = optional_stroke_of(c.width, c.stroke))
            painter.rect_stroke(box, corners, *stroke, gui::StrokeKind::Inside);
    }

    void operator()(const up::canvas::Circle& c) const {
        const gui::Vec2 centre = map_point(c.center, r);
        if (!(c.radius > 0) || !std::isfinite(c.radius)) return;
        if (auto fill = fill_of(c.fill)) painter.circle_filled(centre, c.radius, *fill);
        if (auto stroke = optional_stroke_of(c.width, c.stroke))
            painter.circle_stroke(centre, c.radius, *stroke);
    }

    void operator()(const up::canvas::Polygon& c) const {
        if (c.points.size() < 3) return;
        const auto fill = fill_of(c.fill);
        const auto stroke = optional_stroke_of(c.width, c.stroke);
        if (!fill && !stroke) return;
        gui::shape::Path path;
        path.points = map_points(c.points, r);
        path.closed = true;
        if (fill) path.fill = *fill;
        if (stroke) path.stroke = *stroke;
        painter.add(std::move(path));
    }

    void operator()(const up::canvas::GradientPolyline& c) const {
        if (c.points.size() < 2 || c.colors.size() != c.points.size()) return;
        const float width = c.width.value_or(1.0f);
        if (!(width > 0)) return;
        const std::vector<gui::Vec2> points = map_points(c.points, r);
        const up::StyleColor none{0, 0, 0, 0};
        for (std::size_t i = 0; i + 1 < points.size(); ++i) {
            const up::StyleColor a = parse_colour(c.colors[i]).value_or(none);
            const up::StyleColor b = parse_colour(c.colors[i + 1]).value_or(none);
            const up::StyleColor mid{halfway(a.r, b.r), halfway(a.g, b.g), halfway(a.b, b.b),
                                     halfway(a.a, b.a)};
            if (mid.a == 0) continue;
            painter.line_segment(points[i], points[i + 1], {width, to_color32(mid)});
        }
    }

    void operator()(const up::canvas::Text& c) const {
        const gui::Color32 colour = colour_of(c.color);
        if (c.text.empty() || colour.a == 0) return;
        gui::TextFormat format;
        const float size = c.font_size.value_or(12.0f);
        format.size = std::isfinite(size) ? std::clamp(size, 1.0f, max_font_size) : 12.0f;
        format.color = colour;
        gui::Context& ctx = painter.ctx();
        auto galley = ctx.fonts()->layout_text(
            c.text, format, std::numeric_limits<float>::infinity(), ctx.pixels_per_point());
        const gui::Vec2 at = map_point(c.pos, r);
        const gui::Vec2 anchor = canvas_text_anchor(
            c.align ? std::optional<std::string_view>(*c.align) : std::nullopt, galley->size());
        painter.galley(at - anchor, std::move(galley));
    }
};

}  // namespace

gui::Vec2 canvas_text_anchor(std::optional<std::string_view> align, gui::Size size) {
    struct Name {
        std::string_view snake, camel;
        float x, y;
    };
    static constexpr std::array<Name, 9> names{{
        {"left_top", "leftTop", 0, 0},
        {"left_center", "leftCenter", 0, 0.5f},
        {"left_bottom", "leftBottom", 0, 1},
        {"center_top", "centerTop", 0.5f, 0},
        {"center_center", "centerCenter", 0.5f, 0.5f},
        {"center_bottom", "centerBottom", 0.5f, 1},
        {"right_top", "rightTop", 1, 0},
        {"right_center", "rightCenter", 1, 0.5f},
        {"right_bottom", "rightBottom", 1, 1},
    }};
    if (!align) return {0, 0};
    if (*align == "center") return {size.width / 2, size.height / 2};
    for (const Name& n : names)
        if (*align == n.snake || *align == n.camel) return {size.width * n.x, size.height * n.y};
    return {0, 0};
}

void paint_canvas_commands(gui::Painter& painter, const gui::Rect& rect,
                           const std::vector<up::CanvasCommand>& commands) {
    const Paint paint{painter, rect};
    for (const up::CanvasCommand& command : commands)
        std::visit(paint, command);
}

}  // namespace vorn::ui
