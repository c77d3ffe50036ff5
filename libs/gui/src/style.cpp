#include "gui/style.hpp"

namespace gui {
namespace {

Color32 gray(uint8_t v) {
    return {v, v, v, 255};
}

}  // namespace

TextStyles::TextStyles() {
    body.size = 14;
    heading.size = 20;
    heading.weight = 700;
    monospace.family = "monospace";
    monospace.size = 13;
    button = body;
    small.size = 10;
}

Visuals Visuals::dark() {
    Visuals v;
    v.dark_mode = true;
    auto& w = v.widgets;
    w.noninteractive = {gray(27),       gray(27), {1, gray(60)}, CornerRadius::same(2),
                        {1, gray(140)}, 0};
    w.inactive = {gray(60), gray(60), {}, CornerRadius::same(2), {1, gray(180)}, 0};
    w.hovered = {gray(70), gray(70), {1, gray(150)}, CornerRadius::same(3), {1.5f, gray(240)}, 1};
    w.active = {gray(55), gray(55), {1, gray(255)}, CornerRadius::same(2), {2, gray(255)}, 1};
    w.open = {gray(27), gray(45), {1, gray(60)}, CornerRadius::same(2), {1, gray(210)}, 0};
    v.selection_bg = {0, 92, 128, 255};
    v.selection_stroke = {1, {192, 222, 255, 255}};
    v.window_fill = gray(27);
    v.panel_fill = gray(27);
    v.faint_bg_color = gray(32);
    v.extreme_bg_color = gray(10);
    v.hyperlink_color = {90, 170, 255, 255};
    v.warn_fg_color = {255, 143, 0, 255};
    v.error_fg_color = {255, 0, 0, 255};
    v.window_stroke = {1, gray(60)};
    v.window_corner_radius = CornerRadius::same(6);
    v.menu_corner_radius = CornerRadius::same(6);
    v.window_shadow = {{10, 20}, 15, 0, Color32::from_unmultiplied(0, 0, 0, 96)};
    v.popup_shadow = {{6, 10}, 8, 0, Color32::from_unmultiplied(0, 0, 0, 96)};
    return v;
}

Color32 Visuals::weak_text_color() const {
    const Color32 a = widgets.noninteractive.fg_stroke.color, b = window_fill;
    auto mid = [](uint8_t x, uint8_t y) { return uint8_t((unsigned(x) + unsigned(y) + 1) / 2); };
    return {mid(a.r, b.r), mid(a.g, b.g), mid(a.b, b.b), mid(a.a, b.a)};
}

Visuals Visuals::light() {
    Visuals v = dark();
    v.dark_mode = false;
    auto& w = v.widgets;
    w.noninteractive = {gray(248),     gray(248), {1, gray(190)}, CornerRadius::same(2),
                        {1, gray(80)}, 0};
    w.inactive = {gray(230), gray(230), {}, CornerRadius::same(2), {1, gray(60)}, 0};
    w.hovered = {gray(220), gray(220), {1, gray(105)}, CornerRadius::same(3), {1.5f, gray(0)}, 1};
    w.active = {gray(165), gray(165), {1, gray(0)}, CornerRadius::same(2), {2, gray(0)}, 1};
    w.open = {gray(220), gray(220), {1, gray(160)}, CornerRadius::same(2), {1, gray(0)}, 0};
    v.selection_bg = {144, 209, 255, 255};
    v.selection_stroke = {1, {0, 83, 125, 255}};
    v.window_fill = gray(248);
    v.panel_fill = gray(248);
    v.faint_bg_color = gray(245);
    v.extreme_bg_color = gray(255);
    v.window_stroke = {1, gray(190)};
    v.window_shadow.color = Color32::from_unmultiplied(0, 0, 0, 25);
    v.popup_shadow.color = Color32::from_unmultiplied(0, 0, 0, 25);
    return v;
}

}  // namespace gui
