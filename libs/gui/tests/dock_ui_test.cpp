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

    // Closing "b" (the last tab; its x sits at the right end of the tab) reports it once. The
    // bar's collapse and close-all buttons take its last 40 points.
    frame();
    left = t.nodes[1].leaf.rect;
    bool closed_b = false;
    for (float x = left.x + left.width - 41; x > left.x && !closed_b; x -= 4) {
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
        options.overlay = DockOverlayStyle::HighlightedAreas;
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

    // "a" dropped on the middle ring of c's leaf joins it.
    frame();
    const Rect cr = layout.surfaces[0].tree.nodes[layout.find_tab("c")->node].leaf.rect;
    Vec2 a_tab{layout.surfaces[0].tree.nodes[layout.find_tab("a")->node].leaf.rect.x + 30, 12};
    drag_tab(a_tab.x, cr.center() + Vec2{cr.width * 0.2f, 0});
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

namespace gui {
namespace {

using namespace event;

// A leaf over another (a, b on top; c below, not closable) and a floating window with two
// leaves side by side (w1 | w2).
class GuiDockButtons : public testing::PassTest {
  protected:
    void SetUp() override {
        PassTest::SetUp();
        layout = DockLayout::with_tabs({"a", "b"});
        ASSERT_TRUE(layout.split_leaf(0, 0, DockSplitSide::Below, 0.5f, "c").ok());
        window = layout.add_window("w1", {300, 300}, {300, 200});
        ASSERT_TRUE(layout.split_leaf(window, 0, DockSplitSide::Right, 0.5f, "w2").ok());
        viewer.closable = [](const std::string& t) { return t != "c"; };
        viewer.body = [this](Ui& ui, const std::string& t) {
            shown.push_back(t);
            ui.label("body of " + t);
        };
    }
    // What every pass of the frame reported: a pass discarded for a new tooltip's sizing still
    // acted on the frame's clicks.
    PassOutput frame(std::vector<Event> events = {}, Modifiers mods = {}) {
        out = {};
        RawInput in;
        in.time = (time += 0.1);
        in.screen_rect = screen;
        in.modifiers = mods;
        in.events = std::move(events);
        last = ctx.run(std::move(in), [&](Context& c) {
            Ui ui(c, layer, Id::from("root"), c.input().screen_rect);
            shown.clear();
            DockAreaOutput o = dock_area(ui, Id::from("dock"), layout, viewer, options);
            out.closed.insert(out.closed.end(), o.closed.begin(), o.closed.end());
            out.changed |= o.changed;
        });
        return last;
    }
    void click(Vec2 p, PointerButton b = PointerButton::Primary) {
        frame({PointerMoved{p}, testing::press(p, true, b), testing::press(p, false, b)});
    }
    void shift_click(Vec2 p) {
        Modifiers shift;
        shift.shift = true;
        frame({PointerMoved{p}, testing::press(p), testing::press(p, false)}, shift);
    }
    const DockLeaf& leaf_of(const std::string& tab) {
        auto at = layout.find_tab(tab);
        EXPECT_TRUE(at);
        return layout.surfaces[at->surface].tree.nodes[at->node].leaf;
    }
    // The bar buttons of the leaf holding `tab`: close-all at the right end, collapse before it.
    Vec2 close_all(const std::string& tab) {
        const Rect& r = leaf_of(tab).rect;
        return {r.x + r.width - 10, r.y + 12};
    }
    Vec2 collapse(const std::string& tab) { return close_all(tab) - Vec2{20, 0}; }
    // The centre of a text shown in the last pass.
    std::optional<Vec2> text(const std::string& s) {
        for (const ClippedShape& c : last.shapes)
            if (auto* t = std::get_if<shape::Text>(&c.shape);
                t && t->galley && t->galley->text == s)
                return t->pos + t->galley->rect.center();
        return std::nullopt;
    }
    DockLayout layout;
    uint32_t window = 0;
    DockTabViewer viewer;
    DockAreaOptions options;
    DockAreaOutput out;
    PassOutput last;
    std::vector<std::string> shown;
};

TEST_F(GuiDockButtons, CollapsedLeavesKeepTheirTabBar) {
    frame();
    frame();
    EXPECT_NEAR(leaf_of("a").rect.height, 298, 1);
    click(collapse("a"));
    std::printf("after click %d\n", leaf_of("a").collapsed);
    EXPECT_TRUE(leaf_of("a").collapsed);
    EXPECT_TRUE(out.changed);
    EXPECT_EQ(layout.surfaces[0].tree.collapsed_leaf_count, 1u);
    frame();
    EXPECT_EQ(leaf_of("a").rect.height, 24);
    EXPECT_EQ(leaf_of("c").rect, (Rect{0, 28, 800, 572}));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "a"), 0);  // no body while collapsed
    EXPECT_EQ(std::count(shown.begin(), shown.end(), "c"), 1);
    // The document keeps it.
    auto doc = write_dock_layout(layout);
    ASSERT_TRUE(doc.ok());
    auto back = read_dock_layout(doc.value());
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back.value().surfaces[0].tree.nodes[1].leaf.collapsed);

    click(collapse("a"));
    frame();
    EXPECT_FALSE(leaf_of("a").collapsed);
    EXPECT_NEAR(leaf_of("a").rect.height, 298, 1);

    // Without the buttons the bar's end belongs to the tabs.
    options.leaf_collapse_buttons = options.leaf_close_all_buttons = false;
    click(collapse("a"));
    EXPECT_FALSE(leaf_of("a").collapsed);
}

TEST_F(GuiDockButtons, CloseAllClosesALeafOrWithShiftTheWholeWindow) {
    frame();
    frame();
    click(close_all("c"));  // c may not be closed: nothing happens
    EXPECT_TRUE(out.closed.empty());
    frame({PointerMoved{close_all("c")}});
    frame({PointerMoved{close_all("c")}});
    EXPECT_TRUE(text("This leaf contains non-closable tabs."));

    click(close_all("a"));
    EXPECT_EQ(out.closed, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(layout.all_tabs(), (std::vector<std::string>{"c", "w1", "w2"}));

    // Shift closes every tab of the floating window, across its leaves; the window goes.
    frame();
    frame({PointerMoved{close_all("w1")}});
    frame({PointerMoved{close_all("w1")}});
    EXPECT_TRUE(
        text("Press modifier keys (Shift by default) or right click to close this window."));
    shift_click(close_all("w1"));
    EXPECT_EQ(out.closed, (std::vector<std::string>{"w1", "w2"}));
    EXPECT_EQ(layout.surfaces[window].kind, DockSurfaceKind::Empty);
    EXPECT_EQ(layout.all_tabs(), (std::vector<std::string>{"c"}));
}

TEST_F(GuiDockButtons, WindowMenusCloseAndMinimize) {
    frame();
    frame();
    float height = layout.surfaces[window].window.screen_rect->height;
    // Right click on the collapse button: "Minimize window" shrinks the window to its bars.
    click(collapse("w2"), PointerButton::Secondary);
    frame();
    auto item = text("Minimize window");
    ASSERT_TRUE(item);
    click(*item);
    frame();
    frame();
    EXPECT_TRUE(layout.surfaces[window].window.minimized);
    const Sides& m = ctx.style().spacing.window_margin;
    EXPECT_EQ(layout.surfaces[window].window.screen_rect->height, 24 + m.top + m.bottom);
    EXPECT_FALSE(text("body of w1"));
    // The arrow brings it back at its height.
    click(collapse("w2"));
    frame();
    frame();
    EXPECT_FALSE(layout.surfaces[window].window.minimized);
    EXPECT_EQ(layout.surfaces[window].window.screen_rect->height, height);
    EXPECT_TRUE(text("body of w1"));

    // Right click on close-all: "Close window"; Escape closes the menu without closing anything.
    click(close_all("w1"), PointerButton::Secondary);
    frame();
    ASSERT_TRUE(text("Close window"));
    frame({KeyEvent{Key::Escape, {}, true, false, {}}});
    frame();
    EXPECT_FALSE(text("Close window"));
    click(close_all("w1"), PointerButton::Secondary);
    frame();
    click(*text("Close window"));
    EXPECT_EQ(out.closed, (std::vector<std::string>{"w1", "w2"}));
}

TEST_F(GuiDockButtons, FloatingWindowsDrawAndTakeInputOnTheirOwnLayer) {
    frame();
    frame();
    const Rect win = *layout.surfaces[window].window.screen_rect;
    std::optional<size_t> fill_at, tab_at;
    for (size_t i = 0; i < last.shapes.size(); ++i) {
        auto* r = std::get_if<shape::Rect>(&last.shapes[i].shape);
        if (r && r->rect == win && r->fill == ctx.style().visuals.window_fill) fill_at = i;
        auto* t = std::get_if<shape::Text>(&last.shapes[i].shape);
        if (t && t->galley->text == "w1") tab_at = i;
    }
    ASSERT_TRUE(fill_at && tab_at);
    EXPECT_GT(*tab_at, *fill_at);  // above the window's own fill
    click(*text("w1"), PointerButton::Secondary);
    frame();
    EXPECT_TRUE(text("Eject"));
}

TEST_F(GuiDockButtons, TabMenuClosesOrEjects) {
    frame();
    frame();
    Vec2 tab_b = *text("b");
    click(tab_b, PointerButton::Secondary);
    frame();
    ASSERT_TRUE(text("Close"));
    click(*text("Eject"));
    auto b = layout.find_tab("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(layout.surfaces[b->surface].kind, DockSurfaceKind::Window);
    EXPECT_EQ(layout.surfaces[b->surface].window.next_size, (Size{480, 360}));
    frame();  // the menu was drawn before its choice: it goes in the next pass
    EXPECT_FALSE(text("Eject"));

    frame();
    click(*text("a"), PointerButton::Secondary);
    frame();
    click(*text("Close"));
    EXPECT_EQ(out.closed, (std::vector<std::string>{"a"}));

    // A tab that may not be closed offers only Eject; a press elsewhere closes the menu.
    frame();
    click(*text("c"), PointerButton::Secondary);
    frame();
    EXPECT_FALSE(text("Close"));
    EXPECT_TRUE(text("Eject"));
    click({790, 590});
    frame();
    EXPECT_FALSE(text("Eject"));
    EXPECT_TRUE(layout.find_tab("c"));
}

TEST_F(GuiDockButtons, IconOverlayDropsWhereItsButtonsSay) {
    layout = DockLayout::with_tabs({"a", "b"});
    ASSERT_TRUE(layout.split_leaf(0, 0, DockSplitSide::Below, 0.5f, "c").ok());
    struct Case {
        const char* name;
        DockAllowedSplits allowed;
        Vec2 button;  // from the centre of c's body, in button steps (36)
        bool on_button;
        std::optional<DockSplitSide> split;  // else: joined c's leaf, or floated when off a button
    } cases[] = {
        {"centre joins", DockAllowedSplits::All, {0, 0}, true, std::nullopt},
        {"left", DockAllowedSplits::All, {-1, 0}, true, DockSplitSide::Left},
        {"right", DockAllowedSplits::All, {1, 0}, true, DockSplitSide::Right},
        {"above", DockAllowedSplits::All, {0, -1}, true, DockSplitSide::Above},
        {"below", DockAllowedSplits::All, {0, 1}, true, DockSplitSide::Below},
        {"no button above with left-right only",
         DockAllowedSplits::LeftRight,
         {0, -1},
         false,
         std::nullopt},
        {"off the buttons floats", DockAllowedSplits::All, {3, 2}, false, std::nullopt},
    };
    DockLayout start = layout;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        layout = start;
        options.allowed_splits = c.allowed;
        frame();
        frame();
        const Rect body = leaf_of("c").viewport;
        Vec2 to = body.center() + c.button * 36;
        Vec2 from = *text("b");
        frame({PointerMoved{from}, testing::press(from)});
        frame({PointerMoved{from + Vec2{20, 20}}});
        PassOutput over = frame({PointerMoved{to}});
        EXPECT_FALSE(over.shapes.empty());
        frame({testing::press(to, false)});
        auto b = layout.find_tab("b");
        ASSERT_TRUE(b);
        if (!c.on_button) {
            EXPECT_EQ(layout.surfaces[b->surface].kind, DockSurfaceKind::Window);
            EXPECT_EQ(layout.surfaces[b->surface].window.next_position, to);
            continue;
        }
        EXPECT_EQ(b->surface, 0u);
        const DockTree& t = layout.surfaces[0].tree;
        auto cl = layout.find_tab("c");
        if (!c.split) {
            EXPECT_EQ(b->node, cl->node);
            continue;
        }
        // b's and c's leaves are the two children of one split, b on the asked side.
        ASSERT_NE(b->node, cl->node);
        ASSERT_EQ((b->node - 1) / 2, (cl->node - 1) / 2);
        const DockNode& parent = t.nodes[(b->node - 1) / 2];
        bool across = *c.split == DockSplitSide::Left || *c.split == DockSplitSide::Right;
        EXPECT_EQ(parent.kind, across ? DockNodeKind::Horizontal : DockNodeKind::Vertical);
        bool first = *c.split == DockSplitSide::Left || *c.split == DockSplitSide::Above;
        EXPECT_EQ(b->node % 2 == 1, first);
    }
}

TEST_F(GuiDockButtons, TheStyleTableColoursTabsAndBorders) {
    DockStyle s = DockStyle::from_style(ctx.style());
    s.tab_background_active = Color32::from_unmultiplied(1, 2, 3, 255);
    s.tab_bar_background = Color32::from_unmultiplied(4, 5, 6, 255);
    s.border = {2, Color32::from_unmultiplied(7, 8, 9, 255)};
    s.body_margin = {10, 10, 10, 10};
    options.style = s;
    frame();
    frame();
    int active_tabs = 0, bars = 0, borders = 0;
    for (const ClippedShape& c : last.shapes) {
        auto* r = std::get_if<shape::Rect>(&c.shape);
        if (!r) continue;
        active_tabs += r->fill == s.tab_background_active;
        bars += r->fill == s.tab_bar_background;
        borders += r->stroke == s.border;
    }
    EXPECT_EQ(active_tabs, 4);  // one per leaf
    EXPECT_EQ(bars, 4);
    EXPECT_GE(borders, 4);  // the open leaves' bodies and the main surface
    // The body sits inside its margin.
    Vec2 body_text = *text("body of a");
    EXPECT_GE(body_text.x, leaf_of("a").viewport.x + 10);
}

}  // namespace
}  // namespace gui
