/*
 * Turns style values into shadows, transform operations, clip polygons, lengths, anchors, easings
 * and durations, and cuts polygons into triangles. The property readers pick a value by key or
 * type and hand strings to a parser, which splits the text, drops a known unit and reads a number.
 * Bad input ends differently by kind: a shadow list leaves out the bad item, a clip path is
 * rejected whole, and rotation and scale fall back to neutral values. Clip points still carry
 * their units, whereas triangulate_polygon takes plain numbers, so they must be resolved in
 * between.
 */
#include "vorn_ui_protocol/shapes.hpp"

#include "vorn_ui_protocol/colors.hpp"

#include "text_util.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace vorn::ui_protocol {

using strings::ascii_lower;
using strings::drop_suffix;
using strings::ends_with;
using strings::starts_with;

namespace {

std::optional<float> shapes_px_word(std::string_view word) {
    return parse_style_float(drop_suffix(word, "px"));
}

}  // namespace

// "0 2px 4px rgba(0, 0, 0, 0.5)" gives offset {0, 2}, blur 4, spread 0 and the rejoined colour.
// Numbers are assigned by order, so "inset" and the colour may stand before or after them.
std::vector<ShadowDef> parse_box_shadows(std::string_view text) {
    std::vector<ShadowDef> shadows;
    for (const auto& part : split_top_level_commas(text)) {
        bool inset = false;
        std::vector<float> numbers;
        std::string color_text;
        for (auto word : split_style_words(part)) {
            if (ascii_lower(word) == "inset")
                inset = true;
            else if (auto v = shapes_px_word(word))
                numbers.push_back(*v);
            else
                color_text += word;
        }
        // An offset needs two numbers. An item with fewer is left out while the others stay, and
        // so "none" gives an empty list.
        if (numbers.size() < 2) continue;
        ShadowDef s;
        s.offset = {numbers[0], numbers[1]};
        s.blur = numbers.size() > 2 ? numbers[2] : 0;
        s.spread = numbers.size() > 3 ? numbers[3] : 0;
        s.color = parse_color_or_transparent(color_text).value_or(StyleColor{0, 0, 0, 255});
        s.inset = inset;
        shadows.push_back(s);
    }
    return shadows;
}

std::optional<ShadowDef> style_shadow(const StyleProps& props) {
    const auto* v = style_value(props, "shadow");
    if (const auto* s = v ? std::get_if<ShadowDef>(v) : nullptr) return *s;
    return std::nullopt;
}

std::vector<ShadowDef> style_box_shadows(const StyleProps& props) {
    if (const auto* v = style_value(props, "boxShadow")) {
        // A boxShadow string decides the outcome even when it parses to nothing, so "none" here
        // also turns off a "shadow" property.
        if (const auto* s = std::get_if<std::string>(v)) return parse_box_shadows(*s);
        if (const auto* s = std::get_if<ShadowDef>(v)) return {*s};
    }
    if (auto s = style_shadow(props)) return {*s};
    return {};
}

// Keeps the operations in written order. Names are matched without regard to case, and a function
// with an unknown name or no readable number adds nothing.
std::vector<TransformOp> parse_transform_list(std::string_view text) {
    using K = TransformOp::Kind;
    std::vector<TransformOp> ops;
    text = trim_style_text(text);
    while (true) {
        auto open = text.find('(');
        if (open == std::string_view::npos) break;
        auto close = text.find(')', open + 1);
        if (close == std::string_view::npos) break;
        auto name = ascii_lower(trim_style_text(text.substr(0, open)));
        std::vector<float> v;
        for (auto arg : strings::split_at(text.substr(open + 1, close - open - 1), ',')) {
            arg = trim_style_text(arg);
            if (ends_with(arg, "deg"))
                arg = drop_suffix(arg, "deg");
            else
                arg = drop_suffix(arg, "px");
            if (auto n = parse_style_float(trim_style_text(arg))) v.push_back(*n);
        }
        // The text must advance before the continue below, or a function with no numbers would be
        // found again forever.
        text.remove_prefix(close + 1);
        if (v.empty()) continue;
        float f = v[0];
        // A missing second value copies the first for scale but is 0 for translate: "scale(2)"
        // gives 2, 2 and "translate(5px)" gives 5, 0. The one-axis forms fill the other axis with
        // the neutral 1 or 0.
        std::optional<float> s = v.size() > 1 ? std::optional<float>(v[1]) : std::nullopt;
        if (name == "rotate")
            ops.push_back({K::Rotate, f, 0});
        else if (name == "skewx")
            ops.push_back({K::SkewX, f, 0});
        else if (name == "skewy")
            ops.push_back({K::SkewY, f, 0});
        else if (name == "scale")
            ops.push_back({K::Scale, f, s.value_or(f)});
        else if (name == "scalex")
            ops.push_back({K::Scale, f, 1});
        else if (name == "scaley")
            ops.push_back({K::Scale, 1, f});
        else if (name == "translate")
            ops.push_back({K::Translate, f, s.value_or(0)});
        else if (name == "translatex")
            ops.push_back({K::Translate, f, 0});
        else if (name == "translatey")
            ops.push_back({K::Translate, 0, f});
    }
    return ops;
}

std::vector<TransformOp> style_transform(const StyleProps& props) {
    if (auto text = style_value_as_str_opt(style_value(props, "transform")))
        return parse_transform_list(*text);
    return {};
}

// Reads the last word only, so "z 45deg" gives 45; the "deg" is optional.
std::optional<float> parse_angle_word(std::string_view text) {
    auto words = split_style_words(text);
    if (words.empty()) return std::nullopt;
    return parse_style_float(trim_style_text(drop_suffix(words.back(), "deg")));
}

// One number serves both axes: "2" gives {2, 2} and "2 3" gives {2, 3}. Words after the second are
// ignored, but an unreadable second word rejects the pair.
std::optional<std::array<float, 2>> parse_number_pair(std::string_view text) {
    auto words = split_style_words(text);
    if (words.empty()) return std::nullopt;
    auto x = parse_style_float(words[0]);
    if (!x) return std::nullopt;
    if (words.size() == 1) return std::array<float, 2>{*x, *x};
    auto y = parse_style_float(words[1]);
    if (!y) return std::nullopt;
    return std::array<float, 2>{*x, *y};
}

// Percentages are taken of size: "25%" with size 200 gives 50. Plain numbers and px values ignore
// size.
std::optional<float> resolve_length_in(std::string_view text, float size) {
    text = trim_style_text(text);
    if (ends_with(text, "%")) {
        auto v = parse_style_float(trim_style_text(drop_suffix(text, "%")));
        if (!v) return std::nullopt;
        return size * *v / 100;
    }
    return parse_style_float(trim_style_text(drop_suffix(text, "px")));
}

float style_rotation_degrees(const StyleValue& value) {
    if (const auto* n = std::get_if<float>(&value)) return *n;
    if (const auto* s = std::get_if<std::string>(&value)) return parse_angle_word(*s).value_or(0);
    return 0;
}

std::array<float, 2> style_scale_pair(const StyleValue& value) {
    if (const auto* v = std::get_if<StyleVec2>(&value)) return *v;
    if (const auto* n = std::get_if<float>(&value)) return {*n, *n};
    if (const auto* s = std::get_if<std::string>(&value))
        return parse_number_pair(*s).value_or(std::array<float, 2>{1, 1});
    return {1, 1};
}

std::optional<UnitLength> parse_unit_length(std::string_view word) {
    word = trim_style_text(word);
    if (ends_with(word, "%")) {
        auto v = parse_style_float(trim_style_text(drop_suffix(word, "%")));
        if (!v) return std::nullopt;
        return UnitLength{*v, UnitLength::Unit::Percent};
    }
    auto v = parse_style_float(trim_style_text(drop_suffix(word, "px")));
    if (!v) return std::nullopt;
    return UnitLength{*v, UnitLength::Unit::Px};
}

// A single number moves along x and leaves y at the default, unlike style_scale_pair, which
// applies it to both axes. In a string each word is read on its own, so one bad word leaves the
// other axis intact.
std::array<UnitLength, 2> style_translate_pair(const StyleValue& value) {
    if (const auto* n = std::get_if<float>(&value)) return {UnitLength{*n}, UnitLength{}};
    if (const auto* v = std::get_if<StyleVec2>(&value))
        return {UnitLength{(*v)[0]}, UnitLength{(*v)[1]}};
    if (const auto* s = std::get_if<std::string>(&value)) {
        auto words = split_style_words(*s);
        std::array<UnitLength, 2> out{};
        for (std::size_t i = 0; i < 2 && i < words.size(); ++i)
            out[i] = parse_unit_length(words[i]).value_or(UnitLength{});
        return out;
    }
    return {};
}

std::string format_interpolated_length(float t, UnitLength from, UnitLength to) {
    UnitLength out;
    // Pixels and percentages can't be blended without a size, so two non-zero lengths in different
    // units switch at t 0.5. A zero length takes the other's unit: 0px to 50% at t 0.5 gives
    // "25%".
    if (from.value != 0 && to.value != 0 && from.unit != to.unit) {
        out = t < 0.5f ? from : to;
    } else {
        out.value = from.value + (to.value - from.value) * t;
        out.unit = to.value != 0 ? to.unit : from.unit;
    }
    // Fixed notation, shortest digits that read back as the same float.
    char buffer[64];
    auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, out.value, std::chars_format::fixed);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("0");
    if (text == "-0") text = "0";
    return text + (out.unit == UnitLength::Unit::Percent ? "%" : "px");
}

std::optional<ClipCoord> parse_clip_coord(std::string_view word) {
    word = trim_style_text(word);
    if (ends_with(word, "%")) {
        auto v = parse_style_float(trim_style_text(drop_suffix(word, "%")));
        if (!v) return std::nullopt;
        return ClipCoord{ClipCoord::Kind::Percent, *v};
    }
    auto v = parse_style_float(trim_style_text(drop_suffix(word, "px")));
    if (!v) return std::nullopt;
    return ClipCoord{ClipCoord::Kind::Px, *v};
}

std::optional<std::vector<ClipPoint>> style_clip_path(const StyleProps& props) {
    auto raw = style_value_as_str_opt(style_value(props, "clipPath"));
    if (!raw) return std::nullopt;
    auto text = trim_style_text(*raw);
    auto open = text.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    if (ascii_lower(trim_style_text(text.substr(0, open))) != "polygon") return std::nullopt;
    auto close = text.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::vector<ClipPoint> points;
    for (auto part : strings::split_at(text.substr(open + 1, close - open - 1), ',')) {
        auto words = split_style_words(part);
        std::size_t first = 0;
        // A leading fill rule word is skipped and isn't passed on to the caller. It may stand
        // alone before a comma or in front of a point: "evenodd, 0 0, 100% 0, 50% 100%" gives
        // three points. A piece left empty is ignored, but a lone coordinate rejects the path.
        if (!words.empty() && (words[0] == "evenodd" || words[0] == "nonzero")) first = 1;
        if (first >= words.size()) continue;
        if (first + 1 >= words.size()) return std::nullopt;
        auto x = parse_clip_coord(words[first]);
        auto y = parse_clip_coord(words[first + 1]);
        if (!x || !y) return std::nullopt;
        points.push_back({*x, *y});
    }
    if (points.size() < 3) return std::nullopt;
    return points;
}

// Returns index triples into points, n - 2 of them for n of at least 3, whichever path is taken:
// each clipped ear removes one vertex, and the k vertices left over give k - 2 more. A square
// gives one ear plus the last triangle.
std::vector<std::array<std::size_t, 3>> triangulate_polygon(
    const std::vector<std::array<float, 2>>& points) {
    std::vector<std::array<std::size_t, 3>> triangles;
    std::size_t n = points.size();
    if (n < 3) return triangles;
    std::vector<std::size_t> idx(n);
    for (std::size_t i = 0; i < n; ++i)
        idx[i] = i;
    // This sum is twice the signed area. Reversing a negative outline gives one winding, so that
    // below a positive edge() value means a convex corner: (0,0), (1,0), (0,1) sums to 1 and stays
    // as is.
    float area = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        const auto& p = points[(i - 1) % n];
        const auto& q = points[i % n];
        area += p[0] * q[1] - p[1] * q[0];
    }
    if (area < 0) std::reverse(idx.begin(), idx.end());

    auto edge = [](const std::array<float, 2>& a, const std::array<float, 2>& b,
                   const std::array<float, 2>& p) {
        return (p[1] - a[1]) * (b[0] - a[0]) - (p[0] - a[0]) * (b[1] - a[1]);
    };
    // Ear clipping costs up to n^3 steps on concave outlines; past this size a script's clip
    // path would stall the frame, so larger outlines go straight to the fan below.
    constexpr std::size_t max_ear_clipped_points = 512;
    std::size_t cuts = 0;
    while (idx.size() >= 4 && n <= max_ear_clipped_points && cuts < n + 3) {
        bool cut = false;
        std::size_t m = idx.size();
        for (std::size_t k = 0; k < m; ++k) {
            std::size_t ia = idx[(k + m - 1) % m], ib = idx[k], ic = idx[(k + 1) % m];
            const auto &a = points[ia], &b = points[ib], &c = points[ic];
            if (!(edge(a, b, c) > 0)) continue;
            bool blocked = false;
            for (std::size_t j : idx) {
                if (j == ia || j == ib || j == ic) continue;
                const auto& p = points[j];
                float d1 = edge(a, b, p), d2 = edge(b, c, p), d3 = edge(c, a, p);
                bool neg = d1 < 0 || d2 < 0 || d3 < 0;
                bool pos = d1 > 0 || d2 > 0 || d3 > 0;
                // Without mixed signs p is inside the triangle or on its border, and cutting this
                // ear could cover ground outside the outline. A vertex that coincides with a
                // corner blocks the ear too.
                if (!(neg && pos)) {
                    blocked = true;
                    break;
                }
            }
            if (blocked) continue;
            triangles.push_back({ia, ib, ic});
            idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(k));
            ++cuts;
            cut = true;
            // The erase shifted the indices and made m stale, so the scan starts over on the
            // shorter outline.
            break;
        }
        // A full scan without an ear, as can happen on self-crossing or flat outlines, leaves the
        // rest to the fan.
        if (!cut) break;
    }
    if (idx.size() == 3) {
        triangles.push_back({idx[0], idx[1], idx[2]});
    } else if (idx.size() > 3) {
        // Fans out from the first remaining vertex. This is exact for convex outlines; on concave
        // ones triangles may reach outside.
        for (std::size_t i = 1; i + 1 < idx.size(); ++i)
            triangles.push_back({idx[0], idx[i], idx[i + 1]});
    }
    return triangles;
}

// Names are matched exactly, with the first letter in either case, and "CenterLeft" means the same
// as "LeftCenter". A miss returns a message in the string alternative instead of an anchor.
std::variant<AnchorPosition, std::string> parse_anchor_position(std::string_view text) {
    using A = AnchorPosition;
    struct Name {
        std::string_view name;
        A anchor;
    };
    static constexpr std::array<Name, 22> names{{
        {"TopLeft", A::TopLeft},
        {"topLeft", A::TopLeft},
        {"TopCenter", A::TopCenter},
        {"topCenter", A::TopCenter},
        {"TopRight", A::TopRight},
        {"topRight", A::TopRight},
        {"LeftCenter", A::LeftCenter},
        {"leftCenter", A::LeftCenter},
        {"CenterLeft", A::LeftCenter},
        {"centerLeft", A::LeftCenter},
        {"Center", A::Center},
        {"center", A::Center},
        {"RightCenter", A::RightCenter},
        {"rightCenter", A::RightCenter},
        {"CenterRight", A::RightCenter},
        {"centerRight", A::RightCenter},
        {"BottomLeft", A::BottomLeft},
        {"bottomLeft", A::BottomLeft},
        {"BottomCenter", A::BottomCenter},
        {"bottomCenter", A::BottomCenter},
        {"BottomRight", A::BottomRight},
        {"bottomRight", A::BottomRight},
    }};
    for (const auto& n : names)
        if (n.name == text) return n.anchor;
    return "unknown anchor position: '" + std::string(text) + "'";
}

std::optional<AnchorPosition> widget_anchor_prop(const WidgetProps& props) {
    auto it = props.values.find("anchor");
    if (it == props.values.end()) return std::nullopt;
    if (const auto* a = std::get_if<AnchorPosition>(&it->second)) return *a;
    return std::nullopt;
}

std::optional<Easing> parse_easing(std::string_view raw) {
    using K = Easing::Kind;
    auto text = ascii_lower(trim_style_text(raw));
    std::string_view t = text;
    if (t == "linear") return Easing{K::Linear};
    if (t == "ease") return Easing{K::Ease};
    if (t == "ease-in") return Easing{K::EaseIn};
    if (t == "ease-out") return Easing{K::EaseOut};
    if (t == "ease-in-out") return Easing{K::EaseInOut};
    if (t == "step-start") return Easing::make_steps(1, false);
    if (t == "step-end") return Easing::make_steps(1, true);
    if (starts_with(t, "cubic-bezier(") && ends_with(t, ")") && t.size() >= 14) {
        std::vector<float> v;
        for (auto piece : strings::split_at(t.substr(13, t.size() - 14), ','))
            if (auto n = parse_style_float(trim_style_text(piece))) v.push_back(*n);
        // Unreadable pieces were dropped above, so a bad number shows up as a wrong count:
        // "cubic-bezier(0.4, 0, x, 1)" leaves three and fails.
        if (v.size() != 4) return std::nullopt;
        return Easing::cubic_bezier(v[0], v[1], v[2], v[3]);
    }
    if (starts_with(t, "steps(") && ends_with(t, ")") && t.size() >= 7) {
        auto pieces = strings::split_at(t.substr(6, t.size() - 7), ',');
        auto count_text = trim_style_text(pieces[0]);
        if (starts_with(count_text, "+")) count_text.remove_prefix(1);
        if (count_text.empty()) return std::nullopt;
        std::uint32_t count = 0;
        for (char c : count_text)
            if (c < '0' || c > '9') return std::nullopt;
        // The digits are already checked, so what can fail here is a count too large for 32 bits,
        // such as 5000000000.
        auto [end, ec] =
            std::from_chars(count_text.data(), count_text.data() + count_text.size(), count);
        if (ec != std::errc() || end != count_text.data() + count_text.size()) return std::nullopt;
        // Without a second argument, or with one other than "start" or "jump-start", the jump
        // falls at the end of each step.
        bool at_end = true;
        if (pieces.size() > 1) {
            auto second = trim_style_text(pieces[1]);
            at_end = !(second == "start" || second == "jump-start");
        }
        return Easing::make_steps(count, at_end);
    }
    return std::nullopt;
}

// "ms" is tested first because it also ends in "s": "250ms" gives 0.25 and "0.3s" gives 0.3. A
// bare number counts as seconds.
std::optional<float> parse_duration_seconds(std::string_view text) {
    text = trim_style_text(text);
    if (ends_with(text, "ms")) {
        auto v = parse_style_float(trim_style_text(drop_suffix(text, "ms")));
        if (!v) return std::nullopt;
        return *v / 1000;
    }
    return parse_style_float(trim_style_text(drop_suffix(text, "s")));
}

}  // namespace vorn::ui_protocol
