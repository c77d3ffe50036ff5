#include "vorn_text/text_style.hpp"

#include "vorn_color/color_text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace vorn::text {

std::optional<TextColor> parse_text_color(std::string_view text) {
    return color::parse_color_text(text);
}

std::uint32_t color_to_rgba8(const TextColor& color) {
    std::uint32_t packed = 0;
    for (int i = 0; i < 4; ++i) {
        const double scaled = std::floor(static_cast<double>(color[i]) * 255.0 + 0.5);
        const double clamped = std::isnan(scaled) ? 0.0 : std::clamp(scaled, 0.0, 255.0);
        packed |= static_cast<std::uint32_t>(clamped) << (8 * i);
    }
    return packed;
}

std::uint16_t parse_font_weight(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Named {
        std::string_view name;
        std::uint16_t weight;
    };
    static constexpr Named names[] = {
        {"thin", 100},      {"hairline", 100}, {"extralight", 200}, {"ultralight", 200},
        {"light", 300},     {"regular", 400},  {"normal", 400},     {"medium", 500},
        {"semibold", 600},  {"demibold", 600}, {"bold", 700},       {"extrabold", 800},
        {"ultrabold", 800}, {"black", 900},    {"heavy", 900},
    };
    for (const auto& named : names)
        if (lower == named.name) return named.weight;
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return 400;
    std::uint32_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 400;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return 400;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace vorn::text
