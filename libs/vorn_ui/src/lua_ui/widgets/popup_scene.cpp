// Widgets whose children are drawn in a pass of their own: a popup's box pinned to its anchor
// widget, and a scene's plane the user pans and zooms.

#include "screen_pass.hpp"

#include <gui/area.hpp>
#include <gui/pickers.hpp>
#include <gui/ui.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/props.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace {

// Where a popup attaches: the anchor's corner and the popup's point placed on it.
std::optional<std::pair<gui::Vec2, gui::Vec2>> popup_placement(std::string_view pivot,
                                                               const gui::Rect& a) {
    auto any = [&](std::initializer_list<std::string_view> forms) {
        return std::find(forms.begin(), forms.end(), pivot) != forms.end();
    };
    const float right = a.x + a.width, bottom = a.y + a.height;
    if (any({"belowLeft", "below_left", "BelowLeft"}))
        return std::pair{gui::Vec2{a.x, bottom}, gui::Vec2{0, 0}};
    if (any({"belowRight", "below_right", "BelowRight"}))
        return std::pair{gui::Vec2{right, bottom}, gui::Vec2{1, 0}};
    if (any({"aboveLeft", "above_left", "AboveLeft"}))
        return std::pair{gui::Vec2{a.x, a.y}, gui::Vec2{0, 1}};
    if (any({"aboveRight", "above_right", "AboveRight"}))
        return std::pair{gui::Vec2{right, a.y}, gui::Vec2{1, 1}};
    return std::nullopt;
}

}  // namespace

// A pass of its own for a widget whose children are drawn elsewhere (a popup's box, a
// scene's plane), with the widget as its root; its render state is kept under the id.
ScreenPass ScreenPass::nested_pass(const up::Widget& w) {
    auto& slot = state.popups[w.id];
    if (!slot) slot = std::make_shared<ScreenRenderState>();
    ScreenRenderState& ps = *slot;
    // The widgets live in the screen's tree: a new tree means new widgets.
    if (ps.styled_tree != state.styled_tree || ps.styled_sheet_generation != sheet_generation) {
        ps.cascaded.clear();
        ps.prepared.clear();
        ps.build_steps.clear();
        ps.kept_layout.reset();
        ps.styled_tree = state.styled_tree;
        ps.styled_sheet_generation = sheet_generation;
    }
    begin_responses(ps);
    ScreenPass sub{ctx,     screen,        sheet, ps,    out,         widgets,
                   gui_ids, pending_focus, areas, layer, screen_rect, now};
    sub.sheet_generation = sheet_generation;
    sub.band = band;
    sub.media = media;
    sub.pending_scrolls = pending_scrolls;
    sub.records = records;
    sub.popup_root = true;
    return sub;
}

// Children on a plane the user pans and zooms; the script seeds the view and hears of each
// change as "x,y,zoom".
gui::Response ScreenPass::paint_scene(const Built& b, const gui::Rect& rect, const gui::Id& id) {
    const up::Widget& w = *b.widget;
    gui::SceneOptions options;
    auto pair = [&](const char* key) -> std::optional<std::array<float, 2>> {
        auto it = w.props.values.find(key);
        if (it == w.props.values.end()) return std::nullopt;
        if (const auto* v = std::get_if<std::array<float, 2>>(&it->second)) return *v;
        if (const auto* v = std::get_if<std::vector<float>>(&it->second); v && v->size() == 2)
            return std::array<float, 2>{(*v)[0], (*v)[1]};
        return std::nullopt;
    };
    if (auto range = pair("zoomRange"))
        options.min_zoom = (*range)[0], options.max_zoom = (*range)[1];
    if (auto zoom = up::widget_prop_number(w.props, "initialZoom")) options.initial_zoom = *zoom;
    if (auto pan = pair("initialPan")) options.initial_pan = gui::Vec2{(*pan)[0], (*pan)[1]};
    ScreenPass sub = nested_pass(w);
    sub.lay_out(w, true);
    gui::Ui ui = control_ui(b, id, rect);
    const gui::SceneOutput scene =
        gui::scene(ui, gui::Id::from(screen).with(w.id), options, [&](gui::Ui& content) {
            sub.layer = content.layer();
            sub.origin = {0, 0};
            sub.screen_rect = {-1.0e6f, -1.0e6f, 2.0e6f, 2.0e6f};
            if (sub.built.empty()) return;
            content.allocate_rect(sub.rect_of(sub.built.front()), gui::Sense::Hover);
            sub.settle_scrollers();
            sub.paint_all(true);
            sub.paint_scroll_bars();
        });
    if (scene.transform_changed) {
        const std::string text =
            fmt::format("{},{},{}", scene.scene_rect.x, scene.scene_rect.y, scene.zoom);
        auto callback = up::widget_prop_str(w.props, "onTransformChange");
        out.push_back({callback ? std::string(*callback) : w.id + "-transform", std::string(screen),
                       PayloadValue(text), std::nullopt, InteractionKind::ValueChanged});
        response(w.id).value = PayloadValue(text);
    }
    return scene.response;
}

// An open popup: its children in a box pinned to a corner of the anchor widget, drawn
// above the rest in a pass of their own; a click outside it or Escape dismisses it.
void ScreenPass::paint_popup(const Built& b) {
    const up::Widget& w = *b.widget;
    if (!up::widget_prop_bool(w.props, "open", false)) {
        state.popups.erase(w.id);
        return;
    }
    const std::string anchor(up::widget_prop_str_or(w.props, "anchorTo", ""));
    if (anchor.empty()) {
        VORN_WARN("[vorn_ui] popup '{}' has no anchorTo", w.id);
        return;
    }
    const WidgetRecord* found = drawn_record(anchor);
    if (!found) {
        VORN_WARN(
            "[vorn_ui] popup '{}' anchor widget \"{}\" hasn't rendered yet (or isn't an "
            "interactive widget that records its rect). Anchor must appear before the popup "
            "in tree order.",
            w.id, anchor);
        return;
    }
    const std::string pivot(up::widget_prop_str_or(w.props, "pivot", "belowLeft"));
    auto placement = popup_placement(pivot, found->rect);
    if (!placement) {
        VORN_WARN("[vorn_ui] popup '{}' unknown pivot \"{}\" — falling back to belowLeft", w.id,
                  pivot);
        placement = popup_placement("belowLeft", found->rect);
    }
    ScreenPass sub = nested_pass(w);
    sub.lay_out(w, true);
    const up::StyleProps& s = props_of(b);
    const gui::Visuals& visuals = ctx.style().visuals;
    gui::AreaOptions options;
    // Above the screen's own floating roots, even on the topmost band.
    options.order = band == gui::Order::Tooltip ? band : gui::Order::Foreground;
    options.fixed_pos = placement->first;
    options.pivot = placement->second;
    options.movable = false;
    gui::Rect shown;
    gui::area(ctx, gui::Id::from(screen).with(w.id).with("popup"), options, [&](gui::Ui& ui) {
        sub.layer = ui.layer();
        sub.origin = ui.max_rect().min();
        if (sub.built.empty()) return;
        shown = sub.rect_of(sub.built.front());
        ui.allocate_rect(shown, gui::Sense::Hover);
        if (ui.is_sizing_pass()) return;
        gui::Painter frame(ctx, ui.layer(), screen_rect);
        gui::Color32 fill = visuals.window_fill;
        if (auto c = style_color(s, "background"))
            fill = to_color32(*c);
        else if (auto c = style_color(s, "backgroundColor"))
            fill = to_color32(*c);
        const gui::CornerRadius radius =
            up::style_border_radius(s) ? style_corner_radius(s, 0) : visuals.window_corner_radius;
        gui::Stroke stroke = visuals.window_stroke;
        if (auto width = up::style_value_as_number_opt(up::style_value(s, "borderWidth"))) {
            stroke.width =
                std::isfinite(*width) && *width > 0 ? std::min(*width, max_border_width) : 0;
            if (auto c = style_color(s, "borderColor")) stroke.color = to_color32(*c);
        }
        frame.rect_filled(shown, radius, fill);
        if (stroke.width > 0) frame.rect_stroke(shown, radius, stroke);
        sub.settle_scrollers();
        sub.paint_all();
        sub.paint_scroll_bars();
    });
    bool dismissed = ctx.input().key_pressed(gui::Key::Escape);
    for (const gui::Event& e : ctx.input().raw.events)
        if (const auto* press = std::get_if<gui::event::PointerButtonEvent>(&e))
            if (press->pressed && !shown.contains(press->pos)) dismissed = true;
    if (!dismissed) return;
    auto callback = up::widget_prop_str(w.props, "onDismiss");
    out.push_back({callback ? std::string(*callback) : w.id + "-dismiss", std::string(screen),
                   std::nullopt, std::nullopt, InteractionKind::Clicked});
    response(w.id).clicked = true;
}

}  // namespace vorn::ui
