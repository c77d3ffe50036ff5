// Label text effects: shadow and stroke texts, the rings of copies that thicken or soften the
// text, and what a label paints and allocates with them and with a rotation.

#include "text_effects.hpp"

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

std::map<int, int> stamps_per_radius(const std::vector<gui::Vec2>& offsets) {
    std::map<int, int> out;
    for (gui::Vec2 o : offsets)
        ++out[int(std::lround(std::hypot(o.x, o.y) * 100))];
    return out;
}

TEST(TextEffects, RingsOfCopiesThickenTheTextAndStayBounded) {
    EXPECT_EQ(stamps_per_radius(ring_stamps(3)),
              (std::map<int, int>{{100, 8}, {200, 8}, {300, 12}}));
    EXPECT_TRUE(ring_stamps(0.05f).empty());
    EXPECT_TRUE(ring_stamps(std::nanf("")).empty());
    // A huge width is drawn at the largest: 30 rings of at most 64 copies.
    const auto huge = ring_stamps(1.0e9f);
    EXPECT_LE(huge.size(), 30u * 64u);
    EXPECT_EQ(stamps_per_radius(huge).size(), 30u);
}

TEST(TextEffects, SoftShadowsUseGaussianRingsThatBuildUpToTheirAlpha) {
    struct Case {
        float blur;
        std::size_t rings;  // besides the centre
    };
    for (const Case& c : {Case{6, 2}, Case{60, 5}, Case{1.0e9f, 5}}) {
        SCOPED_TRACE(c.blur);
        const auto samples = shadow_samples(c.blur, 128);
        std::map<int, int> radii;
        for (const ShadowSample& s : samples)
            ++radii[int(std::lround(std::hypot(s.offset.x, s.offset.y)))];
        EXPECT_EQ(radii.size(), c.rings + 1);
        EXPECT_LE(samples.size(), 1 + 20 * c.rings);
    }
    // A blur of 0.5 or less is the text once; alpha 0 is nothing.
    ASSERT_EQ(shadow_samples(0.5f, 200).size(), 1u);
    EXPECT_EQ(shadow_samples(0.5f, 200)[0].alpha, 200);
    EXPECT_TRUE(shadow_samples(6, 0).empty());
    // Opaque shadows build up as if 95% opaque: the stamps' alphas combine to about that.
    float through = 1;
    for (const ShadowSample& s : shadow_samples(6, 255))
        through *= 1 - s.alpha / 255.0f;
    EXPECT_NEAR(1 - through, 0.95f, 0.02f);
}

TEST(TextEffects, ShadowAndStrokeTexts) {
    auto shadows = parse_text_shadows("2px 2px 4px rgba(0, 0, 0, 0.5)");
    ASSERT_EQ(shadows.size(), 1u);
    EXPECT_EQ(shadows[0].dx, 2);
    EXPECT_EQ(shadows[0].dy, 2);
    EXPECT_EQ(shadows[0].blur, 4);
    EXPECT_EQ(shadows[0].color, (up::StyleColor{0, 0, 0, 128}));
    // An empty piece between commas is an opaque black shadow; an empty last one is dropped.
    shadows = parse_text_shadows("1 1 #ff0000, ,3px 4px nonsense,");
    ASSERT_EQ(shadows.size(), 3u);
    EXPECT_EQ(shadows[0].color, (up::StyleColor{255, 0, 0, 255}));
    EXPECT_EQ(shadows[1].dx, 0);
    EXPECT_EQ(shadows[1].color, (up::StyleColor{0, 0, 0, 255}));
    EXPECT_EQ(shadows[2].dy, 4);
    EXPECT_EQ(shadows[2].color, (up::StyleColor{0, 0, 0, 255}));
    EXPECT_EQ(parse_text_shadows(std::string(1000, ',')).size(), max_text_shadows);

    auto stroke = parse_text_stroke("2px #00ff00");
    ASSERT_TRUE(stroke);
    EXPECT_EQ(stroke->width, 2);
    EXPECT_EQ(stroke->color, (up::StyleColor{0, 255, 0, 255}));
    EXPECT_FALSE(parse_text_stroke("#00ff00"));
    EXPECT_FALSE(parse_text_stroke("2px"));
    EXPECT_EQ(parse_text_stroke("1e30px #00ff00")->width, max_text_stroke_width);
}

struct LabelPass {
    gui::Rect rect;
    std::vector<const gui::shape::Text*> texts;
};

LabelPass draw_label(GameUI& ui, up::StyleProps style, std::optional<float> rotate = {}) {
    up::Widget label = widget("label", "l", std::move(style));
    label.props.set("text", std::string("Banner"));
    if (rotate) label.props.set("rotate", *rotate);
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = widget("horizontal", "root", {}, {label});
    ui.register_screen("s", tree, std::nullopt);
    frame(ui, 1.0);
    LabelPass pass;
    pass.rect = ui.last_frame_widgets().at("l").rect;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape)) pass.texts.push_back(t);
    return pass;
}

TEST(LabelEffects, ShadowsAndTheStrokeArePaintedBeneathTheText) {
    GameUI ui;
    const LabelPass pass = draw_label(ui, {{"textShadow", std::string("3px 4px #ff0000")},
                                           {"textStroke", std::string("3 #00ff00")}});
    // One shadow copy, 28 outline copies, then the text.
    ASSERT_EQ(pass.texts.size(), 1u + 28u + 1u);
    const gui::Vec2 origin = pass.texts.back()->pos;
    EXPECT_FALSE(pass.texts.back()->override_color);
    EXPECT_EQ(pass.texts[0]->pos, (origin + gui::Vec2{3, 4}));
    EXPECT_EQ(pass.texts[0]->override_color, gui::Color32::from_unmultiplied(255, 0, 0, 255));
    for (std::size_t i = 1; i < 29; ++i)
        EXPECT_EQ(pass.texts[i]->override_color, gui::Color32::from_unmultiplied(0, 255, 0, 255));
}

TEST(LabelEffects, ARotatedLabelTakesItsTurnedBoxAndShowsNoShadow) {
    GameUI plain_ui, turned_ui, barely_ui;
    const LabelPass plain = draw_label(plain_ui, {});
    const LabelPass turned =
        draw_label(turned_ui, {{"textShadow", std::string("2 2 #000000")}}, 90);
    const LabelPass barely = draw_label(barely_ui, {}, 0.005f);
    EXPECT_NEAR(turned.rect.width, plain.rect.height, 0.01f);
    EXPECT_NEAR(turned.rect.height, plain.rect.width, 0.01f);
    EXPECT_EQ(barely.rect, plain.rect);
    ASSERT_EQ(turned.texts.size(), 1u);
    EXPECT_NEAR(turned.texts[0]->angle, std::numbers::pi_v<float> / 2, 1e-5f);
    EXPECT_EQ(barely.texts[0]->angle, 0);
    // Turned about the rect's centre: the text's centre lands on it.
    const gui::Size size = turned.texts[0]->galley->size();
    const float c = std::cos(turned.texts[0]->angle), s = std::sin(turned.texts[0]->angle);
    const gui::Vec2 centre =
        turned.texts[0]->pos + gui::Vec2{size.width / 2 * c - size.height / 2 * s,
                                         size.width / 2 * s + size.height / 2 * c};
    EXPECT_NEAR(centre.x, turned.rect.center().x, 0.01f);
    EXPECT_NEAR(centre.y, turned.rect.center().y, 0.01f);
}

TEST(LabelEffects, AWeightTheFaceLacksIsDrawnAsSyntheticBold) {
    auto regular = gui::find_system_font("DejaVu Sans", 400);
    if (!regular) GTEST_SKIP() << regular.error();
    // A UI whose own family has no bold face.
    auto fonts = std::make_shared<gui::Fonts>();
    ASSERT_TRUE(fonts->add_face_file("sans", regular->path, regular->face_index));
    fonts->set_family("default", {"sans"});
    struct Case {
        up::StyleProps style;
        std::size_t copies;
    };
    // 13 x 0.6 x 0.06 = 0.468: one ring of 8 copies beneath the text.
    for (const Case& c :
         {Case{{{"fontWeight", 700.0f}}, 1 + 8}, Case{{{"fontWeight", 400.0f}}, 1}, Case{{}, 1},
          // With an outline the stroke ring widens by the bold width.
          Case{{{"fontWeight", 700.0f}, {"textStroke", std::string("1 #000000")}},
               1 + 8 + ring_stamps(1.468f).size()}}) {
        GameUI ui(fonts);
        EXPECT_EQ(draw_label(ui, c.style).texts.size(), c.copies);
    }
    // A bold face of the family is drawn as it is.
    GameUI with_bold;
    if (with_bold.context().fonts()->family("default").size() > 1) {
        EXPECT_EQ(draw_label(with_bold, {{"fontWeight", 700.0f}}).texts.size(), 1u);
    }
}

}  // namespace
}  // namespace vorn::ui
