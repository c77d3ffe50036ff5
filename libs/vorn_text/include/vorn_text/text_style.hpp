#pragma once
// The styling vocabulary of script text objects: colours (hex, names, rgb()/rgba()), font
// weights (names or numbers) and inline markup tags that restyle stretches of a text.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::text {

// r, g, b, a nominally 0..1; nothing is clamped until packed.
using TextColor = std::array<float, 4>;

// Hex forms, then the colour names (any case, untrimmed), then "rgba(r, g, b, a)" and
// "rgb(r, g, b)" with channels 0..255 and alpha as written.
std::optional<TextColor> parse_text_color(std::string_view text);

// Red in the lowest byte, then green, blue and alpha; each channel rounded half up and
// clamped to 0..255.
std::uint32_t color_to_rgba8(const TextColor& color);

// A weight name (any case), else an unsigned decimal up to 65535 with an optional "+"; 400
// for anything else.
std::uint16_t parse_font_weight(std::string_view text);

// One run of text; an absent field takes the text object's default.
struct TextSpan {
    std::string text;
    std::optional<std::string> font_family;
    std::optional<float> alpha;
    std::optional<float> size;
    std::optional<TextColor> color;
    std::optional<std::uint16_t> weight;
    std::optional<bool> italic;
    bool operator==(const TextSpan&) const = default;
};

// Text with <color=...>, <size=...>, <b>, <i>, <weight=...>, <font=...>, <alpha=...> tags (and
// their short names) and closing tags; never empty: a text without spans gives one empty span.
std::vector<TextSpan> parse_rich_text(std::string_view text);

}  // namespace vorn::text
