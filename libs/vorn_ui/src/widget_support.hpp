#pragma once
// What the widget renderers share: colour conversion, box painting, transitions.

#include <gui/context.hpp>
#include <gui/painter.hpp>
#include <vorn_ui_protocol/style.hpp>

#include "vorn_ui/lua_ui.hpp"

#include <fmt/format.h>

namespace gui {
class Fonts;
}

namespace vorn::ui {

// Font sizes scripts may ask for are capped: a glyph's size drives its rasterisation.
inline constexpr float max_font_size = 512.0f;
// Border widths beyond this are drawn at it.
inline constexpr float max_border_width = 256.0f;

gui::Color32 to_color32(const ui_protocol::StyleColor& c);
std::optional<ui_protocol::StyleColor> style_color(const ui_protocol::StyleProps& s,
                                                   std::string_view key);
// Four corner radii from `borderRadius` (a number, clamped to 0-255), or `fallback`.
gui::CornerRadius style_corner_radius(const ui_protocol::StyleProps& s, std::uint8_t fallback);

// The widget's box: shadow, background fill, border, with its corner radii.
// `fill` (premultiplied) replaces the style's background when given.
void paint_box(gui::Painter& painter, const ui_protocol::StyleProps& s, const gui::Rect& rect,
               std::optional<gui::Color32> fill = std::nullopt);
// The button's box: the fill of its state, then its border.
void paint_button(gui::Painter& painter, const ui_protocol::StyleProps& s, const gui::Rect& rect,
                  bool hovered, bool pressed);

// Moves the colour and number properties named by the transition from their last value to the
// new one over the transition's time; the moving values replace the targets in `props`.
void apply_transitions(gui::Context& ctx, const std::string& widget_id,
                       const ui_protocol::TransitionSpec& transition,
                       ui_protocol::StyleProps& props, double now);

// The GUI family for a style's fontFamily text used by the text widgets.
std::string resolve_font_family(gui::Fonts& fonts, std::string_view text, float weight,
                                bool italic);

// A style value between two others: colours per channel, numbers linearly; other kinds jump at
// the half-way point.
ui_protocol::StyleValue interpolate_style_value(const ui_protocol::StyleValue& from,
                                                const ui_protocol::StyleValue& to, float t);

// A texture painted into `rect` by an object-fit word ("cover", "contain", "9slice", "tile";
// anything else, or no known size, stretches).
void paint_texture_fit(gui::Painter& painter, gui::TextureId texture, const gui::Rect& rect,
                       std::optional<gui::Size> size, std::string_view fit,
                       std::optional<ui_protocol::SideQuad> slice);

}  // namespace vorn::ui
