// Dock area roots: the arrangement the renderer keeps for each from frame to frame, how panels
// join and leave it, how scripts seed and restore it, and the document they read back.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <gui/dock.hpp>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

up::Widget panel(std::string id, bool floating = false) {
    up::Widget label = widget("label", id + "-text");
    label.props.set("text", "in " + id);
    up::Widget p = widget("dockPanel", std::move(id), {}, {label});
    if (floating) p.props.set("float", true);
    return p;
}

struct Dock {
    std::vector<up::Widget> panels;
    std::optional<std::string> layout, restore;
    std::optional<double> epoch;
};

up::Widget dock_root(const Dock& d) {
    up::Widget root = widget("dockArea", "D", {}, d.panels);
    if (d.layout) root.props.set("layout", *d.layout);
    if (d.restore) root.props.set("restoreLayout", *d.restore);
    if (d.epoch) root.props.set("restoreEpoch", static_cast<float>(*d.epoch));
    return root;
}

// The document of the last frame, read back.
gui::DockLayout drawn_layout(const GameUI& ui) {
    const auto& docs = ui.lua_ui().areas.dock_layouts;
    auto found = docs.find("D");
    if (found == docs.end()) {
        ADD_FAILURE() << "no document for D";
        return {};
    }
    auto read = gui::read_dock_layout(found->second);
    if (!read.ok()) ADD_FAILURE() << read.error();
    return read.ok() ? *read : gui::DockLayout{};
}

std::vector<std::string> main_tabs(const gui::DockLayout& layout) {
    if (layout.surfaces.empty() || layout.surfaces[0].tree.empty()) return {};
    return layout.surfaces[0].tree.nodes[0].leaf.tabs;
}

TEST(DockAreaRoots, PanelsJoinAndLeaveTheLayoutTheRendererKeeps) {
    GameUI ui;
    Dock d{{panel("a"), panel("b"), panel("c")}};
    show_tree(ui, "dock", dock_root(d));
    double now = 1;
    frame(ui, now);
    gui::DockLayout layout = drawn_layout(ui);
    EXPECT_EQ(main_tabs(layout), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(layout.surfaces[0].tree.nodes[0].leaf.active, 0u);
    // Only the active tab's body is drawn.
    EXPECT_TRUE(ui.last_frame_widgets().contains("a-text"));
    EXPECT_FALSE(ui.last_frame_widgets().contains("b-text"));

    // Two floating panels in one frame cascade from (64, 64).
    d.panels.push_back(panel("d", true));
    d.panels.push_back(panel("e", true));
    show_tree(ui, "dock", dock_root(d));
    frame(ui, now += 0.1);
    layout = drawn_layout(ui);
    ASSERT_EQ(layout.window_count(), 2u);
    for (auto [tab, corner] : {std::pair{"d", 64.0f}, {"e", 96.0f}}) {
        auto at = layout.find_tab(tab);
        ASSERT_TRUE(at) << tab;
        const gui::DockWindowState& window = layout.surfaces[at->surface].window;
        ASSERT_TRUE(window.next_position) << tab;
        EXPECT_EQ(*window.next_position, (gui::Vec2{corner, corner})) << tab;
        EXPECT_EQ(window.next_size, (gui::Size{480, 360})) << tab;
    }

    // A panel that goes loses its tab; coming back it joins the focused leaf at the end.
    d.panels = {panel("a"), panel("c")};
    show_tree(ui, "dock", dock_root(d));
    frame(ui, now += 0.1);
    EXPECT_EQ(drawn_layout(ui).all_tabs(), (std::vector<std::string>{"a", "c"}));
    d.panels = {panel("a"), panel("b"), panel("c")};
    show_tree(ui, "dock", dock_root(d));
    frame(ui, now += 0.1);
    EXPECT_EQ(main_tabs(drawn_layout(ui)), (std::vector<std::string>{"a", "c", "b"}));

    // A layout prop only seeds a dock area the renderer does not know yet.
    d.layout = *gui::write_dock_layout(gui::DockLayout::with_tabs({"c", "b", "a"}));
    show_tree(ui, "dock", dock_root(d));
    frame(ui, now += 0.1);
    EXPECT_EQ(main_tabs(drawn_layout(ui)), (std::vector<std::string>{"a", "c", "b"}));

    // Not drawn: no document this frame, but the arrangement is kept for its return.
    show_tree(ui, "dock", widget("vertical", "other"));
    frame(ui, now += 0.1);
    EXPECT_FALSE(ui.lua_ui().areas.dock_layouts.contains("D"));
    show_tree(ui, "dock", dock_root(d));
    frame(ui, now += 0.1);
    EXPECT_EQ(main_tabs(drawn_layout(ui)), (std::vector<std::string>{"a", "c", "b"}));
}

TEST(DockAreaRoots, TheActiveTabsBodyIsFilledBeforeItsChildren) {
    GameUI ui;
    show_tree(ui, "dock", dock_root(Dock{{panel("a"), panel("b")}}));
    frame(ui, 1);
    const gui::DockLayout& live = ui.lua_ui().areas.dock_states.at("D");
    const gui::Rect body = live.surfaces.at(0).tree.nodes.at(0).leaf.viewport;
    ASSERT_GT(body.width * body.height, 0.0f);
    // The fill covers the body inside its margin: the panel's ground, opaque under a layout
    // that asks for no fading.
    auto inside = [&](const gui::Rect& r) {
        return r.x >= body.x && r.y >= body.y && r.max().x <= body.max().x &&
               r.max().y <= body.max().y && r.width * r.height > 0.8f * body.width * body.height;
    };
    std::optional<gui::Color32> ground;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
            if (inside(r->rect) && !r->fill.is_transparent()) ground = r->fill;
    ASSERT_TRUE(ground) << "the tab body shows what lies behind the dock";
    EXPECT_EQ(ground->a, 255);
}

TEST(DockAreaRoots, SeedsAndRestoresComeFromTheScriptsDocuments) {
    const std::string cab = *gui::write_dock_layout(gui::DockLayout::with_tabs({"c", "a", "b"}));
    const std::string bca = *gui::write_dock_layout(gui::DockLayout::with_tabs({"b", "c", "a"}));
    const std::vector<up::Widget> abc{panel("a"), panel("b"), panel("c")};
    struct Step {
        const char* what;
        Dock dock;
        std::vector<std::string> tabs;
    };
    const std::vector<Step> steps{
        {"a seed", {abc, cab}, {"c", "a", "b"}},
        {"epoch 0 never restores", {abc, cab, bca, 0.0}, {"c", "a", "b"}},
        {"epoch 3 restores", {abc, cab, bca, 3.0}, {"b", "c", "a"}},
        {"epoch 3 again leaves the live layout alone",
         {abc, std::nullopt, cab, 3.0},
         {"b", "c", "a"}},
        {"epoch 4 restores", {abc, std::nullopt, cab, 4.2}, {"c", "a", "b"}},
        {"a restore that does not parse uses its epoch up",
         {abc, std::nullopt, "{}", 5.0},
         {"c", "a", "b"}},
        {"nor does that epoch apply a good one later",
         {abc, std::nullopt, bca, 5.0},
         {"c", "a", "b"}},
    };
    GameUI ui;
    double now = 1;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        show_tree(ui, "dock", dock_root(step.dock));
        frame(ui, now += 0.1);
        EXPECT_EQ(main_tabs(drawn_layout(ui)), step.tabs);
    }

    // What scripts read back restores the same arrangement.
    const std::string document = ui.lua_ui().areas.dock_layouts.at("D");
    auto read = gui::read_dock_layout(document);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*gui::write_dock_layout(*read), document);

    // A seed that does not parse gives the panels in order; panels only of other kinds give an
    // empty leaf and draw nothing.
    for (auto [seed, children, tabs] :
         {std::tuple{std::string("not json"), abc, std::vector<std::string>{"a", "b", "c"}},
          {std::string(), std::vector<up::Widget>{widget("label", "stray")},
           std::vector<std::string>{}}}) {
        GameUI fresh;
        Dock d{children};
        if (!seed.empty()) d.layout = seed;
        show_tree(fresh, "dock", dock_root(d));
        frame(fresh, 1);
        const gui::DockLayout layout = drawn_layout(fresh);
        EXPECT_EQ(layout.all_tabs(), tabs);
        if (tabs.empty()) {
            EXPECT_FALSE(fresh.last_frame_widgets().contains("stray"));
        }
    }
}

// Closing a tab raises "<id>-close" once, for the screen; a panel that may not be closed shows
// no close button to press.
TEST(DockAreaRoots, AClosedTabRaisesItsCloseCallbackOnce) {
    for (bool closable : {true, false}) {
        SCOPED_TRACE(closable);
        GameUI ui;
        up::Widget a = panel("a");
        a.props.set("closable", closable);
        show_tree(ui, "dock", dock_root({{a}}));
        double now = 1;
        frame(ui, now);
        const gui::Rect leaf = drawn_layout(ui).surfaces.at(0).tree.nodes.at(0).leaf.rect;
        // The tab's x sits at its right end; the bar's own buttons take its last 40 points.
        std::vector<std::string> raised;
        for (float x = leaf.x + 8; x < leaf.x + leaf.width - 41 && raised.empty(); x += 4) {
            const float y = leaf.y + 12;
            ui.pointer_move(x, y);
            frame(ui, now += 0.1);
            ui.pointer_button(0, true, x, y);
            frame(ui, now += 0.1);
            ui.pointer_button(0, false, x, y);
            for (const UiCallback& callback : frame(ui, now += 0.1).output.callbacks) {
                raised.push_back(callback.callback_id);
                EXPECT_EQ(callback.screen, "dock");
            }
        }
        if (closable)
            EXPECT_EQ(raised, (std::vector<std::string>{"a-close"}));
        else
            EXPECT_TRUE(raised.empty());
        EXPECT_EQ(drawn_layout(ui).all_tabs().empty(), closable);
    }
}

// The dock area's style reaches the docking layout's drawing.
TEST(DockAreaRoots, TheAreasStyleColoursTheTabBarAndItsTabs) {
    auto painted = [](const GameUI& ui, gui::Color32 colour) {
        for (const auto& clipped : ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->fill == colour) return true;
        return false;
    };
    const gui::Color32 bar = gui::Color32{0x12, 0x34, 0x56, 255};
    const gui::Color32 active = gui::Color32{0x65, 0x43, 0x21, 255};
    for (bool styled : {false, true}) {
        SCOPED_TRACE(styled);
        GameUI ui;
        up::Widget root = dock_root({{panel("a"), panel("b")}});
        if (styled) {
            root.inline_style.properties["tabBarBackground"] = colour("#123456");
            root.inline_style.properties["tabBackgroundActive"] = colour("#654321");
        }
        show_tree(ui, "dock", root);
        frame(ui, 1);
        EXPECT_EQ(painted(ui, bar), styled);
        EXPECT_EQ(painted(ui, active), styled);
    }
}

}  // namespace
}  // namespace vorn::ui
