/*
 * Turns the text of CSS-like shadow and stroke values into numbers, and such numbers into offsets
 * on concentric rings at which text can be drawn again. Both parsers split their text at white
 * space and take a token as a length when the whole of it is a number, else as a part of the
 * colour. Both samplers cap their width or blur again, so they also take values that did not come
 * from the parsers. No state is kept between calls.
 */
#include "text_effects.hpp"

#include <vorn_ui_protocol/colors.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string>

namespace vorn::ui {

namespace {

namespace up = ui_protocol;

constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

bool is_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The pieces are views into `text`, so its storage must outlive them. Runs of spaces give no empty
// pieces, and blank text gives an empty list.
std::vector<std::string_view> split_spaces(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i]))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !is_space(text[i]))
            ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// A number, with a trailing "px" allowed.
std::optional<float> length_token(std::string_view token) {
    if (token.size() >= 2 && token.substr(token.size() - 2) == "px") token.remove_suffix(2);
    float value = 0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // The whole token must be read, so "3em" is no length. A bare "px" is empty by now, and
    // from_chars also reads "inf" and "nan", which the finite test turns away.
    if (token.empty() || ec != std::errc() || end != token.data() + token.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

float round_half_away(float x) {
    return std::round(x);  // std::round rounds halves away from zero
}

}  // namespace

std::vector<TextShadow> parse_text_shadows(std::string_view text) {
    // Pieces at commas outside parentheses; an empty last piece is dropped.
    std::vector<std::string_view> pieces;
    // Depth keeps the commas of "rgba(0, 0, 0, 0.5)" inside one piece. It is unsigned, so a stray
    // ")" must not take it below 0.
    std::size_t depth = 0, start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && depth > 0) --depth;
        if (text[i] == ',' && depth == 0) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(text.substr(start));
    if (split_spaces(pieces.back()).empty()) pieces.pop_back();

    std::vector<TextShadow> shadows;
    for (std::string_view piece : pieces) {
        if (shadows.size() == max_text_shadows) break;
        TextShadow shadow;
        std::vector<float> numbers;
        // Colour tokens are joined without spaces: "rgba(0, 0, 0, 0.5)" splits into four tokens,
        // none wholly a number, and becomes "rgba(0,0,0,0.5)".
        std::string colour;
        for (std::string_view token : split_spaces(piece)) {
            if (auto n = length_token(token))
                numbers.push_back(*n);
            else
                colour += token;
        }
        // Lengths count by order, wherever the colour stands; a fourth is ignored, and missing
        // ones keep the defaults of TextShadow.
        if (numbers.size() > 0) shadow.dx = numbers[0];
        if (numbers.size() > 1) shadow.dy = numbers[1];
        if (numbers.size() > 2) shadow.blur = std::clamp(numbers[2], 0.0f, max_text_shadow_blur);
        if (auto c = up::parse_color_or_transparent(colour)) shadow.color = *c;
        shadows.push_back(shadow);
    }
    return shadows;
}

// The first length is the width, and later tokens all join the colour. Without both a width and a
// colour that parses there is no stroke.
std::optional<TextStroke> parse_text_stroke(std::string_view text) {
    std::optional<float> width;
    std::string colour;
    for (std::string_view token : split_spaces(text)) {
        if (!width)
            if (auto n = length_token(token)) {
                width = n;
                continue;
            }
        colour += token;
    }
    auto c = up::parse_color_or_transparent(colour);
    if (!width || !c) return std::nullopt;
    return TextStroke{std::clamp(*width, 0.0f, max_text_stroke_width), *c};
}

std::vector<gui::Vec2> ring_stamps(float width) {
    std::vector<gui::Vec2> out;
    // Written as a negation so that NaN also gives no stamps.
    if (!(width > 0.05f)) return out;
    width = std::min(width, max_text_stroke_width);
    // Rings lie at most 1.1 apart. An uncapped width of 3 gives 3 rings, at radii 1, 2 and 3, with
    // 8, 8 and 12 stamps.
    const int rings = std::max(int(std::ceil(width / 1.1f)), 1);
    for (int i = 1; i <= rings; ++i) {
        const float radius = float(i) / float(rings) * width;
        const int stamps = std::clamp(int(round_half_away(kTwoPi * radius / 1.6f)), 8, 64);
        for (int k = 0; k < stamps; ++k) {
            const float angle = float(k) * kTwoPi / float(stamps);
            out.push_back({std::cos(angle) * radius, std::sin(angle) * radius});
        }
    }
    return out;
}

std::vector<ShadowSample> shadow_samples(float blur, std::uint8_t alpha) {
    std::vector<ShadowSample> out;
    if (alpha == 0) return out;
    if (!(blur > 0.5f)) {
        out.push_back({{0, 0}, alpha});
        return out;
    }
    blur = std::min(blur, max_text_shadow_blur);
    const int rings = std::clamp(int(round_half_away(blur / 6)), 2, 5);
    const float spacing = blur / float(rings);
    const float sigma = std::max(blur / 2, 0.75f);
    const float v = 2 * sigma * sigma;
    // The centre sample stands for a disc of half the ring spacing; its weight is that area times
    // the Gaussian.
    const float centre = std::numbers::pi_v<float> * (spacing / 2) * (spacing / 2);
    struct Weighted {
        gui::Vec2 offset;
        float weight;
    };
    std::vector<Weighted> samples;
    float total = 0;
    for (int i = 0; i <= rings; ++i) {
        const float radius = float(i) / float(rings) * blur;
        const float gauss = std::exp(-radius * radius / v);
        if (i == 0) {
            samples.push_back({{0, 0}, gauss * centre});
            total += gauss * centre;
            continue;
        }
        // Samples lie about as far apart as the rings: 6 on the first, 13 on the second, 19 on the
        // third, then 20 by the clamp.
        const int n = std::clamp(int(round_half_away(kTwoPi * radius / spacing)), 6, 20);
        const float weight = gauss * kTwoPi * radius * spacing / float(n);
        for (int k = 0; k < n; ++k) {
            const float angle = float(k) * kTwoPi / float(n);
            samples.push_back({{std::cos(angle) * radius, std::sin(angle) * radius}, weight});
            total += weight;
        }
    }
    if (!(total > 0)) return out;
    // Stacked layers multiply what they let through, so the logarithm is what can be shared out by
    // weight. Alpha 128 gives about -0.697, or 178 steps of alpha over all samples. The 0.95 cap
    // keeps the logarithm finite at full alpha.
    const float build_up = std::log(1 - std::min(float(alpha) / 255, 0.95f));
    for (const Weighted& s : samples) {
        const float a =
            std::clamp(round_half_away(-build_up / total * s.weight * 255), 0.0f, 255.0f);
        if (a > 0) out.push_back({s.offset, std::uint8_t(a)});
    }
    return out;
}

}  // namespace vorn::ui
