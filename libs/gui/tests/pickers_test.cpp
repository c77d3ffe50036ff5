/*
 * Checks colour and date conversions as plain functions, then drives the picker widgets and the
 * pannable scene through whole frames fed with events. The widget bodies write their response into
 * locals of the test, so a check reads the outcome of the latest frame. A widget's rectangle is
 * known only once a frame has laid it out, so a frame runs before the click that aims at it, and
 * popups get further frames to open. Targets inside a popup are computed from the style's spacing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "gui/pickers.hpp"
#include "gui_test_support.hpp"

namespace gui {
namespace {

using namespace event;

using testing::press;

TEST(GuiColours, HsvaAndHexConversions) {
    struct Case {
        Color32 color;
        const char* hex;
    };
    // The hex text holds straight colour while Color32 is premultiplied, and alpha is written only
    // when it is not 255: half-transparent red gives "#ff000080", opaque red "#ff0000".
    const Case cases[] = {{{255, 0, 0, 255}, "#ff0000"},
                          {{0, 0, 0, 255}, "#000000"},
                          {Color32::from_unmultiplied(255, 0, 0, 128), "#ff000080"},
                          {Color32::from_unmultiplied(10, 200, 30, 255), "#0ac81e"},
                          {{0, 0, 0, 0}, "#00000000"}};
    for (const Case& c : cases) {
        EXPECT_EQ(color_to_hex(c.color), c.hex);
        EXPECT_EQ(color_from_hsva(hsva_from_color(c.color)), c.color) << c.hex;
    }
    Hsva red = hsva_from_color({255, 0, 0, 255});
    EXPECT_EQ(red, (Hsva{0, 1, 1, 1}));
    // NaN hue becomes 0, saturation 2 becomes 1, value -1 becomes 0 and alpha 5 becomes 1, which
    // is opaque black.
    EXPECT_EQ(color_from_hsva({std::nanf(""), 2, -1, 5}), (Color32{0, 0, 0, 255}));  // clamped
}

TEST(GuiDates, ParseAndFormatWithStrftimeFormats) {
    struct Case {
        const char* text;
        const char* format;
        std::optional<Date> date;
    };
    // A year divisible by 100 is a leap year only if 400 divides it too, so 29 February exists in
    // 2000 but not in 1900.
    const Case cases[] = {
        {"2024-02-29", "%Y-%m-%d", Date{2024, 2, 29}},
        {"2023-02-29", "%Y-%m-%d", std::nullopt},
        {"1900-02-29", "%Y-%m-%d", std::nullopt},
        {"2000-02-29", "%Y-%m-%d", Date{2000, 2, 29}},
        {"01.01.2000", "%d.%m.%Y", Date{2000, 1, 1}},
        {"Thu 2024-02-29", "%a %Y-%m-%d", Date{2024, 2, 29}},
        {"Mon 2024-02-29", "%a %Y-%m-%d", std::nullopt},  // the weekday must match
        {"2024-02-29 trailing", "%Y-%m-%d", std::nullopt},
        {"2024-02", "%Y-%m", std::nullopt},  // no day
        {"", "%Y-%m-%d", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse_date(c.text, c.format), c.date) << c.text;
    EXPECT_EQ(format_date({2000, 1, 1}, "%d.%m.%Y"), "01.01.2000");
    EXPECT_EQ(format_date({2024, 2, 29}, "%a"), "Thu");
    // An empty format and an impossible date both yield no text.
    EXPECT_FALSE(format_date({2000, 1, 1}, ""));
    EXPECT_FALSE(format_date({2023, 2, 29}, "%Y"));
    EXPECT_TRUE(is_valid_date(today()));
    // 1 January 1970 was a Thursday.
    EXPECT_EQ(weekday({1970, 1, 1}), 4);
}

class GuiPickers : public testing::PassTest {
  protected:
    PassOutput frame(const std::function<void(Ui&)>& body, std::vector<Event> events = {}) {
        return frame_ui(body, std::move(events));
    }
    void click(const std::function<void(Ui&)>& body, Vec2 p) { click_ui(body, p); }
};

TEST_F(GuiPickers, ColourEditOpensAPopupAndEditsValue) {
    Color32 color{255, 0, 0, 255};
    Response r;
    auto body = [&](Ui& ui) { r = color_edit_button(ui, Id::from("c"), color); };
    frame(body);
    click(body, r.rect.center());
    frame(body);  // the popup is measured, then shown
    frame(body);
    // The third strip is the value: a click at its middle halves the brightness.
    Rect swatch = r.rect;
    const float strip_h = 16, gap = ctx.style().spacing.item_spacing.y,
                margin = ctx.style().spacing.menu_margin.top;
    // Two strips and two gaps lie above the third strip. Half of its 275 width gives a value of
    // 0.5, and 255 * 0.5 rounds to 128.
    Vec2 v_mid{swatch.x + ctx.style().spacing.menu_margin.left + 275 * 0.5f,
               swatch.y + swatch.height + margin + 2 * (strip_h + gap) + strip_h / 2};
    click(body, v_mid);
    EXPECT_TRUE(r.changed);
    EXPECT_NEAR(color.r, 128, 2);
    EXPECT_EQ(color.g, 0);
    // Escape closes the popup, so the same spot clicked again must reach no strip.
    frame(body, {KeyEvent{Key::Escape, {}, true, false, {}}});
    Color32 kept = color;
    click(body, v_mid);  // closed: the click edits nothing
    EXPECT_EQ(color, kept);
}

TEST_F(GuiPickers, DatePickerPicksADayAndClosesWithoutAPick) {
    Date date{2024, 2, 29};
    Response r;
    auto body = [&](Ui& ui) { r = date_picker_button(ui, Id::from("d"), date); };
    frame(body);
    click(body, r.rect.center());
    frame(body);
    // Closing with Escape must leave the date alone and report no change.
    frame(body, {KeyEvent{Key::Escape, {}, true, false, {}}});
    EXPECT_FALSE(r.changed);
    EXPECT_EQ(date, (Date{2024, 2, 29}));
    click(body, r.rect.center());
    frame(body);
    frame(body);
    // February 2024 starts on a Thursday: day 1 sits in the first row, fourth weekday column.
    const float cell = 24;
    Rect popup_top{r.rect.x + ctx.style().spacing.menu_margin.left,
                   r.rect.y + r.rect.height + ctx.style().spacing.menu_margin.top, 0, 0};
    float grid_y =
        popup_top.y + ctx.style().spacing.interact_size.y + ctx.style().spacing.item_spacing.y;
    // One cell to the right of the popup's edge is a leading column; Monday to Wednesday fill the
    // next three, so Thursday starts at 4 * cell. One cell down skips the row above the days, and
    // the 5 moves the point off the cell's border.
    Vec2 day1{popup_top.x + 4 * cell + 5, grid_y + cell + 5};
    click(body, day1);
    EXPECT_TRUE(r.changed);
    EXPECT_EQ(date, (Date{2024, 2, 1}));
    Date bad{2023, 2, 29};
    // The picker writes to the variable it is given, even without a click.
    frame([&](Ui& ui) { date_picker_button(ui, Id::from("bad"), bad); });
    EXPECT_TRUE(is_valid_date(bad));  // an invalid date shows today
}

TEST_F(GuiPickers, ScenesPanZoomAndFitTheirContent) {
    SceneOutput out;
    SceneOptions opt;
    opt.initial_zoom = 10;
    auto body = [&](Ui& ui) {
        out = scene(ui, Id::from("s"), opt, [](Ui& s) { s.label("node"); });
    };
    frame(body);
    EXPECT_FLOAT_EQ(out.zoom, 4);  // clamped to the range
    // The scene remembers its view under its id, so the memory is cleared to make the new initial
    // zoom count.
    ctx.memory().clear();
    opt.initial_zoom = 2;
    frame(body);
    Rect before = out.scene_rect;
    frame(body, {PointerMoved{{100, 100}}, press({100, 100})});
    // Ten pixels of drag at zoom 2 are five scene units; dragging right moves the visible
    // rectangle left.
    frame(body, {PointerMoved{{110, 100}}});
    EXPECT_TRUE(out.transform_changed);
    EXPECT_NEAR(out.scene_rect.x, before.x - 5, 1e-3);
    // Releases the button, so the pointer move in the next frame does not pan as well.
    frame(body, {press({110, 100}, false)});

    // The zoom gesture keeps the scene point under the pointer in place.
    Rect r0 = out.scene_rect;
    Vec2 pointer{200, 150};
    // Screen to scene: divide by the zoom and add the corner of the visible rectangle. The zoom
    // goes from 2 to 3 and this point must come out the same.
    Vec2 at = r0.min() + pointer * (1 / out.zoom);
    frame(body, {PointerMoved{pointer}, Zoom{1.5f}});
    Vec2 after = out.scene_rect.min() + pointer * (1 / out.zoom);
    EXPECT_NEAR(out.zoom, 3, 1e-3);
    EXPECT_NEAR(after.x, at.x, 1e-2);
    EXPECT_NEAR(after.y, at.y, 1e-2);

    // Widgets in the scene are hit where they are shown.
    ctx.memory().clear();
    Response button;
    auto with_button = [&](Ui& ui) {
        out = scene(ui, Id::from("s"), opt, [&](Ui& s) { button = s.button("in scene"); });
    };
    frame(with_button);
    frame(with_button);
    // The button's rectangle is in scene units, so it is mapped back to the screen: (position -
    // scene corner) * zoom.
    Vec2 shown{button.rect.center().x * out.zoom - out.scene_rect.x * out.zoom,
               button.rect.center().y * out.zoom - out.scene_rect.y * out.zoom};
    click(with_button, shown);
    EXPECT_TRUE(button.clicked);

    ctx.memory().clear();
    // Default options set no starting view, so the limits 0.25 and 4 still bound the fitted zoom.
    opt = {};
    frame(body);
    EXPECT_GT(out.zoom, 0.25f - 1e-6f);  // no props: fitted to the content
    EXPECT_LE(out.zoom, 4);
}

}  // namespace
}  // namespace gui
