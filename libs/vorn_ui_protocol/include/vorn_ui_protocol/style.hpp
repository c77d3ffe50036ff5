#pragma once
// Lenient readers of a widget's style properties and the style cascade. An absent key, a value
// of a kind the reader does not take or a text that does not parse gives none; the caller's
// default applies. Nothing here keeps state or logs.

#include "vorn_ui_protocol/widget.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::ui_protocol {

struct StyleLength {
    enum class Kind : std::uint8_t { Pixels, Fraction };
    Kind kind = Kind::Pixels;
    // Pixels, or a share of the size the caller measures against (0.5 is half).
    float value = 0;
    friend bool operator==(const StyleLength&, const StyleLength&) = default;
};

// Top, right, bottom, left.
struct SideQuad {
    float top = 0, right = 0, bottom = 0, left = 0;
    friend bool operator==(const SideQuad&, const SideQuad&) = default;
};

// Style name to style: kind names, bare class names, ".class" and "kind.class".
using ThemeStyles = std::unordered_map<std::string, Style>;

// Shared text rules.
std::string_view trim_style_text(std::string_view text);
// Byte length of a whitespace character at the start of the text, or 0.
std::size_t style_space_length(std::string_view text);
// Whitespace-separated words, in order.
std::vector<std::string_view> split_style_words(std::string_view text);
// The whole text as a decimal f32: nothing may surround the number.
std::optional<float> parse_style_float(std::string_view text);
// Trimmed, one trailing "px" removed, trimmed again, parsed.
std::optional<float> parse_px_number(std::string_view text);
// Commas inside parentheses do not split; parts are trimmed; a trailing comma adds nothing.
std::vector<std::string> split_top_level_commas(std::string_view text);

const StyleValue* style_value(const StyleProps& props, std::string_view key);

// Generic rules on one value.
std::optional<std::string_view> style_value_as_str_opt(const StyleValue* value);
std::optional<std::string_view> style_value_as_str(const StyleValue* value);
// A Number, or a String holding a decimal number or a percentage (divided by 100).
std::optional<float> style_value_as_number_opt(const StyleValue* value);
// Numbers strictly between 0 and 1, and percentages, are fractions; the rest pixels.
std::optional<StyleLength> style_length(const StyleProps& props, std::string_view key);

// Per-key accessors with the number rule.
std::optional<float> style_flex_basis(const StyleProps& props);
std::optional<float> style_flex_grow(const StyleProps& props);
std::optional<float> style_flex_shrink(const StyleProps& props);
std::optional<float> style_flex(const StyleProps& props);
std::optional<float> style_width(const StyleProps& props);
std::optional<float> style_height(const StyleProps& props);
std::optional<float> style_min_width(const StyleProps& props);
std::optional<float> style_max_width(const StyleProps& props);
std::optional<float> style_min_height(const StyleProps& props);
std::optional<float> style_max_height(const StyleProps& props);
std::optional<float> style_top(const StyleProps& props);
std::optional<float> style_left(const StyleProps& props);
std::optional<float> style_gap(const StyleProps& props);
std::optional<float> style_opacity(const StyleProps& props);
std::optional<float> style_font_size(const StyleProps& props);
std::optional<float> style_border_radius(const StyleProps& props);

// Per-key accessors with the string rule.
std::optional<std::string_view> style_text_align(const StyleProps& props);
std::optional<std::string_view> style_font_family(const StyleProps& props);
std::optional<std::string_view> style_border_style(const StyleProps& props);
std::optional<std::string_view> style_background_fit(const StyleProps& props);
std::optional<std::string_view> style_background_image(const StyleProps& props);
std::optional<std::string_view> style_background_shader(const StyleProps& props);
std::optional<std::string_view> style_backdrop_filter(const StyleProps& props);
std::optional<std::string_view> style_filter(const StyleProps& props);
std::optional<std::string_view> style_flex_direction(const StyleProps& props);
std::optional<std::string_view> style_overflow(const StyleProps& props);
std::optional<std::string_view> style_position(const StyleProps& props);
std::optional<std::string_view> style_text_transform(const StyleProps& props);
// "align" when present (of any kind), else "alignItems"; likewise "justify".
std::optional<std::string_view> style_align_items(const StyleProps& props);
std::optional<std::string_view> style_justify_content(const StyleProps& props);

// Pixels.
std::optional<float> style_line_height(const StyleProps& props, float font_size);
std::optional<float> style_letter_spacing(const StyleProps& props, float font_size);
std::optional<float> style_font_weight(const StyleProps& props);
// Slant in degrees: 14 for italic and a bare oblique.
std::optional<float> style_font_style(const StyleProps& props);

std::optional<SideQuad> style_side_quad(const StyleProps& props, std::string_view key);
SideQuad style_margin(const StyleProps& props);
SideQuad style_padding_sides(const StyleProps& props);
std::optional<SideQuad> style_padding_opt(const StyleProps& props);
std::optional<SideQuad> style_background_slice(const StyleProps& props);
std::optional<std::array<float, 2>> parse_background_position(const StyleValue* value);
std::optional<std::array<float, 2>> style_background_position(const StyleProps& props);
bool style_has_flex(const StyleProps& props);

// Later sources win key by key; states merge recursively; a present transition or animation
// replaces the target's.
void merge_style(Style& target, const Style& source);
// Theme style of the kind, then for each class in order the styles "c", ".c" and "kind.c", then
// the inline style.
Style resolve_widget_style(const ThemeStyles& theme, std::string_view widget_type,
                           const std::vector<std::string>& classes, const Style& inline_style);

}  // namespace vorn::ui_protocol
