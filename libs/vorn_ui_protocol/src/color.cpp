/*
 * Hands hex parsing to color_text and repacks the four channels as a StyleColor; failure stays
 * none.
 */
#include "vorn_ui_protocol/color.hpp"

#include "vorn_color/color_text.hpp"

namespace vorn::ui_protocol {

std::optional<StyleColor> parse_hex_color(std::string_view text) {
    auto rgba = color::parse_hex_color(text);
    if (!rgba) return std::nullopt;
    return StyleColor{(*rgba)[0], (*rgba)[1], (*rgba)[2], (*rgba)[3]};
}

}  // namespace vorn::ui_protocol
