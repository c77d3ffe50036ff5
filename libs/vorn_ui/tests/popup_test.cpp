// Popups: pinned to a corner of an anchor drawn before them, drawn above the rest, dismissed by
// a click outside or Escape (the script closes them), and warnings for what keeps them away.

#include "ui_test_support.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

struct PopupScreen {
    GameUI ui;
    double now = 1.0;
    std::vector<std::string> warnings;

    PopupScreen() {
        log::set_log_listener([this](const log::LogEntry& e) {
            if (e.level == "WARN") warnings.push_back(e.message);
        });
    }
    ~PopupScreen() { log::set_log_listener(nullptr); }

    // A 200-point button at (300, 300) and a popup pinned to it, in `order`.
    void show(std::vector<std::pair<std::string, up::WidgetPropValue>> props,
              bool popup_first = false, up::StyleProps style = {}) {
        up::Widget anchor = widget("button", "menu", {{"width", 200.0f}, {"height", 40.0f}});
        up::Widget item = widget("label", "item");
        item.props.set("text", std::string("Copy"));
        up::Widget popup = widget("popup", "p", std::move(style), {item});
        popup.props.set("open", true);
        popup.props.set("anchorTo", std::string("menu"));
        for (auto& [key, value] : props)
            popup.props.set(key, std::move(value));
        std::vector<up::Widget> children;
        if (popup_first) children.push_back(popup);
        children.push_back(anchor);
        if (!popup_first) children.push_back(popup);
        show_tree(ui, "s",
                  widget("vertical", "root",
                         {{"padding", 300.0f}, {"alignItems", std::string("flex-start")}},
                         std::move(children)));
    }
    Frame run() { return frame(ui, now += 0.1); }
    gui::Rect rect(const std::string& id) const { return ui.last_frame_widgets().at(id).rect; }
    bool drawn(const std::string& id) const { return ui.last_frame_widgets().contains(id); }
    int dismissals(const Frame& f) const {
        int n = 0;
        for (const UiCallback& c : f.output.callbacks)
            n += c.callback_id == "p-dismiss";
        return n;
    }
};

TEST(Popup, ItIsPinnedToTheCornerItsPivotNames) {
    struct Case {
        const char* pivot;
        bool below, right, warned;
    };
    for (const Case& c :
         {Case{"belowLeft", true, false, false}, Case{"below_right", true, true, false},
          Case{"AboveLeft", false, false, false}, Case{"aboveRight", false, true, false},
          Case{"Below_Left", true, false, true}}) {
        SCOPED_TRACE(c.pivot);
        PopupScreen m;
        m.show({{"pivot", std::string(c.pivot)}});
        m.run();
        m.run();  // the area knows its size from the first frame
        ASSERT_TRUE(m.drawn("item"));
        const gui::Rect anchor = m.rect("menu"), item = m.rect("item");
        if (c.below)
            EXPECT_GE(item.y, anchor.y + anchor.height);
        else
            EXPECT_LE(item.y + item.height, anchor.y);
        if (c.right)
            EXPECT_LE(item.x + item.width, anchor.x + anchor.width);
        else
            EXPECT_GE(item.x, anchor.x);
        const bool warned =
            !m.warnings.empty() && m.warnings[0].find("unknown pivot") != std::string::npos;
        EXPECT_EQ(warned, c.warned);
    }
}

TEST(Popup, APopupBeforeItsAnchorNeverShowsAndSaysWhy) {
    PopupScreen m;
    m.show({}, true);
    for (int i = 0; i < 3; ++i)
        m.run();
    EXPECT_FALSE(m.drawn("item"));
    ASSERT_EQ(m.warnings.size(), 3u);
    EXPECT_EQ(m.warnings[0],
              "[vorn_ui] popup 'p' anchor widget \"menu\" hasn't rendered yet (or isn't an "
              "interactive widget that records its rect). Anchor must appear before the popup in "
              "tree order.");
    m.show({{"open", false}}, true);
    m.run();
    EXPECT_EQ(m.warnings.size(), 3u);  // a closed popup looks for nothing
}

TEST(Popup, AClickOutsideOrEscapeDismissesIt) {
    PopupScreen m;
    m.show({});
    m.run();
    m.run();
    const gui::Rect item = m.rect("item");
    m.ui.pointer_button(0, true, item.x + 2, item.y + 2);
    m.ui.pointer_button(0, false, item.x + 2, item.y + 2);
    EXPECT_EQ(m.dismissals(m.run()), 0);
    m.ui.pointer_button(0, true, 10, 10);
    m.ui.pointer_button(0, false, 10, 10);
    EXPECT_EQ(m.dismissals(m.run()), 1);
    for (int i = 0; i < 2; ++i) {
        m.ui.key(gui::Key::Escape, true, false);
        m.ui.key(gui::Key::Escape, false, false);
        EXPECT_EQ(m.dismissals(m.run()), 1);
    }
    EXPECT_EQ(m.dismissals(m.run()), 0);
    EXPECT_TRUE(m.drawn("item"));  // still open: closing it is the script's
}

// A popup opened from a container the style moves is drawn on a layer of its own, which the
// container's move does not touch: its items are hit where they are drawn.
TEST(Popup, TheItemsOfAPopupInAMovedContainerAreHitWhereTheyAreDrawn) {
    PopupScreen m;
    up::Widget item = widget("button", "item");
    item.props.set("text", std::string("Copy"));
    item.props.set("onClick", std::string("copy"));
    up::Widget popup = widget("popup", "p", {}, {item});
    popup.props.set("open", true);
    popup.props.set("anchorTo", std::string("menu"));
    up::Widget moved =
        widget("vertical", "moved", {{"translate", std::string("100px 0")}},
               {widget("button", "menu", {{"width", 200.0f}, {"height", 40.0f}}), popup});
    show_tree(m.ui, "s",
              widget("vertical", "root",
                     {{"padding", 300.0f}, {"alignItems", std::string("flex-start")}}, {moved}));
    m.run();
    m.run();
    const gui::Vec2 at = m.rect("item").center();
    m.ui.pointer_move(at.x, at.y);
    m.run();
    m.ui.pointer_button(0, true, at.x, at.y);
    m.ui.pointer_button(0, false, at.x, at.y);
    int copies = 0;
    for (const UiCallback& c : m.run().output.callbacks)
        copies += c.callback_id == "copy";
    EXPECT_EQ(copies, 1);
}

TEST(Popup, ABorderWidthOfZeroDrawsNoBorder) {
    auto strokes = [](PopupScreen& m) {
        int n = 0;
        const gui::Rect item = m.rect("item");
        for (const auto& clipped : m.ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->stroke.width > 0 && r->rect.contains(item.center())) ++n;
        return n;
    };
    PopupScreen plain;
    plain.show({});
    plain.run();
    plain.run();
    EXPECT_EQ(strokes(plain), 1);
    PopupScreen bare;
    bare.show({}, false, {{"borderWidth", 0.0f}});
    bare.run();
    bare.run();
    EXPECT_EQ(strokes(bare), 0);
}

}  // namespace
}  // namespace vorn::ui
