// Text inputs: what the user typed survives frames in which the script sends the same value, a
// new value from the script replaces it, submit-on-Enter fields report only the submit and then
// clear, code editors edit exactly the script's text, and a focused field keeps shortcuts.

#include "ui_test_support.hpp"

#include <gtest/gtest.h>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

struct InputScreen {
    GameUI ui;
    double now = 1.0;

    void show(std::vector<std::pair<std::string, up::WidgetPropValue>> props,
              std::vector<up::Widget> more = {}) {
        up::Widget field = widget("input", "name");
        for (auto& [key, value] : props)
            field.props.set(key, std::move(value));
        std::vector<up::Widget> children{std::move(field)};
        for (up::Widget& w : more)
            children.push_back(std::move(w));
        show_tree(ui, "s", widget("vertical", "root", {{"width", 300.0f}}, std::move(children)));
    }
    Frame run() { return frame(ui, now += 0.1); }
    void focus() {
        run();
        // In the middle: a code editor's line numbers take its left edge.
        const gui::Vec2 at = ui.last_frame_widgets().at("name").rect.center();
        ui.pointer_button(0, true, at.x, at.y);
        ui.pointer_button(0, false, at.x, at.y);
        run();
    }
    // The texts reported by a frame after typing `text` (and pressing `key`).
    std::vector<std::string> type(std::string text, std::optional<gui::Key> key = std::nullopt) {
        if (!text.empty()) ui.text(std::move(text));
        if (key) {
            ui.key(*key, true, false);
            ui.key(*key, false, false);
        }
        std::vector<std::string> reported;
        for (const UiCallback& c : run().output.callbacks) {
            EXPECT_EQ(c.callback_id, "name");
            EXPECT_EQ(c.kind, 2);  // text changed
            reported.push_back(payload_debug(c.value));
        }
        return reported;
    }
};

using Texts = std::vector<std::string>;

TEST(TextInput, TypedTextSurvivesTheSameValueAndANewValueReplacesIt) {
    InputScreen m;
    m.show({{"text", std::string("")}});
    m.focus();
    EXPECT_EQ(m.type("a"), Texts{"Some(String(a))"});
    EXPECT_EQ(m.type("b"), Texts{"Some(String(ab))"});
    EXPECT_EQ(m.type("c"), Texts{"Some(String(abc))"});
    EXPECT_EQ(m.type(""), Texts{});
    m.show({{"text", std::string("xyz")}});
    EXPECT_EQ(m.type("d"), Texts{"Some(String(xyzd))"});
}

TEST(TextInput, SubmitOnEnterReportsOnlyTheSubmitAndThenClears) {
    InputScreen m;
    m.show({{"text", std::string("")}, {"submitOnEnter", true}});
    m.focus();
    EXPECT_EQ(m.type("h"), Texts{});
    EXPECT_EQ(m.type("i"), Texts{});
    EXPECT_EQ(m.type("", gui::Key::Enter), Texts{"Some(String(hi))"});
    m.focus();
    EXPECT_EQ(m.type("q", gui::Key::Enter), Texts{"Some(String(q))"});  // the field was empty

    // A multi-line field reports every change, Enter included.
    InputScreen multi;
    multi.show({{"text", std::string("")}, {"submitOnEnter", true}, {"multiline", true}});
    multi.focus();
    EXPECT_EQ(multi.type("h"), Texts{"Some(String(h))"});
}

TEST(TextInput, ACodeEditorEditsExactlyTheScriptsText) {
    InputScreen m;
    m.show({{"text", std::string("x")}, {"codeEditor", true}});
    m.focus();
    const Texts first = m.type("a");
    ASSERT_EQ(first.size(), 1u);
    // The script kept "x": the next edit starts from it again.
    const Texts second = m.type("b");
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].find('a'), std::string::npos) << second[0];
}

TEST(TextInput, AFocusedFieldKeepsButtonShortcuts) {
    up::Widget save = widget("button", "save");
    save.props.set("shortcut", std::string("S"));
    InputScreen m;
    m.show({{"text", std::string("")}}, {save});
    m.run();
    auto clicks = [&] {
        m.ui.key(gui::Key::S, true, false);
        m.ui.key(gui::Key::S, false, false);
        int count = 0;
        for (const UiCallback& c : m.run().output.callbacks)
            count += c.callback_id == "save";
        return count;
    };
    EXPECT_EQ(clicks(), 1);
    m.focus();
    EXPECT_EQ(clicks(), 0);
}

}  // namespace
}  // namespace vorn::ui
