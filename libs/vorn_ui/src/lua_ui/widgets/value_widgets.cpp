// The widgets that edit one value of the script: slider, checkbox, collapsible header, and the
// colour and date pickers. Each reports an edit as the widget's change.

#include "screen_pass.hpp"

#include <gui/pickers.hpp>
#include <gui/ui.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui_protocol/colors.hpp>
#include <vorn_ui_protocol/props.hpp>

#include <algorithm>

namespace vorn::ui {

// The swatch that opens the GUI's colour editor on the script's "#rrggbb[aa]" colour (white
// when it does not parse); an edit is reported as the new hex text.
gui::Response ScreenPass::paint_color_picker(const Built& b, const gui::Rect& rect,
                                             const gui::Id& id) {
    const up::Widget& w = *b.widget;
    const std::string text(up::widget_prop_str_or(w.props, "color", "#ffffff"));
    gui::Color32 colour = gui::Color32::from_unmultiplied(255, 255, 255, 255);
    if (!text.empty() && text.front() == '#')
        if (auto parsed = up::parse_css_color(text)) colour = to_color32(*parsed);
    gui::Ui ui = control_ui(b, id, rect);
    gui::Style& style = ui.style_mut();
    style.spacing.slider_width = 275;
    const gui::Response r = gui::color_edit_button(ui, id, colour);
    if (r.changed) report_change(w, PayloadValue(gui::color_to_hex(colour)));
    return r;
}

// The date `value` names in `format`, else today's, and the button's label for it.
std::pair<gui::Date, std::string> ScreenPass::date_shown(const up::Widget& w) const {
    const std::string format(up::widget_prop_str_or(w.props, "format", "%Y-%m-%d"));
    const auto value = up::widget_prop_str(w.props, "value");
    std::optional<gui::Date> date;
    if (value) date = gui::parse_date(*value, format);
    if (!date) date = gui::today();
    return {*date, gui::format_date(*date, format).value_or("")};
}

// The GUI's date button and calendar on the script's date; a pick is reported in `format`.
gui::Response ScreenPass::paint_date_picker(const Built& b, const gui::Rect& rect,
                                            const gui::Id& id) {
    const up::Widget& w = *b.widget;
    const std::string format(up::widget_prop_str_or(w.props, "format", "%Y-%m-%d"));
    const auto value = up::widget_prop_str(w.props, "value");
    if (value && !value->empty() && !gui::parse_date(*value, format))
        VORN_WARN(
            "[vorn_ui] datePicker '{}' value \"{}\" doesn't match format \"{}\" — falling "
            "back to today",
            w.id, *value, format);
    gui::Date date = date_shown(w).first;
    const gui::Date shown = date;
    gui::Ui ui = control_ui(b, id, rect);
    const gui::Response r = gui::date_picker_button(ui, id, date, format);
    // A date the format cannot write is not reported: the script would get a cut text.
    if (date != shown)
        if (auto text = gui::format_date(date, format)) report_change(w, PayloadValue(*text));
    return r;
}

// The GUI's slider restyled from the widget's style, over the widget's rect. Reports a
// changed value as the widget's change.
gui::Response ScreenPass::paint_slider(const Built& b, const up::StyleProps& s,
                                       const gui::Rect& rect, const gui::Id& id) {
    const up::Widget& w = *b.widget;
    gui::Ui ui = control_ui(b, id, rect);
    gui::Style& style = ui.style_mut();
    const gui::Color32 rail = background_of(s, {60, 60, 60, 255});
    const gui::Color32 accent =
        to_color32(style_color(s, "color").value_or(up::StyleColor{14, 99, 156, 255}));
    auto& states = style.visuals.widgets;
    for (gui::WidgetVisuals* v : {&states.inactive, &states.hovered}) {
        v->bg_fill = rail;
        v->bg_stroke = {};
        v->expansion = 0;
        if (up::style_border_radius(s)) v->corner_radius = style_corner_radius(s, 0);
    }
    for (gui::WidgetVisuals* v : {&states.inactive, &states.hovered, &states.active})
        v->fg_stroke = {1, accent};
    style.visuals.selection_bg = accent;
    if (b.stretched && rect.width > 0)
        style.spacing.slider_width = std::max(
            rect.width - (style.spacing.item_spacing.x + style.spacing.interact_size.x), 1.0f);
    float value = finite_or(up::widget_prop_number(w.props, "value"), 0);
    const gui::Response r = ui.slider(value, finite_or(up::widget_prop_number(w.props, "min"), 0),
                                      finite_or(up::widget_prop_number(w.props, "max"), 1));
    if (r.changed) report_change(w, PayloadValue(double(value)));
    return r;
}

// A box beside the label: a click toggles the script's value for this frame.
gui::Response ScreenPass::paint_checkbox(const Built& b, const up::StyleProps& s,
                                         const gui::Rect& rect, const gui::Id& id,
                                         gui::Painter& painter) {
    const up::Widget& w = *b.widget;
    const gui::Spacing& sp = ctx.style().spacing;
    const gui::Sense sense =
        b.enabled ? (gui::Sense::Click | gui::Sense::Focus) : gui::Sense::Hover;
    gui::Response r = ctx.interact(layer, clip, rect, id.with("checkbox"), sense);
    bool checked = up::widget_prop_bool(w.props, "checked", false);
    int toggles = r.click_count;
    if (r.has_focus) toggles += ctx.input().key_presses(gui::Key::Space);
    if (toggles % 2 == 1) checked = !checked;
    const gui::Color32 accent =
        to_color32(style_color(s, "color").value_or(up::StyleColor{14, 99, 156, 255}));
    const gui::Color32 fill = to_color32(
        style_color(s, "background")
            .value_or(style_color(s, "backgroundColor").value_or(up::StyleColor{0, 0, 0, 0})));
    std::optional<up::StyleColor> border = style_color(s, "borderColor");
    if (!border) border = style_color(s, "border_color");
    if (!border) border = up::style_border_color(s);
    const gui::Stroke outline{1, to_color32(border.value_or(up::StyleColor{60, 60, 60, 255}))};
    const gui::CornerRadius radius = style_corner_radius(s, 3);
    const float icon = sp.icon_width;
    const gui::Rect box{rect.x, rect.y + (rect.height - icon) * 0.5f, icon, icon};
    if (!fill.is_transparent()) painter.rect_filled(box, radius, fill);
    painter.rect_stroke(box, radius, outline);
    if (checked) {
        const gui::Rect in = box.expand(-2);
        gui::shape::Path tick;
        tick.points = {{in.x, in.y + in.height * 0.5f},
                       {in.x + in.width * 0.4f, in.y + in.height},
                       {in.x + in.width, in.y}};
        tick.stroke = {1, accent};
        painter.add(std::move(tick));
    }
    if (b.galley)
        painter.galley({box.x + icon + sp.icon_spacing,
                        rect.y + (rect.height - b.galley->size().height) * 0.5f},
                       b.galley);
    if (toggles > 0) report_change(w, PayloadValue(checked));
    return r;
}

// The clickable header line: a click asks the script to flip `open`.
gui::Response ScreenPass::paint_collapsible_header(const Built& b, const gui::Rect& rect,
                                                   const gui::Id& id, gui::Painter& painter) {
    const float height = b.galley->size().height + 6;
    const gui::Rect row{rect.x, rect.y, std::max(b.galley->size().width + 16, rect.width), height};
    const gui::Response r = ctx.interact(layer, clip, row, id.with("header"), gui::Sense::Click);
    if (r.hovered)
        painter.rect_filled(row, gui::CornerRadius::same(2),
                            gui::Color32::from_unmultiplied(255, 255, 255, 8));
    painter.galley({row.x + 4, row.y + (height - b.galley->size().height) / 2}, b.galley);
    if (r.clicked)
        report_change(*b.widget,
                      PayloadValue(!up::widget_prop_bool(b.widget->props, "open", false)));
    return r;
}

}  // namespace vorn::ui
