#include "vorn_ui_protocol/colors.hpp"
#include "vorn_ui_protocol/transform.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vorn::ui_protocol {
namespace {

using C = std::optional<StyleColor>;

StyleProps props_of(std::initializer_list<std::pair<const std::string, StyleValue>> entries) {
    return StyleProps(entries);
}

TEST(Easing, Curves) {
    struct Case {
        Easing easing;
        float t;
        float expected;
    };
    for (const auto& c : std::vector<Case>{
             {Easing{}, 0.3f, 0.3f},
             {Easing{}, -1, 0},
             {Easing{}, 2, 1},
             {Easing::make_steps(4, true), 0.5f, 0.5f},
             {Easing::make_steps(4, true), 1, 1},
             {Easing::make_steps(4, false), 0, 0.25f},
             {Easing::make_steps(0, true), 0.99f, 0},
             {Easing::make_steps(0, true), 1, 1},
             {Easing::cubic_bezier(0, 0, 1, 1), 0.37f, 0.37f},
             {Easing{Easing::Kind::EaseInOut}, 0.5f, 0.5f},
             {Easing{Easing::Kind::Ease}, 2, 1},
             {Easing{Easing::Kind::EaseIn}, -1, 0},
             // Control points far outside [0, 1] push Newton out of range; bisection recovers.
             {Easing::cubic_bezier(5, 0, -4, 1), 0.5f, 0.5f},
         }) {
        EXPECT_NEAR(c.easing.evaluate(c.t), c.expected, 2e-4)
            << static_cast<int>(c.easing.kind) << " at " << c.t;
    }
    // Monotonic for the standard curves.
    float last = 0;
    for (int i = 0; i <= 20; ++i) {
        float v = Easing{Easing::Kind::Ease}.evaluate(i / 20.0f);
        EXPECT_GE(v + 1e-4f, last);
        last = v;
    }
}

TEST(StyleValueColor, Kinds) {
    struct Case {
        StyleValue value;
        C expected;
    };
    for (const auto& c : std::vector<Case>{
             {StyleColor{1, 2, 3, 4}, StyleColor{1, 2, 3, 4}},
             {std::string("#ff0000"), StyleColor{255, 0, 0, 255}},
             {std::string("rgba(0,0,0,0.5)"), StyleColor{0, 0, 0, 128}},
             {std::string("white"), std::nullopt},
             {StyleVec4{1, 0.5f, 0, 1}, StyleColor{255, 128, 0, 255}},
             {StyleVec4{255, 128, 0, 0.5f}, StyleColor{255, 128, 0, 128}},
             {StyleVec4{2, 0, 0, 1}, StyleColor{2, 0, 0, 255}},
             {StyleVec4{NAN, 0.5f, 0, 300}, StyleColor{0, 1, 0, 255}},
             {1.0f, std::nullopt},
             {StyleVec2{1, 1}, std::nullopt},
             {true, std::nullopt},
         }) {
        EXPECT_EQ(style_value_to_color(c.value), c.expected) << c.value.index();
    }
    EXPECT_EQ(style_value_color(nullptr), std::nullopt);
}

TEST(Transform, ComposeAndInspect) {
    using K = TransformOp::Kind;
    for (auto pivot : {std::array<float, 2>{0, 0}, std::array<float, 2>{30, -7}})
        EXPECT_TRUE(affine_is_identity(compose_transform({}, pivot)));

    auto m = compose_transform({{K::Translate, 10, 0}, {K::Rotate, 90, 0}}, {50, 20});
    auto p = m.apply(50, 20);
    EXPECT_NEAR(p[0], 60, 1e-4);
    EXPECT_NEAR(p[1], 20, 1e-4);
    // Rotation by 90 degrees about the pivot turns +x into +y (screen y grows downward).
    auto q = m.apply(51, 20);
    EXPECT_NEAR(q[0], 60, 1e-4);
    EXPECT_NEAR(q[1], 21, 1e-4);

    auto scaled = compose_transform({{K::Scale, 2, 3}, {K::Translate, 5, 5}}, {0, 0});
    EXPECT_EQ(affine_axis_scale(scaled), (std::array<float, 2>{2, 3}));
    EXPECT_FALSE(affine_axis_scale(compose_transform({{K::Scale, -1, 1}}, {0, 0})));
    EXPECT_FALSE(affine_axis_scale(compose_transform({{K::Rotate, 30, 0}}, {0, 0})));
    auto skew = compose_transform({{K::SkewX, 45, 0}}, {0, 0});
    EXPECT_NEAR(skew.apply(0, 1)[0], 1, 1e-5);

    EXPECT_EQ(TransformOp::lerp({K::Rotate, 0, 0}, {K::Scale, 2, 2}, 0.5f),
              (TransformOp{K::Scale, 2, 2}));
    EXPECT_EQ(TransformOp::lerp({K::Translate, 0, 10}, {K::Translate, 10, 20}, 0.5f),
              (TransformOp{K::Translate, 5, 15}));
    // The unused second argument of a rotation is not interpolated.
    EXPECT_EQ(TransformOp::lerp({K::Rotate, 0, 7}, {K::Rotate, 90, 1}, 0.5f).b, 1);
}

TEST(Transform, PolygonPoints) {
    using K = ClipCoord::Kind;
    auto points = resolve_polygon_points(
        {{{K::Percent, 50}, {K::Px, 4}}, {{K::Px, -2}, {K::Percent, 100}}}, 10, 20, 200, 40);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0], (std::array<float, 2>{110, 24}));
    EXPECT_EQ(points[1], (std::array<float, 2>{8, 60}));
}

TEST(CssColor, Forms) {
    struct Case {
        std::string_view text;
        C css;
        C or_transparent;
    };
    const C red{StyleColor{255, 0, 0, 255}};
    for (const auto& c : std::vector<Case>{
             {"rgb(255, 0, 0)", red, red},
             {"  rgba(255,0,0,0.5)  ", StyleColor{255, 0, 0, 128}, StyleColor{255, 0, 0, 128}},
             {"rgba(255,0,0,1)", red, red},
             {"rgba(255,0,0,2)", StyleColor{255, 0, 0, 2}, StyleColor{255, 0, 0, 2}},
             {"rgba(0,0,0,128)", StyleColor{0, 0, 0, 128}, StyleColor{0, 0, 0, 128}},
             {"rgba(0,0,0,-1)", StyleColor{0, 0, 0, 0}, StyleColor{0, 0, 0, 0}},
             {"rgb(300,-5,12.6)", StyleColor{255, 0, 13, 255}, StyleColor{255, 0, 13, 255}},
             {"rgb(0.5,0.5,0.5)", StyleColor{1, 1, 1, 255}, StyleColor{1, 1, 1, 255}},
             {"rgb(2.5,0,0)", StyleColor{3, 0, 0, 255}, StyleColor{3, 0, 0, 255}},
             {"rgb(nan,0,0)", StyleColor{0, 0, 0, 255}, StyleColor{0, 0, 0, 255}},
             {"rgb(1,2)", std::nullopt, std::nullopt},
             {"rgba(1,2,3)", std::nullopt, std::nullopt},
             {"RGB(1,2,3)", std::nullopt, std::nullopt},
             {"rgb(1,2,3", std::nullopt, std::nullopt},
             {"rgb(100%,0%,0%)", std::nullopt, std::nullopt},
             {"rgb(", std::nullopt, std::nullopt},
             {" #fff", StyleColor{255, 255, 255, 255}, StyleColor{255, 255, 255, 255}},
             {"#fff ", std::nullopt, std::nullopt},
             {"fff", std::nullopt, std::nullopt},
             {"white", std::nullopt, std::nullopt},
             {"transparent", std::nullopt, StyleColor{0, 0, 0, 0}},
             {"TRANSPARENT", std::nullopt, StyleColor{0, 0, 0, 0}},
             {"", std::nullopt, std::nullopt},
             {"   ", std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(parse_css_color(c.text), c.css) << c.text;
        EXPECT_EQ(parse_color_or_transparent(c.text), c.or_transparent) << c.text;
    }
}

TEST(Border, ShorthandAndSides) {
    struct Case {
        std::string_view text;
        BorderShorthand expected;
    };
    const StyleColor red{255, 0, 0, 255};
    for (const auto& c : std::vector<Case>{
             {"2px solid #ff0000", {2.0f, red}},
             {"solid", {std::nullopt, std::nullopt}},
             {"1px 2px #ff0000", {1.0f, std::nullopt}},
             {"SOLID 1px #ff0000", {1.0f, std::nullopt}},
             {"dashed rgba(255, 0, 0, 1) 3", {3.0f, red}},
             {"4 transparent", {4.0f, StyleColor{0, 0, 0, 0}}},
             {"", {std::nullopt, std::nullopt}},
         }) {
        EXPECT_EQ(parse_border_shorthand(c.text), c.expected) << c.text;
    }

    auto props = props_of({{"border", std::string("3px solid #000")}});
    EXPECT_EQ(style_border_width(props), 3.0f);
    EXPECT_EQ(style_border_color(props), (StyleColor{0, 0, 0, 255}));
    EXPECT_FALSE(style_border_side_widths(props));
    props.insert_or_assign("borderTopWidth", 0.0f);
    EXPECT_EQ(style_border_side_widths(props), (SideQuad{0, 3, 3, 3}));
    props.insert_or_assign("borderLeft", std::string("5px #00ff00"));
    EXPECT_EQ(style_border_side_width(props, BorderSide::Left), 5.0f);
    EXPECT_EQ(style_border_side_color(props, BorderSide::Left, red), (StyleColor{0, 255, 0, 255}));
    EXPECT_EQ(style_border_side_color(props, BorderSide::Top, red), red);
    props.insert_or_assign("borderTopColor", StyleVec4{0, 0, 1, 1});
    EXPECT_EQ(style_border_side_color(props, BorderSide::Top, red), (StyleColor{0, 0, 255, 255}));

    // borderColor that is no colour falls through to the other sources.
    auto layered = props_of({{"borderColor", std::string("nope")},
                             {"border_color", std::string("#00f")},
                             {"border", std::string("1px #f00")}});
    EXPECT_EQ(style_border_color(layered), (StyleColor{0, 0, 255, 255}));
    EXPECT_FALSE(style_border_shorthand(props_of({{"border", 1.0f}})));
}

TEST(Gradient, Directions) {
    struct Case {
        std::string_view text;
        std::optional<float> angle;
    };
    for (const auto& c : std::vector<Case>{
             {"90deg", 90.0f},
             {" 45 DEG ", 45.0f},
             {"to top", 0.0f},
             {"to right", 90.0f},
             {"To Bottom", 180.0f},
             {"to left", 270.0f},
             {"to top left", 315.0f},
             {"to left top", 315.0f},
             {"to bottom right", 135.0f},
             {"to top bottom", std::nullopt},
             {"to", std::nullopt},
             {"to ", std::nullopt},
             {"to top right left", std::nullopt},
             {"45", std::nullopt},
             {"xdeg", std::nullopt},
         }) {
        EXPECT_EQ(parse_gradient_direction(c.text), c.angle) << c.text;
    }
}

TEST(Gradient, Background) {
    const StyleColor black{0, 0, 0, 255}, white{255, 255, 255, 255};
    auto parse = [](std::string key, std::string text) {
        return parse_background(props_of({{key, StyleValue(text)}}));
    };

    auto g = parse("gradient", "linear-gradient(90deg, #000, #fff)");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->angle, 90);
    EXPECT_EQ(g->stops, (std::vector<GradientStop>{{0, black}, {1, white}}));
    EXPECT_FALSE(g->radial || g->conic);

    g = parse("background", "linear-gradient(#000 20%, #fff)");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->angle, 180);
    EXPECT_EQ(g->stops, (std::vector<GradientStop>{{0.2f, black}, {1, white}}));

    g = parse("backgroundImage", "linear-gradient(to top left, #000, #fff)");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->angle, 315);

    EXPECT_FALSE(parse("gradient", "linear-gradient(45, #000, #fff)"));
    EXPECT_FALSE(parse("gradient", "linear-gradient(90deg, transparent, #fff)"));
    EXPECT_FALSE(parse("gradient", "linear-gradient()"));
    EXPECT_FALSE(parse("gradient", "linear-gradient(90deg)"));
    EXPECT_FALSE(parse("backgroundImage", "grid.png"));

    g = parse("gradient", "linear-gradient(90deg, #000)");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->stops, (std::vector<GradientStop>{{0, black}, {1, black}}));

    // Out-of-order positions sort stably.
    g = parse("gradient", "linear-gradient(#fff 80%, #000 10%, #f00 10%)");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 3u);
    EXPECT_EQ(g->stops[0].color, black);
    EXPECT_EQ(g->stops[1].color, (StyleColor{255, 0, 0, 255}));

    g = parse("gradient", "radial-gradient(circle at 25% 75%, #fff, #000)");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->radial);
    EXPECT_EQ(g->center, (std::array<float, 2>{0.25f, 0.75f}));
    EXPECT_EQ(g->stops.size(), 2u);
    g = parse("gradient", "radial-gradient(circle at 10px 20px, #fff, #000)");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->center, (std::array<float, 2>{0.5f, 0.5f}));
    g = parse("gradient", "radial-gradient(#fff, #000)");
    ASSERT_TRUE(g);
    EXPECT_EQ(g->stops, (std::vector<GradientStop>{{0, white}, {1, black}}));

    g = parse("gradient",
              "conic-gradient(from 90deg at 50% 50%, #f00 0deg, #00f 180deg, #f00 360deg)");
    ASSERT_TRUE(g);
    EXPECT_TRUE(g->conic);
    EXPECT_EQ(g->from_angle, 90);
    EXPECT_EQ(g->center, (std::array<float, 2>{0.5f, 0.5f}));
    ASSERT_EQ(g->stops.size(), 3u);
    EXPECT_EQ(g->stops[1].position, 0.5f);
    EXPECT_EQ(g->stops[2].position, 1);

    g = parse("gradient", "conic-gradient(#f00 25%, transparent 25%)");
    ASSERT_TRUE(g);
    ASSERT_EQ(g->stops.size(), 2u);
    EXPECT_EQ(g->stops[0], (GradientStop{0.25f, StyleColor{255, 0, 0, 255}}));
    EXPECT_EQ(g->stops[1], (GradientStop{0.25f, StyleColor{0, 0, 0, 0}}));

    // `gradient` wins over `background`.
    auto both =
        parse_background(props_of({{"gradient", std::string("radial-gradient(#fff, #000)")},
                                   {"background", std::string("linear-gradient(#000, #fff)")}}));
    ASSERT_TRUE(both);
    EXPECT_TRUE(both->radial);
}

TEST(Gradient, RepeatingAndDots) {
    auto rep = style_repeating_gradient(
        props_of({{"repeatingGradient",
                   std::string("repeating-linear-gradient(45deg, #000 0 10px, #fff 10px 20px)")}}));
    ASSERT_TRUE(rep);
    EXPECT_EQ(rep->angle, 45);
    EXPECT_EQ(rep->period, 20);
    ASSERT_EQ(rep->stops.size(), 4u);
    EXPECT_EQ(rep->stops[1], (GradientStop{10, StyleColor{0, 0, 0, 255}}));
    EXPECT_EQ(rep->stops[2], (GradientStop{10, StyleColor{255, 255, 255, 255}}));
    for (std::string text :
         {"repeating-linear-gradient(45deg, #000, #fff 10px)",
          "repeating-linear-gradient(#000 0, #fff 0)",
          "repeating-linear-gradient(#000 -5px, #fff -1px)", "linear-gradient(#000 0, #fff 10px)"})
        EXPECT_FALSE(style_repeating_gradient(props_of({{"repeatingGradient", text}}))) << text;

    std::string dots_text = "radial-gradient(rgba(0,0,0,0.072) 1px, transparent 1.4px)";
    auto dots = style_dot_pattern(
        props_of({{"dotPattern", dots_text}, {"dotTile", std::string("7px 7px")}}));
    ASSERT_TRUE(dots);
    EXPECT_EQ(dots->tile, (std::array<float, 2>{7, 7}));
    EXPECT_EQ(dots->inner_color, (StyleColor{0, 0, 0, 18}));
    EXPECT_EQ(dots->inner_radius, 1);
    EXPECT_EQ(dots->outer_color, (StyleColor{0, 0, 0, 0}));
    EXPECT_FLOAT_EQ(dots->outer_radius, 1.4f);
    EXPECT_EQ(style_dot_pattern(props_of({{"dotPattern", dots_text}, {"dotTile", 10.0f}}))->tile,
              (std::array<float, 2>{10, 10}));
    EXPECT_EQ(style_dot_pattern(props_of({{"dotPattern", dots_text}}))->tile,
              (std::array<float, 2>{7, 7}));
    EXPECT_EQ(style_dot_pattern(props_of({{"dotPattern", dots_text},
                                          {"backgroundSize", std::string("big 12px")}}))
                  ->tile,
              (std::array<float, 2>{12, 12}));
    // Spaces inside rgba() split it into words that rejoin without separators.
    EXPECT_EQ(style_dot_pattern(
                  props_of({{"dotPattern", std::string("radial-gradient(rgba(0, 0, 0, 1) 2px)")}}))
                  ->inner_color,
              (StyleColor{0, 0, 0, 255}));
    EXPECT_FALSE(
        style_dot_pattern(props_of({{"dotPattern", std::string("radial-gradient(2px)")}})));
    EXPECT_FALSE(
        style_dot_pattern(props_of({{"dotPattern", std::string("radial-gradient(bogus 2px)")}})));
}

TEST(Gradient, Sample) {
    std::vector<GradientStop> stops{{0, {0, 0, 0, 255}}, {1, {255, 255, 255, 255}}};
    EXPECT_EQ(sample_gradient(stops, 0.5f), (StyleColor{128, 128, 128, 255}));
    EXPECT_EQ(sample_gradient(stops, -1), (StyleColor{0, 0, 0, 255}));
    EXPECT_EQ(sample_gradient(stops, 2), (StyleColor{255, 255, 255, 255}));
    EXPECT_EQ(sample_gradient({}, 0.5f), (StyleColor{0, 0, 0, 0}));
    // Two stops at one position must not divide by zero.
    std::vector<GradientStop> hard{{0.5f, {255, 0, 0, 255}}, {0.5f, {0, 0, 255, 255}}};
    EXPECT_EQ(sample_gradient(hard, 0.5f), (StyleColor{255, 0, 0, 255}));
}

}  // namespace
}  // namespace vorn::ui_protocol
