#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui/ui.hpp"
#include "gui_test_support.hpp"

namespace gui {
namespace {

using namespace event;

const Rect ui_screen{0, 0, 400, 300};
const LayerId panel{Order::Background, Id::from("panel")};

using testing::press;
KeyEvent key_event(Key k, bool shift = false) {
    Modifiers m;
    m.shift = shift;
    return {k, {}, true, false, m};
}

// Passes of a small panel with injected events on a fixed clock.
class GuiUi : public testing::PassTest {
  protected:
    GuiUi() {
        PassTest::screen = gui::screen;
        layer = panel;
    }
    PassOutput frame(const std::function<void(Ui&)>& body, std::vector<Event> events = {}) {
        return frame_ui(body, std::move(events));
    }
};

TEST_F(GuiUi, RegionsPlaceWidgetsByTheirLayout) {
    std::vector<Rect> rects;
    Response scope;
    frame([&](Ui& ui) {
        rects.push_back(ui.label("first").rect);
        rects.push_back(ui.label("second").rect);
        ui.horizontal([&](Ui& row) {
            rects.push_back(row.label("a").rect);
            rects.push_back(row.label("b").rect);
        });
        ui.indent([&](Ui& in) { rects.push_back(in.label("indented").rect); });
        Ui narrow = ui.child_ui({0, 200, 60, 100}, UiLayout::horizontal_wrapped());
        for (int i = 0; i < 3; ++i)
            rects.push_back(narrow.label("word").rect);
        scope = ui.scope([&](Ui& s) { s.add_space(5); });
    });
    const float gap = ctx.style().spacing.item_spacing.y;
    EXPECT_EQ(rects[0].x, 0);
    EXPECT_FLOAT_EQ(rects[1].y, rects[0].y + rects[0].height + gap);
    EXPECT_FLOAT_EQ(rects[3].y, rects[2].y);  // same row
    EXPECT_FLOAT_EQ(rects[3].x, rects[2].x + rects[2].width + ctx.style().spacing.item_spacing.x);
    EXPECT_FLOAT_EQ(rects[4].x, ctx.style().spacing.indent);
    EXPECT_FLOAT_EQ(rects[5].y, 200);
    EXPECT_GT(rects[6].y, rects[5].y);  // "word word" does not fit in 60 points: wrapped
    EXPECT_EQ(rects[6].x, 0);
    EXPECT_GT(rects[0].height, 10);
    EXPECT_FALSE(scope.hovered);

    // Labels paint their galley where they were placed.
    PassOutput out = frame([&](Ui& ui) { ui.label("shown"); });
    ASSERT_EQ(out.shapes.size(), 1u);
    auto* text = std::get_if<shape::Text>(&out.shapes[0].shape);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->pos, (Vec2{0, 0}));
    EXPECT_EQ(text->galley->text, "shown");
}

// Frames are 0.1 s apart: two clicks in one frame or in neighbouring frames are quick enough,
// two frames apart they are not, and neither are clicks farther apart than a few points.
TEST_F(GuiUi, DoubleClicksAndButtonsHeldOrReleasedOnAWidget) {
    Response r;
    const Rect rect{20, 20, 100, 100};
    auto body = [&](Ui& ui) {
        r = ui.ctx().interact(ui.layer(), screen, rect, Id::from("pad"),
                              Sense::Click | Sense::Drag);
    };
    const Vec2 on{50, 50}, near{53, 52}, far{90, 90}, off{300, 250};
    frame(body, {PointerMoved{on}});
    struct Step {
        std::vector<Event> events;
        bool double_clicked;
        uint8_t held, released;
    };
    const Step steps[] = {
        {{press(on), press(on, false), press(near), press(near, false)}, true, 0, 1},
        {{press(on), press(on, false)}, false, 0, 1},  // a third click starts over
        {{press(on), press(on, false)}, true, 0, 1},   // next frame: still quick
        {{press(on), press(on, false)}, false, 0, 1},
        {{}, false, 0, 0},
        {{}, false, 0, 0},
        {{}, false, 0, 0},
        {{press(on), press(on, false)}, false, 0, 1},  // 0.4 s after the last: too slow
        {{press(far), press(far, false), press(on), press(on, false)}, false, 0, 1},  // apart
        {{press(on, true, PointerButton::Secondary)}, false, 2, 0},
        {{press(on, true, PointerButton::Middle)}, false, 6, 0},
        {{press(off, false, PointerButton::Secondary)}, false, 4, 2},  // released elsewhere
        {{press(on, false, PointerButton::Middle), press(on)}, false, 1, 4},
        {{press(on, false)}, false, 0, 1},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        frame(body, steps[i].events);
        EXPECT_EQ(r.double_clicked, steps[i].double_clicked) << i;
        EXPECT_EQ(r.buttons_held, steps[i].held) << i;
        EXPECT_EQ(r.buttons_released, steps[i].released) << i;
    }
}

TEST_F(GuiUi, ClicksCountPerFrameAndNeedPressAndReleaseOnTheWidget) {
    bool checked = false;
    Response r;
    auto body = [&](Ui& ui) { r = ui.checkbox(checked, "Enabled"); };
    frame(body);
    Vec2 on = r.rect.center(), off{300, 250};
    struct Step {
        std::vector<Event> events;
        bool checked;
        bool changed;
        int clicks;
    };
    const Step steps[] = {
        {{PointerMoved{on}, press(on), press(on, false)}, true, true, 1},
        {{press(on), press(on, false), press(on), press(on, false)},
         true,
         true,
         2},                                               // two stay two
        {{press(on), press(off, false)}, true, false, 0},  // released elsewhere: no click
        {{press(off), press(on, false)}, true, false, 0},  // pressed elsewhere
        {{press(on, true, PointerButton::Secondary), press(on, false, PointerButton::Secondary)},
         true,
         false,
         0},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        frame(body, steps[i].events);
        EXPECT_EQ(checked, steps[i].checked) << i;
        EXPECT_EQ(r.changed, steps[i].changed) << i;
        EXPECT_EQ(r.click_count, steps[i].clicks) << i;
    }
    EXPECT_TRUE(r.secondary_clicked);
    frame(body, {PointerMoved{on}});
    EXPECT_TRUE(r.hovered);
    frame(body, {PointerGone{}});
    EXPECT_FALSE(r.hovered);
}

TEST_F(GuiUi, HigherLayersBlockWhatLiesBeneath) {
    Response button, window;
    const LayerId window_layer{Order::Foreground, Id::from("window")};
    bool window_open = true;
    auto body = [&](Ui& ui) {
        button = ui.button("Beneath");
        if (window_open) {
            Ui w(ui.ctx(), window_layer, Id::from("window"), {0, 0, 200, 100});
            window = w.interact(w.max_rect(), w.id(), Sense::Hover);
        }
    };
    frame(body);
    Vec2 on = button.rect.center();
    frame(body, {PointerMoved{on}, press(on), press(on, false)});
    EXPECT_FALSE(button.clicked);
    EXPECT_FALSE(button.hovered);
    EXPECT_TRUE(window.hovered);
    window_open = false;
    frame(body);
    frame(body, {press(on), press(on, false)});
    EXPECT_TRUE(button.clicked);
}

// A widget whose shapes are moved after painting is hit where they land: under nested moves,
// through a layer's own scale, and nowhere once a move folds it flat; a move pushed for another
// layer leaves it where it was laid out.
TEST_F(GuiUi, WidgetsUnderAHitTransformAreHitWhereTheyAreDrawn) {
    const Rect rect{100, 100, 100, 40};  // centre (150, 120)
    const Affine2 right{1, 0, 0, 1, 100, 0};
    const Affine2 quarter_turn{0, 1, -1, 0, 270, -30};  // 90° about the centre
    const Affine2 flat{0, 0, 0, 0, 150, 120};
    struct Case {
        const char* name;
        std::vector<Affine2> pushed;
        float layer_scale;
        Vec2 on, off;
    };
    for (const Case& c : {
             Case{"moved right", {right}, 1, {260, 120}, {150, 120}},
             Case{"turned", {quarter_turn}, 1, {150, 160}, {195, 120}},
             Case{"turned, then moved", {right, quarter_turn}, 1, {250, 160}, {150, 120}},
             Case{"moved in a scaled layer", {right}, 2, {520, 240}, {300, 240}},
             Case{"folded flat", {flat}, 1, {-1, -1}, {150, 120}},
             Case{"another layer moved", {right}, 1, {150, 120}, {260, 120}},
         }) {
        SCOPED_TRACE(c.name);
        Response r;
        const Id id = Id::from(c.name);
        auto body = [&](Ui& ui) {
            if (c.layer_scale != 1) ui.ctx().set_layer_transform(ui.layer(), c.layer_scale, {});
            const LayerId other{Order::Foreground, Id::from("other")};
            const bool elsewhere = std::string_view(c.name) == "another layer moved";
            for (const Affine2& t : c.pushed)
                ui.ctx().push_hit_transform(elsewhere ? other : ui.layer(), t);
            r = ui.ctx().interact(ui.layer(), {0, 0, 1000, 1000}, rect, id, Sense::Click);
            for (size_t i = 0; i < c.pushed.size(); ++i)
                ui.ctx().pop_hit_transform();
        };
        frame(body);
        if (c.on.x >= 0) {
            frame(body, {PointerMoved{c.on}, press(c.on), press(c.on, false)});
            EXPECT_TRUE(r.hovered);
            EXPECT_TRUE(r.clicked);
        }
        frame(body, {PointerMoved{c.off}, press(c.off), press(c.off, false)});
        EXPECT_FALSE(r.hovered);
        EXPECT_FALSE(r.clicked);
    }
}

TEST_F(GuiUi, SlidersFollowDragsAndMendTheirRange) {
    float value = 0;
    Response r;
    auto body = [&](Ui& ui) { r = ui.slider(value, 0, 100); };
    frame(body);
    Rect rect = r.rect;
    Vec2 left{rect.x + 2, rect.center().y};
    Vec2 three_quarters{rect.x + rect.height / 2 + (rect.width - rect.height) * 0.75f,
                        rect.center().y};
    frame(body, {PointerMoved{left}, press(left)});
    EXPECT_NEAR(value, 0, 1e-3);
    frame(body, {PointerMoved{three_quarters}});
    EXPECT_TRUE(r.dragged);
    EXPECT_NEAR(value, 75, 0.01);
    EXPECT_TRUE(r.changed);
    frame(body, {PointerMoved{{rect.x + rect.width + 500, rect.y}},
                 press({rect.x + 900, rect.y}, false)});
    EXPECT_EQ(value, 100);
    EXPECT_TRUE(r.drag_stopped);

    struct Case {
        float value, min, max, expected;
    };
    const Case cases[] = {{std::nanf(""), 0, 10, 0},
                          {5, 10, 0, 5},
                          {50, std::nanf(""), 10, 10},
                          {-3, 0, INFINITY, 0},
                          {7, 7, 7, 7}};
    for (const Case& c : cases) {
        float v = c.value;
        frame([&](Ui& ui) { ui.slider(v, c.min, c.max); });
        EXPECT_EQ(v, c.expected) << c.value << " in " << c.min << ".." << c.max;
    }
}

TEST_F(GuiUi, FocusMovesWithTabAndLeavesWithEscapeOrAPressElsewhere) {
    Response a, b, c;
    auto body = [&](Ui& ui) {
        a = ui.button("A");
        ui.label("not focusable");
        b = ui.button("B");
        c = ui.button("C");
    };
    frame(body);
    frame(body, {key_event(Key::Tab)});
    EXPECT_TRUE(a.has_focus);
    EXPECT_TRUE(a.gained_focus);
    frame(body, {key_event(Key::Tab), key_event(Key::Tab)});  // two presses move twice
    EXPECT_TRUE(c.has_focus);
    EXPECT_TRUE(a.lost_focus);
    frame(body, {key_event(Key::Tab, true)});
    EXPECT_TRUE(b.has_focus);
    frame(body, {key_event(Key::Escape)});
    EXPECT_FALSE(b.has_focus);
    frame(body, {press(a.rect.center()), press(a.rect.center(), false)});
    EXPECT_TRUE(a.has_focus);
    frame(body, {press({390, 290}), press({390, 290}, false)});
    EXPECT_FALSE(a.has_focus);
    EXPECT_FALSE(ctx.focused());
}

TEST_F(GuiUi, SizingPassesMeasureWithoutShowing) {
    int passes = 0;
    Rect measured;
    PassOutput out = frame([&](Ui& ui) {
        ++passes;
        Ui window = ui.child_ui({50, 50, 300, 200}, {});
        if (ui.ctx().needs_sizing_pass(Id::from("window"))) window.set_sizing_pass(true);
        window.label("content");
        measured = window.min_rect();
    });
    EXPECT_EQ(passes, 2);
    EXPECT_GT(measured.width, 0);
    ASSERT_EQ(out.shapes.size(), 1u);
    EXPECT_EQ(std::get<shape::Text>(out.shapes[0].shape).opacity, 1);
    frame([&](Ui& ui) {
        Ui window = ui.child_ui({50, 50, 300, 200}, {});
        window.set_sizing_pass(true);
        bool clicked_box = false;
        window.checkbox(clicked_box, "x");
    });
}

}  // namespace
}  // namespace gui
