/*
 * Checks the dock layout as plain data, with no drawing or input. The first tests edit a layout
 * through its own methods and look at the resulting surfaces, node indexes and active tabs. The
 * JSON tests write a layout and read it back, then feed the reader altered text. Two outcomes are
 * kept apart there: text of the wrong shape gives an error, while well-formed text with
 * inconsistent values gives a repaired layout. Many checks rely on the node array being a binary
 * heap, where the children of node n sit at 2n + 1 and 2n + 2.
 */
#include <gtest/gtest.h>

#include <string>

#include "gui/dock.hpp"

namespace gui {
namespace {

std::vector<std::string> tabs_of(const DockLayout& l) {
    return l.all_tabs();
}

TEST(GuiDock, SeedAppendFloatAndRemove) {
    DockLayout l = DockLayout::with_tabs({"a", "b", "c"});
    EXPECT_EQ(tabs_of(l), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(l.surfaces[0].tree.nodes[0].leaf.active, 0u);

    // The appended tab also becomes the active one: three tabs take indexes 0 to 2, so the active
    // index goes from 0 to 3.
    l.append_to_focused("d");
    EXPECT_EQ(l.surfaces[0].tree.nodes[0].leaf.tabs.back(), "d");
    EXPECT_EQ(l.surfaces[0].tree.nodes[0].leaf.active, 3u);

    // New floating panels open at 64 + 32n, n the windows already there.
    uint32_t w1 = l.add_window("e", {64.0f + 32 * l.window_count(), 64.0f + 32 * l.window_count()},
                               {480, 360});
    // One window exists by now, so n is 1 and both coordinates are 64 + 32 = 96.
    uint32_t w2 = l.add_window("f", {64.0f + 32 * l.window_count(), 64.0f + 32 * l.window_count()},
                               {480, 360});
    EXPECT_EQ(l.surfaces[w1].window.next_position, (Vec2{64, 64}));
    EXPECT_EQ(l.surfaces[w2].window.next_position, (Vec2{96, 96}));
    EXPECT_EQ(l.window_count(), 2u);

    // Removing a window's last tab frees its slot; the next window reuses it.
    ASSERT_TRUE(l.remove_tab(*l.find_tab("e")));
    // The slot stays in the list as Empty rather than being erased, so the index held in w2 still
    // names the same window.
    EXPECT_EQ(l.surfaces[w1].kind, DockSurfaceKind::Empty);
    EXPECT_EQ(l.add_window("g", {}, {480, 360}), w1);

    // Removing the active tab, or one before it, keeps the active tab sensible.
    l.set_active(*l.find_tab("c"));
    // The active index has to follow its tab: "c" is at 2 in a, b, c, d and at 1 once "a" is gone.
    ASSERT_TRUE(l.remove_tab(*l.find_tab("a")));
    EXPECT_EQ(l.surfaces[0].tree.nodes[0].leaf.tabs[l.surfaces[0].tree.nodes[0].leaf.active], "c");
    // "d" comes after the active tab, so the index stays at 1, which is now the last tab of b, c.
    ASSERT_TRUE(l.remove_tab(*l.find_tab("d")));
    EXPECT_EQ(l.surfaces[0].tree.nodes[0].leaf.active, 1u);
    // Positions are surface, node, tab. One with no such tab or no such surface returns false.
    EXPECT_FALSE(l.remove_tab({0, 0, 99}));
    EXPECT_FALSE(l.remove_tab({42, 0, 0}));
    EXPECT_FALSE(l.find_tab("a"));
}

TEST(GuiDock, SplitsLiveInAHeapAndCollapseWhenALeafGoes) {
    DockLayout l = DockLayout::with_tabs({"a"});
    // The fraction passed in is the new leaf's share, while the split stores the first child's
    // share. A new right leaf of 0.25 is the second child, so 1 - 0.25 = 0.75 is stored.
    auto right = l.split_leaf(0, 0, DockSplitSide::Right, 0.25f, "b");
    ASSERT_TRUE(right.ok());
    const DockTree& t = l.surfaces[0].tree;
    EXPECT_EQ(*right, 2u);
    EXPECT_EQ(t.nodes[0].kind, DockNodeKind::Horizontal);
    EXPECT_FLOAT_EQ(t.nodes[0].split.fraction, 0.75f);
    EXPECT_EQ(t.nodes[1].leaf.tabs, (std::vector<std::string>{"a"}));
    // Node 1 turns from a leaf into a split, so its tab "a" is pushed down to the first child,
    // node 3, and "c" takes node 4.
    auto below = l.split_leaf(0, 1, DockSplitSide::Below, 0.5f, "c");
    ASSERT_TRUE(below.ok());
    EXPECT_EQ(*below, 4u);  // children of 1 are 3 and 4
    EXPECT_EQ(t.nodes[1].kind, DockNodeKind::Vertical);
    EXPECT_EQ(t.nodes[3].leaf.tabs, (std::vector<std::string>{"a"}));

    // Removing "b" (node 2): its sibling subtree (nodes 1, 3, 4) moves up to the root.
    ASSERT_TRUE(l.remove_tab(*l.find_tab("b")));
    EXPECT_EQ(t.nodes[0].kind, DockNodeKind::Vertical);
    EXPECT_EQ(t.nodes[1].leaf.tabs, (std::vector<std::string>{"a"}));
    EXPECT_EQ(t.nodes[2].leaf.tabs, (std::vector<std::string>{"c"}));
    EXPECT_EQ(t.nodes.size(), 3u);

    // The target index 2 is meant as it stands before the move. Taking "a" out empties node 1,
    // that leaf collapses, and the target leaf moves up to the root with "a" added after "c".
    ASSERT_TRUE(l.move_tab(*l.find_tab("a"), 0, 2));
    EXPECT_EQ(t.nodes.size(), 1u);
    EXPECT_EQ(t.nodes[0].leaf.tabs, (std::vector<std::string>{"c", "a"}));

    // Splitting past the node limit is refused, not grown without bound.
    DockLayout deep = DockLayout::with_tabs({"x0"});
    uint32_t node = 0;
    // Starts as a success so that the loop condition holds on its first check.
    vorn::Result<uint32_t> r = node;
    for (int i = 1; i < 20 && r.ok(); ++i) {
        // Each split goes into the leaf just made, so the index runs 0, 2, 6, 14 and roughly
        // doubles each time. A deep, thin tree thus uses up the node limit after few splits.
        r = deep.split_leaf(0, node, DockSplitSide::Right, 0.5f, "x" + std::to_string(i));
        if (r.ok()) node = *r;
    }
    EXPECT_FALSE(r.ok());
    EXPECT_LE(deep.surfaces[0].tree.nodes.size(), max_dock_nodes);
}

TEST(GuiDockJson, RoundTripsAndAcceptsTheArrayForm) {
    DockLayout l = DockLayout::with_tabs({"a", "b"});
    ASSERT_TRUE(l.split_leaf(0, 0, DockSplitSide::Left, 0.3f, "c").ok());
    l.add_window("d", {64, 64}, {480, 360});
    // Set by hand because the text check below looks for a focused_surface of 0.
    l.focused_surface = 0;
    auto text = write_dock_layout(l);
    ASSERT_TRUE(text.ok());
    auto back = read_dock_layout(*text);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, l);
    // Writing the reread layout must give the same text, so a save after a load changes nothing.
    EXPECT_EQ(*write_dock_layout(*back), *text);
    // Keys in their fixed order, compact, floats in their shortest form.
    EXPECT_EQ(text->rfind("{\"surfaces\":[{\"Main\":{\"nodes\":[{\"Horizontal\":{\"rect\":", 0),
              0u);
    // A new left leaf is the first child, so its 0.3 is stored as given, unlike the right split
    // that is stored as one minus the share.
    EXPECT_NE(text->find("\"fraction\":0.3,"), std::string::npos);
    EXPECT_NE(text->find("\"focused_surface\":0,\"translations\":{\"tab_context_menu\":{\"close_"
                         "button\":\"Close\""),
              std::string::npos);

    // In the array form position replaces the key, so the last of the ten leaf strings, "j", must
    // land in the last hint checked below.
    const std::string translations =
        R"({"tab_context_menu":["Close","Eject"],"leaf":["a","b","c","d","e","f","g","h","i","j"]})";
    // The first rectangle has its points as arrays and the second as x/y objects: both spellings
    // may be mixed in one node.
    const std::string leaf =
        R"({"Leaf":[{"min":[0,0],"max":[10,10]},{"min":{"x":0,"y":0},"max":{"x":1,"y":1}},["p","q"],1,0,false]})";
    auto arr =
        read_dock_layout("[[{\"Main\":[[" + leaf + "],0,false,0]}],null," + translations + "]");
    ASSERT_TRUE(arr.ok()) << arr.error();
    EXPECT_EQ(arr->all_tabs(), (std::vector<std::string>{"p", "q"}));
    EXPECT_EQ(arr->translations.minimize_button_modifier_menu_hint, "j");
    EXPECT_FALSE(arr->focused_surface);
}

TEST(GuiDockJson, BadDocumentsAreRefusedWhole) {
    std::string good = *write_dock_layout(DockLayout::with_tabs({"a"}));
    // Changes only the first match, so each edited document differs from a good one in a single
    // place. The check reports a missing fragment by name before replace throws on the npos
    // position.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::pair<const char*, std::string> bad[] = {
        {"not JSON", "{oops"},
        {"empty object", "{}"},
        {"no translations", R"({"surfaces":[],"focused_surface":null})"},
        {"array form missing a member", R"([[],null])"},
        {"wrong type", with("\"collapsed\":false", "\"collapsed\":0")},
        {"negative index", with("\"active\":0", "\"active\":-1")},
        {"fractional index", with("\"active\":0", "\"active\":0.5")},
        {"unknown node", with("{\"Leaf\":", "{\"Tree\":")},
        {"tab not a string", with("[\"a\"]", "[7]")},
        {"window not a pair",
         R"({"surfaces":[{"Window":[]}],"focused_surface":null,"translations":{}})"},
        {"top level is a number", "42"},
    };
    for (const auto& [what, text] : bad)
        EXPECT_FALSE(read_dock_layout(text).ok()) << what;
    // A missing focused_surface in the object form counts as null.
    EXPECT_TRUE(read_dock_layout(with("\"focused_surface\":null,", "")).ok());
}

TEST(GuiDockJson, WhatParsesIsMendedBeforeUse) {
    const std::string t = *write_dock_layout(DockLayout::with_tabs({"a"}));
    // Runs to the end of the document and so includes its closing brace, which is why doc adds
    // none.
    auto translations = t.substr(t.find("\"translations\":"));
    auto doc = [&](const std::string& surfaces, const std::string& focused = "null") {
        return "{\"surfaces\":" + surfaces + ",\"focused_surface\":" + focused + "," + translations;
    };
    const std::string r = R"({"min":{"x":0,"y":0},"max":{"x":1,"y":1}})";
    // Leaves built here are always collapsed, which the recount of collapsed leaves below depends
    // on.
    auto leaf = [&](const std::string& tabs, int active) {
        return "{\"Leaf\":{\"rect\":" + r + ",\"viewport\":" + r + ",\"tabs\":" + tabs +
               ",\"active\":" + std::to_string(active) + ",\"scroll\":0,\"collapsed\":true}}";
    };
    // The count of 9 and the false flag contradict the collapsed leaves on purpose, to show that
    // they are not taken from the text.
    auto split = [&](const char* fraction) {
        return std::string("{\"Horizontal\":{\"rect\":") + r + ",\"fraction\":" + fraction +
               ",\"fully_collapsed\":false,\"collapsed_leaf_count\":9}}";
    };
    auto tree = [&](const std::string& nodes, const std::string& focused) {
        return "{\"nodes\":" + nodes + ",\"focused_node\":" + focused +
               ",\"collapsed\":false,\"collapsed_leaf_count\":5}";
    };
    // Active past the tabs, a focus on a split, duplicate tabs, a fraction out of range.
    auto l = read_dock_layout(doc("[{\"Main\":" +
                                      tree("[" + split("7.5") + "," + leaf("[\"a\",\"b\"]", 9) +
                                               "," + leaf("[\"b\",\"c\"]", 0) + "]",
                                           "0") +
                                      "}]",
                                  "3"));
    ASSERT_TRUE(l.ok()) << l.error();
    const DockTree& tr = l->surfaces[0].tree;
    // Index 9 with two tabs is brought down to the last one, 1.
    EXPECT_EQ(tr.nodes[1].leaf.active, 1u);
    // Node 0 is a split and cannot hold the focus; surface 3 does not exist. Both are cleared
    // rather than refused.
    EXPECT_FALSE(tr.focused_node);
    EXPECT_FALSE(l->focused_surface);
    // "b" stays in the first leaf that has it, since find_tab gives one position per name.
    EXPECT_EQ(tr.nodes[2].leaf.tabs, (std::vector<std::string>{"c"}));
    EXPECT_FLOAT_EQ(tr.nodes[0].split.fraction, 1);
    // Recomputed from the children: both leaves are collapsed, so the count is 2 and the split is
    // fully collapsed.
    EXPECT_EQ(tr.nodes[0].split.collapsed_leaf_count, 2u);
    EXPECT_TRUE(tr.nodes[0].split.fully_collapsed);

    // A split with one child gives its place to that child; nodes under a leaf are dropped.
    auto one = read_dock_layout(doc(
        "[{\"Main\":" + tree("[" + split("0.5") + ",\"Empty\"," + leaf("[\"x\"]", 0) + "]", "2") +
        "}]"));
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->surfaces[0].tree.nodes.size(), 1u);
    EXPECT_EQ(one->surfaces[0].tree.nodes[0].leaf.tabs, (std::vector<std::string>{"x"}));
    auto orphans = read_dock_layout(
        doc("[{\"Main\":" + tree("[" + leaf("[\"x\"]", 0) + "," + leaf("[\"y\"]", 0) + "]", "1") +
            "}]"));
    ASSERT_TRUE(orphans.ok());
    // The root is a leaf, so node 1 has no parent split and "y" goes with it.
    EXPECT_EQ(orphans->all_tabs(), (std::vector<std::string>{"x"}));

    // No surfaces: the main surface is made; a window in slot 0 becomes the main surface.
    auto none = read_dock_layout(doc("[]"));
    ASSERT_TRUE(none.ok());
    ASSERT_EQ(none->surfaces.size(), 1u);
    EXPECT_EQ(none->surfaces[0].kind, DockSurfaceKind::Main);
    // The focus is null here, yet the tab still finds a place in the new main surface.
    none->append_to_focused("first");
    EXPECT_EQ(none->all_tabs(), (std::vector<std::string>{"first"}));

    // Too many nodes are refused before they are read.
    std::string many = "[";
    // The bound is inclusive, which makes max_dock_nodes + 1 entries, one over the limit.
    for (uint32_t i = 0; i <= max_dock_nodes; ++i)
        many += std::string(i ? "," : "") + "\"Empty\"";
    EXPECT_FALSE(read_dock_layout(doc("[{\"Main\":" + tree(many + "]", "null") + "}]")).ok());
}

}  // namespace
}  // namespace gui
