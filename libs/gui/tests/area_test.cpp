/*
 * Drives panels, areas, windows, modals, popups and frames through whole passes on a context and
 * checks the rectangles they report. The tests keep their results in locals that the pass body
 * captures by reference, so a pass overwrites what the last one left, and later steps aim the
 * pointer from those rectangles. The context remembers positions, sizes and layer order between
 * passes, so the frames inside a test depend on their order. A drag is fed as a press, one or more
 * moves and a release in separate passes. The expected numbers assume a screen of 800 x 600.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui/area.hpp"
#include "gui_test_support.hpp"

namespace gui {
namespace {

using namespace event;

using testing::press;

class GuiAreas : public testing::PassTest {
  protected:
    PassOutput frame(const std::function<void(Context&)>& body, std::vector<Event> events = {}) {
        return frame_with(body, std::move(events));
    }
};

// Each panel cuts its strip from what the earlier ones left: 100 points at the left leave 700 for
// the top panel. The right one asks for 1e30 and gets the remaining 700, so the central panel has
// no width.
TEST_F(GuiAreas, PanelsShareTheScreenInTheOrderTheyAreAdded) {
    Rect left, top, centre;
    frame([&](Context& c) {
        left = side_panel(c, Id::from("left"), PanelSide::Left, 100, [](Ui&) {}).rect;
        top = side_panel(c, Id::from("top"), PanelSide::Top, 30, [](Ui&) {}).rect;
        side_panel(c, Id::from("huge"), PanelSide::Right, 1e30f, [](Ui&) {});  // takes what is left
        centre = central_panel(c, [](Ui& ui) { ui.label("centre"); }).rect;
    });
    EXPECT_EQ(left, (Rect{0, 0, 100, 600}));
    EXPECT_EQ(top, (Rect{100, 0, 700, 30}));
    EXPECT_EQ(centre.width, 0);
    frame([&](Context& c) { centre = central_panel(c, [](Ui&) {}).rect; });
    EXPECT_EQ(centre, (Rect{0, 0, 800, 600}));  // a new pass starts with the whole screen
}

TEST_F(GuiAreas, WindowsAreMeasuredFirstThenMoveRaiseAndClose) {
    bool open_a = true, open_b = true;
    Response a, b;
    bool clicked = false;
    auto body = [&](Context& c) {
        WindowOptions wa;
        wa.open = &open_a;
        wa.area.default_pos = {10, 10};
        wa.default_size = Size{200, 150};
        if (auto r = window(c, "A", wa, [&](Ui& ui) { clicked |= ui.button("Press").clicked; }))
            a = *r;
        // Copied from A's options, so the flag must be replaced too; sharing open_a would close
        // both windows with one button.
        WindowOptions wb = wa;
        wb.open = &open_b;
        wb.area.default_pos = {100, 100};
        if (auto r = window(c, "B", wb, [](Ui& ui) { ui.label("b"); })) b = *r;
    };
    PassOutput first = frame(body);
    EXPECT_EQ(first.passes, 2);  // a sizing pass, then the shown one
    EXPECT_FALSE(first.shapes.empty());
    EXPECT_EQ(a.rect, (Rect{10, 10, 200, 150}));
    // The test rebuilds the ids that window() gives its layers, from the title and "window".
    // layer_order runs from back to front, so back() is the topmost.
    LayerId la{Order::Middle, Id::from("A").with("window")},
        lb{Order::Middle, Id::from("B").with("window")};
    EXPECT_EQ(ctx.layer_order(Order::Middle), (std::vector<LayerId>{la, lb}));

    // A press where both overlap reaches B (on top); a press on A's visible part raises A.
    frame(body, {press({150, 120}), press({150, 120}, false)});
    // (150, 120) lies inside A, which spans 10 to 210 by 10 to 160, and inside B, which starts at
    // (100, 100).
    EXPECT_EQ(ctx.layer_order(Order::Middle).back(), lb);
    // x = 20 is left of B's edge at 100, so only A is under the pointer.
    frame(body, {press({20, 100}), press({20, 100}, false)});
    EXPECT_EQ(ctx.layer_order(Order::Middle).back(), la);

    // Dragging the background moves the window.
    frame(body, {PointerMoved{{20, 100}}, press({20, 100})});
    frame(body, {PointerMoved{{60, 130}}});
    frame(body, {press({60, 130}, false)});
    // The pointer went from (20, 100) to (60, 130), so the window moves by (40, 30) from (10, 10).
    EXPECT_EQ(a.rect.min(), (Vec2{50, 40}));

    // The close button clears the flag; a closed window draws nothing.
    frame(body);
    Vec2 close{a.rect.x + a.rect.width - 14, a.rect.y + 14};
    frame(body, {PointerMoved{close}, press(close), press(close, false)});
    EXPECT_FALSE(open_a);
    EXPECT_FALSE(clicked);
    // The body writes a only when window() returns a response, so the old rect must be cleared for
    // the check to mean anything.
    a = {};
    frame(body);
    EXPECT_EQ(a.rect, Rect{});
}

TEST_F(GuiAreas, AreasStayOnScreenAndModalsCloseByBackdropOrEscape) {
    Response r;
    AreaOptions far;
    far.default_pos = {5000, std::nanf("")};
    frame([&](Context& c) {
        r = area(c, Id::from("far"), far, [](Ui& ui) { ui.label("far away"); });
    });
    frame([&](Context& c) {
        r = area(c, Id::from("far"), far, [](Ui& ui) { ui.label("far away"); });
    });
    EXPECT_LE(r.rect.x + r.rect.width, 800.5f);
    EXPECT_GE(r.rect.y, 0);

    ModalResponse m;
    auto body = [&](Context& c) {
        m = modal(c, Id::from("confirm"), [](Ui& ui) { ui.label("Sure?"); });
    };
    frame(body);
    frame(body);
    Vec2 inside = m.response.rect.center();
    frame(body, {press(inside), press(inside, false)});
    EXPECT_FALSE(m.dismissed);
    frame(body, {press({5, 5}), press({5, 5}, false)});
    EXPECT_TRUE(m.dismissed);
    // m is rewritten in each pass, since the body shows the modal even after a dismissal, so this
    // true comes from Escape and not from the earlier press.
    frame(body, {KeyEvent{Key::Escape, {}, true, false, {}}});
    EXPECT_TRUE(m.dismissed);
}

TEST_F(GuiAreas, PopupsFlipAboveNearTheBottom) {
    Response low, high;
    auto body = [&](Context& c) {
        // The first anchor ends at 10 + 20 = 30, where its popup starts. The second reaches 600,
        // the bottom of the screen, so its popup has to end at the anchor's top, 590, give or take
        // half a point.
        high = popup_below(c, Id::from("p1"), {10, 10, 50, 20}, [](Ui& ui) { ui.label("item"); });
        low = popup_below(c, Id::from("p2"), {10, 590, 50, 10}, [](Ui& ui) { ui.label("item"); });
    };
    frame(body);
    frame(body);
    EXPECT_EQ(high.rect.y, 30);
    EXPECT_LE(low.rect.y + low.rect.height, 590.5f);
}

TEST_F(GuiAreas, AnchorsPinAreasToThePointsOfTheScreen) {
    // A 100 x 40 box on the 800 x 600 screen, margins (top 10, right 20, bottom 30, left 40).
    const Sides m{10, 20, 30, 40};
    // Near edges add the margin: 40 and 10. Far edges subtract size and margin: 800 - 100 - 20 =
    // 680 and 600 - 40 - 30 = 530. A centred axis ignores the margins: (800 - 100) / 2 = 350 and
    // (600 - 40) / 2 = 280.
    struct Case {
        Vec2 align;
        Vec2 min;  // where the box's top-left corner lands
    } cases[] = {
        {{0, 0}, {40, 10}},
        {{0.5f, 0}, {350, 10}},
        {{1, 0}, {680, 10}},
        {{0, 0.5f}, {40, 280}},
        {{0.5f, 0.5f}, {350, 280}},
        {{1, 0.5f}, {680, 280}},
        {{0, 1}, {40, 530}},
        {{0.5f, 1}, {350, 530}},
        {{1, 1}, {680, 530}},
        {{std::nanf(""), 9}, {40, 530}},  // NaN takes the near edge, out of range is clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.align.x << "," << c.align.y);
        AreaOptions opt;
        opt.anchor = Anchor::with_margins(c.align, m);
        Response r;
        // The index in the table makes a fresh id, so no case inherits the area state of another.
        // c must stay a reference into cases for the subtraction to work.
        Id id = Id::from("pinned").with(uint64_t(&c - cases));
        auto body = [&](Context& ctx) {
            r = area(ctx, id, opt, [](Ui& ui) { ui.allocate_space({100, 40}); });
        };
        frame(body);
        EXPECT_EQ(r.rect, (Rect{c.min.x, c.min.y, 100, 40}));
        // Dragging does not move it.
        Vec2 p = r.rect.center();
        frame(body, {PointerMoved{p}, press(p)});
        frame(body, {PointerMoved{p + Vec2{50, 50}}});
        frame(body, {press(p + Vec2{50, 50}, false)});
        EXPECT_EQ(r.rect.min(), c.min);
    }
}

TEST_F(GuiAreas, AMaximumWidthWrapsAnAreasContent) {
    const std::string text = "a label long enough to wrap at a hundred points";
    Response wide, narrow;
    AreaOptions opt;
    opt.default_pos = {10, 10};
    AreaOptions limited = opt;
    limited.max_width = 100;
    AreaOptions hostile = opt;
    hostile.max_width = std::nanf("");
    Response nan_width;
    auto body = [&](Context& c) {
        wide = area(c, Id::from("wide"), opt, [&](Ui& ui) { ui.label(text); });
        narrow = area(c, Id::from("narrow"), limited, [&](Ui& ui) { ui.label(text); });
        nan_width = area(c, Id::from("nan"), hostile, [&](Ui& ui) { ui.label(text); });
    };
    frame(body);
    frame(body);
    // Proves that the text is wider than the limit, without which the narrow area would have
    // nothing to wrap.
    EXPECT_GT(wide.rect.width, 100);
    EXPECT_LE(narrow.rect.width, 100);
    EXPECT_GT(narrow.rect.height, wide.rect.height);
    EXPECT_EQ(nan_width.rect.size(), wide.rect.size());  // no limit
}

TEST_F(GuiAreas, AutoSizedWindowsFollowTheirContent) {
    float rows = 2;
    std::optional<float> fixed_width;
    Response w;
    Rect content;
    auto body = [&](Context& c) {
        WindowOptions o;
        o.area.default_pos = {10, 10};
        o.auto_sized = true;
        o.fixed_width = fixed_width;
        o.min_size = {50, 20};
        o.max_size = {700, 300};
        if (auto r = window(c, "Auto", o, [&](Ui& ui) {
                // Records where the content starts. Its y less the window's own 10 is the height
                // of everything above the content, so the test needs no title bar height of its
                // own.
                content = ui.max_rect();
                for (int i = 0; i < int(rows); ++i)
                    ui.allocate_space({200, 30});
            }))
            w = *r;
    };
    frame(body);
    const Sides& m = ctx.style().spacing.window_margin;
    float spacing = ctx.style().spacing.item_spacing.y;
    float top = content.y - 10;  // title bar and top margin
    EXPECT_EQ(w.rect.width, 200 + m.left + m.right);
    EXPECT_FLOAT_EQ(w.rect.height, top + 60 + spacing + m.bottom);
    rows = 3;  // the next pass grows the window, without a sizing pass
    frame(body);
    EXPECT_FLOAT_EQ(w.rect.height, top + 90 + 2 * spacing + m.bottom);
    rows = 50;  // up to the maximum
    frame(body);
    EXPECT_EQ(w.rect.height, 300);
    rows = 0;  // down to the minimum width, but never narrower than the title bar
    frame(body);
    EXPECT_GE(w.rect.width, 50);
    EXPECT_LT(w.rect.width, 200);
    EXPECT_EQ(w.rect.height, std::max(20.0f, top + m.bottom));
    rows = 1;  // a fixed width holds on its axis only
    // The body reads this optional through its reference, so it takes effect in the next pass. The
    // row of 200 no longer sets the width, while the height still follows the one row.
    fixed_width = 500;
    frame(body);
    EXPECT_EQ(w.rect.width, 500);
    EXPECT_FLOAT_EQ(w.rect.height, top + 30 + m.bottom);
}

TEST_F(GuiAreas, ResizableWindowsFollowTheirGripWithinTheLimits) {
    // Drags are added to the starting size and then clamped: 200 + 50 and 150 + 30 give 250 x 180,
    // while -500 and 900 stop at the minimum and maximum. With a width fixed at 200 only the
    // height grows.
    struct Case {
        const char* name;
        Vec2 drag;
        std::optional<float> fixed_width;
        Size want;
    } cases[] = {
        {"grow", {50, 30}, std::nullopt, {250, 180}},
        {"shrink to the minimum", {-500, -500}, std::nullopt, {80, 40}},
        {"up to the maximum", {900, 900}, std::nullopt, {400, 300}},
        {"a fixed width holds", {50, 30}, 200.0f, {200, 180}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Response w;
        // The title feeds the window's id, so a name per case gives each its own size and
        // position.
        std::string title = std::string("R ") + c.name;
        auto body = [&](Context& ctx) {
            WindowOptions o;
            o.area.default_pos = {10, 10};
            o.default_size = Size{200, 150};
            o.min_size = {80, 40};
            o.max_size = {400, 300};
            o.fixed_width = c.fixed_width;
            o.resizable = true;
            if (auto r = window(ctx, title, o, [](Ui& ui) { ui.label("x"); })) w = *r;
        };
        frame(body);
        frame(body);
        Vec2 grip = w.rect.max() - Vec2{4, 4};
        frame(body, {PointerMoved{grip}, press(grip)});
        frame(body, {PointerMoved{grip + Vec2{10, 10}}});  // past the drag threshold
        // Positions are counted from the point of the press, not from the last move, so the first
        // 10 points are not added to the result.
        frame(body, {PointerMoved{grip + c.drag}});
        frame(body, {press(grip + c.drag, false)});
        frame(body);
        EXPECT_EQ(w.rect.min(), (Vec2{10, 10}));  // the grip does not move the window
        EXPECT_EQ(w.rect.size(), c.want);
    }
}

// Sizes go round in a loop: size_for picks the size for the area, the area reports a grip drag
// through resized_to, and set_user stores it for the next pass. The stored size wins until a
// different size is declared.
TEST_F(GuiAreas, ResizedAreasKeepTheUserSizeUntilTheDeclaredSizeChanges) {
    AreaSizes sizes;
    Size declared{300, 200};
    Response r;
    auto body = [&](Context& c) {
        std::optional<Size> resized;
        AreaOptions o;
        o.default_pos = {100, 100};
        o.resizable = true;
        o.resized_to = &resized;
        o.size = sizes.size_for("a", declared);
        // The content keeps the declared size even when the user's is smaller, so a smaller rect
        // can only come from o.size.
        r = area(c, Id::from("a"), o, [&](Ui& ui) { ui.allocate_space(declared); });
        if (resized) sizes.set_user("a", *resized);
    };
    // Drags the grip by `by`; returns the cursor while the pointer is over the grip.
    auto drag_grip = [&](Vec2 by) {
        Vec2 grip = r.rect.max() - Vec2{4, 4};
        frame(body, {PointerMoved{grip}, press(grip)});
        const CursorIcon over = frame(body, {PointerMoved{grip + Vec2{10, 10}}}).cursor_icon;
        frame(body, {PointerMoved{grip + by}});
        frame(body, {press(grip + by, false)});
        frame(body, {PointerMoved{{700, 500}}});
        return over;
    };
    frame(body);
    frame(body);
    EXPECT_EQ(r.rect, (Rect{100, 100, 300, 200}));
    {
        PassOutput out = frame(body);
        EXPECT_EQ(out.cursor_icon, CursorIcon::Default);
        // The grip's three lines, 1 point wide in the weak text colour, at the corner.
        std::vector<std::pair<Vec2, Vec2>> lines;
        for (const ClippedShape& cs : out.shapes)
            if (auto* l = std::get_if<shape::LineSegment>(&cs.shape))
                if (l->stroke == Stroke{1, ctx.style().visuals.weak_text_color()})
                    lines.emplace_back(l->a, l->b);
        // The area ends at (400, 300). The lines run between its bottom and right edges, 2 points
        // inside them, and span 2, 6 and 10 points.
        const std::vector<std::pair<Vec2, Vec2>> want = {
            {{396, 298}, {398, 296}}, {{392, 298}, {398, 292}}, {{388, 298}, {398, 288}}};
        EXPECT_EQ(lines, want);
    }

    EXPECT_EQ(drag_grip({-500, -500}), CursorIcon::ResizeNwSe);
    EXPECT_EQ(r.rect, (Rect{100, 100, 80, 40})) << "at least 80 x 40, and not moved";
    frame(body);
    EXPECT_EQ(r.rect.size(), (Size{80, 40})) << "the user's size holds";
    drag_grip({50, 30});
    EXPECT_EQ(r.rect.size(), (Size{130, 70})) << "a drag starts from the user's size";

    declared = {300, 200};  // declared again, unchanged: the user's size stays
    frame(body);
    EXPECT_EQ(r.rect.size(), (Size{130, 70}));
    declared = {320, 200};
    frame(body);
    frame(body);
    EXPECT_EQ(r.rect.size(), (Size{320, 200})) << "a new declaration wins over the user";
    EXPECT_FALSE(sizes.user.contains("a"));

    sizes.set_user("a", {150, 90});  // as a script would
    frame(body);
    EXPECT_EQ(r.rect.size(), (Size{150, 90}));
    sizes.reset_user("a");
    frame(body);
    frame(body);
    EXPECT_EQ(r.rect.size(), (Size{320, 200}));

    // No name keeps nothing; no declaration never drops the user's size.
    sizes.set_user("", {10, 10});
    EXPECT_FALSE(sizes.size_for("", Size{1, 1}));
    EXPECT_TRUE(sizes.user.empty());
    sizes.set_user("b", {90, 50});
    EXPECT_EQ(sizes.size_for("b", std::nullopt), (Size{90, 50}));
    // Asked twice because a read with no declaration must not use up the stored size.
    EXPECT_EQ(sizes.size_for("b", std::nullopt), (Size{90, 50}));
}

TEST_F(GuiAreas, AreasGivenASizeClampItAndClipTheirContent) {
    Response r;
    Rect content_clip;
    Size given;
    auto body = [&](Context& c) {
        AreaOptions o;
        o.fixed_pos = Vec2{10, 10};
        o.size = given;
        r = area(c, Id::from("sized"), o, [&](Ui& ui) {
            ui.allocate_space({500, 500});
            content_clip = ui.clip_rect();
        });
    };
    // Negative and NaN sizes become 0, and a huge one stops at 1e6, each axis on its own: 50 stays
    // 50 next to 1e30.
    const struct {
        Size given, want;
    } cases[] = {
        {{120, 60}, {120, 60}},
        {{-5, std::nanf("")}, {0, 0}},
        {{1e30f, 50}, {1e6f, 50}},
    };
    for (const auto& c : cases) {
        given = c.given;
        frame(body);
        EXPECT_EQ(r.rect.size(), c.want);
    }
    // The loop ended with the huge size, so a small one is set again; the 500 x 500 content then
    // reaches past it.
    given = {120, 60};
    frame(body);
    EXPECT_EQ(content_clip, (Rect{10, 10, 120, 60})) << "content beyond the size is clipped";
}

TEST_F(GuiAreas, AnchoredWindowsStayPinnedAndCustomFramesDrawBeneath) {
    Response w;
    WindowOptions o;
    // Sides are given as top, right, bottom, left, so the window keeps 10 from the top and 20 from
    // the right: x = 800 - 200 - 20 = 580.
    o.area.anchor = Anchor::with_margins({1, 0}, {10, 20, 0, 0});
    o.fixed_size = Size{200, 100};
    Frame f = Frame::window(ctx.style());
    f.fill = Color32::from_unmultiplied(200, 10, 10, 255);
    f.stroke = {1, Color32::from_unmultiplied(70, 100, 70, 255)};
    f.corner_radius = CornerRadius::same(8);
    o.frame = f;
    auto body = [&](Context& c) {
        if (auto r = window(c, "Pinned", o, [](Ui& ui) { ui.label("x"); })) w = *r;
    };
    frame(body);
    // Kept from before the drag for the shape checks below. The comparison with w.rect still holds
    // after it because the window has not moved.
    PassOutput out = frame(body);
    EXPECT_EQ(w.rect, (Rect{580, 10, 200, 100}));
    Vec2 bar{600, 20};
    frame(body, {PointerMoved{bar}, press(bar)});
    frame(body, {PointerMoved{bar + Vec2{-100, 100}}});
    frame(body, {press(bar + Vec2{-100, 100}, false)});
    EXPECT_EQ(w.rect.min(), (Vec2{580, 10}));

    // The frame's rect (after its shadow) comes before the label's text (the window is the only
    // layer).
    const std::vector<ClippedShape>& shapes = out.shapes;
    std::optional<size_t> rect_at, text_at;
    for (size_t i = 0; i < shapes.size(); ++i) {
        auto* r = std::get_if<shape::Rect>(&shapes[i].shape);
        if (r && r->fill == f.fill && !rect_at) {
            EXPECT_EQ(r->corner_radius, f.corner_radius);
            EXPECT_EQ(r->rect, w.rect);
            rect_at = i;
        }
        if (std::holds_alternative<shape::Text>(shapes[i].shape) && !text_at) text_at = i;
    }
    ASSERT_TRUE(rect_at && text_at);
    EXPECT_LT(*rect_at, *text_at);
}

TEST_F(GuiAreas, FramesWrapTheirContentWithBothMargins) {
    // Frames grow by their inner margin: 100 + 2 + 4 = 106 by 20 + 1 + 3 = 24. The outer margin
    // shifts the frame to (8, 5), and the next widget follows at 5 + 24 + 7 = 36. A negative outer
    // margin pulls it back: -5 + 20 = 15.
    struct Case {
        const char* name;
        Sides inner, outer;
        Rect want;     // the frame's outer rectangle
        float next_y;  // where the region's next widget goes
    } cases[] = {
        {"plain", {}, {}, {0, 0, 100, 20}, 20},
        {"inner", {1, 2, 3, 4}, {}, {0, 0, 106, 24}, 24},
        {"both", {1, 2, 3, 4}, {5, 6, 7, 8}, {8, 5, 106, 24}, 36},
        {"negative outer", {}, {-5, 0, 0, -5}, {-5, -5, 100, 20}, 15},
        {"nan", {std::nanf(""), 0, 0, 0}, {}, {0, 0, 100, 20}, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame f;
        f.inner_margin = c.inner;
        f.outer_margin = c.outer;
        f.fill = Color32::from_unmultiplied(1, 2, 3, 255);
        Response r;
        Rect inner;
        float next_y = 0;
        PassOutput out = frame_ui([&](Ui& ui) {
            Ui region = ui.child_ui({0, 0, 400, 400}, UiLayout::vertical());
            region.style_mut().spacing.item_spacing = {0, 0};
            // gui:: is needed because the fixture's own frame hides the free function of that
            // name.
            r = gui::frame(region, f, [&](Ui& in) { inner = in.allocate_space({100, 20}); });
            next_y = region.cursor().y;
        });
        EXPECT_EQ(r.rect, c.want);
        EXPECT_EQ(inner.min(), (Vec2{c.want.x + clamp_finite(c.inner.left, -1e4f, 1e4f, 0),
                                     c.want.y + clamp_finite(c.inner.top, -1e4f, 1e4f, 0)}));
        EXPECT_EQ(next_y, c.next_y);
        ASSERT_GE(out.shapes.size(), 2u);
        auto* bg = std::get_if<shape::Rect>(&out.shapes[1].shape);
        ASSERT_NE(bg, nullptr);  // in the slot reserved before the content
        EXPECT_EQ(bg->rect, c.want);
    }
}

TEST_F(GuiAreas, AreasCopyToAnotherContextWithTheirPlaceSizeAndOrder) {
    Response a, b, own;
    // Writes a and b for whichever context runs it, so after the copy they hold the target's
    // rectangles.
    auto windows = [&](Context& c) {
        WindowOptions o;
        o.default_size = Size{200, 150};
        o.area.default_pos = {10, 10};
        if (auto r = window(c, "A", o, [](Ui& ui) { ui.label("a"); })) a = *r;
        o.area.default_pos = {100, 100};
        if (auto r = window(c, "B", o, [](Ui& ui) { ui.label("b"); })) b = *r;
    };
    frame(windows);
    // A is dragged by its background to (50, 40), which also raises it above B.
    frame(windows, {PointerMoved{{20, 100}}, press({20, 100})});
    frame(windows, {PointerMoved{{60, 130}}});
    frame(windows, {press({60, 130}, false)});
    ASSERT_EQ(a.rect.min(), (Vec2{50, 40}));
    LayerId la{Order::Middle, Id::from("A").with("window")},
        lb{Order::Middle, Id::from("B").with("window")};
    ASSERT_EQ(ctx.layer_order(Order::Middle).back(), la);

    Context target;
    target.set_fonts(ctx.fonts());
    RawInput in;
    in.time = 1;
    in.screen_rect = screen;
    AreaOptions mine;
    mine.default_pos = {400, 400};
    // The target has an area of its own, moved there by a fixed position once.
    AreaOptions placed = mine;
    // Used in the target's first pass only. The next one passes mine, whose default is (400, 400),
    // so ending at (300, 300) shows that the target remembered its own place.
    placed.fixed_pos = Vec2{300, 300};
    target.run(in, [&](Context& c) {
        own = area(c, Id::from("own"), placed, [](Ui& ui) { ui.label("own"); });
    });

    // Copies into the first argument from the second. It comes after the target's first run, so
    // there is an area to keep, and before its next run, which must find the sizes in place.
    copy_areas(target, ctx);
    in.time = 2;
    PassOutput out = target.run(in, [&](Context& c) {
        own = area(c, Id::from("own"), mine, [](Ui& ui) { ui.label("own"); });
        windows(c);
    });
    EXPECT_EQ(out.passes, 1);  // both windows were measured in the main context
    EXPECT_EQ(a.rect, (Rect{50, 40, 200, 150}));
    EXPECT_EQ(b.rect.min(), (Vec2{100, 100}));
    std::vector<LayerId> order = target.layer_order(Order::Middle);
    // The target's own area and the two copied windows. The windows stay in the order the drag
    // left, A above B, although windows() adds A first.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1], lb);
    EXPECT_EQ(order[2], la);
    EXPECT_EQ(own.rect.min(), (Vec2{300, 300}));  // kept: the main context has no such area
}

}  // namespace
}  // namespace gui
