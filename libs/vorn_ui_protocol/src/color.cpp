#include "vorn_ui_protocol/color.hpp"

#include <array>
#include <cstdint>

namespace vorn::ui_protocol {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<StyleColor> parse_hex_color(std::string_view text) {
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 8) return std::nullopt;
    std::array<int, 8> digits{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        digits[i] = hex_digit(text[i]);
        if (digits[i] < 0) return std::nullopt;
    }
    std::array<std::uint8_t, 4> channels{0, 0, 0, 255};
    if (text.size() == 3) {
        for (std::size_t i = 0; i < 3; ++i)
            channels[i] = static_cast<std::uint8_t>(digits[i] * 17);
    } else {
        for (std::size_t i = 0; i * 2 < text.size(); ++i)
            channels[i] = static_cast<std::uint8_t>(digits[i * 2] * 16 + digits[i * 2 + 1]);
    }
    return StyleColor{channels[0], channels[1], channels[2], channels[3]};
}

}  // namespace vorn::ui_protocol
