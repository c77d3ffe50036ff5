#pragma once
// Colour texts as scripts and styles write them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::color {

// The one parser of hex colour text. Leading "#"s dropped; then exactly 3 hex digits (each
// digit d gives 17 d), or 6 or 8 digits in pairs (red, green, blue, alpha; alpha 255 when
// absent). Nothing else: no whitespace, signs or four-digit form.
std::optional<std::array<std::uint8_t, 4>> parse_hex_color(std::string_view text);

// RGBA in 0..1: the hex forms, then the names white, black, red, green, blue, yellow, cyan,
// magenta, purple, orange, gray/grey, lightgray/lightgrey, darkgray/darkgrey (any case), then
// "rgba(r, g, b, a)" and "rgb(r, g, b)" with channels 0..255 and alpha as written.
std::optional<std::array<float, 4>> parse_color_text(std::string_view text);

}  // namespace vorn::color
