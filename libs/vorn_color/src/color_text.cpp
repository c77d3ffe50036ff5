/*
 * Reads colour text by trying one form after another: hex digits, then a table of names, then the
 * bracketed rgba( and rgb( forms. parse_color_text sets that order and scales byte channels to
 * 0..1, while parse_hex_color alone decides what counts as hex. The bracketed forms hand their
 * inside to number_list, which accepts it only as a whole. Text that fits no form gives nullopt.
 */
#include "vorn_color/color_text.hpp"

#include <cctype>
#include <charconv>
#include <string>
#include <vector>

namespace vorn::color {

namespace {

// Explicit ranges make this independent of the C locale, and a non-ASCII byte falls in none of
// them whether char is signed or not.
std::optional<int> hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// The casts matter: std::isspace is undefined for the negative values a signed char can hold. The
// result is a view into the caller's text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Exactly `count` numbers between commas, or nothing. An empty piece fails, so "1,,2", "1,2," and
// an empty inside are refused.
std::optional<std::vector<float>> number_list(std::string_view inside, std::size_t count) {
    std::vector<float> values;
    std::size_t start = 0;
    while (true) {
        auto comma = inside.find(',', start);
        auto piece = trim(inside.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        // A leading "+" is a sign like "-"; the standard reader takes only the latter.
        if (piece.size() > 1 && piece.front() == '+' && piece[1] != '-' && piece[1] != '+')
            piece.remove_prefix(1);
        float value = 0;
        auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The number must use up its whole piece: "12px" stops at the "p" and is refused.
        if (piece.empty() || ec != std::errc() || end != piece.data() + piece.size())
            return std::nullopt;
        values.push_back(value);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    if (values.size() != count) return std::nullopt;
    return values;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parse_hex_color(std::string_view text) {
    while (!text.empty() && text.front() == '#')
        text.remove_prefix(1);
    if (text.size() != 3 && text.size() != 6 && text.size() != 8) return std::nullopt;
    // The length check above keeps every index within these eight places.
    std::array<int, 8> digits{};
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto digit = hex_digit(text[i]);
        if (!digit) return std::nullopt;
        digits[i] = *digit;
    }
    // Three and six digits write only the first three places, so alpha keeps its 255.
    std::array<std::uint8_t, 4> rgba{0, 0, 0, 255};
    if (text.size() == 3) {
        for (std::size_t i = 0; i < 3; ++i)
            rgba[i] = static_cast<std::uint8_t>(digits[i] * 17);
    } else {
        // Two digits make one byte: "1a" is 1 * 16 + 10 = 26. Eight digits reach the fourth place,
        // alpha.
        for (std::size_t i = 0; i * 2 < text.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>(digits[i * 2] * 16 + digits[i * 2 + 1]);
    }
    return rgba;
}

std::optional<std::array<float, 4>> parse_color_text(std::string_view text) {
    // The text is not trimmed here, so " #fff" is no hex colour. No name below consists of hex
    // digits alone, so this step hides none.
    if (auto hex = parse_hex_color(text))
        return std::array<float, 4>{(*hex)[0] / 255.0f, (*hex)[1] / 255.0f, (*hex)[2] / 255.0f,
                                    (*hex)[3] / 255.0f};

    std::string lower(text);
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    struct Named {
        std::string_view name;
        float r, g, b;
    };
    static constexpr Named names[] = {
        {"white", 1, 1, 1},
        {"black", 0, 0, 0},
        {"red", 1, 0, 0},
        {"green", 0, 1, 0},
        {"blue", 0, 0, 1},
        {"yellow", 1, 1, 0},
        {"cyan", 0, 1, 1},
        {"magenta", 1, 0, 1},
        {"purple", 1, 0, 1},
        {"orange", 1, 0.647f, 0},
        {"gray", 0.5f, 0.5f, 0.5f},
        {"grey", 0.5f, 0.5f, 0.5f},
        {"lightgray", 0.75f, 0.75f, 0.75f},
        {"lightgrey", 0.75f, 0.75f, 0.75f},
        {"darkgray", 0.25f, 0.25f, 0.25f},
        {"darkgrey", 0.25f, 0.25f, 0.25f},
    };
    for (const auto& named : names)
        if (lower == named.name) return std::array<float, 4>{named.r, named.g, named.b, 1.0f};

    // Only the bracketed forms allow outer spaces, and their prefix must be lower case, since `t`
    // comes from `text` and not from `lower`.
    auto t = trim(text);
    auto inside_of = [&](std::string_view prefix) -> std::optional<std::string_view> {
        // The size check comes first so that the length below cannot wrap: "rgb(" alone is
        // refused, while "rgb()" gives an empty inside.
        if (t.size() < prefix.size() + 1 || t.substr(0, prefix.size()) != prefix || t.back() != ')')
            return std::nullopt;
        return t.substr(prefix.size(), t.size() - prefix.size() - 1);
    };
    if (auto inside = inside_of("rgba(")) {
        // Alpha is not divided: "rgba(255, 0, 51, 0.5)" gives 1, 0, 0.2, 0.5.
        if (auto v = number_list(*inside, 4))
            return std::array<float, 4>{(*v)[0] / 255, (*v)[1] / 255, (*v)[2] / 255, (*v)[3]};
        return std::nullopt;
    }
    if (auto inside = inside_of("rgb(")) {
        if (auto v = number_list(*inside, 3))
            return std::array<float, 4>{(*v)[0] / 255, (*v)[1] / 255, (*v)[2] / 255, 1.0f};
    }
    return std::nullopt;
}

}  // namespace vorn::color
