// Rich text: one run of segments, each in its own colour and family, at the style's size; empty
// segments add nothing and uncoloured ones take the default colour.

#include "ui_test_support.hpp"

#include <gui/galley.hpp>

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

std::shared_ptr<const gui::Galley> rich_galley(std::vector<up::RichTextSegment> segments,
                                               up::StyleProps style = {}) {
    GameUI ui;
    up::Widget rich = widget("richText", "code", std::move(style));
    rich.props.set("segments", up::Boxed<std::vector<up::RichTextSegment>>(std::move(segments)));
    show_tree(ui, "s", widget("vertical", "root", {}, {rich}));
    frame(ui, 1.0);
    for (const auto& clipped : ui.last_shapes())
        if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape)) return t->galley;
    return nullptr;
}

TEST(RichText, SegmentsKeepTheirOwnColourAndFamily) {
    const auto galley = rich_galley({{"ab", "#ff0000", false, false},
                                     {"", "#0000ff", false, false},
                                     {"cd", "", false, true},
                                     {"ef", "not a colour", true, false}});
    ASSERT_NE(galley, nullptr);
    EXPECT_EQ(galley->text, "abcdef");
    const auto red = gui::Color32::from_unmultiplied(255, 0, 0, 255);
    const auto plain = gui::Color32::from_unmultiplied(220, 220, 220, 255);
    ASSERT_EQ(galley->glyphs.size(), 6u);
    std::vector<gui::Color32> colours;
    for (const gui::GalleyGlyph& g : galley->glyphs)
        colours.push_back(g.color);
    EXPECT_EQ(colours, (std::vector<gui::Color32>{red, red, plain, plain, plain, plain}));
    // The monospace segment is drawn by another face than the proportional ones around it.
    EXPECT_NE(galley->glyphs[2].face, galley->glyphs[0].face);
    EXPECT_EQ(galley->glyphs[4].face == galley->glyphs[2].face, false);
}

TEST(RichText, TheStyleSetsTheSizeAndTheDefaultColour) {
    const auto small = rich_galley({{"x", "", false, false}});
    const auto big =
        rich_galley({{"x", "", false, false}}, {{"fontSize", 26.0f}, {"color", colour("#00ff00")}});
    ASSERT_TRUE(small && big);
    EXPECT_NEAR(big->size().height / small->size().height, 2.0f, 0.25f);
    EXPECT_EQ(big->glyphs.at(0).color, gui::Color32::from_unmultiplied(0, 255, 0, 255));
    EXPECT_EQ(rich_galley({})->glyphs.size(), 0u);
}

}  // namespace
}  // namespace vorn::ui
