/*
 * Checks the flexbox engine by building small trees of styled nodes, laying them out in a given
 * space and comparing the resulting rectangles with worked-out ones. In the table tests a chained
 * style becomes a node, a node tree becomes a case, and one runner adds the nodes parent first,
 * computes the layout and compares by index, so expected rectangles must follow that same order.
 * The later tests drive the layout tree directly: refused nodes, the request for another pass,
 * reuse of earlier results, and large trees laid out in turn.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gui/layout.hpp"

namespace gui {
namespace {

// A style written as a chain: S().w(100).h(50).grow(1).
struct S {
    // The style under construction. Each setter changes it and returns the same object, so a chain
    // may start from a temporary; reading `.s` at the end copies the finished style into a node
    // before that temporary is gone.
    FlexStyle s;
    S& w(float v) {
        s.size.width = Dimension::px(v);
        return *this;
    }
    S& h(float v) {
        s.size.height = Dimension::px(v);
        return *this;
    }
    // A share of the container's width, not pixels: 0.5 in a 400 wide row gives 200.
    S& wf(float v) {
        s.size.width = Dimension::fraction(v);
        return *this;
    }
    S& min_w(float v) {
        s.min_size.width = Dimension::px(v);
        return *this;
    }
    S& max_w(float v) {
        s.max_size.width = Dimension::px(v);
        return *this;
    }
    S& max_h(float v) {
        s.max_size.height = Dimension::px(v);
        return *this;
    }
    S& grow(float v) {
        s.grow = v;
        return *this;
    }
    S& shrink(float v) {
        s.shrink = v;
        return *this;
    }
    S& basis(Dimension v) {
        s.basis = v;
        return *this;
    }
    S& column() {
        s.direction = FlexDirection::Column;
        return *this;
    }
    S& dir(FlexDirection v) {
        s.direction = v;
        return *this;
    }
    S& wrap(FlexWrap v) {
        s.wrap = v;
        return *this;
    }
    // The column gap comes first. In a row it separates neighbouring items, while the row gap
    // separates wrapped lines.
    S& gap(float column, float row) {
        s.column_gap = column;
        s.row_gap = row;
        return *this;
    }
    S& justify(JustifyContent v) {
        s.justify_content = v;
        return *this;
    }
    S& items(AlignItems v) {
        s.align_items = v;
        return *this;
    }
    S& content(AlignContent v) {
        s.align_content = v;
        return *this;
    }
    S& pad(float v) {
        s.padding = {v, v, v, v};
        return *this;
    }
    // Leaves top and bottom padding as they were, so a box can be widened without gaining height.
    S& pad_x(float v) {
        s.padding.left = s.padding.right = v;
        return *this;
    }
    // Sides are given as top, right, bottom, left: `{10, 0, 5, 0}` moves a box down by 10 and
    // takes 15 off its stretched height.
    S& margin(Sides v) {
        s.margin = v;
        return *this;
    }
    S& absolute() {
        s.position = Position::Absolute;
        return *this;
    }
    // Same order as the margins. Pass `automatic` for a side that should not pin the box.
    S& inset(Dimension top, Dimension right, Dimension bottom, Dimension left) {
        s.inset = {top, right, bottom, left};
        return *this;
    }
    // Width divided by height: a 100 wide box with ratio 2 becomes 50 high.
    S& ratio(float v) {
        s.aspect_ratio = v;
        return *this;
    }
    // Makes width and height exclude padding, so a width of 100 with 10 on either side occupies
    // 120. Without this call the same box stays 100 wide.
    S& content_box() {
        s.box_sizing = BoxSizing::ContentBox;
        return *this;
    }
    S& overflow_x(Overflow v) {
        s.overflow_x = v;
        return *this;
    }
    S& grid(uint32_t columns) {
        s.grid_columns = columns;
        return *this;
    }
};

// A node as a test writes it, nested by value. `reported` stands for the measured content and
// matters where the style leaves a size open; containers normally leave it at zero and take their
// size from the children.
struct Node {
    FlexStyle style;
    Size reported{};
    std::vector<Node> children{};
};

// With no reported size, an axis that is neither set, stretched nor grown comes out as zero.
Node leaf(S s, Size reported = {}) {
    return {s.s, reported, {}};
}

// One table row. A root without a size of its own fills `available`, which is why the first
// expected rectangle usually repeats it.
struct Case {
    std::string name;
    Node root;
    Size available;
    std::vector<Rect> expected;  // every node, in the order they were added (root first)
};

// A default Dimension, meaning auto; it fills the inset slots a case leaves open.
constexpr Dimension automatic{};
Dimension px(float v) {
    return Dimension::px(v);
}

// Adds the node before its children, so a first child's whole subtree gets its indices ahead of
// the second child. The function returns void because ASSERT_TRUE needs that, and a failed
// assertion leaves only the current call: the caller carries on, and the node count check in `run`
// then reports the difference.
void add(LayoutTree& tree, NodeId parent, const Node& n) {
    auto id = add_layout_node(tree, parent, n.style);
    ASSERT_TRUE(id.ok()) << id.error();
    (void)report_leaf_size(tree, *id, n.reported);
    for (const Node& child : n.children)
        add(tree, *id, child);
}

// Lays out one case and compares all its nodes. The trace puts the case name into each failure
// message, since many cases share these lines.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    LayoutTree tree;
    add(tree, no_node, c.root);
    compute_layout(tree, c.available);
    // Must stop here on a mismatch, because the loop below indexes both lists with the same `i`.
    ASSERT_EQ(tree.nodes.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
        const Rect got = tree.nodes[i].rect;
        const Rect want = c.expected[i];
        // The tolerance absorbs float rounding in values such as thirds. A NaN result still fails,
        // as no comparison with NaN holds.
        EXPECT_NEAR(got.x, want.x, 0.01) << "node " << i;
        EXPECT_NEAR(got.y, want.y, 0.01) << "node " << i;
        EXPECT_NEAR(got.width, want.width, 0.01) << "node " << i;
        EXPECT_NEAR(got.height, want.height, 0.01) << "node " << i;
    }
}

// Three 100 x 50 boxes in a 500 x 100 row.
Case three(std::string name, S root, std::vector<Rect> boxes, float box_width = 100) {
    // The root has no size, so it takes the full 500 x 100. Three boxes of the default width use
    // 300, leaving 200 to distribute. Their definite height of 50 keeps the default cross-axis
    // stretch out of the expected values.
    Case c{std::move(name), {root.s, {}, {}}, {500, 100}, {{0, 0, 500, 100}}};
    for (int i = 0; i < 3; ++i)
        c.root.children.push_back(leaf(S().w(box_width).h(50)));
    for (Rect r : boxes)
        c.expected.push_back(r);
    return c;
}

TEST(FlexLayout, JustifyContent) {
    using J = JustifyContent;
    // Space-around gives each box a third of the 200 free units, half on either side. The first
    // box starts at 33.33, the second at 33.33 + 100 + 66.67 = 200, and the last at 366.67.
    const float third = 200.0f / 3;
    // Space-evenly makes four equal spaces of 200 / 4 = 50. With a gap of 10, space-between has
    // 500 - 300 - 20 = 180 left, so each space is 90 + 10 = 100 and the positions match the case
    // without a gap. Under row-reverse, Start still means the physical left but the order stays
    // reversed, so the first box lands at 200.
    const std::vector<Case> cases = {
        three("flex-start", S().justify(J::FlexStart),
              {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}),
        three("start", S().justify(J::Start),
              {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}),
        three("stretch places as flex-start", S().justify(J::Stretch),
              {{0, 0, 100, 50}, {100, 0, 100, 50}, {200, 0, 100, 50}}),
        three("flex-end", S().justify(J::FlexEnd),
              {{200, 0, 100, 50}, {300, 0, 100, 50}, {400, 0, 100, 50}}),
        three("end", S().justify(J::End),
              {{200, 0, 100, 50}, {300, 0, 100, 50}, {400, 0, 100, 50}}),
        three("center", S().justify(J::Center),
              {{100, 0, 100, 50}, {200, 0, 100, 50}, {300, 0, 100, 50}}),
        three("space-between", S().justify(J::SpaceBetween),
              {{0, 0, 100, 50}, {200, 0, 100, 50}, {400, 0, 100, 50}}),
        three("space-around", S().justify(J::SpaceAround),
              {{third / 2, 0, 100, 50}, {200, 0, 100, 50}, {400 - third / 2, 0, 100, 50}}),
        three("space-evenly", S().justify(J::SpaceEvenly),
              {{50, 0, 100, 50}, {200, 0, 100, 50}, {350, 0, 100, 50}}),
        three("row-reverse packs from the right", S().dir(FlexDirection::RowReverse),
              {{400, 0, 100, 50}, {300, 0, 100, 50}, {200, 0, 100, 50}}),
        three("row-reverse start is the physical left",
              S().dir(FlexDirection::RowReverse).justify(J::Start),
              {{200, 0, 100, 50}, {100, 0, 100, 50}, {0, 0, 100, 50}}),
        three("row-reverse flex-end is the left",
              S().dir(FlexDirection::RowReverse).justify(J::FlexEnd),
              {{200, 0, 100, 50}, {100, 0, 100, 50}, {0, 0, 100, 50}}),
        three("gap", S().gap(10, 0), {{0, 0, 100, 50}, {110, 0, 100, 50}, {220, 0, 100, 50}}),
        three("gap with space-between", S().gap(10, 0).justify(J::SpaceBetween),
              {{0, 0, 100, 50}, {200, 0, 100, 50}, {400, 0, 100, 50}}),
    };
    for (const Case& c : cases)
        run(c);
}

TEST(FlexLayout, JustifyContentWithNegativeFreeSpace) {
    using J = JustifyContent;
    // Three 200 wide boxes need 600 in a 500 wide row, so free space is -100. Shrinking has to be
    // turned off, or the boxes would give way until they fit and nothing would overflow.
    auto overflowing = [](std::string name, J j, std::vector<Rect> boxes) {
        Case c = three(std::move(name), S().justify(j), std::move(boxes), 200);
        for (Node& n : c.root.children)
            n.style.shrink = 0;
        return c;
    };
    // Centring spreads the -100 over both ends, so the first box starts at -50; flex-end puts all
    // of it at the start, giving -100.
    const std::vector<Case> cases = {
        overflowing("space-between falls back to flex-start", J::SpaceBetween,
                    {{0, 0, 200, 50}, {200, 0, 200, 50}, {400, 0, 200, 50}}),
        overflowing("space-around falls back to center", J::SpaceAround,
                    {{-50, 0, 200, 50}, {150, 0, 200, 50}, {350, 0, 200, 50}}),
        overflowing("space-evenly falls back to center", J::SpaceEvenly,
                    {{-50, 0, 200, 50}, {150, 0, 200, 50}, {350, 0, 200, 50}}),
        overflowing("flex-end overflows at the start", J::FlexEnd,
                    {{-100, 0, 200, 50}, {100, 0, 200, 50}, {300, 0, 200, 50}}),
    };
    for (const Case& c : cases)
        run(c);

    // One item leaves 400 free but no space between items to put it in, so the item stays at 0.
    // Space-around, in the next case, still has two outer halves of 200.
    run({"space-between with one item is flex-start",
         {S().justify(J::SpaceBetween).s, {}, {leaf(S().w(100).h(50))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 100, 50}}});
    run({"space-around with one item is centered",
         {S().justify(J::SpaceAround).s, {}, {leaf(S().w(100).h(50))}},
         {500, 100},
         {{0, 0, 500, 100}, {200, 0, 100, 50}}});
}

TEST(FlexLayout, AlignItems) {
    using A = AlignItems;
    // The child reports 40 x 20 content. The default child style fixes only the width at 100, so
    // its height is either the reported 20 or the stretched line. Column cases pass a plain `S()`
    // to leave the width open as well.
    auto one = [](std::string name, S root, Rect want, S child = S().w(100)) {
        return Case{std::move(name),
                    {root.s, {}, {leaf(child, {40, 20})}},
                    {500, 100},
                    {{0, 0, 500, 100}, want}};
    };
    // Margins count before alignment: stretch gets 100 - 10 - 5 = 85, and centring places the box
    // at 10 + (100 - 20 - 10) / 2 = 45. In a column the cross axis is the width, so centring gives
    // (500 - 40) / 2 = 230.
    const std::vector<Case> cases = {
        one("stretch fills the line", S().items(A::Stretch), {0, 0, 100, 100}),
        one("stretch keeps a definite height", S().items(A::Stretch), {0, 0, 100, 30},
            S().w(100).h(30)),
        one("stretch respects max height", S().items(A::Stretch), {0, 0, 100, 30},
            S().w(100).max_h(30)),
        one("stretch leaves room for margins", S().items(A::Stretch), {0, 10, 100, 85},
            S().w(100).margin({10, 0, 5, 0})),
        one("flex-start", S().items(A::FlexStart), {0, 0, 100, 20}),
        one("start", S().items(A::Start), {0, 0, 100, 20}),
        one("flex-end", S().items(A::FlexEnd), {0, 80, 100, 20}),
        one("end", S().items(A::End), {0, 80, 100, 20}),
        one("center", S().items(A::Center), {0, 40, 100, 20}),
        one("center with margins", S().items(A::Center), {10, 45, 100, 20},
            S().w(100).margin({10, 0, 0, 10})),
        one("column stretches the width", S().column(), {0, 0, 500, 20}, S()),
        one("column center", S().column().items(A::Center), {230, 0, 40, 20}, S()),
        one("column-reverse starts at the bottom", S().dir(FlexDirection::ColumnReverse),
            {0, 80, 500, 20}, S()),
    };
    for (const Case& c : cases)
        run(c);
}

TEST(FlexLayout, FlexibleLengths) {
    // Builds a row from its expected widths alone. `widths` needs an entry for each child, and the
    // x positions are their running sum, so these cases suit only rows packed from the left
    // without gaps or margins.
    auto row = [](std::string name, float width, std::vector<S> children, std::vector<float> widths,
                  std::vector<Size> reported = {}) {
        Case c{std::move(name),
               {S().items(AlignItems::FlexStart).s, {}, {}},
               {width, 10},
               {{0, 0, width, 10}}};
        float x = 0;
        for (size_t i = 0; i < children.size(); ++i) {
            // `reported` may be shorter than the children; the rest count as empty. Flex-start
            // alignment on the root keeps each height at the reported one.
            const Size r = i < reported.size() ? reported[i] : Size{};
            c.root.children.push_back(leaf(children[i], r));
            c.expected.push_back({x, 0, widths[i], r.height});
            x += widths[i];
        }
        return c;
    };
    // Factors summing to less than one hand out only that part: 400 free times 0.5 is 200, so both
    // boxes gain 100. Shrinking weighs by base size: of 100 too much, the 100 wide box loses 25
    // and the 300 wide box 75. A limit that is hit freezes its item and the remainder is shared
    // again: with min width 180, the other item absorbs the other 80 and ends at 120. Auto basis
    // starts from content, so 260 free units split evenly over 40 and 0 give 170 and 130.
    const std::vector<Case> cases = {
        row("grow shares free space by factor", 600,
            {S().basis(px(0)).grow(1), S().basis(px(0)).grow(2)}, {200, 400}),
        row("grow adds to the base size", 600, {S().w(100).grow(1), S().w(200).grow(1)},
            {250, 350}),
        row("grow factors below one take a share", 600,
            {S().w(100).grow(0.25f), S().w(100).grow(0.25f)}, {200, 200}),
        row("max width freezes and the rest regrows", 600,
            {S().basis(px(0)).grow(1).max_w(100), S().basis(px(0)).grow(1)}, {100, 500}),
        row("shrink is weighted by base size", 300, {S().w(100), S().w(300)}, {75, 225}),
        row("min width freezes and the rest shrinks more", 300, {S().w(200).min_w(180), S().w(200)},
            {180, 120}),
        row("shrink 0 keeps the size", 300, {S().w(200).shrink(0), S().w(200)}, {200, 100}),
        row("fraction basis", 400, {S().basis(Dimension::fraction(0.25f))}, {100}),
        row("basis wins over width", 400, {S().w(50).basis(px(120))}, {120}),
        row("fraction width", 400, {S().wf(0.5f)}, {200}),
        row("content-box width adds padding", 400, {S().w(100).pad_x(10).content_box()}, {120}),
        row("border-box width includes padding", 400, {S().w(100).pad_x(10)}, {100}),
        row("padding is a floor", 400, {S().w(10).pad_x(20)}, {40}),
        row("leaves do not shrink below their content", 100, {S(), S()}, {80, 80},
            {{80, 5}, {80, 5}}),
        row("hidden overflow lets a leaf shrink", 100,
            {S().overflow_x(Overflow::Hidden), S().overflow_x(Overflow::Hidden)}, {50, 50},
            {{80, 5}, {80, 5}}),
        row("auto basis uses the content", 300, {S().grow(1), S().grow(1)}, {170, 130},
            {{40, 5}, {0, 5}}),
    };
    for (const Case& c : cases)
        run(c);
}

TEST(FlexLayout, WrapAndAlignContent) {
    using C = AlignContent;
    // Three 100 x 50 boxes in a 250 x 300 row: two on the first line, one on the second.
    auto wrapped = [](std::string name, S root, float first_y, float second_y) {
        // With a column gap of 10, two boxes need 210 and a third would need 320, so it wraps at
        // 250. The lines take 50 + 5 + 50 = 105 of the 300 height, leaving 195 to distribute.
        // `root` is a by-value copy, so adding the gap here does not touch the caller's style.
        Case c{std::move(name), {root.gap(10, 5).s, {}, {}}, {250, 300}, {{0, 0, 250, 300}}};
        for (int i = 0; i < 3; ++i)
            c.root.children.push_back(leaf(S().w(100).h(50)));
        c.expected.push_back({0, first_y, 100, 50});
        c.expected.push_back({110, first_y, 100, 50});
        c.expected.push_back({0, second_y, 100, 50});
        return c;
    };
    const FlexWrap W = FlexWrap::Wrap, R = FlexWrap::WrapReverse;
    // Stretch adds 97.5 to each line, so the second starts at 147.5 + 5 = 152.5. Space-around puts
    // 195 / 4 = 48.75 outside each line: 48.75 + 50 + 97.5 + 5 = 201.25. Space-evenly uses 195 / 3
    // = 65. Wrap-reverse also flips the cross direction inside a line, so a stretched first line
    // spans 152.5 to 300 with its boxes at the bottom, at 250.
    const std::vector<Case> cases = {
        wrapped("flex-start", S().wrap(W).content(C::FlexStart), 0, 55),
        wrapped("start", S().wrap(W).content(C::Start), 0, 55),
        wrapped("stretch grows the lines", S().wrap(W), 0, 152.5f),
        wrapped("flex-end", S().wrap(W).content(C::FlexEnd), 195, 250),
        wrapped("end", S().wrap(W).content(C::End), 195, 250),
        wrapped("center", S().wrap(W).content(C::Center), 97.5f, 152.5f),
        wrapped("space-between", S().wrap(W).content(C::SpaceBetween), 0, 250),
        wrapped("space-around", S().wrap(W).content(C::SpaceAround), 48.75f, 201.25f),
        wrapped("space-evenly", S().wrap(W).content(C::SpaceEvenly), 65, 185),
        wrapped("wrap-reverse stacks lines from the bottom", S().wrap(R).content(C::FlexStart), 250,
                195),
        wrapped("wrap-reverse start is the physical top", S().wrap(R).content(C::Start), 55, 0),
        wrapped("wrap-reverse stretch", S().wrap(R), 250, 97.5f),
    };
    for (const Case& c : cases)
        run(c);

    // Items of different heights align within their line.
    run({"align-items within a wrapped line",
         {S().wrap(W).content(C::FlexStart).items(AlignItems::FlexEnd).s,
          {},
          {leaf(S().w(100).h(20)), leaf(S().w(100).h(40)), leaf(S().w(100).h(10))}},
         {250, 300},
         {{0, 0, 250, 300}, {0, 20, 100, 20}, {100, 0, 100, 40}, {0, 40, 100, 10}}});
    // Without wrapping both boxes stay on one line, and with shrinking off they keep 300 in a 250
    // wide root: the second one runs 50 past the edge.
    run({"nowrap overflows one line",
         {S().s, {}, {leaf(S().w(100).h(20).shrink(0)), leaf(S().w(200).h(20).shrink(0))}},
         {250, 300},
         {{0, 0, 250, 300}, {0, 0, 100, 20}, {100, 0, 200, 20}}});
}

TEST(FlexLayout, GridIsAWrappingRowOfEqualColumns) {
    // Two gaps of 5 leave 300 of the 310 width, so each of the three columns is 100.
    Case c{"grid",
           {S().grid(3).gap(5, 5).content(AlignContent::FlexStart).s, {}, {}},
           {310, 100},
           {{0, 0, 310, 100}}};
    // The content is 500 wide and the items ask to grow, yet the cell width wins on both counts.
    // The fourth child starts a new row at 20 + 5 = 25 and keeps its 100 width although it is
    // alone there.
    for (int i = 0; i < 4; ++i)
        c.root.children.push_back(leaf(S().grow(5), {500, 20}));
    c.expected.push_back({0, 0, 100, 20});
    c.expected.push_back({105, 0, 100, 20});
    c.expected.push_back({210, 0, 100, 20});
    c.expected.push_back({0, 25, 100, 20});
    run(c);
}

TEST(FlexLayout, PositionAndInsets) {
    const Dimension a = automatic;
    // An in-flow 100 x 50 box, then the positioned child; `flow` is where the box lands.
    auto positioned = [](std::string name, S root, S child, Rect want,
                         Rect flow = {0, 0, 100, 50}) {
        // The child reports 30 x 10, which an absolute box uses on an axis with neither a size nor
        // two opposing insets.
        return Case{std::move(name),
                    {root.s, {}, {leaf(S().w(100).h(50)), leaf(child, {30, 10})}},
                    {400, 300},
                    {{0, 0, 400, 300}, flow, want}};
    };
    // Right and bottom insets measure from the far edge: 400 - 10 - 50 = 340 and 300 - 20 - 60 =
    // 220. Absolute boxes take no room in the row, so without insets one is aligned as if it were
    // the only item, at (400 - 100) / 2 = 150, and the in-flow box lands on the same spot.
    // Relative insets shift a box from its flow position at x = 100: left 10 gives 110, right 10
    // gives 90, bottom 5 gives -5.
    const std::vector<Case> cases = {
        positioned("absolute left top", S(), S().absolute().w(50).h(60).inset(px(20), a, a, px(10)),
                   {10, 20, 50, 60}),
        positioned("absolute right bottom", S(),
                   S().absolute().w(50).h(60).inset(a, px(10), px(20), a), {340, 220, 50, 60}),
        positioned("absolute left and right size the width", S(),
                   S().absolute().h(30).inset(a, px(10), a, px(10)), {10, 0, 380, 30}),
        positioned("absolute fraction inset", S(),
                   S().absolute().w(50).h(60).inset(Dimension::fraction(0.5f), a, a,
                                                    Dimension::fraction(0.5f)),
                   {200, 150, 50, 60}),
        positioned("absolute content size", S(), S().absolute().inset(px(5), a, a, px(5)),
                   {5, 5, 30, 10}),
        positioned("absolute margins", S(),
                   S().absolute().w(50).h(60).margin({1, 0, 0, 2}).inset(px(20), a, a, px(10)),
                   {12, 21, 50, 60}),
        positioned("absolute static position follows justify and align",
                   S().justify(JustifyContent::Center).items(AlignItems::FlexEnd),
                   S().absolute().w(100).h(50), {150, 250, 100, 50}, {150, 250, 100, 50}),
        positioned("absolute static position in padding", S().pad(7), S().absolute().w(100).h(50),
                   {7, 7, 100, 50}, {7, 7, 100, 50}),
        positioned("relative offset from left and top", S(),
                   S().w(20).h(20).inset(px(5), a, a, px(10)), {110, 5, 20, 20}),
        positioned("relative offset from right and bottom", S(),
                   S().w(20).h(20).inset(a, px(10), px(5), a), {90, -5, 20, 20}),
    };
    for (const Case& c : cases)
        run(c);
}

TEST(FlexLayout, AspectRatioPaddingAndNesting) {
    // The ratio applies after growing: a basis of 0 grows to 500, and ratio 5 makes the height
    // 100. The nested row is 30 + 5 + 40 = 75 wide and as high as its taller leaf, to which the
    // shorter one is stretched. The nested column is 80 high, of which 70 lie inside its padding;
    // the leaves use 30, so the growing one takes the other 40 and reaches 60.
    const std::vector<Case> cases = {
        {"aspect ratio gives the height",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().w(100).ratio(2))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 100, 50}}},
        {"aspect ratio gives the base size",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().h(40).ratio(2))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 80, 40}}},
        {"aspect ratio of a growing item",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().basis(px(0)).grow(1).ratio(5))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 500, 100}}},
        {"container padding",
         {S().pad(10).s, {}, {leaf(S().w(100).h(50))}},
         {500, 100},
         {{0, 0, 500, 100}, {10, 10, 100, 50}}},
        {"root margin", {S().margin({5, 0, 0, 5}).s, {}, {}}, {500, 100}, {{5, 5, 495, 95}}},
        {"auto-sized nested row hugs its children",
         {S().items(AlignItems::FlexStart).s,
          {},
          {{S().gap(5, 0).s, {}, {leaf(S(), {30, 10}), leaf(S(), {40, 20})}}}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 75, 20}, {0, 0, 30, 20}, {35, 0, 40, 20}}},
        {"nested column stretched by its row",
         {S().pad(10).s,
          {},
          {{S().column().pad(5).s, {}, {leaf(S(), {30, 10}), leaf(S().grow(1), {40, 20})}}}},
         {500, 100},
         {{0, 0, 500, 100}, {10, 10, 50, 80}, {15, 15, 40, 10}, {15, 25, 40, 60}}},
        {"content-box container",
         {S().w(100).h(50).pad(10).content_box().s, {}, {leaf(S().grow(1))}},
         {500, 100},
         {{0, 0, 120, 70}, {10, 10, 100, 50}}},
    };
    for (const Case& c : cases)
        run(c);
}

TEST(FlexLayout, HostileNumbersAreClamped) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // What a bad number turns into depends on the field: a NaN width or fraction becomes auto, a
    // NaN ratio means no ratio, and NaN factors, gaps and reported sizes become zero. Infinite or
    // huge lengths stop at `max_layout_extent`. In the flex factor case the row is 50 too narrow;
    // the first item's shrink of -1 counts as 0, so the second loses all 50.
    const std::vector<Case> cases = {
        {"NaN width is auto",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().w(nan), {30, 10})}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 30, 10}}},
        {"negative width is zero",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().w(-50).h(-5))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 0, 0}}},
        {"huge width is capped",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().w(1e30f).h(inf).shrink(0))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, max_layout_extent, max_layout_extent}}},
        {"NaN and negative flex factors are zero",
         {S().items(AlignItems::FlexStart).s,
          {},
          {leaf(S().w(100).grow(nan).shrink(-1)), leaf(S().w(100).grow(-3))}},
         {150, 100},
         {{0, 0, 150, 100}, {0, 0, 100, 0}, {100, 0, 50, 0}}},
        {"infinite gap is capped",
         {S().gap(inf, nan).s,
          {},
          {leaf(S().w(10).h(10).shrink(0)), leaf(S().w(10).h(10).shrink(0))}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 10, 10}, {10 + max_layout_extent, 0, 10, 10}}},
        {"NaN aspect ratio is none",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().w(10).ratio(nan), {0, 7})}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 10, 7}}},
        {"NaN available size is zero", {S().s, {}, {}}, {nan, -1}, {{0, 0, 0, 0}}},
        {"NaN fraction is auto",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S().wf(nan), {3, 4})}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 3, 4}}},
        {"NaN reported size is zero",
         {S().items(AlignItems::FlexStart).s, {}, {leaf(S(), {nan, -5})}},
         {500, 100},
         {{0, 0, 500, 100}, {0, 0, 0, 0}}},
    };
    for (const Case& c : cases)
        run(c);

    // A huge column count is capped, not expanded: one child still gets a sensible column.
    run({"huge grid column count",
         {S().grid(4000000000u).content(AlignContent::FlexStart).s, {}, {leaf(S(), {0, 5})}},
         {1024, 100},
         {{0, 0, 1024, 100}, {0, 0, 1, 5}}});
}

TEST(FlexLayout, TreeGrowthIsRefusedWithAnError) {
    LayoutTree tree;
    EXPECT_FALSE(add_layout_node(tree, 0, {}).ok());  // no root yet
    auto root = add_layout_node(tree, no_node, {});
    ASSERT_TRUE(root.ok());
    // A tree has one root. A second node without a parent is refused with this message instead of
    // replacing the first.
    auto second = add_layout_node(tree, no_node, {});
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "layout tree already has a root");
    EXPECT_FALSE(add_layout_node(tree, 99, {}).ok());

    NodeId parent = *root;
    std::string error;
    // Grows a chain one level at a time until the tree refuses. The bound lies just past the limit
    // so the loop ends either way; if no refusal came, `error` would stay empty and the comparison
    // below would fail.
    for (uint32_t i = 0; i < max_layout_depth + 10; ++i) {
        auto child = add_layout_node(tree, parent, {});
        if (!child.ok()) {
            error = child.error();
            break;
        }
        parent = *child;
    }
    EXPECT_EQ(error, "layout tree is nested deeper than 256 levels");
    // The default alignment stretches, so the available height of 100 is handed down through each
    // level to the last node.
    compute_layout(tree, {100, 100});  // the deepest allowed chain lays out, stretched
    EXPECT_EQ(tree.nodes.back().rect.height, 100);
    // Unstretched, every level measures its child more than once; still linear in depth.
    for (LayoutNode& n : tree.nodes)
        n.style.align_items = AlignItems::FlexStart;
    (void)report_leaf_size(tree, NodeId(tree.nodes.size() - 1), {3, 4});
    // Now the height comes from the bottom: the deepest leaf's 4 passes up the chain to node 1,
    // just below the root. If repeated measuring doubled the work per level, a chain this deep
    // would not finish.
    compute_layout(tree, {100, 100});
    EXPECT_EQ(tree.nodes[1].rect.height, 4);
}

TEST(FlexLayout, ChangedLeafSizeRequestsAnotherPass) {
    LayoutTree tree;
    const NodeId root = *add_layout_node(tree, no_node, {});
    const NodeId label = *add_layout_node(tree, root, S().s);
    // True means the size counts as changed. Reporting before the first layout is the normal
    // start, so no further pass may be pending once that layout has run.
    EXPECT_TRUE(report_leaf_size(tree, label, {40, 10}));
    compute_layout(tree, {200, 100});
    EXPECT_FALSE(tree.another_pass_requested);
    // A change of 0.2 is too small to ask for another pass, which keeps slight measuring noise
    // from causing endless passes. It is not lost, though: the next test expects such a change to
    // lead to a new layout.
    EXPECT_FALSE(report_leaf_size(tree, label, {40.2f, 10}));
    EXPECT_FALSE(tree.another_pass_requested);
    EXPECT_TRUE(report_leaf_size(tree, label, {60, 10}));
    EXPECT_TRUE(tree.another_pass_requested);
    // Computing the layout takes up the new width and clears the request, so a caller can loop on
    // the flag until it stays false.
    compute_layout(tree, {200, 100});
    EXPECT_FALSE(tree.another_pass_requested);
    EXPECT_EQ(tree.nodes[label].rect.width, 60);
    EXPECT_FALSE(report_leaf_size(tree, 77, {1, 1}));  // unknown node: ignored
}

TEST(FlexLayout, LaidOutAgainOnlyWhenAnInputChanged) {
    // A row of a growing label and a fixed box inside a padded column.
    auto build = [](LayoutTree& tree) {
        // Starts by clearing so it can also rebuild a tree that has been laid out, as the "rebuilt
        // the same" change does. The nodes get fixed indices that the changes rely on: 0 root, 1
        // row, 2 label, 3 fixed box.
        clear_layout_tree(tree);
        const NodeId root = *add_layout_node(tree, no_node, S().column().s);
        const NodeId row = *add_layout_node(tree, root, S().pad(4).s);
        (void)report_leaf_size(tree, *add_layout_node(tree, row, S().grow(1).s), {40, 10});
        (void)add_layout_node(tree, row, S().w(30).h(20).s);
    };
    // `relaid` says whether the second layout must do real work after `apply` has altered the tree
    // or the available space.
    struct Change {
        const char* name;
        bool relaid;
        std::function<void(LayoutTree&, Size&)> apply;
    };
    // Several changes write straight into `nodes`, bypassing the add and report functions. They
    // must still be noticed, so the layout has to compare its inputs rather than depend on those
    // functions to mark the tree. Rebuilding identical nodes must count as no change.
    const Change changes[] = {
        {"nothing", false, [](LayoutTree&, Size&) {}},
        {"rebuilt the same", false, [&](LayoutTree& t, Size&) { build(t); }},
        {"style edited in place", true,
         [](LayoutTree& t, Size&) { t.nodes[3].style.size.width = Dimension::px(60); }},
        {"reported size", true, [](LayoutTree& t, Size&) { t.nodes[2].reported.height = 30; }},
        {"small reported change", true,
         [](LayoutTree& t, Size&) {
             (void)report_leaf_size(t, 2, {40.2f, 10});
         }},
        {"available space", true, [](LayoutTree&, Size& a) { a.width = 150; }},
        {"node added", true,
         [](LayoutTree& t, Size&) { (void)add_layout_node(t, 1, S().w(5).h(5).s); }},
        {"NaN in a style", true,
         [](LayoutTree& t, Size&) { t.nodes[2].style.grow = std::nanf(""); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.name);
        LayoutTree tree;
        build(tree);
        Size available{200, 100};
        compute_layout(tree, available);
        // Taken after the first layout and compared after the second: a different value shows that
        // the layout was computed again, an equal one that the earlier results were kept.
        const uint32_t generation = tree.generation;
        c.apply(tree, available);
        compute_layout(tree, available);
        EXPECT_EQ(tree.generation != generation, c.relaid);
        // Whichever way the results came, they are the ones a fresh layout gives.
        LayoutTree fresh;
        // Copies the nodes with the change already applied, while the rest of the new tree starts
        // empty, so nothing from the first layout can be reused.
        fresh.nodes = tree.nodes;
        for (LayoutNode& n : fresh.nodes)
            n.item = {};  // measurements belong to the tree that made them
        compute_layout(fresh, available);
        ASSERT_EQ(tree.nodes.size(), fresh.nodes.size());
        for (size_t i = 0; i < tree.nodes.size(); ++i) {
            // Compared exactly, without a tolerance, because a reused result has to equal a
            // recomputed one.
            EXPECT_EQ(tree.nodes[i].rect, fresh.nodes[i].rect) << "node " << i;
            EXPECT_EQ(tree.nodes[i].content_size, fresh.nodes[i].content_size) << "node " << i;
        }
    }
}

TEST(FlexLayout, ManyItemsWithConstraintsFinish) {
    // Every item hits its own maximum at a different round; the freezing loop is bounded.
    LayoutTree tree;
    const NodeId root = *add_layout_node(tree, no_node, {});
    // An even share is 1,000,000 / 5000 = 200, above many of the maxima, which run from 0 to 499.
    // Those items freeze at their limit and what they leave goes to the others. The maxima add up
    // to 1,247,500, so the row can be filled without all items reaching theirs.
    for (int i = 0; i < 5000; ++i)
        (void)add_layout_node(tree, root, S().basis(px(0)).grow(1).max_w(float(i % 500)).s);
    compute_layout(tree, {1.0e6f, 10});
    float total = 0;
    for (size_t i = 1; i < tree.nodes.size(); ++i) {
        ASSERT_FALSE(std::isnan(tree.nodes[i].rect.width));
        total += tree.nodes[i].rect.width;
    }
    // The extra 1 allows for rounding in a float sum of 5000 widths. The root at index 0 is left
    // out, being the container itself.
    EXPECT_LE(total, 1.0e6f + 1);
}

TEST(FlexLayout, BigAndSmallTreesInTurnLayOutAsOnTheirOwn) {
    // A big tree, then a small one, then the big one again in new space: nothing resolved for
    // one layout leaks into another.
    auto wrapped = [](int leaves) {
        // Widths cycle through 10 to 49 and grow factors through 0, 1 and 2, so lines differ in
        // their item count and in how free space is shared. Equal calls build equal trees, which
        // the comparison with fresh ones needs.
        LayoutTree t;
        const NodeId root = *add_layout_node(t, no_node, S().wrap(FlexWrap::Wrap).s);
        for (int i = 0; i < leaves; ++i)
            (void)report_leaf_size(t, *add_layout_node(t, root, S().grow(float(i % 3)).s),
                                   {float(10 + i % 40), 12});
        return t;
    };
    LayoutTree big = wrapped(20000), small = wrapped(30);
    // The order matters: the small layout runs between two big ones, and the second big one gets
    // 640 instead of 800, so its lines break elsewhere and the first result cannot simply be kept.
    compute_layout(big, {800, 600});
    compute_layout(small, {300, 100});
    compute_layout(big, {640, 600});
    LayoutTree fresh = wrapped(20000);
    compute_layout(fresh, {640, 600});
    // Asserting inside the loop stops at the first differing node rather than printing thousands
    // of follow-on failures.
    for (size_t i = 0; i < big.nodes.size(); ++i)
        ASSERT_EQ(big.nodes[i].rect, fresh.nodes[i].rect) << "node " << i;
    // The small tree was laid out right after the big one, so comparing it with a tree laid out
    // once covers the opposite direction: leftovers from a larger layout showing up in a smaller
    // one.
    LayoutTree fresh_small = wrapped(30);
    compute_layout(fresh_small, {300, 100});
    for (size_t i = 0; i < small.nodes.size(); ++i)
        ASSERT_EQ(small.nodes[i].rect, fresh_small.nodes[i].rect) << "node " << i;
}

}  // namespace
}  // namespace gui
