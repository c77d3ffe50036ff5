// Interactive widgets with keyboard focus: the outline drawn around them from their style, and
// the hover and focus changes each noted once, in the frame they happen.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

struct FocusScreen {
    GameUI ui;
    double now = 1.0;

    void show(up::StyleProps style) {
        up::Widget label = widget("label", "link", std::move(style));
        label.props.set("text", std::string("Open"));
        label.props.set("onClick", std::string("open"));
        show_tree(ui, "s", widget("vertical", "root", {}, {label}));
    }
    Frame run() { return frame(ui, now += 0.1); }
    // Tab moves focus onto the label; the next frame draws it focused.
    void focus() {
        run();
        ui.key(gui::Key::Tab, true, false);
        run();
        run();
    }
    std::vector<gui::shape::Rect> outlines() const {
        std::vector<gui::shape::Rect> out;
        for (const auto& clipped : ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->stroke_kind == gui::StrokeKind::Outside && r->stroke.width > 0)
                    out.push_back(*r);
        return out;
    }
};

TEST(FocusOutline, DrawnOutsideTheFocusedWidgetFromItsStyle) {
    struct Case {
        const char* name;
        up::StyleProps style;
        float width;
        std::uint8_t radius;
        std::optional<gui::Color32> colour;
    };
    for (const Case& c : {
             Case{"defaults", {}, 2, 2, std::nullopt},
             Case{"own radius first",
                  {{"focusOutlineCornerRadius", 0.0f}, {"borderRadius", 8.0f}},
                  2,
                  0,
                  std::nullopt},
             Case{"border radius", {{"borderRadius", 7.6f}}, 2, 8, std::nullopt},
             Case{"width and colour",
                  {{"focusOutlineWidth", 4.0f}, {"focusOutlineColor", colour("#ff0000")}},
                  4,
                  2,
                  gui::Color32::from_unmultiplied(255, 0, 0, 255)},
         }) {
        SCOPED_TRACE(c.name);
        FocusScreen m;
        m.show(c.style);
        m.run();
        EXPECT_TRUE(m.outlines().empty());
        m.focus();
        const gui::Rect rect = m.ui.last_frame_widgets().at("link").rect;
        const auto outlines = m.outlines();
        ASSERT_EQ(outlines.size(), 1u);
        EXPECT_EQ(outlines[0].rect, rect.expand(c.width / 2));
        EXPECT_EQ(outlines[0].stroke.width, c.width);
        EXPECT_EQ(outlines[0].corner_radius.nw, c.radius);
        EXPECT_EQ(outlines[0].corner_radius.se, c.radius);
        if (c.colour) {
            EXPECT_EQ(outlines[0].stroke.color, *c.colour);
        }
        // Escape takes focus away, and the outline with it.
        m.ui.key(gui::Key::Escape, true, false);
        m.run();
        m.run();
        EXPECT_TRUE(m.outlines().empty());
    }
}

TEST(FocusOutline, AnyWidgetPaintsItsDrawingListOverItself) {
    GameUI ui;
    up::Widget box = widget("panel", "box", {{"width", 100.0f}, {"height", 40.0f}});
    up::CanvasSpec spec;
    spec.commands.push_back(
        up::canvas::Line{{up::CanvasCoord::px(0), up::CanvasCoord::percent(100)},
                         {up::CanvasCoord::percent(100), up::CanvasCoord::percent(100)},
                         "#ffffff",
                         2.0f});
    box.props.set("paint", up::Boxed<up::CanvasSpec>(std::move(spec)));
    show_tree(ui, "s", widget("vertical", "root", {}, {box}));
    frame(ui, 1.0);
    const gui::Rect rect = ui.last_frame_widgets().at("box").rect;
    std::vector<gui::shape::LineSegment> lines;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* l = std::get_if<gui::shape::LineSegment>(&clipped.shape))
            lines.push_back(*l);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].a, (gui::Vec2{rect.x, rect.y + 40}));
    EXPECT_EQ(lines[0].b, (gui::Vec2{rect.x + 100, rect.y + 40}));
}

// A box with a hover colour fades to it once the pointer rests on it (the frame after), and
// back when it leaves; without a background it starts from transparent.
TEST(FocusOutline, HoverBackgroundsFadeInFromTheBaseColour) {
    GameUI ui;
    show_tree(
        ui, "s",
        widget(
            "vertical", "root", {},
            {widget(
                "panel", "card",
                {{"width", 100.0f}, {"height", 50.0f}, {"backgroundHover", colour("#ff0000")}})}));
    double now = 1.0;
    frame(ui, now += 0.1);
    const gui::Rect r = ui.last_frame_widgets().at("card").rect;
    EXPECT_FALSE(fill_at(ui, r));
    ui.pointer_move(r.x + 10, r.y + 10);
    for (int i = 0; i < 10; ++i)
        frame(ui, now += 0.1);
    EXPECT_EQ(fill_at(ui, r), gui::Color32::from_unmultiplied(255, 0, 0, 255));
    ui.pointer_move(r.x + 300, r.y + 300);
    for (int i = 0; i < 10; ++i)
        frame(ui, now += 0.1);
    EXPECT_FALSE(fill_at(ui, r));
}

}  // namespace
}  // namespace vorn::ui
