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
        WindowOptions wb = wa;
        wb.open = &open_b;
        wb.area.default_pos = {100, 100};
        if (auto r = window(c, "B", wb, [](Ui& ui) { ui.label("b"); })) b = *r;
    };
    PassOutput first = frame(body);
    EXPECT_EQ(first.passes, 2);  // a sizing pass, then the shown one
    EXPECT_FALSE(first.shapes.empty());
    EXPECT_EQ(a.rect, (Rect{10, 10, 200, 150}));
    LayerId la{Order::Middle, Id::from("A").with("window")},
        lb{Order::Middle, Id::from("B").with("window")};
    EXPECT_EQ(ctx.layer_order(Order::Middle), (std::vector<LayerId>{la, lb}));

    // A press where both overlap reaches B (on top); a press on A's visible part raises A.
    frame(body, {press({150, 120}), press({150, 120}, false)});
    EXPECT_EQ(ctx.layer_order(Order::Middle).back(), lb);
    frame(body, {press({20, 100}), press({20, 100}, false)});
    EXPECT_EQ(ctx.layer_order(Order::Middle).back(), la);

    // Dragging the background moves the window.
    frame(body, {PointerMoved{{20, 100}}, press({20, 100})});
    frame(body, {PointerMoved{{60, 130}}});
    frame(body, {press({60, 130}, false)});
    EXPECT_EQ(a.rect.min(), (Vec2{50, 40}));

    // The close button clears the flag; a closed window draws nothing.
    frame(body);
    Vec2 close{a.rect.x + a.rect.width - 14, a.rect.y + 14};
    frame(body, {PointerMoved{close}, press(close), press(close, false)});
    EXPECT_FALSE(open_a);
    EXPECT_FALSE(clicked);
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
    frame(body, {KeyEvent{Key::Escape, {}, true, false, {}}});
    EXPECT_TRUE(m.dismissed);
}

TEST_F(GuiAreas, PopupsFlipAboveNearTheBottom) {
    Response low, high;
    auto body = [&](Context& c) {
        high = popup_below(c, Id::from("p1"), {10, 10, 50, 20}, [](Ui& ui) { ui.label("item"); });
        low = popup_below(c, Id::from("p2"), {10, 590, 50, 10}, [](Ui& ui) { ui.label("item"); });
    };
    frame(body);
    frame(body);
    EXPECT_EQ(high.rect.y, 30);
    EXPECT_LE(low.rect.y + low.rect.height, 590.5f);
}

}  // namespace
}  // namespace gui
