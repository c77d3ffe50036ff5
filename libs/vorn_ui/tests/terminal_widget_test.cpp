// The terminal widget: its colour and key conversions, and a real /bin/sh session drawn
// headless, typed into, scrolled back and ended.

#include "terminal/terminal_widget.hpp"
#include "ui_test_support.hpp"

#include <gtest/gtest.h>
#include <vorn_pty/pty_session.hpp>

#include <chrono>
#include <functional>
#include <limits>
#include <thread>

namespace vorn::ui {
namespace {

using namespace vorn::ui::test_support;

TEST(TerminalConversions, ColoursFollowThePalette) {
    using Kind = pty::ScreenColour::Kind;
    struct Case {
        pty::ScreenColour colour;
        bool foreground;
        gui::Color32 expected;
    };
    const auto indexed = [](std::uint8_t i) { return pty::ScreenColour{Kind::Indexed, i}; };
    for (const Case& c : {
             Case{{}, true, {204, 204, 204, 255}},
             Case{{}, false, {18, 18, 22, 255}},
             Case{{Kind::Rgb, 0, 1, 2, 3}, false, {1, 2, 3, 255}},
             Case{indexed(1), true, {205, 0, 0, 255}},
             Case{indexed(12), true, {92, 92, 255, 255}},
             Case{indexed(16), true, {0, 0, 0, 255}},
             Case{indexed(21), true, {0, 0, 255, 255}},
             Case{indexed(196), true, {255, 0, 0, 255}},
             Case{indexed(231), true, {255, 255, 255, 255}},
             Case{indexed(232), true, {8, 8, 8, 255}},
             Case{indexed(255), true, {238, 238, 238, 255}},
         }) {
        SCOPED_TRACE(static_cast<int>(c.colour.index));
        EXPECT_EQ(terminal_colour(c.colour, c.foreground), c.expected);
    }
}

TEST(TerminalConversions, IdsAndGridSizes) {
    struct IdCase {
        const char* text;
        std::uint64_t id;
    };
    for (const IdCase& c :
         {IdCase{"7", 7}, IdCase{"+7", 7}, IdCase{"7a", 0}, IdCase{"", 0}, IdCase{"+", 0},
          IdCase{"-", 0}, IdCase{"-3", 0},
          IdCase{"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
          IdCase{"18446744073709551616", 0}})
        EXPECT_EQ(parse_terminal_id(c.text), c.id) << c.text;

    struct GridCase {
        gui::Size room;
        std::uint16_t rows, cols;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const GridCase& c : {GridCase{{50, 30}, 4, 10}, GridCase{{10000, 10000}, 150, 400},
                              GridCase{{800, 400}, 25, 100}, GridCase{{nan, -5}, 4, 10},
                              GridCase{{1e30f, 1e30f}, 150, 400}}) {
        const TerminalGrid grid = terminal_grid(c.room, {8, 16});
        EXPECT_EQ(grid.rows, c.rows) << c.room.width << "x" << c.room.height;
        EXPECT_EQ(grid.cols, c.cols) << c.room.width << "x" << c.room.height;
    }
    EXPECT_EQ(cursor_key_sequence('D', true), "\x1b[1;5D");
    EXPECT_EQ(cursor_key_sequence('D', false), "\x1b[D");
}

gui::Event terminal_key(gui::Key key, gui::Modifiers modifiers = {}, bool pressed = true) {
    return gui::event::KeyEvent{key, std::nullopt, pressed, false, modifiers};
}

TEST(TerminalConversions, KeysBecomeTheBytesAShellExpects) {
    const gui::Modifiers ctrl{false, true, false, false, true};
    const gui::Modifiers command{false, false, false, false, true};
    const gui::Modifiers shift{false, false, true, false, false};
    struct Case {
        const char* name;
        std::vector<gui::Event> events;
        std::uint64_t offset_before;
        std::string bytes;
        std::uint64_t offset_after;
    };
    for (const Case& c : {
             Case{"ctrl+c", {terminal_key(gui::Key::C, ctrl)}, 0, "\x03", 0},
             Case{"command+z", {terminal_key(gui::Key::Z, command)}, 0, "\x1a", 0},
             Case{"ctrl+space", {terminal_key(gui::Key::Space, ctrl)}, 0, std::string(1, '\0'), 0},
             Case{"ctrl+[ \\ ]",
                  {terminal_key(gui::Key::BracketLeft, ctrl),
                   terminal_key(gui::Key::Backslash, ctrl),
                   terminal_key(gui::Key::BracketRight, command)},
                  0,
                  "\x1b\x1c\x1d",
                  0},
             Case{"brackets alone wait for their text",
                  {terminal_key(gui::Key::BracketLeft), terminal_key(gui::Key::Backslash)},
                  0,
                  "",
                  0},
             Case{"ctrl+left", {terminal_key(gui::Key::ArrowLeft, ctrl)}, 0, "\x1b[1;5D", 0},
             Case{"up", {terminal_key(gui::Key::ArrowUp)}, 0, "\x1b[A", 0},
             Case{"a letter alone waits for its text", {terminal_key(gui::Key::A)}, 0, "", 0},
             Case{"keys with control bytes",
                  {terminal_key(gui::Key::Tab), terminal_key(gui::Key::Backspace),
                   terminal_key(gui::Key::Enter), terminal_key(gui::Key::Escape)},
                  0,
                  "\t\x7f\r\x1b",
                  0},
             Case{"editing keys",
                  {terminal_key(gui::Key::Insert), terminal_key(gui::Key::Delete, ctrl),
                   terminal_key(gui::Key::Home), terminal_key(gui::Key::End),
                   terminal_key(gui::Key::PageUp), terminal_key(gui::Key::PageDown)},
                  0,
                  "\x1b[2~\x1b[3~\x1b[H\x1b[F\x1b[5~\x1b[6~",
                  0},
             Case{"releases send nothing", {terminal_key(gui::Key::Enter, {}, false)}, 0, "", 0},
             Case{"shift+pageup scrolls back a page",
                  {terminal_key(gui::Key::PageUp, shift)},
                  3,
                  "",
                  12},
             Case{"shift+pagedown stops at the live screen",
                  {terminal_key(gui::Key::PageDown, shift)},
                  5,
                  "",
                  0},
             Case{"typing returns to the live screen", {gui::event::Text{"ls"}}, 40, "ls", 0},
             Case{"pastes are bracketed", {gui::event::Paste{"hi"}}, 0, "\x1b[200~hi\x1b[201~", 0},
             Case{"other events are ignored",
                  {gui::event::Copy{}, gui::event::MouseWheel{}, terminal_key(gui::Key::F5)},
                  2,
                  "",
                  2},
         }) {
        const TerminalInput in = terminal_input(c.events, 10, c.offset_before);
        EXPECT_EQ(in.bytes, c.bytes) << c.name;
        EXPECT_EQ(in.scroll_offset, c.offset_after) << c.name;
    }
}

// A child writes on its own schedule; the bound only stops a broken one from hanging the test.
bool terminal_eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct ShellTerminal {
    GameUI ui;
    double now = 1.0;
    pty::TerminalRegistry* registry = nullptr;
    std::uint64_t id = 0;
    std::shared_ptr<pty::PtySession> session;

    ShellTerminal() {
        pty::install_terminal_registry();
        registry = pty::terminal_registry();
        id = pty::pty_create(*registry, "test");
        session = pty::pty_get_session(*registry, id);
        ui.set_window_size(1280, 720);
        show(std::to_string(id));
    }
    ~ShellTerminal() { pty::pty_destroy(*registry, id); }

    // A 400 x 200 point room above a 30-point spacer, so there is somewhere else to click.
    void show(const std::string& terminal_id) {
        up::Widget term = widget("terminal", "term");
        term.props.set("terminalId", terminal_id);
        show_tree(ui, "s",
                  widget("panel", "root", {},
                         {widget("panel", "room", {{"width", 400.0f}, {"height", 200.0f}},
                                 {std::move(term)}),
                          widget("spacer", "below", {{"height", 30.0f}})}));
    }
    void run() { frame(ui, now += 0.1); }
    void start(const std::string& script) {
        ASSERT_EQ(pty::pty_spawn_session(*registry, id,
                                         {"/bin/sh", {"-c", script}, {}, {}, std::nullopt}),
                  std::nullopt);
    }
    std::string screen_text() {
        std::lock_guard lock(session->screen_mutex);
        std::string text;
        for (int row = 0; row < session->screen.rows(); ++row)
            text += session->screen.row_text(row) + "\n";
        return text;
    }
    bool shows(const std::string& text) {
        return terminal_eventually([&] { return screen_text().find(text) != std::string::npos; });
    }
    gui::Rect rect(const std::string& widget_id) const {
        return ui.last_frame_widgets().at(widget_id).rect;
    }
    void click(gui::Vec2 at) {
        const float ppp = ui.pixels_per_point();
        ui.pointer_move(at.x * ppp, at.y * ppp);
        ui.pointer_button(0, true, at.x * ppp, at.y * ppp);
        ui.pointer_button(0, false, at.x * ppp, at.y * ppp);
        run();
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& clipped : ui.last_shapes())
            if (const auto* t = std::get_if<gui::shape::Text>(&clipped.shape))
                out.push_back(t->galley->text);
        return out;
    }
    bool drew_text(const std::string& text) const {
        const auto all = texts();
        return std::find(all.begin(), all.end(), text) != all.end();
    }
    bool drew_fill(gui::Color32 colour) const {
        for (const auto& clipped : ui.last_shapes())
            if (const auto* r = std::get_if<gui::shape::Rect>(&clipped.shape))
                if (r->fill == colour) return true;
        return false;
    }
};

TEST(TerminalWidget, SizesTheSessionAndDrawsItsCells) {
    ShellTerminal t;
    t.run();
    const gui::Rect grid = t.rect("term");
    {
        std::scoped_lock lock(t.session->mutex, t.session->screen_mutex);
        EXPECT_TRUE(t.session->resize_request.pending);
        EXPECT_EQ(t.session->resize_request.rows, t.session->screen.rows());
        EXPECT_EQ(t.session->size.cols, t.session->screen.cols());
        EXPECT_NE(t.session->screen.cols(), pty::kInitialCols) << "sized to the widget";
        EXPECT_LE(grid.width, 400.0f);
        EXPECT_GT(grid.width, 400.0f - grid.width / t.session->screen.cols());
    }
    t.start("printf '\\033[41mhot\\033[0m cold\\n'; sleep 30");
    ASSERT_TRUE(t.shows("hot cold"));
    t.run();
    EXPECT_TRUE(t.drew_fill({18, 18, 22, 255})) << "the terminal's own background";
    EXPECT_TRUE(t.drew_fill({205, 0, 0, 255})) << "a red cell background";
    EXPECT_TRUE(t.drew_text("h"));
    EXPECT_TRUE(t.drew_text("c"));
    EXPECT_FALSE(t.drew_text(" ")) << "blank cells draw no text";
    EXPECT_TRUE(t.drew_fill(gui::Color32::from_unmultiplied(204, 204, 204, 130)))
        << "a spawned session takes the keyboard";
}

TEST(TerminalWidget, AnUnknownSessionTakesNoRoom) {
    ShellTerminal t;
    for (const char* id : {"999999", "7a", ""}) {
        t.show(id);
        t.run();
        EXPECT_EQ(t.rect("term").width, 0) << id;
        EXPECT_TRUE(t.texts().empty()) << id;
    }
    t.show("+" + std::to_string(t.id));
    t.run();
    EXPECT_GT(t.rect("term").width, 0);
}

TEST(TerminalWidget, AClickedTerminalKeepsTheKeyboardUntilAClickElsewhere) {
    ShellTerminal t;
    t.run();
    t.start("read -r line; printf '%s' \"$line\" | od -An -tx1; sleep 30");
    t.run();
    t.click(t.rect("below").center());
    t.run();
    EXPECT_TRUE(t.drew_fill(gui::Color32::from_unmultiplied(204, 204, 204, 60)))
        << "the cursor of a terminal without the keyboard";
    t.click(t.rect("term").center());
    t.ui.text("a");
    t.ui.key(gui::Key::Tab, true, false);
    t.ui.key(gui::Key::Tab, false, false);
    t.run();
    t.run();  // Tab again moves focus nowhere else: the terminal asks for it every frame
    t.ui.text("b");
    t.ui.key(gui::Key::Enter, true, false);
    t.run();
    EXPECT_TRUE(t.shows("61 09 62")) << t.screen_text();
    t.run();
    EXPECT_TRUE(t.drew_fill(gui::Color32::from_unmultiplied(204, 204, 204, 130)))
        << "the cursor of a focused terminal";

    t.click(t.rect("below").center());
    {
        std::lock_guard lock(t.session->mutex);
        EXPECT_FALSE(t.session->focused);
    }
    t.ui.text("zz");
    t.run();
    std::lock_guard lock(t.session->mutex);
    EXPECT_EQ(t.session->pending_input.find("zz"), std::string::npos);
}

TEST(TerminalWidget, TheWheelScrollsIntoTheHistoryAndTypingReturns) {
    ShellTerminal t;
    t.run();
    t.start("seq 1 300; sleep 30");
    ASSERT_TRUE(t.shows("300"));
    t.run();
    const gui::Vec2 middle = t.rect("term").center();
    const float ppp = t.ui.pixels_per_point();
    t.ui.pointer_move(middle.x * ppp, middle.y * ppp);
    t.run();
    t.ui.wheel(0, 60);  // points: about four rows
    t.run();
    std::uint64_t offset = 0;
    {
        std::lock_guard lock(t.session->mutex);
        offset = t.session->scroll_offset;
    }
    ASSERT_GT(offset, 0u);
    t.run();
    EXPECT_TRUE(t.drew_text("\u25b2 " + std::to_string(offset) + " "));

    {
        std::lock_guard lock(t.session->mutex);
        t.session->focus_request = true;
        t.session->scroll_offset = 1'000'000;
    }
    t.run();
    {
        std::scoped_lock lock(t.session->mutex, t.session->screen_mutex);
        EXPECT_LE(t.session->scroll_offset, t.session->screen.scrollback_size())
            << "clamped to the history";
        EXPECT_FALSE(t.session->focus_request);
    }
    t.ui.text("x");
    t.run();
    std::lock_guard lock(t.session->mutex);
    EXPECT_EQ(t.session->scroll_offset, 0u);
}

TEST(TerminalWidget, AnEndedSessionShowsItsNote) {
    ShellTerminal t;
    t.run();
    t.start("exit 3");
    ASSERT_TRUE(terminal_eventually([&] {
        std::lock_guard lock(t.session->mutex);
        return t.session->exited && !t.session->exit_note.empty();
    }));
    t.run();
    EXPECT_TRUE(t.drew_text("\u25cf Exited (code 3)"));
    EXPECT_TRUE(t.drew_fill({42, 26, 18, 255}));
}

}  // namespace
}  // namespace vorn::ui
