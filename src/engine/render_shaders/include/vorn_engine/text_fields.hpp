#pragma once
// The field readers the material files and the colour specifications share: blanks trimmed,
// whole-text decimal numbers.

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::engine::detail {

inline std::string_view trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Optional sign, fraction and exponent, "inf" and "nan" forms; the whole text or nothing.
inline std::optional<float> parse_float(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    float value = 0.0f;
    auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (end != text.data() + text.size()) return std::nullopt;
    // Out of range still names a number: it becomes an infinity or zero, as strtof gives.
    if (error == std::errc::result_out_of_range)
        return std::strtof(std::string(text).c_str(), nullptr);
    if (error != std::errc()) return std::nullopt;
    return value;
}

}  // namespace vorn::engine::detail
