/*
 * Checks the readers that turn style text and loosely typed style values into typed shapes: shadow
 * layers, transform lists, lengths, clip polygons, anchors, easings, durations and letter case.
 * Most tests walk a table of inputs and expected results and print the input when a row fails, so
 * a new rule usually means a new row. Readers that look up a property get a map built by a small
 * helper, while the text parsers are called directly. Triangulation is judged by triangle count
 * and covered area, which leaves the choice of diagonals free.
 */
#include "vorn_ui_protocol/shapes.hpp"

#include <gtest/gtest.h>

namespace vorn::ui_protocol {
namespace {

using K = TransformOp::Kind;

StyleProps one(std::string key, StyleValue value) {
    StyleProps props;
    props.insert_or_assign(std::move(key), std::move(value));
    return props;
}

TEST(BoxShadow, Layers) {
    // The commas inside rgba() must not split the layer, and alpha 0.5 becomes 0.5 * 255 = 127.5,
    // rounded up to 128.
    auto shadows = style_box_shadows(one("boxShadow", std::string("0 2px 4px rgba(0, 0, 0, 0.5)")));
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0], (ShadowDef{{0, 2}, 4, 0, {0, 0, 0, 128}, false}));

    // The keyword matches in any case, and a missing third length leaves the blur at 0.
    shadows = parse_box_shadows("INSET 0 0 8px #fff, 2px 2px #000");
    ASSERT_EQ(shadows.size(), 2u);
    EXPECT_EQ(shadows[0], (ShadowDef{{0, 0}, 8, 0, {255, 255, 255, 255}, true}));
    EXPECT_EQ(shadows[1], (ShadowDef{{2, 2}, 0, 0, {0, 0, 0, 255}, false}));

    ShadowDef held{{1, 1}, 2, 3, {1, 2, 3, 4}, false};
    // One length is too few for an offset, so this text yields no layer. It still hides the typed
    // value under "shadow", because text in "boxShadow" is the final answer even when nothing in
    // it parses.
    StyleProps props = one("boxShadow", std::string("4px #f00"));
    props.insert_or_assign("shadow", held);
    EXPECT_TRUE(style_box_shadows(props).empty());
    props.erase("boxShadow");
    EXPECT_EQ(style_box_shadows(props), std::vector<ShadowDef>{held});
    // A number is neither text nor a shadow, so here the reader does fall back to "shadow".
    props.insert_or_assign("boxShadow", 3.0f);
    EXPECT_EQ(style_box_shadows(props), std::vector<ShadowDef>{held});

    EXPECT_EQ(parse_box_shadows("1px 1px").at(0).color, (StyleColor{0, 0, 0, 255}));
    EXPECT_EQ(parse_box_shadows("1px 1px transparent").at(0).color, (StyleColor{0, 0, 0, 0}));
    // With blanks inside the parentheses the colour is not picked up: the layer keeps its offset
    // and gets the default opaque black, hence alpha 255 and not 128.
    shadows = parse_box_shadows("1px 1px rgba( 0 , 0 , 0 , 0.5 )");
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0], (ShadowDef{{1, 1}, 0, 0, {0, 0, 0, 255}, false}));
}

TEST(TransformList, Functions) {
    using Ops = std::vector<TransformOp>;
    struct Case {
        std::string_view text;
        Ops expected;
    };
    // A single scale argument sets both axes, while scaleX and scaleY leave the other axis at 1. A
    // function with an unknown unit, or an unknown function such as matrix, is dropped and reading
    // goes on behind it. A missing ")" ends the reading but keeps the operations found so far. The
    // percentage in translate(50%, 10px) is left out before positions are assigned, so 10 lands on
    // x.
    for (const auto& c : std::vector<Case>{
             {"rotate(45deg) scale(2)", Ops{{K::Rotate, 45, 0}, {K::Scale, 2, 2}}},
             {"skewX(10deg) translateY(-4px)", Ops{{K::SkewX, 10, 0}, {K::Translate, 0, -4}}},
             {"scaleX(2)", Ops{{K::Scale, 2, 1}}},
             {"scaleY(3) skewy(5)", Ops{{K::Scale, 1, 3}, {K::SkewY, 5, 0}}},
             {"translate(1px, 2px) translateX(3)", Ops{{K::Translate, 1, 2}, {K::Translate, 3, 0}}},
             {"rotate(0.5turn)", Ops{}},
             {"translate(10px 20px)", Ops{}},
             {"translate(50%, 10px)", Ops{{K::Translate, 10, 0}}},
             {"rotate(45deg", Ops{}},
             {"rotate(45deg) matrix(1,0,0,1,0,0) scale(2)",
              Ops{{K::Rotate, 45, 0}, {K::Scale, 2, 2}}},
             {"scale(2) rotate(", Ops{{K::Scale, 2, 2}}},
             {"", Ops{}},
         }) {
        EXPECT_EQ(parse_transform_list(c.text), c.expected) << c.text;
    }
    EXPECT_TRUE(style_transform(one("transform", 1.0f)).empty());
}

TEST(TransformReaders, PairsAnglesAndLengths) {
    // One number serves both axes. Unusable text or a bool gives 1, 1, the scale that changes
    // nothing, where 0 would collapse the widget.
    EXPECT_EQ(style_scale_pair(std::string("2")), (std::array<float, 2>{2, 2}));
    EXPECT_EQ(style_scale_pair(std::string("2 3")), (std::array<float, 2>{2, 3}));
    EXPECT_EQ(style_scale_pair(std::string("2x")), (std::array<float, 2>{1, 1}));
    EXPECT_EQ(style_scale_pair(true), (std::array<float, 2>{1, 1}));
    EXPECT_EQ(style_scale_pair(StyleVec2{4, 5}), (std::array<float, 2>{4, 5}));
    // The angle is found even behind another word; text without one gives 0.
    EXPECT_EQ(style_rotation_degrees(std::string("turn 30deg")), 30);
    EXPECT_EQ(style_rotation_degrees(std::string("abc")), 0);
    EXPECT_EQ(style_rotation_degrees(12.0f), 12);
    // The second argument is the base for percentages only: 50% of 200 is 100, while 8px ignores
    // it. An unknown unit gives no value instead of a guess.
    EXPECT_EQ(resolve_length_in(" 50% ", 200), 100);
    EXPECT_EQ(resolve_length_in("8px", 200), 8);
    EXPECT_FALSE(resolve_length_in("8em", 200));

    using U = UnitLength::Unit;
    auto pair = style_translate_pair(std::string("10px 50%"));
    EXPECT_EQ(pair[0], (UnitLength{10, U::Px}));
    EXPECT_EQ(pair[1], (UnitLength{50, U::Percent}));
    pair = style_translate_pair(std::string("bad"));
    EXPECT_EQ(pair[0], (UnitLength{0, U::Px}));
    EXPECT_EQ(style_translate_pair(4.0f)[0], (UnitLength{4, U::Px}));

    struct Case {
        float t;
        UnitLength from, to;
        std::string_view text;
    };
    // Ends with different units cannot be blended, so the result is the start value at 0.25 and
    // the end value from 0.5. A zero end takes the unit of the other one, which makes blending
    // possible: 0px to 50% at 0.5 is 25%. Large results are written out in full, without an
    // exponent.
    for (const auto& c : std::vector<Case>{
             {0.25f, {10, U::Px}, {50, U::Percent}, "10px"},
             {0.5f, {10, U::Px}, {50, U::Percent}, "50%"},
             {0.5f, {0, U::Px}, {50, U::Percent}, "25%"},
             {0.5f, {10, U::Px}, {20, U::Px}, "15px"},
             {0.5f, {5, U::Percent}, {0, U::Px}, "2.5%"},
             {1.0f, {0, U::Px}, {1e10f, U::Px}, "10000000000px"},
         }) {
        EXPECT_EQ(format_interpolated_length(c.t, c.from, c.to), c.text) << c.text;
    }
}

TEST(ClipPath, Polygons) {
    using CK = ClipCoord::Kind;
    auto square = style_clip_path(
        one("clipPath", std::string("polygon(50% 0%, 100% 50%, 50% 100%, 0% 50%)")));
    ASSERT_TRUE(square);
    ASSERT_EQ(square->size(), 4u);
    EXPECT_EQ((*square)[1], (ClipPoint{{CK::Percent, 100}, {CK::Percent, 50}}));

    // The name matches in any case, a blank may stand before the parenthesis, and a fill rule is
    // skipped rather than read as a point. Bare numbers count as pixels.
    auto tri =
        style_clip_path(one("clipPath", std::string("POLYGON (evenodd, 0 0, 10px 0, 0 10px)")));
    ASSERT_TRUE(tri);
    ASSERT_EQ(tri->size(), 3u);
    EXPECT_EQ((*tri)[2], (ClipPoint{{CK::Px, 0}, {CK::Px, 10}}));
    EXPECT_TRUE(style_clip_path(one("clipPath", std::string("polygon(nonzero 0 0, 1 0, 0 1)"))));

    // The whole shape is refused, not just the bad point: a point with one coordinate, fewer than
    // three points, another shape, a word for a number, or missing parentheses.
    for (std::string text : {"polygon(0 0, 10px)", "polygon(0 0, 10 0)", "circle(50%)",
                             "polygon(0 0, 1 0, x 1)", "polygon(0 0, 1 0, 0 1", "polygon"})
        EXPECT_FALSE(style_clip_path(one("clipPath", text))) << text;
}

// Twice the summed area of the triangles.
float covered(const std::vector<std::array<float, 2>>& pts,
              const std::vector<std::array<std::size_t, 3>>& tris) {
    float sum = 0;
    for (const auto& t : tris) {
        const auto &a = pts[t[0]], &b = pts[t[1]], &c = pts[t[2]];
        // The cross product is twice the triangle's area, signed by winding; fabs keeps triangles
        // of opposite winding from cancelling out. Overlaps count twice and gaps lower the sum, so
        // a wrong split shows up in the total.
        sum += std::fabs((b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]));
    }
    return sum;
}

TEST(ClipPath, Triangulation) {
    std::vector<std::array<float, 2>> square{{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    auto tris = triangulate_polygon(square);
    EXPECT_EQ(tris.size(), 2u);
    EXPECT_FLOAT_EQ(covered(square, tris), 200);

    // The same outline walked the other way round must be covered just as fully.
    std::vector<std::array<float, 2>> reversed(square.rbegin(), square.rend());
    EXPECT_FLOAT_EQ(covered(reversed, triangulate_polygon(reversed)), 200);

    // A concave arrow: the reflex corner must not become an ear.
    std::vector<std::array<float, 2>> arrow{{0, 0}, {10, 5}, {0, 10}, {3, 5}};
    // Twice the arrow's area is 100 for the outer triangle less 30 for the notch, which makes 70.
    // Cutting an ear at the reflex corner would add the notch instead and give 130.
    tris = triangulate_polygon(arrow);
    EXPECT_EQ(tris.size(), 2u);
    EXPECT_FLOAT_EQ(covered(arrow, tris), 70);

    EXPECT_TRUE(triangulate_polygon({{0, 0}, {1, 1}}).empty());
    // A huge outline still yields n - 2 triangles, without the cubic ear search.
    std::vector<std::array<float, 2>> zigzag;
    // The 20000 points alternate between y = 0 and y = 1, so convex and reflex corners take turns.
    // The two points at y = 10 close the outline above them, giving 20002 points and 20000
    // expected triangles.
    for (int i = 0; i < 20000; ++i)
        zigzag.push_back({static_cast<float>(i), static_cast<float>(i % 2)});
    zigzag.push_back({20000, 10});
    zigzag.push_back({0, 10});
    EXPECT_EQ(triangulate_polygon(zigzag).size(), zigzag.size() - 2);
    // Collinear points yield no ear; the fan still covers them without a crash.
    EXPECT_EQ(triangulate_polygon({{0, 0}, {1, 0}, {2, 0}, {3, 0}}).size(), 2u);
}

TEST(Anchor, Names) {
    // std::get throws when the result holds the other alternative, so a wrong kind of answer fails
    // the test as well.
    EXPECT_EQ(std::get<AnchorPosition>(parse_anchor_position("centerRight")),
              AnchorPosition::RightCenter);
    EXPECT_EQ(std::get<AnchorPosition>(parse_anchor_position("BottomLeft")),
              AnchorPosition::BottomLeft);
    EXPECT_EQ(std::get<std::string>(parse_anchor_position("top-left")),
              "unknown anchor position: 'top-left'");
    // Names are not trimmed, and the message quotes the text with its leading blank.
    EXPECT_EQ(std::get<std::string>(parse_anchor_position(" topLeft")),
              "unknown anchor position: ' topLeft'");
    WidgetProps props;
    // Text is not parsed at this stage, even if it names a position; the property has to hold the
    // typed value already.
    props.set("anchor", std::string("Center"));
    EXPECT_FALSE(widget_anchor_prop(props));
    props.set("anchor", AnchorPosition::Center);
    EXPECT_EQ(widget_anchor_prop(props), AnchorPosition::Center);
}

TEST(EasingNames, Parse) {
    using E = std::optional<Easing>;
    using EK = Easing::Kind;
    struct Case {
        std::string_view text;
        E expected;
    };
    const auto bezier = Easing::cubic_bezier(0.25f, 0.1f, 0.25f, 1);
    // The flag of make_steps is true for a jump at the end, which is also the default and the
    // reading of jump-none. A non-numeric bezier argument is skipped, and exactly four numbers
    // must remain. The step count has to fit 32 unsigned bits: 4294967295 passes, one more fails,
    // and 0 is accepted as it stands.
    for (const auto& c : std::vector<Case>{
             {"EASE-IN-OUT", Easing{EK::EaseInOut}},
             {" ease-in-out ", Easing{EK::EaseInOut}},
             {"linear", Easing{EK::Linear}},
             {"step-start", Easing::make_steps(1, false)},
             {"step-end", Easing::make_steps(1, true)},
             {"ease-in-back", std::nullopt},
             {"cubic-bezier(0.25, 0.1, 0.25, 1)", bezier},
             {"cubic-bezier(0.25, x, 0.1, 0.25, 1)", Easing::cubic_bezier(0.25f, 0.1f, 0.25f, 1)},
             {"cubic-bezier(0.25, 0.1, 0.25)", std::nullopt},
             {"cubic-bezier(0.1, 0.2, 0.3, 0.4, 0.5)", std::nullopt},
             {"cubic-bezier(0.25, 0.1, 0.25, 1", std::nullopt},
             {"steps(4)", Easing::make_steps(4, true)},
             {"steps(4, start)", Easing::make_steps(4, false)},
             {"steps(4, jump-start)", Easing::make_steps(4, false)},
             {"steps(4, end)", Easing::make_steps(4, true)},
             {"steps(4, jump-none)", Easing::make_steps(4, true)},
             {"steps(+3)", Easing::make_steps(3, true)},
             {"steps(0)", Easing::make_steps(0, true)},
             {"steps(4294967295)", Easing::make_steps(4294967295u, true)},
             {"steps(4294967296)", std::nullopt},
             {"steps(-3)", std::nullopt},
             {"steps(4.5)", std::nullopt},
             {"steps()", std::nullopt},
             {"steps(, start)", std::nullopt},
             {"steps(+)", std::nullopt},
         }) {
        EXPECT_EQ(parse_easing(c.text), c.expected) << c.text;
    }
}

TEST(Durations, Parse) {
    struct Case {
        std::string_view text;
        std::optional<float> seconds;
    };
    // A bare number means seconds, and units are lower case only. Since "150ms" also ends in "s",
    // the longer unit has to be recognised first, or "150m" would be left as the number.
    for (const auto& c : std::vector<Case>{
             {"150ms", 0.15f},
             {" 250 ms ", 0.25f},
             {"0.3s", 0.3f},
             {"2", 2.0f},
             {"1.5S", std::nullopt},
             {"ms", std::nullopt},
             {"s", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(parse_duration_seconds(c.text), c.seconds) << c.text;
    }
}

TEST(TextTransform, CaseMapping) {
    struct Case {
        std::string_view text, transform, expected;
    };
    // Literals are split after some \x escapes because such an escape swallows any hex digits that
    // follow, here "a", "c" or "e". One letter may grow into two, as in STRASSE, so output length
    // can differ from input length. The transform name is trimmed but case-sensitive: "Uppercase"
    // leaves the text unchanged, and capitalize does not lower the remaining letters.
    for (const auto& c : std::vector<Case>{
             {"hello world", "capitalize", "Hello World"},
             {"hELLO", "capitalize", "HELLO"},
             {"\xc3\x9f"
              "a b\xe3\x80\x80"
              "c",
              "capitalize",
              "SSa B\xe3\x80\x80"
              "C"},
             {"stra\xc3\x9f"
              "e",
              "uppercase", "STRASSE"},
             {"\xc3\x89T\xc3\x89", " lowercase ", "\xc3\xa9t\xc3\xa9"},
             {"straße", "Uppercase", "straße"},
             {"abc", "none", "abc"},
             {"", "uppercase", ""},
         }) {
        EXPECT_EQ(apply_text_transform(c.text, c.transform), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace vorn::ui_protocol
