#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "gui/dock.hpp"
#include "gui/ui.hpp"
#include "gui_test_support.hpp"

namespace gui {
namespace {

using namespace event;

using testing::press;

class GuiDockArea : public testing::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        layout = DockLayout::with_tabs({"a", "b"});
        ASSERT_TRUE(layout.split_leaf(0, 0, DockSplitSide::Right, 0.5f, "c").ok());
        viewer.title = [](const std::string& t) { return "Panel " + t; };
        viewer.closable = [](const std::string& t) { return t != "c"; };
        viewer.body = [this](Ui& ui, const std::string& t) {
            shown.insert(t);
            ui.label("body of " + t);
        };
    }
    void frame(std::vector<Event> events = {}) {
        shown.clear();
        frame_ui([&](Ui& ui) { out = dock_area(ui, Id::from("dock"), layout, viewer); },
                 std::move(events));
    }
    void click(Vec2 p) { frame({PointerMoved{p}, press(p), press(p, false)}); }
    DockLayout layout;
    DockTabViewer viewer;
    DockAreaOutput out;
    std::set<std::string> shown;
};

TEST_F(GuiDockArea, TabsPickCloseAndSeparatorsMove) {
    frame();
    EXPECT_EQ(shown, (std::set<std::string>{"a", "c"}));  // the active tab of each leaf
    const DockTree& t = layout.surfaces[0].tree;
    Rect left = t.nodes[1].leaf.rect, right = t.nodes[2].leaf.rect;
    EXPECT_NEAR(left.width, right.width, 1);
    EXPECT_EQ(t.nodes[1].leaf.viewport.y, 24);

    // The second tab of the left leaf: its title is wider than "a"'s.
    click({left.x + 110, left.y + 12});
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(t.nodes[1].leaf.active, 1u);
    frame();
    EXPECT_EQ(shown, (std::set<std::string>{"b", "c"}));

    // The separator drags the split.
    float sep = left.x + left.width + 2;
    frame({PointerMoved{{sep, 300}}, press({sep, 300})});
    frame({PointerMoved{{sep - 200, 300}}});
    frame({press({sep - 200, 300}, false)});
    EXPECT_LT(t.nodes[0].split.fraction, 0.3f);

    // Closing "b" (the last tab; its x sits at the right end of the tab) reports it once.
    frame();
    left = t.nodes[1].leaf.rect;
    bool closed_b = false;
    for (float x = left.x + left.width - 1; x > left.x && !closed_b; x -= 4) {
        click({x, left.y + 12});
        closed_b = !out.closed.empty();
    }
    ASSERT_TRUE(closed_b);
    EXPECT_EQ(out.closed, (std::vector<std::string>{"b"}));
    EXPECT_FALSE(layout.find_tab("b"));
    frame();
    EXPECT_TRUE(out.closed.empty());

    // A floating dock window shows at its next position.
    layout.add_window("d", {300, 200}, {200, 150});
    frame();
    frame();
    EXPECT_TRUE(shown.count("d"));
    ASSERT_TRUE(layout.surfaces.back().window.screen_rect);
    EXPECT_EQ(layout.surfaces.back().window.screen_rect->min(), (Vec2{300, 200}));
}

}  // namespace
}  // namespace gui

namespace gui {
namespace {

class GuiDockDrag : public testing::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        layout = DockLayout::with_tabs({"a", "b"});
        ASSERT_TRUE(layout.split_leaf(0, 0, DockSplitSide::Right, 0.5f, "c").ok());
        viewer.title = [](const std::string& t) { return "Panel " + t; };
    }
    void frame(std::vector<Event> events = {}) {
        frame_ui(
            [&](Ui& ui) {
                Ui area = ui.child_ui({0, 0, 600, 400}, UiLayout::vertical());
                out = dock_area(area, Id::from("dock"), layout, viewer, options);
            },
            std::move(events));
    }
    // Drags tab `tab` of the left leaf from its place in the bar to `to`.
    void drag_tab(float tab_x, Vec2 to) {
        Vec2 from{tab_x, 12};
        frame({PointerMoved{from}, testing::press(from)});
        frame({PointerMoved{from + Vec2{20, 20}}});
        frame({PointerMoved{to}});
        frame({testing::press(to, false)});
        frame();
    }
    DockLayout layout;
    DockTabViewer viewer;
    DockAreaOptions options;
    DockAreaOutput out;
};

TEST_F(GuiDockDrag, TabsSplitJoinAndTearOut) {
    frame();
    const Rect right = layout.surfaces[0].tree.nodes[2].leaf.rect;
    // "b" (second tab of the left leaf) dropped on the right edge of the right leaf's body.
    drag_tab(110, {right.x + right.width - 10, right.y + right.height / 2});
    auto b = layout.find_tab("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(layout.surfaces[0].tree.nodes[b->node].leaf.tabs, (std::vector<std::string>{"b"}));
    auto c = layout.find_tab("c");
    EXPECT_NE(b->node, c->node);
    EXPECT_EQ(layout.all_tabs().size(), 3u);

    // "a" dropped on the centre of c's leaf joins it.
    frame();
    const Rect cr = layout.surfaces[0].tree.nodes[layout.find_tab("c")->node].leaf.rect;
    Vec2 a_tab{layout.surfaces[0].tree.nodes[layout.find_tab("a")->node].leaf.rect.x + 30, 12};
    drag_tab(a_tab.x, cr.center());
    EXPECT_EQ(layout.find_tab("a")->node, layout.find_tab("c")->node);

    // Dropped beyond the dock area, a tab becomes a floating window there.
    frame();
    Rect br = layout.surfaces[0].tree.nodes[layout.find_tab("b")->node].leaf.rect;
    drag_tab(br.x + 30, {700, 500});
    auto torn = layout.find_tab("b");
    ASSERT_TRUE(torn);
    EXPECT_EQ(layout.surfaces[torn->surface].kind, DockSurfaceKind::Window);
    EXPECT_EQ(layout.surfaces[torn->surface].window.next_position, (Vec2{700, 500}));

    // Splits not allowed: a drop on an edge joins the leaf instead.
    options.allowed_splits = DockAllowedSplits::None;
    layout = DockLayout::with_tabs({"x", "y"});
    ASSERT_TRUE(layout.split_leaf(0, 0, DockSplitSide::Right, 0.5f, "z").ok());
    frame();
    const Rect zr = layout.surfaces[0].tree.nodes[2].leaf.rect;
    drag_tab(110, {zr.x + zr.width - 10, zr.y + zr.height / 2});
    EXPECT_EQ(layout.find_tab("y")->node, layout.find_tab("z")->node);
}

}  // namespace
}  // namespace gui
