#include "vorn_ui/grid_tracks.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace vorn::ui {

namespace {

// The length in bytes of the Unicode white space that starts `text`, or 0.
std::size_t white_space_length(std::string_view text) {
    if (text.empty()) return 0;
    const auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0d)) return 1;
    auto cont = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) & 0x3f : 0x40;
    };
    std::uint32_t cp = 0;
    std::size_t n = 0;
    if ((b0 & 0xe0) == 0xc0 && cont(1) < 0x40) {
        cp = (std::uint32_t(b0 & 0x1f) << 6) | cont(1);
        n = 2;
    } else if ((b0 & 0xf0) == 0xe0 && cont(1) < 0x40 && cont(2) < 0x40) {
        cp = (std::uint32_t(b0 & 0x0f) << 12) | (std::uint32_t(cont(1)) << 6) | cont(2);
        n = 3;
    } else {
        return 0;
    }
    const bool space = cp == 0x85 || cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) ||
                       cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000;
    return space ? n : 0;
}

std::size_t trailing_white_space_length(std::string_view text) {
    for (std::size_t n : {std::size_t{1}, std::size_t{2}, std::size_t{3}})
        if (text.size() >= n && white_space_length(text.substr(text.size() - n)) == n) return n;
    return 0;
}

std::string_view trim(std::string_view text) {
    while (std::size_t n = white_space_length(text))
        text.remove_prefix(n);
    while (std::size_t n = trailing_white_space_length(text))
        text.remove_suffix(n);
    return text;
}

std::optional<float> number(std::string_view text) {
    float value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::string quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

Result<GridTrack> parse_grid_track(std::string_view token) {
    const std::string_view t = trim(token);
    using Kind = GridTrackSize::Kind;
    if (t == "auto") return GridTrack{};
    struct Unit {
        std::string_view suffix;
        Kind kind;
        float scale;
    };
    for (const Unit& unit : {Unit{"fr", Kind::Fraction, 1}, Unit{"px", Kind::Pixels, 1},
                             Unit{"%", Kind::Percent, 0.01f}}) {
        if (!ends_with(t, unit.suffix)) continue;
        auto n = number(trim(t.substr(0, t.size() - unit.suffix.size())));
        if (!n) return make_error("bad grid track " + std::string(t));
        const GridTrackSize size{unit.kind, *n * unit.scale};
        if (unit.kind == Kind::Fraction) return GridTrack{{}, size};
        return GridTrack{size, size};
    }
    auto n = number(t);
    if (!n) return make_error("unsupported grid track " + std::string(t));
    return GridTrack{{Kind::Pixels, *n}, {Kind::Pixels, *n}};
}

Result<std::vector<GridTrack>> parse_grid_track_list(std::string_view text) {
    // Tokens split at white space outside parentheses; parentheses stay in their token.
    std::vector<std::string_view> tokens;
    std::size_t start = 0, depth = 0, i = 0;
    while (i < text.size()) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && depth > 0) --depth;
        if (depth == 0) {
            if (std::size_t n = white_space_length(text.substr(i))) {
                if (i > start) tokens.push_back(text.substr(start, i - start));
                i += n;
                start = i;
                continue;
            }
        }
        ++i;
    }
    if (start < text.size()) tokens.push_back(text.substr(start));

    std::vector<GridTrack> tracks;
    auto room_for = [&](std::uint64_t count) { return count <= max_grid_tracks - tracks.size(); };
    for (std::string_view token : tokens) {
        if (token.substr(0, 7) != "repeat(") {
            auto track = parse_grid_track(token);
            if (!track) return make_error(track.error());
            if (!room_for(1)) return make_error("too many grid tracks");
            tracks.push_back(*track);
            continue;
        }
        if (!ends_with(token, ")")) return make_error("malformed repeat " + quoted(token));
        const std::string_view inside = token.substr(7, token.size() - 8);
        const std::size_t comma = inside.find(',');
        if (comma == std::string_view::npos)
            return make_error("repeat needs `count, track` " + quoted(token));
        std::string_view count_text = trim(inside.substr(0, comma));
        if (!count_text.empty() && count_text[0] == '+') count_text.remove_prefix(1);
        std::uint64_t count = 0;
        const auto [end, ec] =
            std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        if (count_text.empty() || ec != std::errc() || end != count_text.data() + count_text.size())
            return make_error("bad repeat count " + quoted(token));
        auto track = parse_grid_track(trim(inside.substr(comma + 1)));
        if (!track) return make_error(track.error());
        if (!room_for(count)) return make_error("too many grid tracks");
        tracks.insert(tracks.end(), count, *track);
    }
    if (tracks.empty()) return make_error("empty grid track list");
    return tracks;
}

}  // namespace vorn::ui
