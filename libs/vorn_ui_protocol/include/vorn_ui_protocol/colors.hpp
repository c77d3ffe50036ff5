#pragma once
// Colour texts, borders and the background patterns painted over a widget's fill. Unusable
// values give none, never an error.

#include "vorn_ui_protocol/color.hpp"
#include "vorn_ui_protocol/style.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace vorn::ui_protocol {

// The hex forms, "rgb(r, g, b)" and "rgba(r, g, b, a)".
std::optional<StyleColor> parse_css_color(std::string_view text);
// "transparent" in any case is (0, 0, 0, 0); everything else as parse_css_color.
std::optional<StyleColor> parse_color_or_transparent(std::string_view text);

struct BorderShorthand {
    std::optional<float> width;
    std::optional<StyleColor> color;
    friend bool operator==(const BorderShorthand&, const BorderShorthand&) = default;
};

enum class BorderSide : std::uint8_t { Top, Right, Bottom, Left };

BorderShorthand parse_border_shorthand(std::string_view text);
std::optional<BorderShorthand> style_border_shorthand(const StyleProps& props);
std::optional<StyleColor> style_border_color(const StyleProps& props);
std::optional<float> style_border_width(const StyleProps& props);
StyleColor style_border_side_color(const StyleProps& props, BorderSide side, StyleColor fallback);
std::optional<SideQuad> style_border_side_widths(const StyleProps& props);
std::optional<float> style_border_side_width(const StyleProps& props, BorderSide side);

struct GradientStop {
    // A fraction of the gradient's length, or pixels in a repeating gradient.
    float position = 0;
    StyleColor color;
    friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

struct BackgroundGradient {
    std::vector<GradientStop> stops;
    std::array<float, 2> center{0.5f, 0.5f};
    // Degrees clockwise from the top toward which a linear gradient runs.
    float angle = 180;
    float from_angle = 0;
    bool radial = false;
    bool conic = false;
};

struct RepeatingGradient {
    std::vector<GradientStop> stops;
    float angle = 180;
    float period = 0;
};

struct DotPattern {
    std::array<float, 2> tile{7, 7};
    StyleColor inner_color;
    float inner_radius = 0;
    StyleColor outer_color;
    float outer_radius = 0;
};

std::optional<float> parse_gradient_direction(std::string_view text);
std::optional<BackgroundGradient> parse_background(const StyleProps& props);
std::optional<RepeatingGradient> style_repeating_gradient(const StyleProps& props);
std::optional<DotPattern> style_dot_pattern(const StyleProps& props);
StyleColor sample_gradient(const std::vector<GradientStop>& stops, float t);

}  // namespace vorn::ui_protocol
