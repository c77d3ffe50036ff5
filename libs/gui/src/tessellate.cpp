#include "gui/tessellate.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <type_traits>

#include "gui/galley.hpp"

namespace gui {
namespace {

constexpr uint32_t max_clip_polygon_points = 4096;
constexpr uint32_t max_path_points = 1u << 20;

bool finite(Vec2 p) {
    return std::isfinite(p.x) && std::isfinite(p.y);
}
bool finite(const gui::Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
           std::isfinite(r.height);
}
Vec2 clamp_point(Vec2 p) {
    return {std::clamp(p.x, -max_shape_coordinate, max_shape_coordinate),
            std::clamp(p.y, -max_shape_coordinate, max_shape_coordinate)};
}
float stroke_width(const Stroke& s) {
    return clamp_finite(s.width, 0, max_stroke_width, 0);
}
float cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// Room for `more` elements, growing geometrically (an exact reserve per shape would copy the
// whole mesh for every shape added).
template <class T>
void grow(std::vector<T>& v, size_t more) {
    if (v.size() + more > v.capacity()) v.reserve(std::max(v.size() + more, v.capacity() * 2));
}

Vec2 normalized(Vec2 v) {
    float len = v.length();
    return len > 1e-12f ? v * (1.0f / len) : Vec2{};
}

float signed_area2(const std::vector<Vec2>& pts) {
    double sum = 0;
    for (size_t i = 0, n = pts.size(); i < n; ++i) {
        Vec2 a = pts[i == 0 ? n - 1 : i - 1], b = pts[i];
        sum += double(a.x) * b.y - double(a.y) * b.x;
    }
    return static_cast<float>(sum);
}

// Outward vertex normals of a closed path, scaled so that offsetting each point by d * normal
// moves every edge by d (miter), limited at sharp corners.
void closed_normals(const std::vector<Vec2>& pts, std::vector<Vec2>& normals) {
    size_t n = pts.size();
    normals.resize(n);
    if (n == 0) return;
    float sign = signed_area2(pts) >= 0 ? 1.0f : -1.0f;
    // Each edge's direction is worked out once and serves the points at both its ends.
    Vec2 into = normalized(pts[0] - pts[n - 1]);
    for (size_t i = 0; i < n; ++i) {
        Vec2 d0 = into, d1 = normalized(pts[i + 1 == n ? 0 : i + 1] - pts[i]);
        into = d1;
        Vec2 n0{d0.y * sign, -d0.x * sign}, n1{d1.y * sign, -d1.x * sign};
        if (d0 == Vec2{}) n0 = n1;
        if (d1 == Vec2{}) n1 = n0;
        Vec2 m = (n0 + n1) * 0.5f;
        float len2 = dot(m, m);
        // Corners sharper than about 30 degrees would shoot the miter far out; limit it.
        normals[i] = len2 > 0.07f ? m * (1.0f / len2) : normalized(m) * 3.8f;
    }
}

void open_normals(const std::vector<Vec2>& pts, std::vector<Vec2>& normals) {
    size_t n = pts.size();
    normals.resize(n);
    for (size_t i = 0; i < n; ++i) {
        Vec2 d0 = i > 0 ? normalized(pts[i] - pts[i - 1]) : Vec2{};
        Vec2 d1 = i + 1 < n ? normalized(pts[i + 1] - pts[i]) : Vec2{};
        if (d0 == Vec2{}) d0 = d1;
        if (d1 == Vec2{}) d1 = d0;
        Vec2 n0{d0.y, -d0.x}, n1{d1.y, -d1.x};
        Vec2 m = (n0 + n1) * 0.5f;
        float len2 = dot(m, m);
        normals[i] = len2 > 0.07f ? m * (1.0f / len2) : normalized(m) * 3.8f;
    }
}

// Drops consecutive duplicates (and a closing duplicate of the first point).
void dedupe(std::vector<Vec2>& pts, bool closed) {
    auto end = std::unique(pts.begin(), pts.end(), [](Vec2 a, Vec2 b) {
        return std::fabs(a.x - b.x) < 1e-5f && std::fabs(a.y - b.y) < 1e-5f;
    });
    pts.erase(end, pts.end());
    if (closed && pts.size() > 1 && (pts.front() - pts.back()).length() < 1e-5f) pts.pop_back();
}

void rounded_rect_outline(const gui::Rect& rect, CornerRadius radius, float pixels_per_point,
                          std::vector<Vec2>& pts);

struct Tess {
    const TessellationOptions& opt;
    float ppp;
    float feather;  // points, 0 without feathering
    // Scratch outlines and normals: one Tess serves every shape of a pass, so these stop
    // allocating once they have grown.
    std::vector<Vec2> outline, moved, normals;

    explicit Tess(const TessellationOptions& o)
        : opt(o),
          ppp(clamp_finite(o.pixels_per_point, 1, 8, 1)),
          feather(o.feathering ? clamp_finite(o.feathering_pixels, 0, 8, 1) / ppp : 0) {}

    // A convex closed path filled, its edge faded over `fade` points (feather or blur).
    void fill_convex(const std::vector<Vec2>& pts, Color32 color, float fade, Mesh& out,
                     const std::function<Vec2(Vec2)>* uv = nullptr) {
        size_t n = pts.size();
        if (n < 3 || color.is_transparent()) return;
        auto uv_of = [&](Vec2 p) { return uv ? (*uv)(p) : Vec2{}; };
        uint32_t base = static_cast<uint32_t>(out.vertices.size());
        if (fade <= 0) {
            for (Vec2 p : pts)
                out.add_vertex(p, color, uv_of(p));
            for (uint32_t i = 2; i < n; ++i)
                out.add_triangle(base, base + i - 1, base + i);
            return;
        }
        closed_normals(pts, normals);
        float h = fade * 0.5f;
        for (size_t i = 0; i < n; ++i) {
            Vec2 in = pts[i] - normals[i] * h, outp = pts[i] + normals[i] * h;
            out.add_vertex(in, color, uv_of(in));
            out.add_vertex(outp, Color32::transparent(), uv_of(outp));
        }
        for (uint32_t i = 2; i < n; ++i)
            out.add_triangle(base, base + 2 * (i - 1), base + 2 * i);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t j = (i + 1) % n;
            uint32_t ii = base + 2 * i, io = ii + 1, ji = base + 2 * j, jo = ji + 1;
            out.add_triangle(ii, io, jo);
            out.add_triangle(ii, jo, ji);
        }
    }

    // A stroke along a path (closed or open), centred on it.
    void stroke_path(const std::vector<Vec2>& pts, bool closed, const Stroke& stroke, Mesh& out) {
        float w = stroke_width(stroke);
        size_t n = pts.size();
        if (n < 2 || w <= 0 || stroke.color.is_transparent()) return;
        if (closed && n > 2)
            closed_normals(pts, normals);
        else
            open_normals(pts, normals);
        bool loop = closed && n > 2;
        size_t segments = loop ? n : n - 1;
        uint32_t base = static_cast<uint32_t>(out.vertices.size());
        if (feather > 0 && w < feather) {
            // Thinner than a pixel: a pixel-wide line whose alpha carries the width.
            Color32 c = stroke.color.gamma_multiply(w / feather);
            for (size_t i = 0; i < n; ++i) {
                out.add_vertex(pts[i] - normals[i] * feather, Color32::transparent());
                out.add_vertex(pts[i], c);
                out.add_vertex(pts[i] + normals[i] * feather, Color32::transparent());
            }
            for (size_t s = 0; s < segments; ++s) {
                uint32_t a = base + 3 * s, b = base + 3 * ((s + 1) % n);
                for (uint32_t k = 0; k < 2; ++k) {
                    out.add_triangle(a + k, a + k + 1, b + k + 1);
                    out.add_triangle(a + k, b + k + 1, b + k);
                }
            }
            return;
        }
        float inner = w * 0.5f - feather * 0.5f, outer = w * 0.5f + feather * 0.5f;
        int per = feather > 0 ? 4 : 2;
        for (size_t i = 0; i < n; ++i) {
            if (feather > 0) {
                out.add_vertex(pts[i] - normals[i] * outer, Color32::transparent());
                out.add_vertex(pts[i] - normals[i] * inner, stroke.color);
                out.add_vertex(pts[i] + normals[i] * inner, stroke.color);
                out.add_vertex(pts[i] + normals[i] * outer, Color32::transparent());
            } else {
                out.add_vertex(pts[i] - normals[i] * (w * 0.5f), stroke.color);
                out.add_vertex(pts[i] + normals[i] * (w * 0.5f), stroke.color);
            }
        }
        for (size_t s = 0; s < segments; ++s) {
            uint32_t a = base + per * s, b = base + per * ((s + 1) % n);
            for (int k = 0; k + 1 < per; ++k) {
                out.add_triangle(a + k, a + k + 1, b + k + 1);
                out.add_triangle(a + k, b + k + 1, b + k);
            }
        }
    }

    // A closed outline's stroke inside, on or outside the outline.
    void stroke_closed(const std::vector<Vec2>& pts, const Stroke& stroke, StrokeKind kind,
                       Mesh& out) {
        float w = stroke_width(stroke);
        if (pts.size() < 3 || w <= 0) return stroke_path(pts, true, stroke, out);
        float shift = kind == StrokeKind::Inside    ? -w * 0.5f
                      : kind == StrokeKind::Outside ? w * 0.5f
                                                    : 0;
        if (shift == 0) return stroke_path(pts, true, stroke, out);
        closed_normals(pts, normals);
        moved.resize(pts.size());
        for (size_t i = 0; i < pts.size(); ++i)
            moved[i] = pts[i] + normals[i] * shift;
        stroke_path(moved, true, stroke, out);
    }

    uint32_t circle_segments(float radius) const {
        float r_px = radius * ppp;
        if (!(r_px > 0.5f)) return 8;
        // Segments short enough that the chord strays under a quarter pixel from the arc.
        double n = std::ceil(std::numbers::pi / std::acos(std::max(-1.0, 1.0 - 0.25 / r_px)));
        return static_cast<uint32_t>(std::clamp(n, 8.0, double(max_circle_segments)));
    }

    void circle(const shape::Circle& c, Mesh& out) {
        if (!finite(c.center) || !std::isfinite(c.radius) || !(c.radius > 0)) return;
        float r = std::min(c.radius, max_shape_coordinate);
        uint32_t n = circle_segments(r);
        // The polygon's radius is raised so its area equals the circle's: an inscribed polygon
        // would look a little thin next to a true circle of the same size.
        r *= static_cast<float>(
            std::sqrt(2 * std::numbers::pi / (n * std::sin(2 * std::numbers::pi / n))));
        std::vector<Vec2> pts(n);
        for (uint32_t i = 0; i < n; ++i) {
            double a = 2 * std::numbers::pi * i / n;
            pts[i] = c.center + Vec2{float(std::cos(a)) * r, float(std::sin(a)) * r};
        }
        fill_convex(pts, c.fill, feather, out);
        stroke_path(pts, true, c.stroke, out);
    }

    void path(const shape::Path& p, Mesh& out) {
        if (p.points.size() > max_path_points) return;
        std::vector<Vec2> pts;
        pts.reserve(p.points.size());
        for (Vec2 v : p.points) {
            if (!finite(v)) return;
            pts.push_back(clamp_point(v));
        }
        dedupe(pts, p.closed);
        if (p.closed && pts.size() >= 3) fill_convex(pts, p.fill, feather, out);
        float dash = clamp_finite(p.dash_length, 0, max_shape_coordinate, 0);
        float gap = clamp_finite(p.gap_length, 0, max_shape_coordinate, 0);
        if (dash > 0 && gap > 0) return dashes(pts, p.closed, dash, gap, p.stroke, out);
        if (p.closed) {
            stroke_closed(pts, p.stroke, p.stroke_kind, out);
        } else {
            stroke_path(pts, false, p.stroke, out);
        }
    }

    void dashes(std::vector<Vec2> pts, bool closed, float dash, float gap, const Stroke& stroke,
                Mesh& out) {
        if (closed && !pts.empty()) pts.push_back(pts.front());
        uint32_t count = 0;
        bool drawing = true;
        float left = dash;
        std::vector<Vec2> current;
        if (!pts.empty()) current.push_back(pts[0]);
        for (size_t i = 1; i < pts.size() && count < max_dashes_per_path; ++i) {
            Vec2 a = pts[i - 1], b = pts[i];
            float seg = (b - a).length(), at = 0;
            while (seg - at > left && count < max_dashes_per_path) {
                at += left;
                Vec2 p = a + (b - a) * (at / seg);
                if (drawing) {
                    current.push_back(p);
                    stroke_path(current, false, stroke, out);
                    ++count;
                    current.clear();
                } else {
                    current.assign(1, p);
                }
                drawing = !drawing;
                left = drawing ? dash : gap;
            }
            left -= seg - at;
            if (drawing) current.push_back(b);
        }
        if (drawing && current.size() >= 2 && count < max_dashes_per_path)
            stroke_path(current, false, stroke, out);
    }

    void rect(const shape::Rect& r, Mesh& out) {
        if (!finite(r.rect) || !finite(r.uv)) return;
        gui::Rect box = r.rect;
        if (box.width < 0 || box.height < 0) return;
        float blur = clamp_finite(r.blur_width, 0, max_blur_width, 0);
        rounded_rect_outline(box, r.corner_radius, ppp, outline);
        const std::vector<Vec2>& pts = outline;
        std::function<Vec2(Vec2)> uv_fn;
        if (r.texture) {
            uv_fn = [&](Vec2 p) {
                float u = box.width > 0 ? (p.x - box.x) / box.width : 0;
                float v = box.height > 0 ? (p.y - box.y) / box.height : 0;
                return Vec2{r.uv.x + u * r.uv.width, r.uv.y + v * r.uv.height};
            };
        }
        // Images keep crisp edges unless they are rounded; blur always fades the edge.
        float fade = blur > 0                                         ? std::max(blur, feather)
                     : r.texture && r.corner_radius == CornerRadius{} ? 0
                                                                      : feather;
        if (box.width > 0 && box.height > 0)
            fill_convex(pts, r.fill, fade, out, r.texture ? &uv_fn : nullptr);
        if (!r.stroke.is_empty() && pts.size() >= 3)
            stroke_closed(pts, r.stroke, r.stroke_kind, out);
    }

    void text(const shape::Text& t, Mesh& out) {
        if (!t.galley || !finite(t.pos)) return;
        if (opt.font_atlas_generation != 0 &&
            t.galley->atlas_generation != opt.font_atlas_generation)
            return;
        float opacity = clamp_finite(t.opacity, 0, 1, 0);
        float angle = std::isfinite(t.angle) ? t.angle : 0;
        // Text is nearly always upright: no trigonometry for every label.
        const float ca = angle == 0 ? 1 : std::cos(angle), sa = angle == 0 ? 0 : std::sin(angle);
        Vec2 atlas{std::max(opt.font_atlas_size.x, 1.0f), std::max(opt.font_atlas_size.y, 1.0f)};
        const Galley& galley = *t.galley;
        const size_t quads = galley.glyphs.size() + galley.decorations.size();
        if (quads == 0) return;
        // Every quad is written straight into room made for all of them, then the room the
        // skipped ones would have taken is given back: no capacity check per vertex.
        const size_t v0 = out.vertices.size(), i0 = out.indices.size();
        grow(out.vertices, quads * 4);
        grow(out.indices, quads * 6);
        out.vertices.resize(v0 + quads * 4);
        out.indices.resize(i0 + quads * 6);
        Vertex* v = out.vertices.data() + v0;
        uint32_t* idx = out.indices.data() + i0;
        uint32_t b = static_cast<uint32_t>(v0);
        const bool override = t.override_color.has_value();
        const Color32 override_color = override ? *t.override_color : Color32{};
        // Opaque text in its own colours, the usual case, takes each glyph's colour as it is.
        const bool own_colours = !override && opacity >= 1;
        auto colour = [&](Color32 c) {
            return own_colours ? c : (override ? override_color : c).gamma_multiply(opacity);
        };
        // One loop per orientation, so the upright one only adds the position.
        auto emit = [&](auto upright) {
            auto place = [&](Vec2 p) {
                if constexpr (decltype(upright)::value)
                    return p + t.pos;
                else
                    return t.pos + Vec2{p.x * ca - p.y * sa, p.x * sa + p.y * ca};
            };
            auto quad = [&](const gui::Rect& r, const gui::Rect& uv, Color32 c) {
                Vec2 u0{uv.x / atlas.x, uv.y / atlas.y},
                    u1{(uv.x + uv.width) / atlas.x, (uv.y + uv.height) / atlas.y};
                v[0] = {place(r.min()), u0, c};
                v[1] = {place({r.x + r.width, r.y}), {u1.x, u0.y}, c};
                v[2] = {place(r.max()), u1, c};
                v[3] = {place({r.x, r.y + r.height}), {u0.x, u1.y}, c};
                v += 4;
                idx[0] = b;
                idx[1] = b + 1;
                idx[2] = b + 2;
                idx[3] = b;
                idx[4] = b + 2;
                idx[5] = b + 3;
                idx += 6;
                b += 4;
            };
            // Backgrounds and lines of every row beneath all glyphs; the rows themselves are
            // never read, so a label's paint touches its galley and one glyph block.
            for (const GalleyDecoration& d : galley.decorations) {
                Color32 c = colour(d.color);
                if (!c.is_transparent()) quad(d.rect, {0, 0, 0, 0}, c);
            }
            for (const GalleyGlyph& g : galley.glyphs) {
                Color32 c = colour(g.color);
                if (!c.is_transparent() && g.rect.width > 0 && g.rect.height > 0)
                    quad(g.rect, g.uv, c);
            }
        };
        if (angle == 0)
            emit(std::true_type{});
        else
            emit(std::false_type{});
        out.vertices.resize(size_t(v - out.vertices.data()));
        out.indices.resize(size_t(idx - out.indices.data()));
    }
};

TextureId texture_of(const Shape& s) {
    if (auto* r = std::get_if<shape::Rect>(&s); r && r->texture) return *r->texture;
    if (auto* m = std::get_if<shape::MeshShape>(&s); m && m->mesh) return m->mesh->texture;
    return TextureId::font_atlas();
}

gui::Rect shape_bounds(const Shape& s) {
    return std::visit(
        [](const auto& v) -> gui::Rect {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, shape::Circle>) {
                float r = v.radius + stroke_width(v.stroke);
                return {v.center.x - r, v.center.y - r, 2 * r, 2 * r};
            } else if constexpr (std::is_same_v<T, shape::LineSegment>) {
                return gui::Rect::from_min_max({std::min(v.a.x, v.b.x), std::min(v.a.y, v.b.y)},
                                               {std::max(v.a.x, v.b.x), std::max(v.a.y, v.b.y)})
                    .expand(stroke_width(v.stroke));
            } else if constexpr (std::is_same_v<T, shape::Path>) {
                if (v.points.empty()) return {};
                Vec2 lo = v.points[0], hi = v.points[0];
                for (Vec2 p : v.points) {
                    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
                    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
                }
                return gui::Rect::from_min_max(lo, hi).expand(stroke_width(v.stroke));
            } else if constexpr (std::is_same_v<T, shape::Rect>) {
                return v.rect.expand(stroke_width(v.stroke) +
                                     clamp_finite(v.blur_width, 0, max_blur_width, 0));
            } else if constexpr (std::is_same_v<T, shape::Text>) {
                if (!v.galley) return {};
                if (v.angle != 0) return {-1e30f, -1e30f, 2e30f, 2e30f};  // rotated: never culled
                return v.galley->rect.union_with(v.galley->ink_bounds).translate(v.pos);
            } else if constexpr (std::is_same_v<T, shape::MeshShape>) {
                return v.mesh ? v.mesh->bounds() : gui::Rect{};
            } else if constexpr (std::is_same_v<T, shape::Callback>) {
                return v.rect;
            } else {
                return {};
            }
        },
        s);
}

bool overlaps(const gui::Rect& a, const gui::Rect& b) {
    return a.x <= b.x + b.width && b.x <= a.x + a.width && a.y <= b.y + b.height &&
           b.y <= a.y + a.height;
}

}  // namespace

void Mesh::append(const Mesh& other) {
    uint32_t base = static_cast<uint32_t>(vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    indices.reserve(indices.size() + other.indices.size());
    for (uint32_t i : other.indices)
        if (i < other.vertices.size()) indices.push_back(base + i);
}

gui::Rect Mesh::bounds() const {
    if (vertices.empty()) return {};
    Vec2 lo = vertices[0].pos, hi = lo;
    for (const Vertex& v : vertices) {
        lo = {std::min(lo.x, v.pos.x), std::min(lo.y, v.pos.y)};
        hi = {std::max(hi.x, v.pos.x), std::max(hi.y, v.pos.y)};
    }
    return gui::Rect::from_min_max(lo, hi);
}

shape::Rect shadow_shape(const gui::Rect& rect, CornerRadius radius, const Shadow& shadow) {
    float spread = clamp_finite(shadow.spread, -max_blur_width, max_blur_width, 0);
    float blur = clamp_finite(shadow.blur, 0, max_blur_width, 0);
    shape::Rect r;
    r.rect = rect.translate(shadow.offset).expand(spread);
    if (r.rect.width < 0 || r.rect.height < 0) r.rect.width = r.rect.height = 0;
    auto grow = [&](uint8_t v) {
        return static_cast<uint8_t>(
            std::clamp(v + blur * 0.5f + std::max(spread, 0.0f), 0.0f, 255.0f));
    };
    r.corner_radius = {grow(radius.nw), grow(radius.ne), grow(radius.sw), grow(radius.se)};
    r.fill = shadow.color;
    r.blur_width = blur;
    return r;
}

std::vector<Vec2> rounded_rect_path(const gui::Rect& rect, CornerRadius radius,
                                    float pixels_per_point) {
    std::vector<Vec2> pts;
    rounded_rect_outline(rect, radius, pixels_per_point, pts);
    return pts;
}

namespace {

void rounded_rect_outline(const gui::Rect& rect, CornerRadius radius, float pixels_per_point,
                          std::vector<Vec2>& pts) {
    float ppp = clamp_finite(pixels_per_point, 1, 8, 1);
    float half = std::max(std::min(rect.width, rect.height) * 0.5f, 0.0f);
    float r[4] = {std::min<float>(radius.nw, half), std::min<float>(radius.ne, half),
                  std::min<float>(radius.se, half), std::min<float>(radius.sw, half)};
    Vec2 lo = rect.min(), hi = rect.max();
    const Vec2 centres[4] = {{lo.x + r[0], lo.y + r[0]},
                             {hi.x - r[1], lo.y + r[1]},
                             {hi.x - r[2], hi.y - r[2]},
                             {lo.x + r[3], hi.y - r[3]}};
    // Every rounded box of every frame comes here: the quarter circles' cosines and sines are
    // worked out once per segment count, each corner a quarter turn of the same table.
    struct QuarterCircles {
        std::array<std::array<Vec2, 65>, 65> at{};  // [n][k]: (cos, sin) of k/n of a right angle
        QuarterCircles() {
            for (int n = 2; n <= 64; ++n)
                for (int k = 0; k <= n; ++k) {
                    const double a = std::numbers::pi * 0.5 * k / n;
                    at[n][k] = {float(std::cos(a)), float(std::sin(a))};
                }
        }
    };
    static const QuarterCircles quarter;
    pts.clear();
    pts.reserve(4 * 9);
    for (int c = 0; c < 4; ++c) {
        if (r[c] * ppp <= 0.5f) {
            pts.push_back(centres[c]);
            continue;
        }
        int n = std::clamp(static_cast<int>(std::ceil(r[c] * ppp * 0.5f)), 2, 64);
        for (int k = 0; k <= n; ++k) {
            // The corners start at a half turn and go round clockwise in screen space.
            const Vec2 u = quarter.at[n][k];
            const Vec2 d = c == 0 ? Vec2{-u.x, -u.y}
                           : c == 1 ? Vec2{u.y, -u.x}
                           : c == 2 ? Vec2{u.x, u.y}
                                    : Vec2{-u.y, u.x};
            pts.push_back(centres[c] + Vec2{d.x * r[c], d.y * r[c]});
        }
    }
    dedupe(pts, true);
}

void tessellate_with(Tess& t, const Shape& s, Mesh& out) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, shape::Circle>) {
                t.circle(v, out);
            } else if constexpr (std::is_same_v<T, shape::LineSegment>) {
                if (finite(v.a) && finite(v.b))
                    t.stroke_path({clamp_point(v.a), clamp_point(v.b)}, false, v.stroke, out);
            } else if constexpr (std::is_same_v<T, shape::Path>) {
                t.path(v, out);
            } else if constexpr (std::is_same_v<T, shape::Rect>) {
                if (v.texture) out.texture = *v.texture;
                t.rect(v, out);
            } else if constexpr (std::is_same_v<T, shape::Text>) {
                t.text(v, out);
            } else if constexpr (std::is_same_v<T, shape::MeshShape>) {
                if (v.mesh) {
                    out.texture = v.mesh->texture;
                    out.append(*v.mesh);
                }
            }
        },
        s);
}

}  // namespace

void tessellate_shape(const Shape& s, const TessellationOptions& options, Mesh& out) {
    Tess t(options);
    tessellate_with(t, s, out);
}

void tessellate_shapes(const std::vector<ClippedShape>& shapes, const TessellationOptions& options,
                       std::vector<ClippedPrimitive>& out) {
    // Primitives [0, used) are this call's; those after it are last call's, kept for their
    // buffers until a new mesh takes their place.
    size_t used = 0;
    Tess tess(options);
    auto next_mesh = [&](const gui::Rect& clip, TextureId tex) -> Mesh& {
        if (used == out.size()) out.push_back({clip, Mesh{}});
        ClippedPrimitive& p = out[used++];
        p.clip_rect = clip;
        Mesh* m = std::get_if<Mesh>(&p.primitive);
        if (!m) m = &p.primitive.emplace<Mesh>();
        m->vertices.clear();
        m->indices.clear();
        m->texture = tex;
        return *m;
    };
    for (const ClippedShape& cs : shapes) {
        if (std::holds_alternative<shape::Noop>(cs.shape)) continue;
        if (!finite(cs.clip_rect) || !(cs.clip_rect.width > 0) || !(cs.clip_rect.height > 0))
            continue;
        if (options.coarse_culling && !overlaps(shape_bounds(cs.shape), cs.clip_rect)) continue;
        if (auto* cb = std::get_if<shape::Callback>(&cs.shape)) {
            if (!cb->callback) continue;
            if (used == out.size())
                out.push_back({cs.clip_rect, *cb});
            else
                out[used] = {cs.clip_rect, *cb};
            ++used;
            continue;
        }
        TextureId tex = texture_of(cs.shape);
        Mesh* target = nullptr;
        if (used > 0 && out[used - 1].clip_rect == cs.clip_rect) {
            if (auto* m = std::get_if<Mesh>(&out[used - 1].primitive); m && m->texture == tex)
                target = m;
        }
        if (!target) target = &next_mesh(cs.clip_rect, tex);
        tessellate_with(tess, cs.shape, *target);
        target->texture = tex;
    }
    // Empty meshes are dropped; swapping keeps the buffers of the ones that move.
    size_t kept = 0;
    for (size_t i = 0; i < used; ++i) {
        auto* m = std::get_if<Mesh>(&out[i].primitive);
        if (m && m->is_empty()) continue;
        if (kept != i) {
            std::swap(out[kept].clip_rect, out[i].clip_rect);
            out[kept].primitive.swap(out[i].primitive);
        }
        ++kept;
    }
    out.resize(kept);
}

std::vector<ClippedPrimitive> tessellate_shapes(const std::vector<ClippedShape>& shapes,
                                                const TessellationOptions& options) {
    std::vector<ClippedPrimitive> out;
    tessellate_shapes(shapes, options, out);
    return out;
}

// --- polygons ----------------------------------------------------------------------------------

Convexity polygon_is_convex(const std::vector<Vec2>& points) {
    Convexity c;
    c.orientation = signed_area2(points) >= 0 ? 1 : -1;
    size_t n = points.size();
    if (n < 3) return c;
    int sign = 0;
    for (size_t i = 0; i < n; ++i) {
        Vec2 prev = points[(i + n - 1) % n], cur = points[i], next = points[(i + 1) % n];
        float turn = cross(cur - prev, next - cur);
        if (std::fabs(turn) <= 0.001f) continue;
        int s = turn > 0 ? 1 : -1;
        if (sign != 0 && s != sign) return c;
        sign = s;
    }
    c.convex = true;
    return c;
}

std::vector<uint32_t> triangulate_polygon(const std::vector<Vec2>& points) {
    std::vector<uint32_t> tris;
    size_t n = std::min<size_t>(points.size(), max_clip_polygon_points);
    if (n < 3) return tris;
    std::vector<Vec2> pts(points.begin(), points.begin() + n);
    float sign = signed_area2(pts) >= 0 ? 1.0f : -1.0f;
    std::vector<uint32_t> idx(n);
    for (uint32_t i = 0; i < n; ++i)
        idx[i] = i;
    auto inside = [&](Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
        return sign * cross(b - a, p - a) >= 0 && sign * cross(c - b, p - b) >= 0 &&
               sign * cross(a - c, p - c) >= 0;
    };
    size_t guard = 0;
    size_t i = 0;
    while (idx.size() > 3 && guard < idx.size() * 2) {
        size_t m = idx.size();
        uint32_t a = idx[(i + m - 1) % m], b = idx[i % m], c = idx[(i + 1) % m];
        bool ear = sign * cross(pts[b] - pts[a], pts[c] - pts[b]) > 1e-7f;
        for (size_t k = 0; ear && k < m; ++k) {
            uint32_t v = idx[k];
            if (v != a && v != b && v != c && inside(pts[v], pts[a], pts[b], pts[c])) ear = false;
        }
        if (ear) {
            tris.insert(tris.end(), {a, b, c});
            idx.erase(idx.begin() + static_cast<ptrdiff_t>(i % m));
            guard = 0;
        } else {
            ++i;
            ++guard;
        }
        if (i >= idx.size()) i = 0;
    }
    if (idx.size() == 3) tris.insert(tris.end(), {idx[0], idx[1], idx[2]});
    return tris;  // a self-intersecting polygon leaves some area untriangulated
}

namespace {

std::vector<Vec2> clip_by_convex(std::vector<Vec2> poly, const std::vector<Vec2>& clip, int s) {
    size_t n = clip.size();
    if (n < 3) return {};
    for (size_t e = 0; e < n && !poly.empty(); ++e) {
        Vec2 pi = clip[e], d = clip[(e + 1) % n] - pi;
        auto side = [&](Vec2 p) { return s * ((p.y - pi.y) * d.x - (p.x - pi.x) * d.y); };
        std::vector<Vec2> next;
        for (size_t k = 0; k < poly.size(); ++k) {
            Vec2 cur = poly[k], prev = poly[(k + poly.size() - 1) % poly.size()];
            float dc = side(cur), dp = side(prev);
            auto crossing = [&] {
                float denom = dp - dc;
                float t = std::fabs(denom) < 1e-6f ? 0 : dp / denom;
                return prev + (cur - prev) * t;
            };
            if (dc >= -1e-4f) {
                if (dp < -1e-4f) next.push_back(crossing());
                next.push_back(cur);
            } else if (dp >= -1e-4f) {
                next.push_back(crossing());
            }
        }
        poly = std::move(next);
    }
    return poly;
}

Vertex interpolate(const Vertex& a, const Vertex& b, const Vertex& c, Vec2 p) {
    float area = cross(b.pos - a.pos, c.pos - a.pos);
    float w0 = 1.0f / 3, w1 = 1.0f / 3, w2 = 1.0f / 3;
    if (std::fabs(area) >= 1e-6f) {
        w1 = cross(p - a.pos, c.pos - a.pos) / area;
        w2 = cross(b.pos - a.pos, p - a.pos) / area;
        w0 = 1 - w1 - w2;
    }
    auto ch = [&](uint8_t x, uint8_t y, uint8_t z) {
        return static_cast<uint8_t>(std::clamp(std::lround(w0 * x + w1 * y + w2 * z), 0l, 255l));
    };
    Vertex v;
    v.pos = p;
    v.uv = a.uv * w0 + b.uv * w1 + c.uv * w2;
    v.color = {ch(a.color.r, b.color.r, c.color.r), ch(a.color.g, b.color.g, c.color.g),
               ch(a.color.b, b.color.b, c.color.b), ch(a.color.a, b.color.a, c.color.a)};
    return v;
}

gui::Rect bounds_of(const std::vector<Vec2>& pts) {
    Vec2 lo = pts[0], hi = pts[0];
    for (Vec2 p : pts) {
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y)};
    }
    return gui::Rect::from_min_max(lo, hi);
}

void add_clipped(Mesh& out, const Vertex& a, const Vertex& b, const Vertex& c,
                 const std::vector<Vec2>& clip, int s) {
    std::vector<Vec2> piece = clip_by_convex({a.pos, b.pos, c.pos}, clip, s);
    if (piece.size() < 3) return;
    uint32_t base = static_cast<uint32_t>(out.vertices.size());
    for (Vec2 p : piece)
        out.vertices.push_back(interpolate(a, b, c, p));
    for (uint32_t i = 1; i + 1 < piece.size(); ++i)
        out.add_triangle(base, base + i, base + i + 1);
}

}  // namespace

Mesh clip_mesh_to_polygon(const Mesh& mesh, const std::vector<Vec2>& polygon_in) {
    Mesh out;
    out.texture = mesh.texture;
    std::vector<Vec2> polygon(
        polygon_in.begin(),
        polygon_in.begin() + std::min<size_t>(polygon_in.size(), max_clip_polygon_points));
    if (polygon.size() < 3) return out;
    for (Vec2 p : polygon)
        if (!finite(p)) return out;
    Convexity cv = polygon_is_convex(polygon);
    gui::Rect pb = bounds_of(polygon);
    std::vector<std::vector<Vec2>> pieces;
    if (cv.convex) {
        pieces.push_back(polygon);
    } else {
        std::vector<uint32_t> tris = triangulate_polygon(polygon);
        for (size_t i = 0; i + 2 < tris.size(); i += 3)
            pieces.push_back({polygon[tris[i]], polygon[tris[i + 1]], polygon[tris[i + 2]]});
    }
    auto inside_convex = [&](Vec2 p) {
        for (size_t e = 0; e < polygon.size(); ++e) {
            Vec2 e0 = polygon[e], e1 = polygon[(e + 1) % polygon.size()];
            if (cv.orientation * ((p.y - e0.y) * (e1.x - e0.x) - (p.x - e0.x) * (e1.y - e0.y)) <
                -0.001f)
                return false;
        }
        return true;
    };
    for (size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        uint32_t ia = mesh.indices[t], ib = mesh.indices[t + 1], ic = mesh.indices[t + 2];
        if (ia >= mesh.vertices.size() || ib >= mesh.vertices.size() || ic >= mesh.vertices.size())
            continue;
        const Vertex &a = mesh.vertices[ia], &b = mesh.vertices[ib], &c = mesh.vertices[ic];
        if (!overlaps(bounds_of({a.pos, b.pos, c.pos}), pb)) continue;
        if (cv.convex) {
            if (inside_convex(a.pos) && inside_convex(b.pos) && inside_convex(c.pos)) {
                uint32_t base = static_cast<uint32_t>(out.vertices.size());
                out.vertices.insert(out.vertices.end(), {a, b, c});
                out.add_triangle(base, base + 1, base + 2);
            } else {
                add_clipped(out, a, b, c, polygon, cv.orientation);
            }
            continue;
        }
        for (const auto& piece : pieces)
            add_clipped(out, a, b, c, piece, signed_area2(piece) >= 0 ? 1 : -1);
    }
    return out;
}

// --- shape lists -------------------------------------------------------------------------------

ShapeIdx ShapeList::add(const gui::Rect& clip, Shape s) {
    shapes_.emplace_back(clip, std::move(s));
    return static_cast<ShapeIdx>(shapes_.size() - 1);
}

bool ShapeList::set(ShapeIdx idx, const gui::Rect& clip, Shape s) {
    if (idx >= shapes_.size()) return false;
    shapes_[idx] = {clip, std::move(s)};
    return true;
}

void ShapeList::translate(size_t begin, size_t end, Vec2 d) {
    if (!finite(d)) return;
    end = std::min(end, shapes_.size());
    for (size_t i = begin; i < end; ++i) {
        std::visit(
            [&](auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, shape::Circle>) {
                    v.center += d;
                } else if constexpr (std::is_same_v<T, shape::LineSegment>) {
                    v.a += d;
                    v.b += d;
                } else if constexpr (std::is_same_v<T, shape::Path>) {
                    for (Vec2& p : v.points)
                        p += d;
                } else if constexpr (std::is_same_v<T, shape::Rect> ||
                                     std::is_same_v<T, shape::Callback>) {
                    v.rect = v.rect.translate(d);
                } else if constexpr (std::is_same_v<T, shape::Text>) {
                    v.pos += d;
                } else if constexpr (std::is_same_v<T, shape::MeshShape>) {
                    if (v.mesh) {
                        auto moved = std::make_shared<Mesh>(*v.mesh);
                        for (Vertex& vx : moved->vertices)
                            vx.pos += d;
                        v.mesh = std::move(moved);
                    }
                }
            },
            shapes_[i].shape);
    }
}

void ShapeList::meshify(size_t begin, size_t end, const TessellationOptions& options) {
    for (size_t i = begin; i < end; ++i) {
        Shape& s = shapes_[i].shape;
        if (std::holds_alternative<shape::Noop>(s) || std::holds_alternative<shape::Callback>(s) ||
            std::holds_alternative<shape::MeshShape>(s))
            continue;
        auto mesh = std::make_shared<Mesh>();
        mesh->texture = texture_of(s);
        tessellate_shape(s, options, *mesh);
        s = shape::MeshShape{std::move(mesh)};
    }
}

void ShapeList::map_colors(size_t begin, size_t end, const std::function<Color32(Color32)>& fn,
                           const TessellationOptions& options) {
    end = std::min(end, shapes_.size());
    meshify(begin, end, options);
    for (size_t i = begin; i < end; ++i) {
        auto* m = std::get_if<shape::MeshShape>(&shapes_[i].shape);
        if (!m || !m->mesh) continue;
        auto copy = std::make_shared<Mesh>(*m->mesh);
        for (Vertex& v : copy->vertices)
            v.color = fn(v.color);
        m->mesh = std::move(copy);
    }
}

void ShapeList::map_vertices(size_t begin, size_t end, const std::function<Vec2(Vec2)>& fn,
                             const TessellationOptions& options) {
    end = std::min(end, shapes_.size());
    meshify(begin, end, options);
    for (size_t i = begin; i < end; ++i) {
        Shape& s = shapes_[i].shape;
        if (auto* cb = std::get_if<shape::Callback>(&s)) {
            Vec2 a = fn(cb->rect.min()), b = fn(cb->rect.max());
            if (finite(a) && finite(b))
                cb->rect = gui::Rect::from_min_max({std::min(a.x, b.x), std::min(a.y, b.y)},
                                                   {std::max(a.x, b.x), std::max(a.y, b.y)});
            continue;
        }
        auto* m = std::get_if<shape::MeshShape>(&s);
        if (!m || !m->mesh) continue;
        auto copy = std::make_shared<Mesh>(*m->mesh);
        for (Vertex& v : copy->vertices) {
            Vec2 p = fn(v.pos);
            v.pos = finite(p) ? clamp_point(p) : v.pos;
        }
        m->mesh = std::move(copy);
    }
}

void ShapeList::clip_to_polygon(size_t begin, size_t end, const std::vector<Vec2>& polygon,
                                const TessellationOptions& options) {
    end = std::min(end, shapes_.size());
    meshify(begin, end, options);
    for (size_t i = begin; i < end; ++i) {
        auto* m = std::get_if<shape::MeshShape>(&shapes_[i].shape);
        if (m && m->mesh) m->mesh = std::make_shared<Mesh>(clip_mesh_to_polygon(*m->mesh, polygon));
    }
}

}  // namespace gui
