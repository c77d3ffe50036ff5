// Sliders and checkboxes: the script owns the value, the widget shows it, lets the user change
// it for the frame and reports each change; their look comes from the widget's style.

#include "ui_test_support.hpp"
#include "widget_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

std::shared_ptr<up::WidgetTree> screen_of(up::Widget root) {
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = std::move(root);
    return tree;
}

// The filled rects of the last pass in `colour`.
std::vector<gui::Rect> rects_in(const GameUI& ui, gui::Color32 colour) {
    std::vector<gui::Rect> found;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
            if (r->fill == colour) found.push_back(r->rect);
    return found;
}

const gui::Color32 kRail = gui::Color32::from_unmultiplied(60, 60, 60, 255);
const gui::Color32 kAccent = gui::Color32::from_unmultiplied(14, 99, 156, 255);

TEST(Sliders, TheRailKeepsItsWidthInARowAndSpansAStretchingColumn) {
    GameUI ui;
    up::Widget in_row = widget("slider", "row_slider");
    up::Widget in_column = widget("slider", "column_slider");
    ui.register_screen("s",
                       screen_of(widget("vertical", "root", {{"width", 400.0f}, {"gap", 0.0f}},
                                        {widget("horizontal", "row", {}, {in_row}), in_column})),
                       std::nullopt);
    frame(ui, 1.0);
    const auto& w = ui.last_frame_widgets();
    const gui::Spacing& sp = ui.context().style().spacing;
    EXPECT_FLOAT_EQ(w.at("row_slider").rect.width, sp.slider_width);
    EXPECT_FLOAT_EQ(w.at("column_slider").rect.width, 400.0f);
    std::vector<float> rails;
    for (const gui::Rect& r : rects_in(ui, kRail))
        if (r.height == 4) rails.push_back(r.width);
    std::sort(rails.begin(), rails.end());
    const float stretched = 400.0f - (sp.item_spacing.x + sp.interact_size.x);
    EXPECT_EQ(rails, (std::vector<float>{sp.slider_width, stretched}));
    // The value starts at the minimum: the accent fill is no wider than the handle's radius.
    for (const gui::Rect& r : rects_in(ui, kAccent))
        EXPECT_LE(r.width, sp.interact_size.y * 0.5f + 0.01f);
}

TEST(Sliders, EachFrameOfADragReportsTheNewValueAndAnIgnoredOneSnapsBack) {
    GameUI ui;
    up::Widget slider = widget("slider", "volume");
    slider.props.set("min", 0.0f);
    slider.props.set("max", 10.0f);
    slider.props.set("value", 5.0f);
    slider.props.set("onChange", std::string("set_volume"));
    ui.register_screen("s", screen_of(widget("horizontal", "root", {}, {slider})), std::nullopt);
    frame(ui, 1.0);
    const gui::Rect r = ui.last_frame_widgets().at("volume").rect;
    const float handle = ui.context().style().spacing.interact_size.y * 0.5f;
    auto x_of = [&](float value) { return r.x + handle + (r.width - 2 * handle) * value / 10; };
    const float y = r.center().y;
    ui.pointer_move(x_of(5), y);
    frame(ui, 1.1);
    ui.pointer_button(0, true, x_of(5), y);
    frame(ui, 1.2);
    std::vector<double> reported;
    double now = 1.2;
    for (float v : {7.0f, 7.0f, 2.0f}) {
        ui.pointer_move(x_of(v), y);
        Frame f = frame(ui, now += 0.1);
        for (const UiCallback& c : f.output.callbacks) {
            EXPECT_EQ(c.callback_id, "set_volume");
            EXPECT_EQ(c.kind, 1);
            ASSERT_TRUE(c.value && std::holds_alternative<double>(c.value->data));
            reported.push_back(std::get<double>(c.value->data));
        }
    }
    // Nobody echoes the value back: every frame starts from the prop's 5 again, so each
    // frame of the drag is a change.
    ASSERT_EQ(reported.size(), 3u);
    EXPECT_NEAR(reported[0], 7.0, 0.01);
    EXPECT_NEAR(reported[1], 7.0, 0.01);
    EXPECT_NEAR(reported[2], 2.0, 0.01);
    ui.pointer_button(0, false, x_of(2), y);
    frame(ui, now += 0.1);
    ui.pointer_move(600, 600);
    EXPECT_TRUE(frame(ui, now += 0.1).output.callbacks.empty());
}

TEST(Checkboxes, AClickReportsTheToggledValueUnderTheWidgetsOwnId) {
    GameUI ui;
    up::Widget box = widget("checkbox", "music");
    box.props.set("text", std::string("Music"));
    ui.register_screen("s", screen_of(widget("horizontal", "root", {}, {box})), std::nullopt);
    frame(ui, 1.0);
    const gui::Rect r = ui.last_frame_widgets().at("music").rect;
    EXPECT_TRUE(ui.last_frame_widgets().at("music").interactive);
    double now = 1.0;
    for (bool checked : {false, true}) {
        box.props.set("checked", checked);
        ui.update_screen("s", screen_of(widget("horizontal", "root", {}, {box})));
        ui.pointer_button(0, true, r.x + 5, r.center().y);
        ui.pointer_button(0, false, r.x + 5, r.center().y);
        Frame f = frame(ui, now += 0.1);
        ASSERT_EQ(f.output.callbacks.size(), 1u);
        EXPECT_EQ(f.output.callbacks[0].callback_id, "music");
        EXPECT_EQ(f.output.callbacks[0].kind, 1);
        EXPECT_EQ(payload_debug(f.output.callbacks[0].value),
                  checked ? "Some(Bool(false))" : "Some(Bool(true))");
    }
}

TEST(Checkboxes, TheStyleGivesTheBoxItsRadiusAndTheLabelItsSizeAndColour) {
    struct Case {
        up::StyleProps style;
        std::uint8_t radius;
        float label_size;
        gui::Color32 label_colour;
    };
    const gui::Color32 grey = gui::Color32::from_unmultiplied(204, 204, 204, 255);
    const gui::Color32 red = gui::Color32::from_unmultiplied(255, 0, 0, 255);
    for (const Case& c :
         {Case{{}, 3, 13, grey},
          Case{{{"borderRadius", 400.0f}, {"fontSize", 20.0f}, {"color", colour("#ff0000")}},
               255,
               20,
               red},
          Case{{{"color", std::string("red")}}, 3, 13, grey}}) {
        GameUI ui;
        up::Widget box = widget("checkbox", "c", c.style);
        box.props.set("text", std::string("Label"));
        box.props.set("checked", true);
        ui.register_screen("s", screen_of(widget("horizontal", "root", {}, {box})), std::nullopt);
        frame(ui, 1.0);
        std::optional<gui::CornerRadius> outline;
        const gui::shape::Text* label = nullptr;
        bool tick = false;
        for (const auto& clipped : ui.last_shapes()) {
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->stroke.width == 1 && r->rect.width == 14) outline = r->corner_radius;
            if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape)) label = t;
            if (std::holds_alternative<gui::shape::Path>(clipped.shape)) tick = true;
        }
        ASSERT_TRUE(outline);
        EXPECT_EQ(*outline, gui::CornerRadius::same(c.radius));
        EXPECT_TRUE(tick);
        ASSERT_TRUE(label != nullptr);
        ASSERT_FALSE(label->galley->glyphs.empty());
        EXPECT_EQ(label->galley->glyphs[0].color, c.label_colour);
        gui::TextFormat expected;
        expected.size = c.label_size;
        EXPECT_EQ(label->galley->size(),
                  ui.context()
                      .fonts()
                      ->layout_text("Label", expected, std::numeric_limits<float>::infinity(), 1)
                      ->size());
    }
}

}  // namespace
}  // namespace vorn::ui

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

std::shared_ptr<up::WidgetTree> section(std::optional<bool> open) {
    up::Widget child = widget("label", "inside");
    child.props.set("text", std::string("Hidden until open"));
    up::Widget c = widget("collapsible", "more", {}, {child});
    if (open) c.props.set("open", *open);
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = widget("vertical", "root", {{"width", 300.0f}}, {c});
    return tree;
}

TEST(Collapsibles, TheScriptOwnsTheOpenStateAndAClickAsksToFlipIt) {
    GameUI ui;
    ui.register_screen("s", section(std::nullopt), std::nullopt);
    frame(ui, 1.0);
    EXPECT_FALSE(ui.last_frame_widgets().count("inside"));
    EXPECT_EQ(ui.last_frame_widgets().at("more").text, "\u25b8 Section");
    const gui::Rect header = ui.last_frame_widgets().at("more").rect;
    ui.pointer_button(0, true, header.x + 10, header.y + 5);
    ui.pointer_button(0, false, header.x + 10, header.y + 5);
    Frame clicked = frame(ui, 1.1);
    ASSERT_EQ(clicked.output.callbacks.size(), 1u);
    EXPECT_EQ(clicked.output.callbacks[0].callback_id, "more");
    EXPECT_EQ(payload_debug(clicked.output.callbacks[0].value), "Some(Bool(true))");
    // Nothing opens until the script says so.
    EXPECT_FALSE(ui.last_frame_widgets().count("inside"));

    ui.update_screen("s", section(true));
    frame(ui, 1.2);
    const auto& w = ui.last_frame_widgets();
    EXPECT_EQ(w.at("more").text, "\u25be Section");
    ASSERT_TRUE(w.count("inside"));
    EXPECT_FLOAT_EQ(w.at("inside").rect.x, header.x + ui.context().style().spacing.indent);
    EXPECT_GE(w.at("inside").rect.y, header.y + header.height);
}

}  // namespace
}  // namespace vorn::ui
