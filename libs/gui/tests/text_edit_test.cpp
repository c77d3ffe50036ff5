/*
 * Drives a text field through whole UI passes, feeding it events and reading back the edited
 * string, the cursor and the output of the pass. The fixture holds the text and options between
 * frames, and the widget keeps one id, so focus, cursor and undo history carry over from frame to
 * frame. A test must call focus() before it sends keys or text. Later steps start from the state
 * that earlier ones left, so they can't be reordered alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "gui/text_edit.hpp"
#include "gui_test_support.hpp"

namespace gui {
namespace {

using namespace event;

// Sets ctrl and command together, so a shortcut is recognised whichever of the two the field looks
// at.
KeyEvent key(Key k, bool shift = false, bool ctrl = false) {
    Modifiers m;
    m.shift = shift;
    m.ctrl = ctrl;
    m.command = ctrl;
    return {k, {}, true, false, m};
}

class GuiTextEdit : public testing::PassTest {
  protected:
    // Runs one pass and overwrites `out`, so a test must read a frame's results before it asks for
    // the next frame.
    PassOutput frame(std::vector<Event> events = {}) {
        return frame_ui([&](Ui& ui) { out = text_edit(ui, Id::from("edit"), text, options); },
                        std::move(events));
    }
    // Focus by a click at the end of the field.
    void focus() {
        // The click needs the field's rectangle, which is known only after a pass has laid it out.
        frame();
        Vec2 p{out.response.rect.x + out.response.rect.width - 2, out.response.rect.center().y};
        frame({PointerMoved{p}, testing::press(p), testing::press(p, false)});
        ASSERT_TRUE(out.response.has_focus);
    }
    std::string text;
    TextEditOptions options;
    TextEditOutput out;
};

TEST_F(GuiTextEdit, TypingFollowsTheEventsInOrder) {
    text = "ab";
    focus();
    EXPECT_EQ(out.cursor, 2u);
    struct Step {
        std::vector<Event> events;
        std::string text;
        size_t cursor;
    };
    // Each step continues from the one before. Cursors are byte offsets: "abcdé" ends at 6 because
    // é takes two bytes, and one Backspace removes both, giving 4.
    const Step steps[] = {
        {{Text{"c"}, Text{"dé"}}, "abcdé", 6},  // two text events in one frame: both typed
        {{key(Key::Backspace)}, "abcd", 4},
        {{key(Key::ArrowLeft), key(Key::ArrowLeft), Text{"X"}}, "abXcd", 3},
        {{key(Key::Home), key(Key::Delete)}, "bXcd", 0},
        {{key(Key::End), key(Key::ArrowLeft, true), key(Key::ArrowLeft, true), Cut{}}, "bX", 2},
        {{Paste{"one\ntwo"}}, "bXonetwo", 8},   // single line: newlines dropped
        {{key(Key::Z, false, true)}, "bX", 2},  // undo
        {{key(Key::A, false, true), Text{"new"}}, "new", 3},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        frame(steps[i].events);
        EXPECT_EQ(text, steps[i].text) << i;
        EXPECT_EQ(out.cursor, steps[i].cursor) << i;
    }
    frame({key(Key::A, false, true), Copy{}});
    EXPECT_EQ(out.copied, "new");
    EXPECT_EQ(out.selection_end - out.selection_begin, 3u);
    frame({key(Key::Enter)});
    EXPECT_TRUE(out.submitted);
    // The loss of focus after Enter is read one frame later, and text sent after that must leave
    // the string alone.
    frame();
    EXPECT_FALSE(out.response.has_focus);
    frame({Text{"ignored"}});
    EXPECT_EQ(text, "new");
}

TEST_F(GuiTextEdit, MultiLinePasswordHintAndLimits) {
    options.multiline = true;
    options.rows = 4;
    options.tab_inserts = true;
    focus();
    frame({Text{"a"}, key(Key::Enter), Text{"b"}, key(Key::Tab)});
    EXPECT_EQ(text, "a\nb\t");
    EXPECT_TRUE(out.response.has_focus);  // Tab stayed in the field
    // The cursor was at byte 4, on the second row. The first row is just "a", so moving up can
    // land only on byte 0 or 1.
    frame({key(Key::ArrowUp)});
    EXPECT_LE(out.cursor, 1u);
    EXPECT_GT(out.response.rect.height, 4 * 14);

    TextEditOptions hostile;
    hostile.multiline = true;
    hostile.rows = 1u << 30;
    hostile.desired_width = std::nanf("");
    options = hostile;
    frame();
    // A billion rows and a NaN width must still give a field of bounded height.
    EXPECT_LT(out.response.rect.height, 1000 * 40.0f);

    options = {};
    options.password = true;
    text = "secret";
    PassOutput shown = frame();
    // Without this flag the check would pass even if the field had drawn no text at all.
    bool found = false;
    for (const auto& s : shown.shapes)
        if (auto* t = std::get_if<shape::Text>(&s.shape)) {
            EXPECT_EQ(t->galley->text.find("secret"), std::string::npos);
            found = true;
        }
    EXPECT_TRUE(found);
    focus();
    frame({key(Key::A, false, true), Copy{}});
    EXPECT_TRUE(out.copied.empty());  // a password is never copied out

    options = {};
    options.hint = "Search";
    text.clear();
    shown = frame();
    found = false;
    for (const auto& s : shown.shapes)
        if (auto* t = std::get_if<shape::Text>(&s.shape)) found |= t->galley->text == "Search";
    EXPECT_TRUE(found);

    options.char_limit = 4;
    focus();
    // The limit applies to single characters, not whole events: "abc" fits, "d" brings the text to
    // four bytes, and "e" is refused.
    frame({Text{"abc"}, Text{"de"}});
    EXPECT_EQ(text, "abcd");  // characters that would pass the byte limit are refused
}

}  // namespace
}  // namespace gui
