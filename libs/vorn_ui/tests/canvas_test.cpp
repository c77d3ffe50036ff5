// Canvases: their size, the drawing list mapped into the rect they got, and what the pointer,
// the buttons and the wheel did on them, each reported under its own callback.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;
namespace cv = up::canvas;

// For points whose axes use different units, such as 10 pixels across and 100 percent down; px
// below covers the plain pixel case.
up::CanvasPoint pt(up::CanvasCoord x, up::CanvasCoord y) {
    return {x, y};
}
up::CanvasPoint px(float x, float y) {
    return {up::CanvasCoord::px(x), up::CanvasCoord::px(y)};
}

// One GameUI and its clock for a whole test. Call show, then run, and only then rect or shapes,
// which read the last frame. Showing again replaces the tree under the same screen name while the
// clock runs on.
struct CanvasScreen {
    GameUI ui;
    double now = 1.0;

    // A 600-point-wide column holding `canvas`.
    void show(up::Widget canvas) {
        // The fixed 600 is what a fractional width is measured against, and flex-start keeps the
        // column from stretching the canvas, so the size it asked for is the size seen.
        show_tree(
            ui, "s",
            widget("panel", "root", {{"width", 600.0f}, {"alignItems", std::string("flex-start")}},
                   {std::move(canvas)}));
    }
    Frame run() { return frame(ui, now += 0.1); }
    // The id must have been laid out in the last frame, otherwise at() throws.
    gui::Rect rect(const std::string& id) const { return ui.last_frame_widgets().at(id).rect; }
    template <class T>
    std::vector<T> shapes() const {
        // Copies in painting order: tests may index them, and they outlive the next frame.
        std::vector<T> out;
        for (const auto& clipped : ui.last_shapes())
            if (const auto* s = std::get_if<T>(&clipped.shape)) out.push_back(*s);
        return out;
    }
};

// The props are taken by value so that each can be moved into the widget; the loop leaves the
// local list emptied of its values.
up::Widget canvas(std::string id, std::vector<std::pair<std::string, up::WidgetPropValue>> props,
                  up::StyleProps style = {}) {
    up::Widget w = widget("canvas", std::move(id), std::move(style));
    for (auto& [key, value] : props)
        w.props.set(key, std::move(value));
    return w;
}

up::WidgetPropValue commands(std::vector<up::CanvasCommand> list) {
    return up::Boxed<up::CanvasSpec>(up::CanvasSpec{std::move(list)});
}

// A width of 0.5 is a share of the parent, 0.5 * 600 = 300, while 40 is taken as points. fillWidth
// beats a width prop of 10, a style width of 120 beats it too, and a width that is text counts as
// absent. Each axis falls back to 200 by itself.
TEST(Canvas, SizeFromFillThenStyleThenPropElse200) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, up::WidgetPropValue>> props;
        up::StyleProps style;
        gui::Size size;
    };
    for (const Case& c : {
             Case{"bare", {}, {}, {200, 200}},
             Case{"share", {{"width", 0.5f}, {"height", 40.0f}}, {}, {300, 40}},
             Case{"fill", {{"fillWidth", true}, {"width", 10.0f}}, {}, {600, 200}},
             Case{"style first", {{"width", 10.0f}}, {{"width", 120.0f}}, {120, 200}},
             Case{"not a number", {{"width", std::string("wide")}}, {}, {200, 200}},
         }) {
        SCOPED_TRACE(c.name);
        CanvasScreen m;
        m.show(canvas("c", c.props, c.style));
        m.run();
        EXPECT_FLOAT_EQ(m.rect("c").width, c.size.width);
        EXPECT_FLOAT_EQ(m.rect("c").height, c.size.height);
    }
    CanvasScreen bare;
    bare.show(canvas("c", {}));
    bare.run();
    EXPECT_TRUE(bare.ui.last_shapes().empty());  // no background, no commands: nothing
}

// The canvas is 300 x 100, so percentages resolve against those sides and every expected position
// is offset by the rect's corner. The counts per shape type are what prove that a command was
// dropped, so a command added here changes them.
TEST(Canvas, CommandsAreMappedIntoTheRectAndWhatCannotDrawIsLeftOut) {
    const auto pct = up::CanvasCoord::percent;
    const auto pix = up::CanvasCoord::px;
    CanvasScreen m;
    m.show(canvas(
        "c", {{"width", 300.0f},
              {"height", 100.0f},
              {"commands",
               commands({
                   cv::Line{pt(pct(50), pct(50)), pt(pix(10), pct(100)), "#ff0000", std::nullopt},
                   cv::Line{px(0, 0), px(5, 5), "#ff0000", 0.0f},   // no width: nothing
                   cv::Line{px(0, 0), px(5, 5), "tomato", 2.0f},    // names do not parse
                   cv::Polyline{{px(1, 1)}, "#fff", std::nullopt},  // one point
                   cv::Polygon{{px(0, 0), px(1, 1)}, "#fff", std::nullopt, std::nullopt},
                   cv::Circle{pt(pct(100), pct(0)), 20, "#00ff00", std::nullopt, std::nullopt},
                   cv::Rect{px(0, 0), px(10, 10), "#0000ff", std::nullopt, std::nullopt, 300.0f},
                   cv::Rect{px(0, 0), px(10, 10), std::nullopt, "#0000ff", 1.0f, 2.9f},
                   cv::GradientPolyline{{px(0, 0), px(1, 1), px(2, 2)}, {"#000", "#fff"}, 1.0f},
                   cv::GradientPolyline{{px(0, 0), px(9, 0)}, {"#000000", "#ffffff"}, 1.0f},
                   cv::Bezier{px(0, 0), px(0, 10), px(10, 10), px(10, 0), "#fff", std::nullopt},
                   cv::Text{px(150, 50), "mid", "#ffffff", 12.0f, std::nullopt, "center"},
                   cv::Text{px(150, 50), "corner", "#ffffff", 12.0f, std::nullopt, "middle"},
               })}}));
    m.run();
    const gui::Rect r = m.rect("c");
    const auto lines = m.shapes<gui::shape::LineSegment>();
    // One is the first Line, the other the gradient through two points. The gradient with three
    // points but two colours leaves nothing, as do the zero-width and the "tomato" lines.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].a, (gui::Vec2{r.x + 150, r.y + 50}));
    EXPECT_EQ(lines[0].b, (gui::Vec2{r.x + 10, r.y + 100}));
    // A width left out means 1.
    EXPECT_EQ(lines[0].stroke.width, 1);
    // A gradient segment gets one flat colour, the mean of its two ends: (0 + 255) / 2 = 127.5,
    // rounded to 128.
    EXPECT_EQ(lines[1].stroke.color, gui::Color32::from_unmultiplied(128, 128, 128, 255));
    const auto circles = m.shapes<gui::shape::Circle>();
    ASSERT_EQ(circles.size(), 1u);
    // 100 percent across and 0 down is the top right corner; the radius is in points and does not
    // scale with the canvas.
    EXPECT_EQ(circles[0].center, (gui::Vec2{r.x + 300, r.y}));
    EXPECT_EQ(circles[0].radius, 20);
    const auto rects = m.shapes<gui::shape::Rect>();
    ASSERT_EQ(rects.size(), 2u);
    // The asked radius of 300 is capped at 255, and below 2.9 is cut to 2, not rounded to 3.
    EXPECT_EQ(rects[0].corner_radius.nw, 255);
    EXPECT_EQ(rects[1].corner_radius.se, 2);
    EXPECT_EQ(rects[1].stroke_kind, gui::StrokeKind::Inside);
    const auto paths = m.shapes<gui::shape::Path>();
    ASSERT_EQ(paths.size(), 1u);  // the curve, flattened
    // 33 points make 32 steps along the curve, so index 16 is its middle, t = 0.5. There x = (0 +
    // 3*0 + 3*10 + 10) / 8 = 5 and y = (0 + 3*10 + 3*10 + 0) / 8 = 7.5.
    EXPECT_EQ(paths[0].points.size(), 33u);
    EXPECT_EQ(paths[0].points[16], (gui::Vec2{r.x + 5, r.y + 7.5f}));
    const auto texts = m.shapes<gui::shape::Text>();
    ASSERT_EQ(texts.size(), 2u);
    const gui::Size size = texts[0].galley->size();
    // "center" centres the text on its point both across and down.
    EXPECT_FLOAT_EQ(texts[0].pos.x + size.width / 2, r.x + 150);
    EXPECT_FLOAT_EQ(texts[0].pos.y + size.height / 2, r.y + 50);
    // "middle" is not an alignment it knows, so the text hangs from its point by the top left
    // corner.
    EXPECT_EQ(texts[1].pos, (gui::Vec2{r.x + 150, r.y + 50}));
}

TEST(Canvas, BackgroundUnlessAllZero) {
    for (const char* text : {"#102030", "#00000000"}) {
        CanvasScreen m;
        m.show(canvas("c", {}, {{"background", colour(text)}}));
        m.run();
        const bool filled = fill_at(m.ui, m.rect("c")).has_value();
        EXPECT_EQ(filled, std::string(text) == "#102030") << text;
    }
}

// The callbacks of one frame as "id value button".
std::vector<std::string> calls(const Frame& f) {
    // The order of the callbacks is kept, so comparing lists checks it too. A callback that
    // carries no button, such as a double click, ends in "-".
    std::vector<std::string> out;
    for (const UiCallback& c : f.output.callbacks)
        out.push_back(c.callback_id + " " + payload_debug(c.value) + " " +
                      (c.pointer_button ? std::to_string(*c.pointer_button) : "-"));
    return out;
}

// Call it only for a callback that carries a value. A value that is no table gives an empty one,
// so the at() that follows throws instead of reading something wrong.
PayloadValue::Table table_of(const UiCallback& c) {
    const auto* t = std::get_if<std::shared_ptr<PayloadValue::Table>>(&c.value->data);
    return t && *t ? **t : PayloadValue::Table{};
}

TEST(Canvas, ClicksPressesAndReleasesReportTheLocalPosition) {
    CanvasScreen m;
    m.show(canvas("pad", {{"onPointerDown", std::string("down")},
                          {"onPointerUp", std::string("up")},
                          {"onDoubleClick", std::string("twice")},
                          {"onPointerMove", std::string("")}}));
    m.run();
    const gui::Rect r = m.rect("pad");
    // The half point shows that fractions survive in the reported text, while a whole number is
    // written without decimals: "10,20.5".
    const float x = r.x + 10, y = r.y + 20.5f;
    m.ui.pointer_move(x, y);
    m.run();
    m.ui.pointer_button(0, true, x, y);
    EXPECT_EQ(calls(m.run()), (std::vector<std::string>{"down Some(String(10,20.5)) 0"}));
    // Three events reach a single frame. It reports both clicks, but one "up" for the two releases
    // and no "down" for the press between them, and the double click comes last.
    m.ui.pointer_button(0, false, x, y);
    m.ui.pointer_button(0, true, x, y);
    m.ui.pointer_button(0, false, x, y);
    const Frame f = m.run();
    // With onClick absent each click is the canvas's own; the second makes a double click.
    EXPECT_EQ(calls(f), (std::vector<std::string>{
                            "pad Some(String(10,20.5)) 0", "pad Some(String(10,20.5)) 0",
                            "up Some(String(10,20.5)) 0", "twice Some(Table(5)) -"}));
    // Index 3 is the double click, whose table holds numbers where the other callbacks carry text.
    EXPECT_EQ(std::get<double>(table_of(f.output.callbacks[3]).at("y").data), 20.5);
    // Injected buttons count 0 left, 1 middle, 2 right; reported ones primary, secondary, middle.
    m.ui.pointer_button(2, true, x, y);
    EXPECT_EQ(calls(m.run()), (std::vector<std::string>{"down Some(String(10,20.5)) 1"}));
    m.ui.pointer_button(1, true, x, y);
    // The middle button joins the right one, still held. Only one "down" is reported, and it names
    // the secondary button, 1, ahead of the middle one, 2.
    EXPECT_EQ(calls(m.run()), (std::vector<std::string>{"down Some(String(10,20.5)) 1"}));
    m.ui.pointer_button(2, false, x, y);
    // With the right button gone the middle one is the one still held, so the same frame reports
    // it as down, before the release of button 1.
    EXPECT_EQ(calls(m.run()), (std::vector<std::string>{"down Some(String(10,20.5)) 2",
                                                        "up Some(String(10,20.5)) 1"}));
    m.ui.pointer_button(1, false, x, y);
    EXPECT_EQ(calls(m.run()), (std::vector<std::string>{"up Some(String(10,20.5)) 2"}));

    // An empty onClick silences clicks.
    m.show(canvas("pad", {{"onClick", std::string("")}}));
    m.run();
    m.ui.pointer_button(0, true, x, y);
    m.ui.pointer_button(0, false, x, y);
    // This canvas has no press or release props either, and those have no fallback to the canvas's
    // id as clicks do.
    EXPECT_TRUE(calls(m.run()).empty());
}

TEST(Canvas, DragsReportTheirStartAndStopAndTheWheelItsModifiers) {
    CanvasScreen m;
    m.show(canvas("pad", {{"onDrag", std::string("drag")}, {"onScroll", std::string("wheel")}}));
    m.run();
    const gui::Rect r = m.rect("pad");
    const float x = r.x + 50, y = r.y + 50;
    m.ui.pointer_move(x, y);
    m.ui.pointer_button(0, true, x, y);
    m.run();
    std::vector<PayloadValue::Table> drags;
    // Each move gets a frame of its own, so that the start of the drag and its continuation arrive
    // as separate reports.
    for (float step : {10.0f, 20.0f}) {
        m.ui.pointer_move(x + step, y);
        // Filtered by id, because a canvas without onClick may report clicks under its own id as
        // well.
        for (const UiCallback& c : m.run().output.callbacks)
            if (c.callback_id == "drag") drags.push_back(table_of(c));
    }
    m.ui.pointer_button(0, false, x + 20, y);
    for (const UiCallback& c : m.run().output.callbacks)
        if (c.callback_id == "drag") drags.push_back(table_of(c));
    // The exact number of reports is left open; what counts is that the first and last can be told
    // apart.
    ASSERT_GE(drags.size(), 2u);
    EXPECT_TRUE(std::get<bool>(drags.front().at("dragStarted").data));
    EXPECT_FALSE(std::get<bool>(drags.front().at("dragStopped").data));
    EXPECT_TRUE(std::get<bool>(drags.back().at("dragStopped").data));
    // Positions are local to the canvas: the press at 50 plus the last move of 20 gives 70.
    EXPECT_EQ(std::get<double>(drags.back().at("x").data), 70);
    EXPECT_EQ(drags.front().size(), 9u);

    gui::Modifiers shift;
    shift.shift = true;
    m.ui.set_modifiers(shift);
    // The pointer still rests on the canvas after the drag, so the wheel goes there. Modifiers
    // stay set until changed, and dy arrives with its sign and size untouched.
    m.ui.wheel(0, -30);
    const Frame f = m.run();
    ASSERT_EQ(f.output.callbacks.size(), 1u);
    const PayloadValue::Table wheel = table_of(f.output.callbacks[0]);
    EXPECT_EQ(f.output.callbacks[0].callback_id, "wheel");
    EXPECT_TRUE(std::get<bool>(wheel.at("shift").data));
    EXPECT_FALSE(std::get<bool>(wheel.at("ctrl").data));
    EXPECT_EQ(std::get<double>(wheel.at("dy").data), -30);
}

// Keys reach the canvas only once a click has given it focus, so the order of the frames below is
// part of the test.
TEST(Canvas, AFocusedCanvasHearsEveryKeyItHasANameFor) {
    CanvasScreen m;
    m.show(canvas("pad", {{"onKey", std::string("keys")}}));
    m.run();
    const gui::Rect r = m.rect("pad");
    // Each call runs a frame and so consumes the queued keys. An entry is the key's name, then +
    // or - for press or release, r for a repeat and ^ for ctrl: "s+r" is a repeated press of S.
    auto keys = [&] {
        std::vector<std::string> out;
        for (const UiCallback& c : m.run().output.callbacks) {
            if (c.callback_id != "keys") continue;
            const PayloadValue::Table t = table_of(c);
            out.push_back(std::get<std::string>(t.at("key").data) +
                          (std::get<bool>(t.at("pressed").data) ? "+" : "-") +
                          (std::get<bool>(t.at("repeat").data) ? "r" : "") +
                          (std::get<bool>(t.at("ctrl").data) ? "^" : ""));
        }
        return out;
    };
    // This press is lost, not held back: it does not turn up in the list read after the canvas has
    // focus.
    m.ui.key(gui::Key::A, true, false);
    EXPECT_TRUE(keys().empty());  // not focused yet
    m.ui.pointer_button(0, true, r.x + 5, r.y + 5);
    m.ui.pointer_button(0, false, r.x + 5, r.y + 5);
    // The click needs a frame of its own to move the focus before the keys are sent; its callbacks
    // are dropped.
    m.run();
    m.ui.key(gui::Key::S, true, false);
    m.ui.key(gui::Key::S, true, true);
    m.ui.key(gui::Key::S, false, false);
    m.ui.key(gui::Key::Num1, true, false);
    m.ui.key(gui::Key::Insert, true, false);
    m.ui.key(gui::Key::BracketLeft, true, false);  // punctuation has no name for scripts
    m.ui.key(gui::Key::F12, true, false);
    // Letters are reported in lower case, digits as "Num1", function keys as "F12". Insert is
    // missing from the list just as the bracket is.
    EXPECT_EQ(keys(), (std::vector<std::string>{"s+", "s+r", "s-", "Num1+", "F12+"}));
    gui::Modifiers ctrl;
    ctrl.ctrl = ctrl.command = true;
    m.ui.set_modifiers(ctrl);
    m.ui.key(gui::Key::S, true, false);
    EXPECT_EQ(keys(), (std::vector<std::string>{"s+^"}));
}

}  // namespace
}  // namespace vorn::ui
