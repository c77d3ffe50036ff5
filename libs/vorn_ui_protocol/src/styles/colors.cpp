/*
 * Turns CSS-like style text into colours, border widths, gradients and dot patterns, and samples a
 * gradient at a position. The property readers fetch a value, strip the function wrapper if there
 * is one, split the body at top-level commas and read each part word by word. Colour text ends up
 * in parse_css_color, which knows hex, rgb() and rgba(). Unreadable input gives an empty optional,
 * and one bad colour rejects a whole gradient. Gradient stops are sorted by position before being
 * returned, which sample_gradient relies on.
 */
#include "vorn_ui_protocol/colors.hpp"

#include "vorn_ui_protocol/transform.hpp"

#include "text_util.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace vorn::ui_protocol {

using strings::ascii_lower;
using strings::ends_with;
using strings::starts_with;

namespace {

// NaN is caught first because std::clamp would let it through and converting it to an integer is
// undefined. Halves round away from zero, so 127.5 gives 128, and 300 is held to 255.
std::uint8_t channel(float v) {
    if (std::isnan(v)) return 0;
    return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// The number of a "N%" word, or none.
std::optional<float> percent_word(std::string_view word) {
    if (!ends_with(word, "%")) return std::nullopt;
    return parse_style_float(trim_style_text(word.substr(0, word.size() - 1)));
}

std::optional<float> suffixed_word(std::string_view word, std::string_view suffix) {
    if (!ends_with(word, suffix)) return std::nullopt;
    return parse_style_float(word.substr(0, word.size() - suffix.size()));
}

bool is_border_style_word(std::string_view w) {
    for (std::string_view s : {"solid", "dashed", "dotted", "double", "none", "hidden", "groove",
                               "ridge", "inset", "outset"})
        if (w == s) return true;
    return false;
}

// The inside of "prefix(...)", or none.
std::optional<std::string_view> function_body(std::string_view text, std::string_view prefix) {
    text = trim_style_text(text);
    // The size test keeps the length subtraction below from wrapping. The prefix must sit at the
    // very start, so "linear-gradient(" does not match text that begins
    // "repeating-linear-gradient(".
    if (!starts_with(text, prefix) || !ends_with(text, ")") || text.size() < prefix.size() + 1)
        return std::nullopt;
    return text.substr(prefix.size(), text.size() - prefix.size() - 1);
}

std::optional<std::string_view> string_value(const StyleProps& props, std::string_view key) {
    return style_value_as_str_opt(style_value(props, key));
}

struct ColorStopText {
    std::string_view color;
    std::optional<float> position;
};

// Splits at the last whitespace, since a colour may contain spaces: "rgba(0, 0, 0, 1) 50%" gives
// "rgba(0, 0, 0, 1)" and 0.5. Without a percentage at the end the whole part is the colour. The
// returned view points into the argument, which must stay alive.
ColorStopText parse_color_stop(std::string_view part) {
    part = trim_style_text(part);
    std::size_t cut = std::string_view::npos, cut_len = 0;
    for (std::size_t i = 0; i < part.size(); ++i)
        if (auto n = style_space_length(part.substr(i))) {
            cut = i;
            cut_len = n;
        }
    if (cut != std::string_view::npos) {
        auto tail = trim_style_text(part.substr(cut + cut_len));
        if (auto v = percent_word(tail))
            return {trim_style_text(part.substr(0, cut)), std::clamp(*v / 100, 0.0f, 1.0f)};
    }
    return {part, std::nullopt};
}

// Stability matters: two stops at the same position keep their written order, which decides the
// colour on each side of a hard edge.
void sort_stops(std::vector<GradientStop>& stops) {
    std::stable_sort(stops.begin(), stops.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
}

// Spreads a lone colour over the full range: one stop at 0.3 becomes two of the same colour at 0
// and 1. An empty list stays empty, and callers reject it by size.
void finish_single_stop(std::vector<GradientStop>& stops) {
    if (stops.size() == 1) {
        stops[0].position = 0;
        stops.push_back({1, stops[0].color});
    }
}

float default_position(std::size_t i, std::size_t n) {
    return n <= 1 ? 0.0f : static_cast<float>(i) / static_cast<float>(n - 1);
}

// first must not exceed parts.size(), or the unsigned count wraps. A missing position comes from
// the part's index, not from its neighbours: "#f00, #0f0 20%, #00f" gives 0, 0.2 and 1.
std::optional<std::vector<GradientStop>> build_gradient_stops(const std::vector<std::string>& parts,
                                                              std::size_t first) {
    std::vector<GradientStop> stops;
    std::size_t n = parts.size() - first;
    for (std::size_t i = 0; i < n; ++i) {
        auto stop = parse_color_stop(parts[first + i]);
        auto color = parse_css_color(stop.color);
        if (!color) return std::nullopt;
        stops.push_back({stop.position.value_or(default_position(i, n)), *color});
    }
    finish_single_stop(stops);
    sort_stops(stops);
    return stops;
}

// "circle at 25% 75%" gives {0.25, 0.75}. Words that aren't percentages are skipped, and with
// fewer than two percentages after "at " the result is the middle, {0.5, 0.5}.
std::array<float, 2> center_from_shape(std::string_view shape) {
    auto lower = ascii_lower(shape);
    auto at = lower.find("at ");
    if (at == std::string::npos) return {0.5f, 0.5f};
    std::vector<float> values;
    for (auto word : split_style_words(std::string_view(lower).substr(at + 3)))
        if (auto v = percent_word(word)) values.push_back(*v / 100);
    if (values.size() < 2) return {0.5f, 0.5f};
    return {values[0], values[1]};
}

std::optional<BackgroundGradient> conic_gradient(const std::vector<std::string>& parts) {
    BackgroundGradient g;
    g.angle = 0;
    g.conic = true;
    std::size_t first = 0;
    auto head = ascii_lower(parts[0]);
    if ((starts_with(head, "from") || starts_with(head, "at")) &&
        !parse_css_color(parse_color_stop(parts[0]).color)) {
        first = 1;
        if (auto from = head.find("from"); from != std::string::npos) {
            auto words = split_style_words(std::string_view(head).substr(from + 4));
            if (!words.empty()) {
                auto word = words[0];
                if (ends_with(word, "deg")) word.remove_suffix(3);
                g.from_angle = parse_style_float(word).value_or(0);
            }
        }
        g.center = center_from_shape(parts[0]);
    }
    std::size_t n = parts.size() - first;
    for (std::size_t i = 0; i < n; ++i) {
        std::string color_text;
        std::vector<float> positions;
        for (auto word : split_style_words(parts[first + i])) {
            // Percentages and degrees both become fractions of a turn: "25%" and "90deg" each give
            // 0.25. Other words are joined without spaces, which puts a spaced colour like "rgb(1,
            // 2, 3)" back together.
            if (auto v = percent_word(word))
                positions.push_back(*v / 100);
            else if (auto d = suffixed_word(word, "deg"))
                positions.push_back(*d / 360);
            else
                color_text += word;
        }
        auto color = parse_color_or_transparent(color_text);
        if (!color) return std::nullopt;
        if (positions.empty()) positions.push_back(default_position(i, n));
        // A part may carry several positions, each its own stop: "#f00 0deg 90deg" gives the same
        // colour at 0 and 0.25, a solid sector.
        for (float p : positions)
            g.stops.push_back({std::clamp(p, 0.0f, 1.0f), *color});
    }
    // Runs before the size test so that a single colour is widened to two stops; what fails is a
    // list with no stops, as from "conic-gradient(from 45deg)".
    finish_single_stop(g.stops);
    if (g.stops.size() < 2) return std::nullopt;
    sort_stops(g.stops);
    return g;
}

// A px word: a whitespace-free word that, with one trailing "px" removed, is a number.
std::optional<float> px_word(std::string_view word) {
    if (ends_with(word, "px")) word.remove_suffix(2);
    return parse_style_float(word);
}

// The next px word from index i on, skipping other words.
std::optional<float> next_px_word(const std::vector<std::string_view>& words, std::size_t& i) {
    while (i < words.size())
        if (auto v = px_word(words[i++])) return v;
    return std::nullopt;
}

// The key tables share the order top, right, bottom, left. style_border_side_color casts
// BorderSide to an index into them, and style_border_side_widths fills SideQuad in that order, so
// the enum and the tables must change together.
constexpr std::array<std::string_view, 4> side_color_keys{"borderTopColor", "borderRightColor",
                                                          "borderBottomColor", "borderLeftColor"};
constexpr std::array<std::string_view, 4> side_shorthand_keys{"borderTop", "borderRight",
                                                              "borderBottom", "borderLeft"};
constexpr std::array<std::string_view, 4> side_width_keys{"borderTopWidth", "borderRightWidth",
                                                          "borderBottomWidth", "borderLeftWidth"};

std::optional<BorderShorthand> side_shorthand(const StyleProps& props, std::size_t side) {
    if (auto text = string_value(props, side_shorthand_keys[side]))
        return parse_border_shorthand(*text);
    return std::nullopt;
}

}  // namespace

std::optional<StyleColor> parse_css_color(std::string_view text) {
    while (auto n = style_space_length(text))
        text.remove_prefix(n);
    if (starts_with(text, "#")) return parse_hex_color(text);
    if (!starts_with(text, "rgb(") && !starts_with(text, "rgba(")) return std::nullopt;
    text = trim_style_text(text);
    bool rgba = starts_with(text, "rgba(");
    std::size_t prefix = rgba ? 5 : 4;
    std::size_t count = rgba ? 4 : 3;
    if (!ends_with(text, ")") || text.size() < prefix + 1) return std::nullopt;
    auto inside = text.substr(prefix, text.size() - prefix - 1);
    std::vector<float> values;
    while (true) {
        auto comma = inside.find(',');
        auto part = trim_style_text(inside.substr(0, comma));
        auto v = parse_style_float(part);
        if (!v) return std::nullopt;
        values.push_back(*v);
        if (comma == std::string_view::npos) break;
        inside.remove_prefix(comma + 1);
    }
    if (values.size() != count) return std::nullopt;
    StyleColor c{channel(values[0]), channel(values[1]), channel(values[2]), 255};
    if (rgba) {
        // Alpha up to 1 is a fraction and above 1 a byte value: 0.5 gives 127.5, rounded to 128; 1
        // gives 255; 200 stays 200. Negative and NaN alpha become 0.
        float a = values[3];
        if (std::isnan(a))
            c.a = 0;
        else
            c.a = a <= 1 ? channel(std::max(0.0f, std::round(a * 255))) : channel(a);
    }
    return c;
}

std::optional<StyleColor> parse_color_or_transparent(std::string_view text) {
    if (ascii_lower(text) == "transparent") return StyleColor{0, 0, 0, 0};
    return parse_css_color(text);
}

// "2px solid rgb(1, 2, 3)" gives width 2 and the colour from the rejoined "rgb(1,2,3)". The first
// number is the width, wherever it stands. An unreadable colour leaves color empty but keeps the
// width.
BorderShorthand parse_border_shorthand(std::string_view text) {
    BorderShorthand out;
    std::string color_text;
    for (auto word : split_style_words(text)) {
        if (is_border_style_word(word)) continue;
        if (!out.width) {
            if (auto v = px_word(word)) {
                out.width = v;
                continue;
            }
        }
        color_text += word;
    }
    if (!color_text.empty()) out.color = parse_color_or_transparent(color_text);
    return out;
}

std::optional<BorderShorthand> style_border_shorthand(const StyleProps& props) {
    if (auto text = string_value(props, "border")) return parse_border_shorthand(*text);
    return std::nullopt;
}

std::optional<StyleColor> style_border_color(const StyleProps& props) {
    if (auto c = style_value_color(style_value(props, "borderColor"))) return c;
    if (auto c = style_value_color(style_value(props, "border_color"))) return c;
    if (auto b = style_border_shorthand(props)) return b->color;
    return std::nullopt;
}

std::optional<float> style_border_width(const StyleProps& props) {
    if (auto w = style_value_as_number_opt(style_value(props, "borderWidth"))) return w;
    if (auto b = style_border_shorthand(props)) return b->width;
    return std::nullopt;
}

// Looks only at the keys of this side. The uniform border colour isn't consulted, so a caller that
// wants it passes it as fallback.
StyleColor style_border_side_color(const StyleProps& props, BorderSide side, StyleColor fallback) {
    auto i = static_cast<std::size_t>(side);
    if (auto c = style_value_color(style_value(props, side_color_keys[i]))) return *c;
    if (auto b = side_shorthand(props, i); b && b->color) return *b->color;
    return fallback;
}

// None means that no side key is present. Otherwise a side with no usable width of its own takes
// the uniform width, or 0: borderWidth 1 with borderLeft "4px solid #f00" gives 1, 1, 1, 4.
std::optional<SideQuad> style_border_side_widths(const StyleProps& props) {
    bool any = false;
    for (std::size_t i = 0; i < 4; ++i)
        any = any || style_value(props, side_width_keys[i]) ||
              style_value(props, side_shorthand_keys[i]);
    if (!any) return std::nullopt;
    float base = style_border_width(props).value_or(0);
    std::array<float, 4> sides{};
    for (std::size_t i = 0; i < 4; ++i) {
        if (auto w = style_value_as_number_opt(style_value(props, side_width_keys[i])))
            sides[i] = *w;
        else if (auto b = side_shorthand(props, i); b && b->width)
            sides[i] = *b->width;
        else
            sides[i] = base;
    }
    return SideQuad{sides[0], sides[1], sides[2], sides[3]};
}

std::optional<float> style_border_side_width(const StyleProps& props, BorderSide side) {
    auto quad = style_border_side_widths(props);
    if (!quad) return std::nullopt;
    switch (side) {
        case BorderSide::Top:
            return quad->top;
        case BorderSide::Right:
            return quad->right;
        case BorderSide::Bottom:
            return quad->bottom;
        case BorderSide::Left:
            return quad->left;
    }
    return std::nullopt;
}

// Angles run clockwise from 0 at the top, so "to right" is 90 and "to left top", in either word
// order, 315. On none, the gradient parsers treat the first part as a stop.
std::optional<float> parse_gradient_direction(std::string_view text) {
    auto lower = ascii_lower(trim_style_text(text));
    std::string_view t = lower;
    if (ends_with(t, "deg")) return parse_style_float(trim_style_text(t.substr(0, t.size() - 3)));
    if (!starts_with(t, "to ")) return std::nullopt;
    auto words = split_style_words(t.substr(3));
    // Reads words[0] and words[1], so it may be called only once the list is known to hold two
    // words.
    auto has = [&](std::string_view a, std::string_view b) {
        return (words[0] == a && words[1] == b) || (words[0] == b && words[1] == a);
    };
    if (words.size() == 1) {
        if (words[0] == "top") return 0.0f;
        if (words[0] == "right") return 90.0f;
        if (words[0] == "bottom") return 180.0f;
        if (words[0] == "left") return 270.0f;
    } else if (words.size() == 2) {
        if (has("top", "right")) return 45.0f;
        if (has("right", "bottom")) return 135.0f;
        if (has("bottom", "left")) return 225.0f;
        if (has("left", "top")) return 315.0f;
    }
    return std::nullopt;
}

std::optional<BackgroundGradient> parse_background(const StyleProps& props) {
    // A "gradient" string is taken whatever it holds. The other two keys count only if the text
    // contains "gradient(", so a plain colour in backgroundImage doesn't hide a gradient in
    // background.
    std::optional<std::string_view> source = string_value(props, "gradient");
    for (auto key : {"backgroundImage", "background"}) {
        if (source) break;
        auto text = string_value(props, key);
        if (text && text->find("gradient(") != std::string_view::npos) source = text;
    }
    if (!source) return std::nullopt;

    enum class Shape { Radial, Conic, Linear };
    std::optional<std::string_view> body;
    Shape shape = Shape::Linear;
    if ((body = function_body(*source, "radial-gradient(")))
        shape = Shape::Radial;
    else if ((body = function_body(*source, "conic-gradient(")))
        shape = Shape::Conic;
    else if (!(body = function_body(*source, "linear-gradient(")))
        return std::nullopt;
    auto parts = split_top_level_commas(*body);
    if (parts.empty()) return std::nullopt;

    if (shape == Shape::Conic) return conic_gradient(parts);
    BackgroundGradient g;
    std::size_t first = 0;
    if (shape == Shape::Linear) {
        if (auto angle = parse_gradient_direction(parts[0])) {
            g.angle = *angle;
            first = 1;
        }
    } else {
        g.angle = 0;
        g.radial = true;
        // Running the part through parse_color_stop first lets "#fff 20%" be seen as a stop.
        // "circle at 30% 40%" has no valid colour, so it is read as the shape and left out of the
        // stops.
        if (!parse_css_color(parse_color_stop(parts[0]).color)) {
            g.center = center_from_shape(parts[0]);
            first = 1;
        }
    }
    auto stops = build_gradient_stops(parts, first);
    if (!stops) return std::nullopt;
    g.stops = std::move(*stops);
    // A shape or direction part with no stops after it draws nothing.
    if (g.stops.size() < 2) return std::nullopt;
    return g;
}

// Positions here are pixels, not fractions, and each colour part needs at least one: "#000 0 10px,
// #fff 10px 20px" gives stops at 0, 10, 10 and 20 with period 20.
std::optional<RepeatingGradient> style_repeating_gradient(const StyleProps& props) {
    auto text = string_value(props, "repeatingGradient");
    if (!text) return std::nullopt;
    auto body = function_body(*text, "repeating-linear-gradient(");
    if (!body) return std::nullopt;
    auto parts = split_top_level_commas(*body);
    if (parts.empty()) return std::nullopt;
    RepeatingGradient g;
    std::size_t first = 0;
    if (auto angle = parse_gradient_direction(parts[0])) {
        g.angle = *angle;
        first = 1;
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        std::string color_text;
        std::vector<float> positions;
        for (auto word : split_style_words(parts[i])) {
            if (auto v = px_word(word))
                positions.push_back(*v);
            else
                color_text += word;
        }
        auto color = parse_color_or_transparent(color_text);
        if (!color || positions.empty()) return std::nullopt;
        for (float p : positions)
            g.stops.push_back({p, *color});
    }
    if (g.stops.size() < 2) return std::nullopt;
    sort_stops(g.stops);
    // Sorting came first, so the last stop holds the largest position. The negated test below also
    // rejects a NaN period.
    g.period = g.stops.back().position;
    if (!(g.period > 0)) return std::nullopt;
    return g;
}

std::optional<DotPattern> style_dot_pattern(const StyleProps& props) {
    auto text = string_value(props, "dotPattern");
    if (!text) return std::nullopt;
    DotPattern dots;
    const StyleValue* tile = style_value(props, "dotTile");
    if (!tile) tile = style_value(props, "backgroundSize");
    if (tile) {
        if (const auto* v = std::get_if<StyleVec2>(tile)) {
            dots.tile = *v;
        } else if (const auto* n = std::get_if<float>(tile)) {
            dots.tile = {*n, *n};
        } else if (const auto* s = std::get_if<std::string>(tile)) {
            auto words = split_style_words(*s);
            std::size_t i = 0;
            if (auto w = next_px_word(words, i))
                dots.tile = {*w, next_px_word(words, i).value_or(*w)};
        }
    }
    auto body = function_body(*text, "radial-gradient(");
    if (!body) return std::nullopt;
    std::vector<GradientStop> stops;
    // Each part gives at most one stop, placed at its first length or at 0: "#000 1px, transparent
    // 2px" gives radii 1 and 2. Parts of bare lengths are skipped, but an unreadable colour
    // rejects the pattern.
    for (const auto& part : split_top_level_commas(*body)) {
        std::string color_text;
        std::optional<float> position;
        for (auto word : split_style_words(part)) {
            if (auto v = px_word(word)) {
                if (!position) position = v;
            } else {
                color_text += word;
            }
        }
        if (color_text.empty()) continue;
        auto color = parse_color_or_transparent(color_text);
        if (!color) return std::nullopt;
        stops.push_back({position.value_or(0), *color});
    }
    if (stops.empty()) return std::nullopt;
    dots.inner_color = stops.front().color;
    dots.inner_radius = stops.front().position;
    dots.outer_color = stops.back().color;
    // Keeps the outer radius at least as large as the inner: 3 and 2 give an outer radius of 3.
    // std::max treats NaN unevenly, so a NaN value yields to the other one.
    float a = stops.front().position, b = stops.back().position;
    dots.outer_radius = std::isnan(a) ? b : std::isnan(b) ? a : std::max(a, b);
    return dots;
}

// Expects stops sorted by position. Outside their span the end colours hold, and between two stops
// each channel, alpha included, is mixed linearly: black at 0 and white at 1 give 128 at t 0.5.
StyleColor sample_gradient(const std::vector<GradientStop>& stops, float t) {
    if (stops.empty()) return StyleColor{0, 0, 0, 0};
    t = std::clamp(t, 0.0f, 1.0f);
    if (t <= stops.front().position) return stops.front().color;
    if (t >= stops.back().position) return stops.back().color;
    for (std::size_t i = 0; i + 1 < stops.size(); ++i) {
        const auto& a = stops[i];
        const auto& b = stops[i + 1];
        // The first matching pair wins, so a hard edge returns the earlier colour: with stops at
        // 0, 0.5, 0.5 and 1, t 0.5 gives the second stop's colour. The lower bound on the divisor
        // avoids dividing by zero.
        if (a.position <= t && t <= b.position) {
            float f = std::clamp((t - a.position) / std::max(b.position - a.position, 0.000001f),
                                 0.0f, 1.0f);
            auto mix = [f](std::uint8_t x, std::uint8_t y) {
                return channel(static_cast<float>(y) * f + static_cast<float>(x) * (1 - f));
            };
            return StyleColor{mix(a.color.r, b.color.r), mix(a.color.g, b.color.g),
                              mix(a.color.b, b.color.b), mix(a.color.a, b.color.a)};
        }
    }
    // Reached when the comparisons above fail, as they do for a NaN t.
    return stops.back().color;
}

}  // namespace vorn::ui_protocol
