// Colour and date pickers: the script's value shown (white or today when it does not parse),
// the warnings for a date that does not match its format, and edits reported in the script's
// own form.

#include "ui_test_support.hpp"

#include <gui/pickers.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

struct PickerScreen {
    GameUI ui;
    double now = 1.0;
    std::vector<std::string> warnings;

    PickerScreen() {
        log::set_log_listener([this](const log::LogEntry& e) {
            if (e.level == "WARN") warnings.push_back(e.message);
        });
    }
    ~PickerScreen() { log::set_log_listener(nullptr); }

    void show(const char* type, std::vector<std::pair<std::string, up::WidgetPropValue>> props) {
        up::Widget picker = widget(type, "pick");
        for (auto& [key, value] : props)
            picker.props.set(key, std::move(value));
        show_tree(ui, "s",
                  widget("vertical", "root", {{"alignItems", std::string("flex-start")}},
                         {std::move(picker)}));
    }
    Frame run() { return frame(ui, now += 0.1); }
    gui::Rect rect() const { return ui.last_frame_widgets().at("pick").rect; }
    std::string label() const { return ui.last_frame_widgets().at("pick").text; }
    bool has_fill(gui::Color32 colour) const {
        for (const auto& clipped : ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->fill == colour && r->rect.intersect(rect()).width > 0) return true;
        return false;
    }
};

TEST(ColorPicker, TheSwatchShowsTheScriptsColourOrWhite) {
    struct Case {
        std::optional<std::string> color;
        gui::Color32 shown;
    };
    const auto white = gui::Color32::from_unmultiplied(255, 255, 255, 255);
    for (const Case& c : {Case{std::nullopt, white},
                          Case{"#ff0000", gui::Color32::from_unmultiplied(255, 0, 0, 255)},
                          Case{"#12", white}, Case{"red", white}}) {
        SCOPED_TRACE(c.color.value_or("(none)"));
        PickerScreen m;
        m.show("colorPicker",
               c.color
                   ? std::vector<std::pair<std::string, up::WidgetPropValue>>{{"color", *c.color}}
                   : std::vector<std::pair<std::string, up::WidgetPropValue>>{});
        m.run();
        EXPECT_TRUE(m.has_fill(c.shown));
        EXPECT_TRUE(m.warnings.empty());
    }
}

TEST(ColorPicker, AnEditIsReportedAsHexKeepingTheAlpha) {
    PickerScreen m;
    m.show("colorPicker", {{"color", std::string("#33669980")}});
    m.run();
    const gui::Rect swatch = m.rect();
    m.ui.pointer_button(0, true, swatch.x + 4, swatch.y + 4);
    m.ui.pointer_button(0, false, swatch.x + 4, swatch.y + 4);
    m.run();
    m.run();
    // Somewhere in the editor's colour plane below the swatch.
    std::vector<std::string> reported;
    for (float dy : {40.0f, 60.0f, 80.0f, 100.0f}) {
        m.ui.pointer_button(0, true, swatch.x + 60, swatch.y + swatch.height + dy);
        m.ui.pointer_button(0, false, swatch.x + 60, swatch.y + swatch.height + dy);
        for (const UiCallback& c : m.run().output.callbacks) {
            EXPECT_EQ(c.callback_id, "pick");
            EXPECT_EQ(c.kind, 1);
            reported.push_back(payload_debug(c.value));
        }
        if (!reported.empty()) break;
    }
    ASSERT_FALSE(reported.empty());
    EXPECT_EQ(reported[0].size(), std::string("Some(String(#rrggbbaa))").size()) << reported[0];
    EXPECT_EQ(reported[0].substr(reported[0].size() - 4), "80))") << reported[0];
}

TEST(DatePicker, TheScriptsDateOrTodayWithAWarningForOneThatDoesNotMatch) {
    const std::string today = *gui::format_date(gui::today(), "%Y-%m-%d");
    struct Case {
        std::optional<std::string> value, format;
        std::string label;
        bool warned;
    };
    for (const Case& c : {
             Case{"2024-02-29", std::nullopt, "2024-02-29", false},
             Case{"2023-02-29", std::nullopt, today, true},
             Case{"", std::nullopt, today, false},
             Case{std::nullopt, std::nullopt, today, false},
             Case{"01.01.2000", "%d.%m.%Y", "01.01.2000", false},
         }) {
        SCOPED_TRACE(c.value.value_or("(none)"));
        PickerScreen m;
        std::vector<std::pair<std::string, up::WidgetPropValue>> props;
        if (c.value) props.push_back({"value", *c.value});
        if (c.format) props.push_back({"format", *c.format});
        m.show("datePicker", props);
        m.run();
        m.run();
        EXPECT_EQ(m.label(), c.label);
        EXPECT_EQ(m.warnings.size(), c.warned ? 2u : 0u);  // every frame it stays wrong
        if (c.warned) {
            EXPECT_EQ(m.warnings[0],
                      "[vorn_ui] datePicker 'pick' value \"2023-02-29\" doesn't match format "
                      "\"%Y-%m-%d\" — falling back to today");
        }
    }
}

TEST(DatePicker, OpeningAndClosingTheCalendarReportsNothing) {
    PickerScreen m;
    m.show("datePicker", {{"value", std::string("2000-01-01")}});
    m.run();
    const gui::Rect button = m.rect();
    for (gui::Vec2 at : {gui::Vec2{button.x + 4, button.y + 4}, gui::Vec2{1200, 700}}) {
        m.ui.pointer_button(0, true, at.x, at.y);
        m.ui.pointer_button(0, false, at.x, at.y);
        EXPECT_TRUE(m.run().output.callbacks.empty());
    }
}

}  // namespace
}  // namespace vorn::ui
