// Root widgets that float over the screen: an area placed at its position (or where the user
// dragged it), and an anchor pinning each child to one of nine points of the screen.

#include "screen_pass.hpp"

#include <gui/area.hpp>
#include <gui/ui.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/props.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

gui::Vec2 pivot_of(std::string_view name) {
    if (name == "TopCenter" || name == "Top") return {0.5f, 0};
    if (name == "TopRight") return {1, 0};
    if (name == "LeftCenter" || name == "CenterLeft" || name == "Left") return {0, 0.5f};
    if (name == "Center") return {0.5f, 0.5f};
    if (name == "RightCenter" || name == "CenterRight" || name == "Right") return {1, 0.5f};
    if (name == "BottomLeft") return {0, 1};
    if (name == "BottomCenter" || name == "Bottom") return {0.5f, 1};
    if (name == "BottomRight") return {1, 1};
    return {0, 0};
}

// Where an anchor puts a child: the point on the screen (inside the margins) and which point
// of the child sits there.
std::pair<gui::Vec2, gui::Vec2> anchored(up::AnchorPosition anchor, const gui::Rect& r,
                                         const std::array<float, 4>& margin) {
    const float top = margin[0], right = margin[1], bottom = margin[2], left = margin[3];
    const gui::Vec2 c = r.center();
    const float x0 = r.x + left, x1 = r.x + r.width - right;
    const float y0 = r.y + top, y1 = r.y + r.height - bottom;
    using A = up::AnchorPosition;
    switch (anchor) {
        case A::TopCenter:
            return {{c.x, y0}, {0.5f, 0}};
        case A::TopRight:
            return {{x1, y0}, {1, 0}};
        case A::LeftCenter:
            return {{x0, c.y}, {0, 0.5f}};
        case A::Center:
            return {{c.x, c.y}, {0.5f, 0.5f}};
        case A::RightCenter:
            return {{x1, c.y}, {1, 0.5f}};
        case A::BottomLeft:
            return {{x0, y1}, {0, 1}};
        case A::BottomCenter:
            return {{c.x, y1}, {0.5f, 1}};
        case A::BottomRight:
            return {{x1, y1}, {1, 1}};
        default:
            return {{x0, y0}, {0, 0}};
    }
}

// A length of the style against `extent` (shares of it, or points).
std::optional<float> style_points(const up::StyleProps& s, std::string_view key, float extent) {
    auto length = up::style_length(s, key);
    if (!length || !std::isfinite(length->value)) return std::nullopt;
    return length->kind == up::StyleLength::Kind::Fraction ? length->value * extent : length->value;
}

}  // namespace

// The laid-out tree inside an area's region (nothing on its sizing pass but the room).
void ScreenPass::paint_in_area(gui::Ui& ui) {
    layer = ui.layer();
    origin = ui.max_rect().min();
    if (!built.empty()) ui.allocate_rect(rect_of(built.front()), gui::Sense::Hover);
    if (ui.is_sizing_pass()) return;
    settle_scrollers();
    paint_all();
    paint_scroll_bars();
}

// A free-floating area root: placed at its position (or where the user dragged it), sized
// to its content or to the size the user gave it with the grip.
void ScreenPass::run_area(const up::Widget& w) {
    const up::StyleProps& s = cascade(w)->properties;
    const auto pos = up::widget_prop_vec2(w.props, "pos");
    const bool movable_prop = up::widget_prop_bool(w.props, "movable", false);
    if (!pos && !movable_prop)
        VORN_WARN(
            "[LuaUI] area '{}' has no `pos` and is not movable — rendering at (40, 40) so it "
            "stays visible. Set a top-level `pos = {{x, y}}`, or `movable = true` to use the "
            "remembered/dragged position.",
            w.id);
    gui::Vec2 base{40, 40};
    if (pos) base = {finite_or((*pos)[0], 40), finite_or((*pos)[1], 40)};
    const float opacity = std::clamp(finite_or(up::style_opacity(s), 1), 0.0f, 1.0f);
    const gui::Vec2 translate{
        finite_or(up::style_value_as_number_opt(up::style_value(s, "translateX")), 0),
        finite_or(up::style_value_as_number_opt(up::style_value(s, "translateY")), 0)};
    const bool interactable =
        up::widget_prop_bool(w.props, "interactable", true) && opacity > 0.02f;
    const bool movable = interactable && movable_prop;
    const gui::Id id = gui::Id::from(w.id);

    gui::AreaOptions options;
    options.order = band;
    options.pivot = pivot_of(up::widget_prop_str(w.props, "pivot").value_or("TopLeft"));
    options.interactable = interactable;
    options.movable = movable;
    if (movable) {
        options.default_pos = base;
        if (auto pending = areas.pending_positions.find(w.id);
            pending != areas.pending_positions.end()) {
            options.fixed_pos = pending->second;
            areas.pending_positions.erase(pending);
        } else if (pos && !w.id.empty()) {
            auto [applied, fresh] = areas.applied_pos.try_emplace(w.id, base);
            if (fresh || applied->second != base) {
                applied->second = base;
                options.fixed_pos = base;
            }
        }
    } else {
        options.fixed_pos = base + translate;
    }
    const bool resizable = up::widget_prop_bool(w.props, "resizable", false);
    if (resizable && !w.id.empty()) {
        auto declared_axis = [&](std::string_view key) {
            auto v = key == "width" ? up::style_width(s) : up::style_height(s);
            return v ? v : up::widget_prop_number(w.props, key);
        };
        std::optional<gui::Size> declared;
        if (auto dw = declared_axis("width"), dh = declared_axis("height"); dw && dh)
            declared = gui::Size{*dw, *dh};
        options.size = areas.sizes.size_for(w.id, declared);
    }
    std::optional<gui::Size> resized;
    options.resizable = resizable;
    options.resized_to = &resized;
    root_size = options.size;
    root_childless = opacity <= 0.02f;

    lay_out(w, true);
    gui::area(ctx, id, options, [&](gui::Ui& ui) { paint_in_area(ui); });
    if (resized && !w.id.empty()) areas.sizes.set_user(w.id, *resized);
    if (areas.raise_requests.erase(w.id) > 0) ctx.move_to_top(layer);
    // An area the user can drag or resize takes the pointer like a widget: moving onto it
    // builds a frame (its grip asks for the resize cursor), and the game does not get it.
    if (WidgetRecord* record = drawn_record(w.id))
        record->interactive = interactable && (movable_prop || resizable);
    if (!w.id.empty()) {
        if (!built.empty()) areas.area_sizes[w.id] = rect_of(built.front()).size();
        if (const auto* placed = ctx.memory().get_temp<gui::AreaState>(id.with("area")))
            areas.area_positions[w.id] = placed->pos;
    }
    keep_layout_for_next_pass();
}

// An anchor root: each child in a box of its own pinned to one of nine points of the
// screen, inside the margins (or where its absolute position puts it).
void ScreenPass::run_anchor(const up::Widget& w) {
    up::AnchorPosition anchor = up::AnchorPosition::TopLeft;
    if (auto it = w.props.values.find("anchor"); it != w.props.values.end())
        if (const auto* a = std::get_if<up::AnchorPosition>(&it->second)) anchor = *a;
    std::array<float, 4> margin = up::window_margin(w.props).value_or(std::array<float, 4>{});
    for (float& m : margin)
        if (!std::isfinite(m)) m = 0;
    const gui::Rect screen_box = screen_rect;
    for (const up::Widget& child : w.children) {
        if (!up::widget_visible(child.props)) continue;
        const up::StyleProps& cs = cascade(child)->properties;
        auto [pos, pivot] = anchored(anchor, screen_box, margin);
        const bool panel = child.widget_type.tag == WidgetKindTag::Panel;
        if (!panel)
            if (auto position = style_string(cs, "position"); position && *position == "absolute")
                if (up::style_value(cs, "left") || up::style_value(cs, "top")) {
                    pos = {screen_box.x + style_points(cs, "left", screen_box.width).value_or(0),
                           screen_box.y + style_points(cs, "top", screen_box.height).value_or(0)};
                    pivot = {0, 0};
                }
        float limit = std::max(screen_box.width - margin[3] - margin[1], 1.0f);
        std::optional<float> own = style_points(cs, "width", screen_box.width);
        if (!own) own = style_points(cs, "minWidth", screen_box.width);
        if (own) limit = std::min(limit, std::max(*own, 0.0f));
        root_size.reset();
        if (panel) {
            // A panel given a height is a box of fixed size, 200 wide unless it says.
            std::optional<float> height = style_points(cs, "height", screen_box.height);
            if (!height) height = style_points(cs, "minHeight", screen_box.height);
            if (height) {
                float width = own.value_or(200);
                if (auto most = style_points(cs, "maxWidth", screen_box.width))
                    width = std::min(width, *most);
                width = std::clamp(width, 0.0f, std::max(screen_box.width, 1.0f));
                root_size = gui::Size{width, std::max(*height, 0.0f)};
            }
        }
        root_childless = false;
        root_placed = true;
        gui::AreaOptions options;
        options.order = band;
        options.fixed_pos = pos;
        options.pivot = pivot;
        options.movable = false;
        options.interactable = true;
        options.max_width = limit;
        lay_out(child, true, root_size ? std::nullopt : std::optional<float>(limit));
        gui::area(ctx, gui::Id::from(child.id), options, [&](gui::Ui& ui) { paint_in_area(ui); });
    }
    root_size.reset();
    root_placed = false;
}

}  // namespace vorn::ui
