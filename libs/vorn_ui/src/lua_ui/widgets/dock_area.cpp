// A dock area root: dock panels as tabs of a docking layout the user rearranges, kept from
// frame to frame and read back by scripts as a document.

#include "screen_pass.hpp"

#include <gui/area.hpp>
#include <gui/dock.hpp>
#include <gui/ui.hpp>
#include <vorn_ui_protocol/props.hpp>
#include <vorn_ui_protocol/transform.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vorn::ui {

namespace {

// A restore epoch as scripts give it: the fraction dropped, negative and NaN as 0,
// saturating.
std::uint64_t dock_epoch(std::optional<float> value) {
    if (!value || !(*value > 0)) return 0;
    if (*value >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(*value);
}

}  // namespace

// The docking style of a dock area: the theme's, with what the area's style sets.
gui::DockStyle ScreenPass::dock_style_of(const up::StyleProps& s) const {
    gui::DockStyle d = gui::DockStyle::from_style(ctx.style());
    auto number = [&](const char* key) -> std::optional<float> {
        auto v = up::style_value_as_number_opt(up::style_value(s, key));
        return v && std::isfinite(*v) ? v : std::nullopt;
    };
    auto colour = [&](const char* key) -> std::optional<gui::Color32> {
        const up::StyleValue* v = up::style_value(s, key);
        if (v == nullptr) return std::nullopt;
        auto c = up::style_value_to_color(*v);
        return c ? std::optional(to_color32(*c)) : std::nullopt;
    };
    if (auto width = number("borderWidth")) {
        d.border = *width > 0 ? gui::Stroke{*width, colour("borderColor").value_or(d.border.color)}
                              : gui::Stroke{};
    } else if (auto c = colour("borderColor")) {
        d.border.color = *c;
    }
    if (auto radius = number("borderRadius"))
        d.corner_radius =
            gui::CornerRadius::same(std::uint8_t(std::clamp(std::round(*radius), 0.0f, 255.0f)));
    auto inset = [](float v) { return std::clamp(std::trunc(v), -128.0f, 127.0f); };
    if (auto all = number("padding")) {
        const float v = inset(*all);
        d.body_margin = {v, v, v, v};
    }
    for (auto [key, side] : {std::pair{"paddingTop", &d.body_margin.top},
                             {"paddingRight", &d.body_margin.right},
                             {"paddingBottom", &d.body_margin.bottom},
                             {"paddingLeft", &d.body_margin.left}})
        if (auto v = number(key)) *side = inset(*v);
    for (auto [key, field] : {std::pair{"tabBarBackground", &d.tab_bar_background},
                              {"tabBarHairline", &d.tab_bar_hairline},
                              {"tabBackground", &d.tab_background},
                              {"tabBackgroundActive", &d.tab_background_active},
                              {"tabBackgroundHovered", &d.tab_background_hovered},
                              {"tabTextColor", &d.tab_text},
                              {"tabTextColorActive", &d.tab_text_active},
                              {"tabOutline", &d.tab_outline},
                              {"separatorColor", &d.separator_idle}})
        if (auto c = colour(key)) *field = *c;
    if (const up::StyleValue* v = up::style_value(s, "tabUnderline"))
        if (const bool* on = std::get_if<bool>(v)) d.tab_underline = *on;
    return d;
}

// One dock panel's children laid out over a tab body and painted there. The body is the
// panel's own ground, filled first under whatever opacity the docking layout gave it, so a
// tab never shows what lies behind the dock.
void ScreenPass::paint_dock_panel(gui::Ui& ui, const up::Widget& panel) {
    if (!ui.is_sizing_pass())
        ui.painter().rect_filled(ui.available_rect(), {}, ui.style().visuals.panel_fill);
    const gui::Rect saved_screen = screen_rect;
    const gui::Vec2 saved_origin = origin;
    const gui::LayerId saved_layer = layer;
    screen_rect = ui.max_rect();
    if (state.kept_layout) state.kept_layout->valid = false;
    gui::clear_layout_tree(state.layout);
    built.clear();
    grid_fills.clear();
    scrollers.clear();
    tables.clear();
    building_scroller = -1;
    gui::FlexStyle column;
    column.direction = gui::FlexDirection::Column;
    column.align_items = gui::AlignItems::Stretch;
    layout_size = screen_rect.size();
    if (auto node = gui::add_layout_node(state.layout, gui::no_node, column)) {
        for (const up::Widget& child : panel.children)
            build(child, *node, 0, 1.0f, false);
        gui::compute_layout(state.layout, layout_size);
        size_grid_columns();
        settle_wrapped_text();
        layer = ui.layer();
        origin = screen_rect.min();
        if (!ui.is_sizing_pass()) {
            settle_scrollers();
            paint_all();
            paint_scroll_bars();
        }
    }
    screen_rect = saved_screen;
    origin = saved_origin;
    layer = saved_layer;
}

// A dock area root: its dock panels are tabs of a docking layout the user rearranges. The
// layout lives in `areas.dock_states` from frame to frame; scripts read it back as a
// document and may seed or restore it.
void ScreenPass::run_dock_area(const up::Widget& w) {
    std::vector<std::string> panels;
    std::unordered_map<std::string, const up::Widget*> by_id;
    for (const up::Widget& child : w.children)
        if (child.widget_type.tag == WidgetKindTag::DockPanel && !child.id.empty() &&
            by_id.emplace(child.id, &child).second)
            panels.push_back(child.id);
    auto [entry, fresh] = areas.dock_states.try_emplace(w.id);
    gui::DockLayout& layout = entry->second;
    if (fresh) {
        std::optional<gui::DockLayout> seeded;
        if (auto text = up::widget_prop_str(w.props, "layout"))
            if (auto read = gui::read_dock_layout(*text); read.ok()) seeded = std::move(*read);
        layout = seeded ? std::move(*seeded) : gui::DockLayout::with_tabs(panels);
    }
    if (const std::uint64_t epoch = dock_epoch(up::widget_prop_number(w.props, "restoreEpoch"));
        epoch != 0) {
        auto [applied, first] = areas.dock_restore_epochs.try_emplace(w.id, epoch);
        if (first || applied->second != epoch) {
            applied->second = epoch;
            if (auto text = up::widget_prop_str(w.props, "restoreLayout"))
                if (auto read = gui::read_dock_layout(*text); read.ok()) layout = std::move(*read);
        }
    }
    const std::vector<std::string> present = layout.all_tabs();
    for (const std::string& id : panels) {
        if (std::find(present.begin(), present.end(), id) != present.end()) continue;
        if (up::widget_prop_bool(by_id.at(id)->props, "float", false)) {
            const float step = 64.0f + 32.0f * static_cast<float>(layout.window_count());
            layout.add_window(id, {step, step}, {480, 360});
        } else {
            layout.append_to_focused(id);
        }
    }
    for (const std::string& tab : layout.all_tabs())
        if (!by_id.contains(tab))
            if (auto at = layout.find_tab(tab)) layout.remove_tab(*at);

    gui::DockTabViewer viewer;
    viewer.title = [&](const std::string& tab) {
        auto found = by_id.find(tab);
        if (found == by_id.end()) return tab;
        return std::string(up::widget_prop_str(found->second->props, "title").value_or(tab));
    };
    viewer.closable = [&](const std::string& tab) {
        auto found = by_id.find(tab);
        return found == by_id.end() || up::widget_prop_bool(found->second->props, "closable", true);
    };
    viewer.body = [&](gui::Ui& ui, const std::string& tab) {
        if (auto found = by_id.find(tab); found != by_id.end())
            paint_dock_panel(ui, *found->second);
    };
    gui::DockAreaOptions options;
    const std::string overlay = up::widget_prop_str_or(w.props, "overlayType", "widgets");
    if (overlay == "highlightedAreas" || overlay == "highlighted_areas")
        options.overlay = gui::DockOverlayStyle::HighlightedAreas;
    const std::string splits = up::widget_prop_str_or(w.props, "allowedSplits", "all");
    if (splits == "none")
        options.allowed_splits = gui::DockAllowedSplits::None;
    else if (splits == "leftRight" || splits == "left_right")
        options.allowed_splits = gui::DockAllowedSplits::LeftRight;
    else if (splits == "topBottom" || splits == "top_bottom")
        options.allowed_splits = gui::DockAllowedSplits::TopBottom;
    options.leaf_collapse_buttons = up::widget_prop_bool(w.props, "leafCollapseButtons", true);
    options.leaf_close_all_buttons = up::widget_prop_bool(w.props, "leafCloseAllButtons", true);
    options.style = dock_style_of(cascade(w)->properties);

    gui::DockAreaOutput drawn;
    if (!layout.all_tabs().empty()) {
        gui::AreaOptions region;
        region.order = layer.order;
        region.fixed_pos = screen_rect.min();
        region.size = screen_rect.size();
        region.movable = false;
        gui::area(ctx, gui::Id::from("__vui_dock").with(w.id), region, [&](gui::Ui& ui) {
            drawn = gui::dock_area(ui, gui::Id::from("dock").with(w.id), layout, viewer, options);
        });
    }
    for (std::string& tab : drawn.closed)
        out.push_back(UiInteraction{tab + "-close", std::string(screen), std::nullopt});
    if (auto written = gui::write_dock_layout(layout); written.ok())
        areas.dock_layouts[w.id] = std::move(*written);
}

}  // namespace vorn::ui
