// Box transforms and clip polygons, applied to what a widget painted once it is painted.

#include "box_transform.hpp"

#include "widget_support.hpp"

#include <gui/tessellate.hpp>
#include <vorn_ui_protocol/shapes.hpp>

#include <cmath>
#include <numbers>

namespace vorn::ui {

namespace up = ui_protocol;

namespace {

bool finite(const up::Affine2& m) {
    return std::isfinite(m.m00) && std::isfinite(m.m01) && std::isfinite(m.m10) &&
           std::isfinite(m.m11) && std::isfinite(m.tx) && std::isfinite(m.ty);
}

float resolve(const up::UnitLength& l, float extent) {
    return l.unit == up::UnitLength::Unit::Percent ? l.value * extent / 100 : l.value;
}

}  // namespace

bool style_has_transform(const up::StyleProps& s, bool transform_only) {
    if (up::style_value(s, "transform")) return true;
    if (transform_only) return false;
    return up::style_value(s, "translate") || up::style_value(s, "rotate") ||
           up::style_value(s, "scale");
}

std::optional<up::Affine2> box_local_transform(const up::StyleProps& s, const gui::Rect& box,
                                               bool transform_only,
                                               std::optional<float> slant_degrees) {
    using Op = up::TransformOp;
    std::vector<Op> ops;
    if (!transform_only) {
        if (const up::StyleValue* v = up::style_value(s, "translate")) {
            const auto pair = up::style_translate_pair(*v);
            ops.push_back(
                {Op::Kind::Translate, resolve(pair[0], box.width), resolve(pair[1], box.height)});
        }
        if (const up::StyleValue* v = up::style_value(s, "rotate"))
            ops.push_back({Op::Kind::Rotate, up::style_rotation_degrees(*v), 0});
        if (const up::StyleValue* v = up::style_value(s, "scale")) {
            const auto pair = up::style_scale_pair(*v);
            ops.push_back({Op::Kind::Scale, pair[0], pair[1]});
        }
    }
    for (const Op& op : up::style_transform(s))
        ops.push_back(op);
    // The slant leans the text about its middle line, before anything else moves it.
    if (slant_degrees && std::isfinite(*slant_degrees) && *slant_degrees != 0)
        ops.push_back({Op::Kind::SkewX, -*slant_degrees, 0});
    if (ops.empty()) return std::nullopt;
    const gui::Vec2 c = box.center();
    const up::Affine2 m = up::compose_transform(ops, {c.x, c.y});
    if (!finite(m) || up::affine_is_identity(m)) return std::nullopt;
    return m;
}

std::optional<std::vector<gui::Vec2>> box_clip_path(const up::StyleProps& s, const gui::Rect& box) {
    auto points = up::style_clip_path(s);
    if (!points || points->size() < 3) return std::nullopt;
    std::vector<gui::Vec2> out;
    for (const auto& p : up::resolve_polygon_points(*points, box.x, box.y, box.width, box.height)) {
        if (!std::isfinite(p[0]) || !std::isfinite(p[1])) return std::nullopt;
        out.push_back({p[0], p[1]});
    }
    return out;
}

std::optional<std::vector<gui::Vec2>> box_rounded_clip(const up::StyleProps& s,
                                                       const gui::Rect& box) {
    const auto overflow = up::style_overflow(s);
    if (!overflow || (*overflow != "hidden" && *overflow != "clip")) return std::nullopt;
    const gui::CornerRadius r = style_corner_radius(s, 0);
    if (r.nw == 0 && r.ne == 0 && r.sw == 0 && r.se == 0) return std::nullopt;
    const float h = std::max(0.0f, std::min(box.width, box.height) / 2);
    const float pi = std::numbers::pi_v<float>;
    std::vector<gui::Vec2> out;
    out.reserve(28);
    auto arc = [&](gui::Vec2 centre, float radius, float from, float to) {
        radius = std::min(radius, h);
        for (int k = 0; k <= 6; ++k) {
            const float a = from + (to - from) * float(k) / 6;
            out.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a)});
        }
    };
    const float x0 = box.x, y0 = box.y, x1 = box.x + box.width, y1 = box.y + box.height;
    const float nw = std::min<float>(r.nw, h), ne = std::min<float>(r.ne, h),
                se = std::min<float>(r.se, h), sw = std::min<float>(r.sw, h);
    arc({x0 + nw, y0 + nw}, nw, pi, 1.5f * pi);
    arc({x1 - ne, y0 + ne}, ne, 1.5f * pi, 2 * pi);
    arc({x1 - se, y1 - se}, se, 0, 0.5f * pi);
    arc({x0 + sw, y1 - sw}, sw, 0.5f * pi, pi);
    return out;
}

void reshape_layer_shapes(gui::Context& ctx, gui::LayerId layer, std::size_t first,
                          const std::optional<up::Affine2>& transform, std::size_t clip_first,
                          const std::optional<std::vector<gui::Vec2>>& polygon) {
    if (!transform && !polygon) return;
    std::vector<gui::ClippedShape>& shapes = ctx.layer_shapes(layer).shapes();
    const gui::TessellationOptions options = ctx.tessellation_options();
    const std::size_t start =
        std::min(polygon ? std::min(first, clip_first) : first, shapes.size());
    for (std::size_t i = start; i < shapes.size(); ++i) {
        gui::ClippedShape& clipped = shapes[i];
        if (std::holds_alternative<gui::shape::Noop>(clipped.shape) ||
            std::holds_alternative<gui::shape::Callback>(clipped.shape))
            continue;
        const bool cut = polygon && i >= clip_first;
        const bool move = transform && i >= first;
        if (!cut && !move) continue;
        gui::Mesh mesh;
        gui::tessellate_shape(clipped.shape, options, mesh);
        if (cut) mesh = gui::clip_mesh_to_polygon(mesh, *polygon);
        if (move)
            for (gui::Vertex& v : mesh.vertices) {
                const auto p = transform->apply(v.pos.x, v.pos.y);
                v.pos = {p[0], p[1]};
            }
        if (mesh.is_empty())
            clipped.shape = gui::shape::Noop{};
        else
            clipped.shape =
                gui::shape::MeshShape{std::make_shared<const gui::Mesh>(std::move(mesh))};
    }
}

}  // namespace vorn::ui
