// A button's icon, suffix, tooltip and keyboard shortcut.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

// The widgets go in one unstyled column with the id "root", in the order given. That order matters
// when several buttons want the same shortcut.
std::shared_ptr<up::WidgetTree> buttons(std::vector<up::Widget> children) {
    auto tree = std::make_shared<up::WidgetTree>();
    tree->root = widget("vertical", "root", {}, std::move(children));
    return tree;
}

// No onClick is set, so the shortcut tests below expect callbacks under the button's own id. A
// null shortcut leaves the prop unset.
up::Widget button(const char* id, const char* shortcut, up::StyleProps style = {}) {
    up::Widget b = widget("button", id, std::move(style));
    b.props.set("text", std::string("Save"));
    if (shortcut) b.props.set("shortcut", std::string(shortcut));
    return b;
}

// Every row starts a fresh GameUI with two buttons that want the same shortcut, so a row passes
// only if the first alone answers, or neither does.
TEST(ButtonShortcuts, APressWithItsModifiersFiresOneButtonOnce) {
    struct Case {
        const char* shortcut;
        gui::Key key;
        gui::Modifiers modifiers;
        std::vector<std::string> fired;
    };
    gui::Modifiers ctrl;
    // The matching row presses with both flags set, and ctrl_shift copies them, so that row
    // differs by shift alone.
    ctrl.ctrl = ctrl.command = true;
    gui::Modifiers ctrl_shift = ctrl;
    ctrl_shift.shift = true;
    for (const Case& c : {
             Case{"Ctrl+S", gui::Key::S, ctrl, {"first"}},
             Case{"Ctrl+S", gui::Key::S, {}, {}},          // without its modifier
             Case{"Ctrl+S", gui::Key::S, ctrl_shift, {}},  // with one more
             Case{"F5", gui::Key::F5, {}, {"first"}},
             Case{"Ctrl+Nonsense", gui::Key::S, ctrl, {}},  // does not parse
             Case{"F20", gui::Key::F12, {}, {}},            // no such key here
         }) {
        SCOPED_TRACE(c.shortcut);
        GameUI ui;
        up::Widget disabled = button("second", c.shortcut);
        disabled.props.set("enabled", false);
        ui.register_screen("s", buttons({button("first", c.shortcut), disabled}), std::nullopt);
        frame(ui, 1.0);
        ui.set_modifiers(c.modifiers);
        // Press and release are queued before the next frame, which therefore sees a whole
        // keystroke. The release must not add a second callback.
        ui.key(c.key, true, false);
        ui.key(c.key, false, false);
        std::vector<std::string> fired;
        for (const UiCallback& cb : frame(ui, 1.1).output.callbacks)
            fired.push_back(cb.callback_id);
        EXPECT_EQ(fired, c.fired);
        // A further frame without input must stay silent: the press is used up by the frame that
        // reported it.
        EXPECT_TRUE(frame(ui, 1.2).output.callbacks.empty());
    }
}

// Here the disabled button has no rival and does fire. The silence of "second" in the test above
// thus comes from "first" taking the press, not from being disabled.
TEST(ButtonShortcuts, ADisabledButtonStillTakesItsShortcut) {
    GameUI ui;
    up::Widget b = button("only", "F5");
    b.props.set("enabled", false);
    ui.register_screen("s", buttons({b}), std::nullopt);
    frame(ui, 1.0);
    ui.key(gui::Key::F5, true, false);
    const auto callbacks = frame(ui, 1.1).output.callbacks;
    ASSERT_EQ(callbacks.size(), 1u);
    EXPECT_EQ(callbacks[0].callback_id, "only");
}

// The pointers lead into the shapes the ui keeps from its last frame, so use them before running
// another one.
std::vector<const gui::shape::Text*> texts(const GameUI& ui) {
    std::vector<const gui::shape::Text*> out;
    for (const auto& clipped : ui.last_shapes())
        if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape)) out.push_back(t);
    return out;
}

TEST(ButtonExtras, ALeftAlignedButtonShowsItsIconAndSuffix) {
    GameUI ui;
    up::Widget b = button(
        "b", nullptr,
        {{"alignItems", std::string("left")}, {"width", 300.0f}, {"iconColor", colour("#ff0000")}});
    b.props.set("icon", std::string(">"));
    b.props.set("suffix", std::string("Ctrl+S"));
    ui.register_screen("s", buttons({b}), std::nullopt);
    frame(ui, 1.0);
    const gui::Rect r = ui.last_frame_widgets().at("b").rect;
    // Keyed by content, so the checks don't depend on the order in which the three texts are
    // painted.
    std::map<std::string, const gui::shape::Text*> by_text;
    for (const auto* t : texts(ui))
        by_text[t->galley->text] = t;
    // This has to come before the lookups below: operator[] would insert a null pointer for a text
    // that was not painted, and the next line to use it would dereference it.
    ASSERT_TRUE(by_text.count(">") && by_text.count("Save") && by_text.count("Ctrl+S"));
    const auto* icon = by_text[">"];
    EXPECT_FLOAT_EQ(icon->pos.x, r.x + 12);
    EXPECT_EQ(icon->galley->glyphs.at(0).color, gui::Color32::from_unmultiplied(255, 0, 0, 255));
    // The label follows the icon's measured width and a gap of 2. An icon 8 wide would put it at
    // r.x + 12 + 8 + 2 = r.x + 22.
    EXPECT_FLOAT_EQ(by_text["Save"]->pos.x, r.x + 12 + icon->galley->size().width + 2);
    const auto* suffix = by_text["Ctrl+S"];
    // The suffix is placed from the right: its end, not its start, lies 12 inside the edge. In a
    // button 300 wide that is r.x + 288.
    EXPECT_NEAR(suffix->pos.x + suffix->galley->size().width, r.x + r.width - 12, 0.01f);
    // The suffix keeps its own grey, so iconColor reaches the icon only.
    EXPECT_EQ(suffix->galley->glyphs.at(0).color, gui::Color32::from_unmultiplied(96, 96, 96, 255));

    // Centred, the button shows the label alone.
    GameUI centred;
    // Only the alignment goes; icon and suffix are still set on the widget, so their absence below
    // is due to the alignment alone.
    b.inline_style.properties.erase("alignItems");
    centred.register_screen("s", buttons({b}), std::nullopt);
    frame(centred, 1.0);
    ASSERT_EQ(texts(centred).size(), 1u);
}

TEST(ButtonExtras, TheTooltipShowsWhileTheButtonIsHovered) {
    GameUI ui;
    up::Widget b = button("b", nullptr);
    b.props.set("tooltip", std::string("Writes the file"));
    ui.register_screen("s", buttons({b}), std::nullopt);
    frame(ui, 1.0);
    // Looks at what the last frame painted, so a frame has to run between moving the pointer and
    // asking.
    auto shown = [&] {
        for (const auto* t : texts(ui))
            if (t->galley->text == "Writes the file") return true;
        return false;
    };
    EXPECT_FALSE(shown());
    const gui::Rect r = ui.last_frame_widgets().at("b").rect;
    ui.pointer_move(r.center().x, r.center().y);
    frame(ui, 1.1);
    // The tooltip is looked for after a second frame with the pointer at rest; the test does not
    // ask for it in the first.
    frame(ui, 1.2);
    EXPECT_TRUE(shown());
    ui.pointer_move(900, 600);
    frame(ui, 1.3);
    EXPECT_FALSE(shown());
}

}  // namespace
}  // namespace vorn::ui
