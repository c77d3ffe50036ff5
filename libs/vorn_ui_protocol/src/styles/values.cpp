/*
 * Reads typed values, such as numbers, lengths, strings, side quads and positions, out of a style
 * property map. At the bottom, text helpers trim Unicode whitespace, split words and parse floats
 * strictly. Above them, accessors look up a key, branch on the type stored there and strip any
 * unit they understand before parsing. A missing key, an unsuitable type or unparsable text gives
 * nullopt rather than an error, which leaves the default to the caller; margin and padding instead
 * start from a default quad. String results and split words are views, so the props or text behind
 * them must outlive them unchanged.
 */
#include "vorn_ui_protocol/style.hpp"

#include "text_util.hpp"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace vorn::ui_protocol {

namespace {

// Covers the Unicode White_Space characters, including the no-break space 0xa0. The zero-width
// space 0x200b is not among them, so it stays part of a word.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// Length in bytes of a whitespace character at the start of `text`, or 0.
std::size_t leading_space(std::string_view text) {
    if (text.empty()) return 0;
    auto b0 = static_cast<unsigned char>(text[0]);
    if (b0 < 0x80) return is_unicode_space(b0) ? 1 : 0;
    // The lead byte gives the sequence length. A continuation byte (0x80 to 0xbf) cannot start a
    // character and yields 0, as does a sequence cut off by the end of the text.
    std::size_t len = b0 >= 0xf0 ? 4 : b0 >= 0xe0 ? 3 : b0 >= 0xc0 ? 2 : 0;
    if (len == 0 || text.size() < len) return 0;
    // Keeps the payload bits of the lead byte. For E3 80 80 the length is 3 and the mask 0x0f,
    // leaving 3; two continuation bytes of zero bits then make 0x3000, a space three bytes long.
    char32_t c = b0 & (0x7f >> len);
    for (std::size_t i = 1; i < len; ++i) {
        auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xc0) != 0x80) return 0;
        c = (c << 6) | (b & 0x3f);
    }
    return is_unicode_space(c) ? len : 0;
}

// Length in bytes of a whitespace character at the end of `text`, or 0.
std::size_t trailing_space(std::string_view text) {
    std::size_t start = text.size();
    // Walks back over continuation bytes to the lead byte, at most four bytes since no UTF-8
    // character is longer.
    for (std::size_t n = 0; n < 4 && start > 0; ++n) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xc0) != 0x80) break;
    }
    if (start == text.size()) return 0;
    auto len = leading_space(text.substr(start));
    // The character found must reach exactly to the end; otherwise stray bytes follow it and the
    // text does not end in a space.
    return len == text.size() - start ? len : 0;
}

// Returns nullopt when the suffix is absent, which differs from an empty view: "px" without its
// suffix is empty, and parse_style_float then rejects it.
std::optional<std::string_view> strip_suffix(std::string_view text, std::string_view suffix) {
    if (!strings::ends_with(text, suffix)) return std::nullopt;
    return text.substr(0, text.size() - suffix.size());
}

std::optional<float> number_key(const StyleProps& props, std::string_view key) {
    return style_value_as_number_opt(style_value(props, key));
}

std::optional<std::string_view> string_key(const StyleProps& props, std::string_view key) {
    return style_value_as_str_opt(style_value(props, key));
}

// Values strictly between 0 and 1 are shares of the available size; everything else is pixels. So
// 0.5 means half, while 0, 1 and negative numbers are pixel counts.
StyleLength classify(float value) {
    if (value > 0 && value < 1) return {StyleLength::Kind::Fraction, value};
    return {StyleLength::Kind::Pixels, value};
}

// Starts from the shorthand and lets single sides replace it: padding 8 with paddingLeft 2 gives
// 8, 8, 8, 2. A side key that is missing or does not parse leaves the shorthand value in place.
SideQuad sides_with_overrides(const StyleProps& props, std::string_view all,
                              const std::array<std::string_view, 4>& side_keys) {
    auto quad = style_side_quad(props, all).value_or(SideQuad{});
    // Must follow the order of the side_keys arrays (top, right, bottom, left), since the two are
    // matched by index.
    std::array<float*, 4> sides{&quad.top, &quad.right, &quad.bottom, &quad.left};
    for (std::size_t i = 0; i < 4; ++i)
        if (auto v = number_key(props, side_keys[i])) *sides[i] = *v;
    return quad;
}

constexpr std::array<std::string_view, 4> margin_sides{"marginTop", "marginRight", "marginBottom",
                                                       "marginLeft"};
constexpr std::array<std::string_view, 4> padding_sides{"paddingTop", "paddingRight",
                                                        "paddingBottom", "paddingLeft"};

}  // namespace

// Counts bytes, not characters, so a caller can advance by the result; 0 means the text does not
// start with whitespace.
std::size_t style_space_length(std::string_view text) {
    return leading_space(text);
}

// Runs of whitespace separate words, so no empty words come out, and blank text gives an empty
// list.
std::vector<std::string_view> split_style_words(std::string_view text) {
    std::vector<std::string_view> words;
    while (true) {
        while (auto n = leading_space(text))
            text.remove_prefix(n);
        if (text.empty()) break;
        // Words are mostly ASCII: only a byte that may start a space needs the full decode,
        // which otherwise runs once per byte of every class list and style text.
        std::size_t end = 0;
        while (end < text.size()) {
            const auto b = static_cast<unsigned char>(text[end]);
            // A continuation byte gives length 0 here, so a word is not cut in the middle of a
            // character. Leading spaces are already gone, which means each word takes at least one
            // byte and the outer loop ends.
            if (b < 0x80 ? is_unicode_space(b) : leading_space(text.substr(end)) != 0) break;
            ++end;
        }
        words.push_back(text.substr(0, end));
        text.remove_prefix(end);
    }
    return words;
}

std::string_view trim_style_text(std::string_view text) {
    while (auto n = leading_space(text))
        text.remove_prefix(n);
    while (auto n = trailing_space(text))
        text.remove_suffix(n);
    return text;
}

// Accepts a number only if it fills the whole text, so "12px" and "1 2" fail and callers must trim
// and strip units first. Words such as "inf" and "nan" do parse, so the result may not be finite.
std::optional<float> parse_style_float(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    // The sign is handled by hand because from_chars refuses a leading plus. It does take a minus,
    // so without the second check "--5" would pass as 5.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
        // A second sign is not a number.
        if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    }
    float value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Too large rounds to infinity and too small to zero, as a decimal reader would.
        std::string copy(text);
        value = std::strtof(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// The unit is optional and may follow a space: "12", "12px" and " 12 px " all give 12. Other units
// fail.
std::optional<float> parse_px_number(std::string_view text) {
    text = trim_style_text(text);
    if (auto rest = strip_suffix(text, "px")) text = trim_style_text(*rest);
    return parse_style_float(text);
}

// Commas inside parentheses do not split, so "rgba(0, 0, 0, 1), red" gives two parts. An empty
// part between commas is kept, but an empty last one is dropped: "a,,b" gives three parts and "a,"
// gives one.
std::vector<std::string> split_top_level_commas(std::string_view text) {
    std::vector<std::string> parts;
    std::string current;
    int depth = 0;
    for (char c : text) {
        if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == ',' && depth == 0) {
            parts.emplace_back(trim_style_text(current));
            current.clear();
            continue;
        }
        current.push_back(c);
    }
    auto last = trim_style_text(current);
    if (!last.empty()) parts.emplace_back(last);
    return parts;
}

// The pointer refers into props and is null when the key is absent; the value readers below accept
// that null.
const StyleValue* style_value(const StyleProps& props, std::string_view key) {
    auto it = props.find(key);
    return it == props.end() ? nullptr : &it->second;
}

std::optional<std::string_view> style_value_as_str_opt(const StyleValue* value) {
    if (const auto* s = value ? std::get_if<std::string>(value) : nullptr)
        return std::string_view(*s);
    return std::nullopt;
}

std::optional<std::string_view> style_value_as_str(const StyleValue* value) {
    return style_value_as_str_opt(value);
}

// Percent text becomes a ratio, so "50%" gives 0.5, the same as the number 0.5. Pixel units are
// not stripped here.
std::optional<float> style_value_as_number_opt(const StyleValue* value) {
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return *n;
    if (const auto* s = std::get_if<std::string>(value)) {
        auto text = trim_style_text(*s);
        if (auto rest = strip_suffix(text, "%")) {
            auto parsed = parse_style_float(trim_style_text(*rest));
            if (!parsed) return std::nullopt;
            return *parsed / 100;
        }
        return parse_style_float(text);
    }
    return std::nullopt;
}

// Unlike the plain number reader, this keeps the difference between shares and pixels. Percent
// text is a fraction whatever its size, so "100%" is the fraction 1, while the number 1 or the
// text "1" is one pixel.
std::optional<StyleLength> style_length(const StyleProps& props, std::string_view key) {
    const auto* value = style_value(props, key);
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return classify(*n);
    if (const auto* s = std::get_if<std::string>(value)) {
        auto text = trim_style_text(*s);
        if (auto rest = strip_suffix(text, "%")) {
            auto parsed = parse_style_float(trim_style_text(*rest));
            if (!parsed) return std::nullopt;
            return StyleLength{StyleLength::Kind::Fraction, *parsed / 100};
        }
        auto parsed = parse_style_float(text);
        if (!parsed) return std::nullopt;
        return classify(*parsed);
    }
    return std::nullopt;
}

// The generated readers return the raw number without saying whether it is a share or pixels:
// width "50%" reads as 0.5 and "50px" as nullopt. Use style_length where that difference matters.
#define VORN_NUMBER_ACCESSOR(fn, key)                  \
    std::optional<float> fn(const StyleProps& props) { \
        return number_key(props, key);                 \
    }
VORN_NUMBER_ACCESSOR(style_flex_basis, "flexBasis")
VORN_NUMBER_ACCESSOR(style_flex_grow, "flexGrow")
VORN_NUMBER_ACCESSOR(style_flex_shrink, "flexShrink")
VORN_NUMBER_ACCESSOR(style_flex, "flex")
VORN_NUMBER_ACCESSOR(style_width, "width")
VORN_NUMBER_ACCESSOR(style_height, "height")
VORN_NUMBER_ACCESSOR(style_min_width, "minWidth")
VORN_NUMBER_ACCESSOR(style_max_width, "maxWidth")
VORN_NUMBER_ACCESSOR(style_min_height, "minHeight")
VORN_NUMBER_ACCESSOR(style_max_height, "maxHeight")
VORN_NUMBER_ACCESSOR(style_top, "top")
VORN_NUMBER_ACCESSOR(style_left, "left")
VORN_NUMBER_ACCESSOR(style_gap, "gap")
VORN_NUMBER_ACCESSOR(style_opacity, "opacity")
VORN_NUMBER_ACCESSOR(style_font_size, "fontSize")
VORN_NUMBER_ACCESSOR(style_border_radius, "borderRadius")
#undef VORN_NUMBER_ACCESSOR

#define VORN_STRING_ACCESSOR(fn, key)                             \
    std::optional<std::string_view> fn(const StyleProps& props) { \
        return string_key(props, key);                            \
    }
VORN_STRING_ACCESSOR(style_text_align, "textAlign")
VORN_STRING_ACCESSOR(style_font_family, "fontFamily")
VORN_STRING_ACCESSOR(style_border_style, "borderStyle")
VORN_STRING_ACCESSOR(style_background_fit, "backgroundFit")
VORN_STRING_ACCESSOR(style_background_image, "backgroundImage")
VORN_STRING_ACCESSOR(style_background_shader, "backgroundShader")
VORN_STRING_ACCESSOR(style_backdrop_filter, "backdropFilter")
VORN_STRING_ACCESSOR(style_filter, "filter")
VORN_STRING_ACCESSOR(style_flex_direction, "flexDirection")
VORN_STRING_ACCESSOR(style_overflow, "overflow")
VORN_STRING_ACCESSOR(style_position, "position")
VORN_STRING_ACCESSOR(style_text_transform, "textTransform")
#undef VORN_STRING_ACCESSOR

std::optional<std::string_view> style_align_items(const StyleProps& props) {
    // The short key wins by being present: if "align" holds something other than a string, the
    // result is nullopt and "alignItems" is not consulted.
    if (const auto* v = style_value(props, "align")) return style_value_as_str_opt(v);
    return string_key(props, "alignItems");
}

std::optional<std::string_view> style_justify_content(const StyleProps& props) {
    // Same precedence as for align: a present "justify" hides "justifyContent" even when it is not
    // a string.
    if (const auto* v = style_value(props, "justify")) return style_value_as_str_opt(v);
    return string_key(props, "justifyContent");
}

// Returns pixels. Plain numbers multiply the font size, so at size 16 the values 1.5, "1.5",
// "1.5em" and "150%" all give 24; only "px" text is taken as absolute.
std::optional<float> style_line_height(const StyleProps& props, float font_size) {
    const auto* value = style_value(props, "lineHeight");
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return font_size * *n;
    const auto* s = std::get_if<std::string>(value);
    if (!s) return std::nullopt;
    auto text = trim_style_text(*s);
    if (auto rest = strip_suffix(text, "px")) return parse_style_float(trim_style_text(*rest));
    if (auto rest = strip_suffix(text, "%")) {
        auto v = parse_style_float(trim_style_text(*rest));
        if (!v) return std::nullopt;
        return font_size * *v / 100;
    }
    if (auto rest = strip_suffix(text, "em")) text = trim_style_text(*rest);
    auto v = parse_style_float(text);
    if (!v) return std::nullopt;
    return font_size * *v;
}

// Here a plain number is already in pixels, unlike in style_line_height; only "em" scales with the
// font size. At size 20, "0.1em" gives 2, while 0.1 stays 0.1.
std::optional<float> style_letter_spacing(const StyleProps& props, float font_size) {
    const auto* value = style_value(props, "letterSpacing");
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return *n;
    const auto* s = std::get_if<std::string>(value);
    if (!s) return std::nullopt;
    auto text = trim_style_text(*s);
    if (auto rest = strip_suffix(text, "em")) {
        auto v = parse_style_float(trim_style_text(*rest));
        if (!v) return std::nullopt;
        return *v * font_size;
    }
    if (auto rest = strip_suffix(text, "px")) text = trim_style_text(*rest);
    return parse_style_float(text);
}

std::optional<float> style_font_weight(const StyleProps& props) {
    const auto* value = style_value(props, "fontWeight");
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return *n;
    const auto* s = std::get_if<std::string>(value);
    if (!s) return std::nullopt;
    // Named weights map to their usual numeric values; other text such as "600" has to parse as a
    // number.
    if (*s == "bold") return 700.0f;
    if (*s == "normal" || *s == "regular") return 400.0f;
    return parse_style_float(trim_style_text(*s));
}

// Returns a slant angle in degrees. "italic" and a bare "oblique" give 14, "oblique 10deg" gives
// 10, and other words such as "normal" give nullopt.
std::optional<float> style_font_style(const StyleProps& props) {
    auto raw = string_key(props, "fontStyle");
    if (!raw) return std::nullopt;
    std::string text(trim_style_text(*raw));
    // Lowercases ASCII letters only, which is enough for the keywords and does not depend on the C
    // locale.
    for (auto& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text == "italic") return 14.0f;
    std::string_view view = text;
    if (view.substr(0, 7) != "oblique") return std::nullopt;
    auto rest = trim_style_text(view.substr(7));
    if (rest.empty()) return 14.0f;
    if (auto without = strip_suffix(rest, "deg")) rest = trim_style_text(*without);
    return parse_style_float(rest);
}

std::optional<SideQuad> style_side_quad(const StyleProps& props, std::string_view key) {
    const auto* value = style_value(props, key);
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return SideQuad{*n, *n, *n, *n};
    if (const auto* v = std::get_if<StyleVec2>(value)) {
        auto [x, y] = *v;
        // A pair is horizontal first, the reverse of the CSS shorthand: {8, 4} puts 4 on top and
        // bottom and 8 on right and left. Four values run top, right, bottom, left.
        return SideQuad{y, x, y, x};
    }
    if (const auto* v = std::get_if<StyleVec4>(value))
        return SideQuad{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
    return std::nullopt;
}

SideQuad style_margin(const StyleProps& props) {
    return sides_with_overrides(props, "margin", margin_sides);
}

SideQuad style_padding_sides(const StyleProps& props) {
    return sides_with_overrides(props, "padding", padding_sides);
}

// Lets callers tell "no padding given" from "padding of zero". A single readable side is enough,
// and the remaining sides then take their values from style_padding_sides.
std::optional<SideQuad> style_padding_opt(const StyleProps& props) {
    bool any = style_side_quad(props, "padding").has_value();
    for (auto key : padding_sides)
        any = any || number_key(props, key).has_value();
    if (!any) return std::nullopt;
    return style_padding_sides(props);
}

// Takes one number for all sides or four values; a pair is not accepted, unlike in
// style_side_quad.
std::optional<SideQuad> style_background_slice(const StyleProps& props) {
    const auto* value = style_value(props, "backgroundSlice");
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return SideQuad{*n, *n, *n, *n};
    if (const auto* v = std::get_if<StyleVec4>(value))
        return SideQuad{(*v)[0], (*v)[1], (*v)[2], (*v)[3]};
    return std::nullopt;
}

// A single value sets x and leaves y at 0. Of a four-value vector or longer text, just the first
// two entries count. "10px 20" gives {10, 20}, but an unreadable second word rejects the whole
// position instead of defaulting y.
std::optional<std::array<float, 2>> parse_background_position(const StyleValue* value) {
    if (!value) return std::nullopt;
    if (const auto* n = std::get_if<float>(value)) return std::array<float, 2>{*n, 0};
    if (const auto* v = std::get_if<StyleVec2>(value)) return *v;
    if (const auto* v = std::get_if<StyleVec4>(value))
        return std::array<float, 2>{(*v)[0], (*v)[1]};
    const auto* s = std::get_if<std::string>(value);
    if (!s) return std::nullopt;
    auto words = split_style_words(*s);
    if (words.empty()) return std::nullopt;
    auto x = parse_px_number(words[0]);
    if (!x) return std::nullopt;
    if (words.size() == 1) return std::array<float, 2>{*x, 0};
    auto y = parse_px_number(words[1]);
    if (!y) return std::nullopt;
    return std::array<float, 2>{*x, *y};
}

std::optional<std::array<float, 2>> style_background_position(const StyleProps& props) {
    return parse_background_position(style_value(props, "backgroundPosition"));
}

// Tests presence only, so a flex key counts even if its value is 0 or would not parse as a number.
bool style_has_flex(const StyleProps& props) {
    for (auto key : {"flex", "flexGrow", "flexShrink", "flexBasis"})
        if (style_value(props, key)) return true;
    return false;
}

}  // namespace vorn::ui_protocol
