/*
 * Checks how style properties are read as numbers, lengths, font settings, side quads, positions,
 * plain strings and colours, and how theme entries combine into the style of one widget. A
 * property may hold a number, text, a vector or a bool, so the tables pair one reader with many
 * value types and fix which of them count and which give no value. The cascade tests build a
 * theme, resolve a widget against it and read the merged result back through the same property
 * readers. They also check that resolving leaves the theme itself unchanged.
 */
#include "vorn_ui_protocol/style.hpp"
#include "vorn_ui_protocol/color.hpp"

#include <gtest/gtest.h>

namespace vorn::ui_protocol {
namespace {

StyleProps single_prop(std::string key, StyleValue value) {
    StyleProps props;
    props.insert_or_assign(std::move(key), std::move(value));
    return props;
}

Style style_with(std::string key, StyleValue value) {
    Style s;
    s.set(std::move(key), std::move(value));
    return s;
}

// Returns -1 for a missing gap, so that it stays distinct from a gap of 0; cases must not use -1
// as a real gap.
float gap_of(const Style& s) {
    return style_gap(s.properties).value_or(-1);
}

TEST(StyleNumbers, NumberAndLengthRules) {
    using K = StyleLength::Kind;
    struct Case {
        StyleValue value;
        std::optional<float> number;
        std::optional<StyleLength> length;
    };
    // Both readers see the same value. A percentage is a fraction even above 1, so 150% gives 1.5.
    // A bare number is a fraction only between 0 and 1: 0.5 is half, while 0 and 1 themselves are
    // pixels. Surrounding blanks, including Unicode ones, are ignored, but a px suffix is refused
    // by this rule.
    for (const auto& c : std::vector<Case>{
             {std::string("50%"), 0.5f, StyleLength{K::Fraction, 0.5f}},
             {std::string(" 150 % "), 1.5f, StyleLength{K::Fraction, 1.5f}},
             {0.5f, 0.5f, StyleLength{K::Fraction, 0.5f}},
             {1.0f, 1.0f, StyleLength{K::Pixels, 1}},
             {0.0f, 0.0f, StyleLength{K::Pixels, 0}},
             {std::string("0.25"), 0.25f, StyleLength{K::Fraction, 0.25f}},
             {std::string("120px"), std::nullopt, std::nullopt},
             {std::string(" 120 "), 120.0f, StyleLength{K::Pixels, 120}},
             {std::string("\u00a0-3e1\u3000"), -30.0f, StyleLength{K::Pixels, -30}},
             {std::string("+2"), 2.0f, StyleLength{K::Pixels, 2}},
             {std::string("--2"), std::nullopt, std::nullopt},
             {std::string("%"), std::nullopt, std::nullopt},
             {std::string(""), std::nullopt, std::nullopt},
             {std::string("abc"), std::nullopt, std::nullopt},
             {true, std::nullopt, std::nullopt},
             {StyleVec2{1, 2}, std::nullopt, std::nullopt},
         }) {
        auto props = single_prop("width", c.value);
        // The message shows which alternative the value holds, not the row number, so several text
        // rows print the same index.
        EXPECT_EQ(style_width(props), c.number) << c.value.index();
        EXPECT_EQ(style_length(props, "width"), c.length) << c.value.index();
    }
    EXPECT_FALSE(style_width(StyleProps{}));
    EXPECT_FALSE(style_length(StyleProps{}, "width"));
}

TEST(StyleNumbers, TextMetrics) {
    struct Case {
        std::string key;
        StyleValue value;
        std::optional<float> expected;
    };
    // With a font size of 16, a bare line height is a multiplier (1.5 * 16 = 24), but a bare
    // letter spacing is already in pixels (3 stays 3). The em unit scales with the font size in
    // both: 0.1em gives 1.6. An unknown unit such as pt gives no value.
    for (const auto& c : std::vector<Case>{
             {"lineHeight", 1.5f, 24.0f},
             {"lineHeight", std::string("24px"), 24.0f},
             {"lineHeight", std::string("150%"), 24.0f},
             {"lineHeight", std::string("1.5em"), 24.0f},
             {"lineHeight", std::string("1.5"), 24.0f},
             {"lineHeight", std::string("tall"), std::nullopt},
             {"lineHeight", true, std::nullopt},
             {"letterSpacing", std::string("0.1em"), 1.6f},
             {"letterSpacing", std::string("3px"), 3.0f},
             {"letterSpacing", std::string("3"), 3.0f},
             {"letterSpacing", 3.0f, 3.0f},
             {"letterSpacing", std::string("3pt"), std::nullopt},
         }) {
        auto props = single_prop(c.key, c.value);
        auto got =
            c.key == "lineHeight" ? style_line_height(props, 16) : style_letter_spacing(props, 16);
        // Has to be an ASSERT: it ends the test on a mismatch, so the dereference of c.expected
        // below cannot hit an empty optional.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.key << " " << c.value.index();
        if (got) {
            EXPECT_NEAR(*got, *c.expected, 1e-5) << c.key;
        }
    }
    // The same text at font size 20 gives 2, which shows that the size argument is really used.
    EXPECT_NEAR(*style_letter_spacing(single_prop("letterSpacing", std::string("0.1em")), 20), 2,
                1e-5);
}

TEST(StyleNumbers, FontWeightAndStyle) {
    struct Case {
        std::string key;
        StyleValue value;
        std::optional<float> expected;
    };
    // Weight keywords must match exactly, without blanks or capitals, although numeric text may
    // have blanks around it. Font style ignores case and yields a slant angle: italic and a bare
    // oblique give 14, an explicit angle replaces that, and normal gives no value. An unreadable
    // angle is not replaced by 14, and a plain number is not accepted as a style.
    for (const auto& c : std::vector<Case>{
             {"fontWeight", std::string("bold"), 700.0f},
             {"fontWeight", std::string("normal"), 400.0f},
             {"fontWeight", std::string("regular"), 400.0f},
             {"fontWeight", std::string("600"), 600.0f},
             {"fontWeight", std::string(" 600 "), 600.0f},
             {"fontWeight", 700.0f, 700.0f},
             {"fontWeight", std::string(" bold"), std::nullopt},
             {"fontWeight", std::string("Bold"), std::nullopt},
             {"fontStyle", std::string("Italic"), 14.0f},
             {"fontStyle", std::string("oblique 20deg"), 20.0f},
             {"fontStyle", std::string("OBLIQUE  -5 "), -5.0f},
             {"fontStyle", std::string("oblique"), 14.0f},
             {"fontStyle", std::string("oblique x"), std::nullopt},
             {"fontStyle", std::string("normal"), std::nullopt},
             {"fontStyle", 14.0f, std::nullopt},
         }) {
        auto props = single_prop(c.key, c.value);
        auto got = c.key == "fontWeight" ? style_font_weight(props) : style_font_style(props);
        EXPECT_EQ(got, c.expected) << c.key << " " << c.value.index();
    }
}

TEST(StyleQuads, MarginPaddingAndSlice) {
    StyleProps props;
    // Quads run top, right, bottom, left. The first vector component is horizontal and the second
    // vertical, so {4, 8} becomes {8, 4, 8, 4}.
    props.insert_or_assign("padding", StyleVec2{4, 8});
    EXPECT_EQ(style_padding_sides(props), (SideQuad{8, 4, 8, 4}));
    // A per-side key replaces its own side only and leaves the other three to the shorthand.
    props.insert_or_assign("paddingTop", 1.0f);
    EXPECT_EQ(style_padding_opt(props), (SideQuad{1, 4, 8, 4}));
    // A per-side text that passes the number rule counts; one that does not is ignored.
    props.insert_or_assign("paddingLeft", std::string("2"));
    props.insert_or_assign("paddingRight", std::string("2px"));
    EXPECT_EQ(style_padding_sides(props), (SideQuad{1, 4, 8, 2}));

    // Without a shorthand the sides not named are 0.
    EXPECT_EQ(style_margin(single_prop("marginLeft", 3.0f)), (SideQuad{0, 0, 0, 3}));
    EXPECT_EQ(style_margin(StyleProps{}), (SideQuad{}));
    EXPECT_EQ(style_margin(single_prop("margin", StyleVec4{1, 2, 3, 4})), (SideQuad{1, 2, 3, 4}));
    EXPECT_EQ(style_margin(single_prop("margin", 5.0f)), (SideQuad{5, 5, 5, 5}));
    // The shorthand does not take text, even text that would count under a per-side key.
    EXPECT_EQ(style_margin(single_prop("margin", std::string("5"))), (SideQuad{}));

    // The optional reader separates "no padding given" from a padding of 0. An unusable value
    // counts as not given, while one usable side is enough to produce a quad with zeros elsewhere.
    EXPECT_FALSE(style_padding_opt(StyleProps{}));
    EXPECT_FALSE(style_padding_opt(single_prop("padding", std::string("4"))));
    EXPECT_FALSE(style_padding_opt(single_prop("paddingTop", std::string("x"))));
    EXPECT_EQ(style_padding_opt(single_prop("paddingBottom", 2.0f)), (SideQuad{0, 0, 2, 0}));

    // Unlike padding, the slice has no two-value form; it takes one number for all sides or four
    // separate ones.
    EXPECT_FALSE(style_background_slice(single_prop("backgroundSlice", StyleVec2{1, 2})));
    EXPECT_EQ(style_background_slice(single_prop("backgroundSlice", 3.0f)), (SideQuad{3, 3, 3, 3}));
    EXPECT_EQ(style_background_slice(single_prop("backgroundSlice", StyleVec4{1, 2, 3, 4})),
              (SideQuad{1, 2, 3, 4}));
}

TEST(StyleQuads, BackgroundPosition) {
    using Pos = std::optional<std::array<float, 2>>;
    struct Case {
        StyleValue value;
        Pos expected;
    };
    // Text is split at blanks and the first two words are used. A missing second word means 0, but
    // one that is not a number voids the whole position. A four-part vector contributes its first
    // two parts.
    for (const auto& c : std::vector<Case>{
             {std::string("10px 20"), Pos{{10, 20}}},
             {std::string("10px"), Pos{{10, 0}}},
             {std::string("  10px\t20px extra"), Pos{{10, 20}}},
             {std::string("10px abc"), std::nullopt},
             {std::string(""), std::nullopt},
             {std::string("   "), std::nullopt},
             {5.0f, Pos{{5, 0}}},
             {StyleVec2{1, 2}, Pos{{1, 2}}},
             {StyleVec4{3, 4, 5, 6}, Pos{{3, 4}}},
             {true, std::nullopt},
         }) {
        EXPECT_EQ(style_background_position(single_prop("backgroundPosition", c.value)), c.expected)
            << c.value.index();
    }
}

TEST(StyleStrings, AliasesAndRawText) {
    StyleProps props;
    // The short key wins by being present, not by being usable: the number under "align" hides the
    // valid text under "alignItems" until it is erased.
    props.insert_or_assign("align", 3.0f);
    props.insert_or_assign("alignItems", std::string("center"));
    EXPECT_FALSE(style_align_items(props));
    props.erase("align");
    EXPECT_EQ(style_align_items(props), "center");
    // Text is handed on as written, so the blanks around "end" remain and callers see them.
    EXPECT_EQ(style_justify_content(single_prop("justify", std::string(" end "))), " end ");
    EXPECT_EQ(style_justify_content(single_prop("justifyContent", std::string("start"))), "start");
    EXPECT_FALSE(style_text_align(single_prop("textAlign", 1.0f)));
    // Only the presence of a flex key matters here; a bool would be useless as an actual basis,
    // yet it counts.
    EXPECT_TRUE(style_has_flex(single_prop("flexBasis", true)));
    EXPECT_FALSE(style_has_flex(single_prop("gap", 1.0f)));
}

TEST(StyleText, SplitTopLevelCommas) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split_top_level_commas("rgba(0, 0, 0, 0.5) 1px, red"),
              (V{"rgba(0, 0, 0, 0.5) 1px", "red"}));
    // An empty piece is dropped only at the very end; in front or in the middle it is kept, so
    // later pieces hold their position. Empty input therefore gives no pieces at all, not one
    // empty piece.
    EXPECT_EQ(split_top_level_commas("a, b,"), (V{"a", "b"}));
    EXPECT_EQ(split_top_level_commas("a,,b"), (V{"a", "", "b"}));
    EXPECT_EQ(split_top_level_commas(""), V{});
    EXPECT_EQ(split_top_level_commas(",a"), (V{"", "a"}));
    // An unbalanced ")" makes later commas nested rather than splitting.
    EXPECT_EQ(split_top_level_commas("a), b"), (V{"a), b"}));
}

// Words end at any Unicode space, ASCII or not, and at nothing else: a multi-byte letter, a
// lone continuation byte or a truncated sequence stays inside its word.
TEST(StyleText, SplitStyleWordsAtEverySpace) {
    using V = std::vector<std::string_view>;
    const struct {
        std::string text;
        V words;
    } cases[] = {
        {"", V{}},
        {" \t\n ", V{}},
        {"card  wide", V{"card", "wide"}},
        {"\u00a0a\u3000b\u2028c\u00a0", V{"a", "b", "c"}},
        {"caf\u00e9 \u00e9t\u00e9", V{"caf\u00e9", "\u00e9t\u00e9"}},
        {"a\u2000\u200ab", V{"a", "b"}},
        {"x\x80y \xe3\x80", V{"x\x80y", "\xe3\x80"}},
        {"a\vb\fc", V{"a", "b", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(split_style_words(c.text), c.words) << c.text;
}

TEST(StyleText, PxNumbers) {
    EXPECT_EQ(parse_px_number(" 12px "), 12.0f);
    EXPECT_EQ(parse_px_number("12 px"), 12.0f);
    EXPECT_EQ(parse_px_number("12"), 12.0f);
    // One suffix is removed at most, which leaves "12px", and that is not a number.
    EXPECT_FALSE(parse_px_number("12pxpx"));
    EXPECT_FALSE(parse_px_number("px"));
}

TEST(StyleCascade, LaterSourcesWinKeyByKey) {
    ThemeStyles theme;
    // The distinct gaps reveal which source won. From weakest to strongest these are the type, the
    // bare class name, the dotted class name, type and class together, and the inline style. A
    // label with the class "primary" passes 9, 2 and 3 and ends at 3, since "button.primary" does
    // not apply to it.
    theme["button"] = style_with("gap", 1.0f);
    theme["primary"] = style_with("gap", 2.0f);
    theme[".primary"] = style_with("gap", 3.0f);
    theme["button.primary"] = style_with("gap", 4.0f);
    theme["danger"] = style_with("opacity", 0.25f);
    theme["label"] = style_with("gap", 9.0f);

    struct Case {
        std::string type;
        std::vector<std::string> classes;
        Style inline_style;
        float gap;
    };
    for (const auto& c : std::vector<Case>{
             {"button", {"primary"}, Style{}, 4},
             {"button", {"primary"}, style_with("gap", 5.0f), 5},
             {"button", {}, Style{}, 1},
             {"label", {"primary"}, Style{}, 3},
             {"slider", {}, Style{}, -1},
         }) {
        auto resolved = resolve_widget_style(theme, c.type, c.classes, c.inline_style);
        EXPECT_EQ(gap_of(resolved), c.gap) << c.type;
    }

    // A later class overrides an earlier one; keys of the earlier one remain.
    theme["a"] = style_with("gap", 10.0f);
    theme["b"] = style_with("gap", 20.0f);
    // The order of the class list decides, not the order of the theme's keys: "a" then "b" gives
    // 20, and the reversed list below gives 10.
    auto ab = resolve_widget_style(theme, "slider", {"danger", "a", "b"}, Style{});
    EXPECT_EQ(gap_of(ab), 20);
    EXPECT_EQ(style_opacity(ab.properties), 0.25f);
    EXPECT_EQ(gap_of(resolve_widget_style(theme, "slider", {"b", "a"}, Style{})), 10);
}

TEST(StyleCascade, StatesMergeRecursively) {
    // Both sources define "hover" with different keys. Replacing the state as a whole would lose
    // the type's gap of 2; merging keeps it and takes only the opacity of 0.5 from the class.
    Style type_hover;
    type_hover.set("opacity", 1.0f);
    type_hover.set("gap", 2.0f);
    Style class_hover = style_with("opacity", 0.5f);
    Style type_style;
    type_style.states.emplace("hover", type_hover);
    Style class_style;
    class_style.states.emplace("hover", class_hover);
    // This state exists only in the class and has to be added to the result, not just merged where
    // the type already has it.
    class_style.states.emplace("active", style_with("gap", 7.0f));
    class_style.transition = TransitionSpec{{{"opacity", 0.2f, Easing{}, 0}}};

    ThemeStyles theme{{"button", type_style}, {"primary", class_style}};
    auto resolved = resolve_widget_style(theme, "button", {"primary"}, Style{});
    const auto& hover = *resolved.states.at("hover");
    EXPECT_EQ(style_opacity(hover.properties), 0.5f);
    EXPECT_EQ(style_gap(hover.properties), 2.0f);
    EXPECT_EQ(style_gap(resolved.states.at("active")->properties), 7.0f);
    // Stops the test before the optional is dereferenced.
    ASSERT_TRUE(resolved.transition);
    EXPECT_EQ(resolved.transition->entries.at(0).property, "opacity");

    // Merging must not reach back into the theme.
    EXPECT_EQ(style_opacity(theme.at("button").states.at("hover")->properties), 1.0f);

    // Absent transition and animation leave the target's in place.
    Style target = resolved;
    merge_style(target, style_with("gap", 1.0f));
    EXPECT_EQ(target.transition, resolved.transition);
}

TEST(HexColor, Forms) {
    using C = std::optional<StyleColor>;
    struct Case {
        std::string_view text;
        C expected;
    };
    // Accepted are 3, 6 or 8 digits after any number of leading "#" signs; blanks are not trimmed.
    // A short digit is doubled, so 8 becomes 0x88 = 136, and a missing alpha means 255. Length
    // alone proves nothing: the accented letter plus "1" is three bytes long, and pairs like "+F"
    // would pass a number parser that allows signs. The last row gives its length explicitly,
    // because the view would otherwise end at the zero byte.
    for (const auto& c : std::vector<Case>{
             {"#FFF", StyleColor{255, 255, 255, 255}},
             {"#0a0B0c", StyleColor{10, 11, 12, 255}},
             {"#1a2b3c4d", StyleColor{26, 43, 60, 77}},
             {"abc", StyleColor{170, 187, 204, 255}},
             {"##fff", StyleColor{255, 255, 255, 255}},
             {"#808", StyleColor{136, 0, 136, 255}},
             {"#abcd", std::nullopt},
             {"#abcde", std::nullopt},
             {"#", std::nullopt},
             {"", std::nullopt},
             {" #fff", std::nullopt},
             {"#fff ", std::nullopt},
             {"#ggg", std::nullopt},
             {"#\xc3\xa9"
              "1",
              std::nullopt},
             {"#+F+F+F", std::nullopt},
             {"#-1-1-1", std::nullopt},
             {std::string_view("#fff\0", 5), std::nullopt},
         }) {
        EXPECT_EQ(parse_hex_color(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vorn::ui_protocol
