// Widget boxes: shadows, fills, borders and the per-state fill of buttons; and the transitions
// that move style values between states.

#include "widget_support.hpp"

#include <vorn_ui_protocol/colors.hpp>
#include <vorn_ui_protocol/shapes.hpp>
#include <vorn_ui_protocol/transform.hpp>

#include <algorithm>
#include <cmath>

namespace vorn::ui {

namespace up = ui_protocol;

std::optional<up::StyleColor> style_color(const up::StyleProps& s, std::string_view key) {
    const up::StyleValue* value = up::style_value(s, key);
    if (value == nullptr) return std::nullopt;
    return up::style_value_to_color(*value);
}

// The clamp comes before the cast because a float outside the byte range has no defined
// conversion: 300 becomes 255, -4 becomes 0 and 12.7 is cut to 12.
gui::CornerRadius style_corner_radius(const up::StyleProps& s, std::uint8_t fallback) {
    auto radius = up::style_border_radius(s);
    if (!radius || !std::isfinite(*radius)) return gui::CornerRadius::same(fallback);
    return gui::CornerRadius::same(static_cast<std::uint8_t>(std::clamp(*radius, 0.0f, 255.0f)));
}

namespace {

// "background" wins; "backgroundColor" is read only when the first yields no colour.
std::optional<up::StyleColor> background_of(const up::StyleProps& s) {
    if (auto c = style_color(s, "background")) return c;
    return style_color(s, "backgroundColor");
}

void paint_border(gui::Painter& painter, const up::StyleProps& s, const gui::Rect& rect,
                  gui::CornerRadius radius) {
    // Without a positive width there is no border, even if a colour or style is set. The inside
    // stroke below keeps the border within the rect.
    auto width = up::style_border_width(s);
    if (!width || !std::isfinite(*width) || *width <= 0) return;
    auto style = up::style_border_style(s);
    if (style && (*style == "none" || *style == "hidden")) return;
    const up::StyleColor colour =
        up::style_border_color(s).value_or(up::StyleColor{60, 60, 60, 255});
    painter.rect_stroke(rect, radius, {std::min(*width, max_border_width), to_color32(colour)},
                        gui::StrokeKind::Inside);
}

// Shadows from the "boxShadow" text are painted first, then a "shadow" value on top of them. Inset
// ones are skipped.
void paint_shadows(gui::Painter& painter, const up::StyleProps& s, const gui::Rect& rect,
                   gui::CornerRadius radius) {
    std::vector<up::ShadowDef> shadows;
    if (auto text = up::style_value_as_str(up::style_value(s, "boxShadow")))
        shadows = up::parse_box_shadows(*text);
    if (const auto* value = up::style_value(s, "shadow"))
        if (const auto* shadow = std::get_if<up::ShadowDef>(value)) shadows.push_back(*shadow);
    for (const up::ShadowDef& d : shadows) {
        if (d.inset) continue;
        gui::Shadow shadow;
        shadow.offset = {d.offset[0], d.offset[1]};
        shadow.blur = std::clamp(d.blur, 0.0f, 255.0f);
        shadow.spread = std::clamp(d.spread, -255.0f, 255.0f);
        shadow.color = to_color32(d.color);
        painter.shadow(rect, radius, shadow);
    }
}

// Whether the style holds a key a box paints from: they all start with "b" (background,
// border, borderRadius, boxShadow) but "shadow". Most boxes hold none, and one look over their
// few keys spares the dozen lookups that would each find nothing.
bool may_paint_own_box(const up::StyleProps& s) {
    // True only means that the full lookups are worth doing, so a key such as "bottom" costs time
    // but paints nothing. A new painted key that does not start with "b" must be added to the test
    // below, or small styles holding it would be skipped.
    if (s.size() > 8) return true;
    for (const auto& entry : s) {
        const std::string& key = entry.first;
        if (!key.empty() && (key[0] == 'b' || key == "shadow")) return true;
    }
    return false;
}

}  // namespace

void paint_box(gui::Painter& painter, const up::StyleProps& s, const gui::Rect& rect,
               std::optional<gui::Color32> fill) {
    if (!fill && !may_paint_own_box(s)) return;
    const gui::CornerRadius radius = style_corner_radius(s, 0);
    paint_shadows(painter, s, rect, radius);
    // A given fill replaces the style's own background even when fully transparent, in which case
    // no background is painted at all.
    if (fill) {
        if (fill->a != 0) painter.rect_filled(rect, radius, *fill);
    } else if (auto own = background_of(s); own && own->a != 0) {
        painter.rect_filled(rect, radius, to_color32(*own));
    }
    paint_border(painter, s, rect, radius);
}

// Pressed beats hovered. A pressed button tries "backgroundActive", then "backgroundHover", then
// the normal grey; a hovered one tries "backgroundHover", then a darker grey. Its own background
// counts only at rest.
void paint_button(gui::Painter& painter, const up::StyleProps& s, const gui::Rect& rect,
                  bool hovered, bool pressed) {
    const gui::CornerRadius radius = style_corner_radius(s, 3);
    paint_shadows(painter, s, rect, radius);
    const up::StyleColor normal{60, 60, 60, 255};
    up::StyleColor fill = background_of(s).value_or(normal);
    if (pressed)
        fill = style_color(s, "backgroundActive")
                   .value_or(style_color(s, "backgroundHover").value_or(normal));
    else if (hovered)
        fill = style_color(s, "backgroundHover").value_or(up::StyleColor{50, 50, 50, 255});
    if (fill.a != 0) painter.rect_filled(rect, radius, to_color32(fill));
    paint_border(painter, s, rect, radius);
}

up::StyleValue interpolate_style_value(const up::StyleValue& from, const up::StyleValue& to,
                                       float t) {
    // A t that is not finite counts as 1 and lands on the target; easing that overshoots is cut to
    // the range 0 to 1.
    t = std::clamp(std::isfinite(t) ? t : 1.0f, 0.0f, 1.0f);
    if (const auto* a = std::get_if<up::StyleColor>(&from)) {
        if (const auto* b = std::get_if<up::StyleColor>(&to)) {
            auto mix = [t](std::uint8_t x, std::uint8_t y) {
                // Rounds to the nearest step: 60 to 255 at t 0.5 is 157.5, stored as 158.
                return static_cast<std::uint8_t>(std::clamp(
                    std::lround(float(x) + (float(y) - float(x)) * t), long(0), long(255)));
            };
            return up::StyleColor{mix(a->r, b->r), mix(a->g, b->g), mix(a->b, b->b),
                                  mix(a->a, b->a)};
        }
    }
    if (const auto* a = std::get_if<float>(&from))
        if (const auto* b = std::get_if<float>(&to)) return *a + (*b - *a) * t;
    // Values that cannot be blended, or differ in type, switch over at the halfway point.
    return t < 0.5f ? from : to;
}

namespace {

struct PropertyTransition {
    up::StyleValue from, to;
    double start = 0;
};

// An entry naming the key wins over "all" wherever it stands in the list.
const up::TransitionEntry* entry_for(const up::TransitionSpec& spec, const std::string& key) {
    const up::TransitionEntry* all = nullptr;
    for (const auto& entry : spec.entries) {
        if (entry.property == key) return &entry;
        if (entry.property == "all") all = &entry;
    }
    return all;
}

}  // namespace

// Rewrites props in place with the blended values. The caller must pass the target values each
// time: a blended value handed back in would be taken for a new target and restart the transition.
void apply_transitions(gui::Context& ctx, const std::string& widget_id,
                       const up::TransitionSpec& transition, up::StyleProps& props, double now) {
    const gui::Id base = gui::Id::from(widget_id).with("__vui_trans");
    for (auto& [key, value] : props) {
        const bool animatable =
            std::holds_alternative<up::StyleColor>(value) || std::holds_alternative<float>(value);
        if (!animatable) continue;
        const up::TransitionEntry* entry = entry_for(transition, key);
        if (entry == nullptr) continue;
        const gui::Id id = base.with(key);
        PropertyTransition* t = ctx.memory().get_temp<PropertyTransition>(id);
        if (t == nullptr) {
            // The first sight of a property only records it, so a widget appears with its final
            // values instead of animating in.
            ctx.memory().insert_temp(id, PropertyTransition{value, value, now});
            continue;
        }
        const float duration = std::max(0.0f, entry->duration_s);
        auto progress = [&](double at) {
            // With start 10, delay 0.2 and duration 0.5, time 10.45 gives 0.25 elapsed and hands
            // 0.5 to the easing. During the delay the value stays at its starting point.
            const double elapsed = at - t->start - std::max(0.0f, entry->delay_s);
            if (elapsed <= 0) return 0.0f;
            if (duration <= 0) return 1.0f;
            return entry->easing.evaluate(static_cast<float>(elapsed / duration));
        };
        if (!(t->to == value)) {
            // A new target starts from where the value is now.
            t->from = interpolate_style_value(t->from, t->to, progress(now));
            // The target and start change only after the blend above has used the old ones. A fade
            // from 0 to 1 turned back at 0.5 thus runs from 0.5 to 0 without a jump.
            t->to = value;
            t->start = now;
        }
        const float p = progress(now);
        // Repaints are requested only while the value is moving; once done, props already holds
        // the target.
        if (p < 1.0f) {
            value = interpolate_style_value(t->from, t->to, p);
            ctx.request_repaint();
        }
    }
}

}  // namespace vorn::ui
