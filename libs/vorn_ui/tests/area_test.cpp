// Area roots: where they are placed, how the user moves and resizes them, and which sizes the
// renderer keeps for scripts from frame to frame.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

std::shared_ptr<up::WidgetTree> area_tree(std::array<float, 2> pos, float width, float height,
                                          bool resizable, bool movable, up::StyleProps extra = {}) {
    auto tree = std::make_shared<up::WidgetTree>();
    up::StyleProps style{{"width", width}, {"height", height}, {"background", colour("#303030")}};
    for (auto& [key, value] : extra)
        style.insert_or_assign(key, value);
    up::Widget label = widget("label", "caption");
    label.props.set("text", std::string("Bag"));
    tree->root = widget("area", "inv", style, {label});
    tree->root.props.set("pos", pos);
    tree->root.props.set("resizable", resizable);
    tree->root.props.set("movable", movable);
    return tree;
}

gui::Rect area_rect(const GameUI& ui) {
    return ui.last_frame_widgets().at("inv").rect;
}

// Presses at `from`, moves by `by` and lets go, one frame per step.
double drag(GameUI& ui, gui::Vec2 from, gui::Vec2 by, double now) {
    ui.pointer_move(from.x, from.y);
    frame(ui, now += 0.1);
    ui.pointer_button(0, true, from.x, from.y);
    frame(ui, now += 0.1);
    ui.pointer_move(from.x + by.x, from.y + by.y);
    frame(ui, now += 0.1);
    ui.pointer_button(0, false, from.x + by.x, from.y + by.y);
    frame(ui, now += 0.1);
    return now;
}

TEST(AreaRoots, TheGripShrinksToTheSmallestSizeWhichHoldsUntilTheDeclaredSizeChanges) {
    GameUI ui;
    ui.register_screen("bag", area_tree({100, 100}, 300, 200, true, false), std::nullopt);
    frame(ui, 1.0);
    EXPECT_EQ(area_rect(ui), (gui::Rect{100, 100, 300, 200}));
    EXPECT_EQ(ui.lua_ui().areas.area_sizes.at("inv"), (gui::Size{300, 200}));

    // The grip is the 16-point square at the bottom-right corner.
    const gui::Vec2 grip{392, 292};
    ui.pointer_move(grip.x, grip.y);
    frame(ui, 1.1);
    EXPECT_EQ(ui.cursor_icon(), gui::CursorIcon::ResizeNwSe);
    double now = drag(ui, grip, {-500, -500}, 1.1);
    frame(ui, now += 0.1);
    EXPECT_EQ(area_rect(ui), (gui::Rect{100, 100, 80, 40}));
    EXPECT_EQ(ui.lua_ui().areas.area_sizes.at("inv"), (gui::Size{80, 40}));
    ui.pointer_move(600, 600);
    frame(ui, now += 0.1);
    EXPECT_EQ(ui.cursor_icon(), gui::CursorIcon::Default);
    EXPECT_EQ(area_rect(ui).size(), (gui::Size{80, 40}));

    // A new declaration wins over the user's size.
    ui.update_screen("bag", area_tree({100, 100}, 320, 200, true, false));
    frame(ui, now += 0.1);
    EXPECT_EQ(area_rect(ui), (gui::Rect{100, 100, 320, 200}));
}

TEST(AreaRoots, AFixedAreaSitsByItsPivotAndAFadedOneDrawsNoChildren) {
    struct Case {
        const char* pivot;
        gui::Vec2 top_left;
    };
    for (const Case& c : {Case{"Center", {540, 310}}, Case{"BottomRight", {440, 260}},
                          Case{"Top", {540, 360}}, Case{"nonsense", {640, 360}}}) {
        SCOPED_TRACE(c.pivot);
        GameUI ui;
        auto tree = area_tree({640, 360}, 200, 100, false, false);
        tree->root.props.set("pivot", std::string(c.pivot));
        ui.register_screen("s", tree, std::nullopt);
        frame(ui, 1.0);
        EXPECT_EQ(area_rect(ui), (gui::Rect{c.top_left.x, c.top_left.y, 200, 100}));
        EXPECT_TRUE(ui.last_frame_widgets().count("caption"));
    }
    GameUI ui;
    ui.register_screen("s", area_tree({10, 20}, 200, 100, false, true, {{"opacity", 0.0f}}),
                       std::nullopt);
    frame(ui, 1.0);
    EXPECT_EQ(area_rect(ui), (gui::Rect{10, 20, 200, 100}));
    EXPECT_FALSE(ui.last_frame_widgets().count("caption"));
    // Faded out it cannot be dragged either.
    drag(ui, {50, 50}, {100, 100}, 1.0);
    EXPECT_EQ(area_rect(ui).min(), (gui::Vec2{10, 20}));
}

TEST(AreaRoots, AMovedAreaStaysWhereItWasDraggedUntilItsPosChanges) {
    GameUI ui;
    ui.register_screen("s", area_tree({100, 100}, 200, 100, false, true), std::nullopt);
    frame(ui, 1.0);
    double now = drag(ui, {250, 180}, {200, 100}, 1.0);
    frame(ui, now += 0.1);
    EXPECT_EQ(area_rect(ui).min(), (gui::Vec2{300, 200}));
    EXPECT_EQ(ui.lua_ui().areas.area_positions.at("inv"), (gui::Vec2{300, 200}));

    ui.update_screen("s", area_tree({120, 100}, 200, 100, false, true));
    frame(ui, now += 0.1);
    frame(ui, now += 0.1);
    EXPECT_EQ(area_rect(ui).min(), (gui::Vec2{120, 100}));

    // A position a script asked for is taken once; dragging goes on from there.
    ui.lua_ui().areas.pending_positions["inv"] = {10, 20};
    frame(ui, now += 0.1);
    EXPECT_EQ(area_rect(ui).min(), (gui::Vec2{10, 20}));
    EXPECT_TRUE(ui.lua_ui().areas.pending_positions.empty());
    frame(ui, now += 0.1);
    EXPECT_EQ(area_rect(ui).min(), (gui::Vec2{10, 20}));
}

TEST(AreaRoots, ARaiseRequestPutsTheAreaAboveTheOthersOnce) {
    GameUI ui;
    for (const char* name : {"first", "second"}) {
        auto tree = area_tree({40, 40}, 120, 80, false, true);
        tree->root.id = name;
        ui.register_screen(name, tree, std::nullopt);
    }
    double now = 1.0;
    frame(ui, now += 0.1);
    frame(ui, now += 0.1);
    // The top layer under the areas' overlap after raising `name`.
    const auto raise = [&](const char* name) {
        ui.lua_ui().areas.raise_requests.insert(name);
        frame(ui, now += 0.1);
        EXPECT_TRUE(ui.lua_ui().areas.raise_requests.empty());
        auto layer = ui.context().layer_at({60, 60});
        EXPECT_TRUE(layer.has_value());
        return layer.value_or(gui::LayerId::background()).id;
    };
    const gui::Id first = raise("first");
    const gui::Id second = raise("second");
    EXPECT_NE(first, second);
    EXPECT_EQ(raise("first"), first);
    frame(ui, now += 0.1);  // a request is taken once: the order stays
    EXPECT_EQ(ui.context().layer_at({60, 60})->id, first);
}

// A screen's layer number picks the band its areas stack in.
TEST(AreaRoots, AScreensLayerNumberPicksTheBandOfItsAreas) {
    struct Case {
        std::int32_t layer;
        gui::Order band;
    };
    for (const Case& c : {Case{-1, gui::Order::Background}, Case{0, gui::Order::Middle},
                          Case{99, gui::Order::Middle}, Case{100, gui::Order::Foreground},
                          Case{999, gui::Order::Foreground}, Case{1000, gui::Order::Tooltip}}) {
        SCOPED_TRACE(c.layer);
        GameUI ui;
        ui.register_screen("bag", area_tree({40, 40}, 120, 80, false, false), c.layer);
        frame(ui, 1.0);
        frame(ui, 1.1);
        auto layer = ui.context().layer_at({60, 60});
        ASSERT_TRUE(layer.has_value());
        EXPECT_EQ(layer->order, c.band);
    }
}

// Anchor roots pin each child to a point of the screen, inside their margins.
TEST(AnchorRoot, ChildrenSitAtTheirAnchorInsideTheMarginsOrWhereTheyArePlaced) {
    struct Case {
        const char* name;
        up::AnchorPosition anchor;
        std::array<float, 4> margin;  // top, right, bottom, left
        up::StyleProps style;
        const char* corner;  // which corner of the label lands on `at`
        gui::Vec2 at;
    };
    const float w = 1280, h = 720;
    for (const Case& c : {
             Case{"bottom right",
                  up::AnchorPosition::BottomRight,
                  {0, 16, 24, 0},
                  {},
                  "max",
                  {w - 16, h - 24}},
             Case{"top left", up::AnchorPosition::TopLeft, {8, 0, 0, 12}, {}, "min", {12, 8}},
             Case{"centre", up::AnchorPosition::Center, {}, {}, "centre", {w / 2, h / 2}},
             Case{"absolute",
                  up::AnchorPosition::BottomRight,
                  {},
                  {{"position", std::string("absolute")}, {"left", 30.0f}},
                  "min",
                  {30, 0}},
         }) {
        SCOPED_TRACE(c.name);
        GameUI ui;
        ui.set_window_size(w, h);
        up::Widget label = widget("label", "hint", c.style);
        label.props.set("text", std::string("Press E"));
        up::Widget root = widget("anchor", "hud", {}, {label});
        root.props.set("anchor", c.anchor);
        root.props.set("margin", c.margin);
        show_tree(ui, "s", root);
        frame(ui, 1.0);
        frame(ui, 1.1);
        const gui::Rect r = ui.last_frame_widgets().at("hint").rect;
        ASSERT_GT(r.width, 0);
        const gui::Vec2 got = std::string(c.corner) == "max"   ? r.max()
                              : std::string(c.corner) == "min" ? r.min()
                                                               : r.center();
        EXPECT_NEAR(got.x, c.at.x, 0.5f);
        EXPECT_NEAR(got.y, c.at.y, 0.5f);
    }
}

TEST(AnchorRoot, APanelWithAHeightIsAFixedBox200Wide) {
    GameUI ui;
    ui.set_window_size(1280, 720);
    up::Widget panel = widget("panel", "card", {{"height", 120.0f}});
    up::Widget root = widget("anchor", "hud", {}, {panel});
    root.props.set("anchor", up::AnchorPosition::TopRight);
    show_tree(ui, "s", root);
    frame(ui, 1.0);
    frame(ui, 1.1);
    const gui::Rect r = ui.last_frame_widgets().at("card").rect;
    EXPECT_FLOAT_EQ(r.width, 200);
    EXPECT_FLOAT_EQ(r.height, 120);
    EXPECT_NEAR(r.max().x, 1280, 0.5f);
    EXPECT_NEAR(r.y, 0, 0.5f);
}

}  // namespace
}  // namespace vorn::ui
