// Terminals over real pseudo-terminals and /bin/sh children.

#include "vorn_pty/pty_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace vorn::pty {
namespace {

// Processes end on their own schedule; a generous bound only keeps a broken child from
// hanging the test.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The condition is tried before the clock is read, so one that already holds returns at once,
    // without a sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The script travels as a single argument after -c, so the shell does all the splitting and
// quoting. The options are filled by position, so their order here must follow the member order of
// PtySpawnOptions.
PtySpawnOptions shell(std::string script) {
    return PtySpawnOptions{"/bin/sh", {"-c", std::move(script)}, {}, {}, std::nullopt};
}

// Rows without text leave no line behind, so the result does not tell which row a line stood on.
// The screen lock is held for the whole read; a caller that already holds it must not come here.
// The id has to name an existing terminal, since the session is used unchecked.
std::string screen_text(TerminalRegistry& registry, std::uint64_t id) {
    auto session = pty_get_session(registry, id);
    std::lock_guard lock(session->screen_mutex);
    std::string out;
    for (int row = 0; row < session->screen.rows(); ++row) {
        std::string line = session->screen.row_text(row);
        if (!line.empty()) out += line + "\n";
    }
    return out;
}

// Polls until the end of this terminal's process turns up, and gives nothing if the wait runs out.
// Each end is told once, so ends of other terminals met on the way are dropped here and cannot be
// polled again.
std::optional<std::string> next_exit(TerminalRegistry& registry, std::uint64_t id) {
    std::optional<std::string> note;
    eventually([&] {
        for (auto& event : pty_poll(registry))
            if (event.id == id) note = event.note;
        return note.has_value();
    });
    return note;
}

TEST(TerminalScreen, DrawsTextColoursModesAndKeepsScrolledLines) {
    // Four rows of twenty columns, with at most three lines kept after they scroll off.
    TerminalScreen screen(4, 20, 3);
    screen.feed("hello\r\nwor");
    screen.feed("ld \x1b[3");  // a sequence split between two chunks
    screen.feed("1mred\x1b[0m");
    EXPECT_EQ(screen.row_text(0), "hello");
    EXPECT_EQ(screen.row_text(1), "world red");
    // "world " fills columns 0 to 5, so the first red letter stands in column 6.
    EXPECT_EQ(screen.cell(1, 6).text, "r");
    EXPECT_EQ(screen.cell(1, 6).fg.kind, ScreenColour::Kind::Indexed);
    EXPECT_EQ(screen.cell(1, 6).fg.index, 1);
    EXPECT_GT(screen.cell(1, 6).fg.r, screen.cell(1, 6).fg.g);
    EXPECT_TRUE(screen.cell(1, 0).fg.is_default());
    EXPECT_TRUE(screen.cell(1, 0).bg.is_default());
    // The x lands in column 9, moves the cursor to 10, and the backspace brings it back to 9.
    // Reverse video is kept as a flag: the foreground still reads as the colour that was set, not
    // as one swapped with the background.
    screen.feed("\x1b[38;2;10;20;30m\x1b[7mx\x1b[0m\b");
    EXPECT_EQ(screen.cell(1, 9).fg.kind, ScreenColour::Kind::Rgb);
    EXPECT_EQ(screen.cell(1, 9).fg.b, 30);
    EXPECT_TRUE(screen.cell(1, 9).reverse);
    EXPECT_EQ(screen.cursor().row, 1);
    EXPECT_EQ(screen.cursor().col, 9);
    EXPECT_EQ(screen.cell(99, 0).text, "") << "outside the grid is blank";

    // The wide character overwrites the x and covers columns 9 and 10, which puts the bar in
    // column 11. The rest is a title sequence ended by BEL, which must not draw anything.
    screen.feed("\xe4\xb8\xad|\x1b]0;build\x07");
    EXPECT_EQ(screen.cell(1, 9).text, "\xe4\xb8\xad");
    EXPECT_EQ(screen.cell(1, 9).width, 2);
    EXPECT_EQ(screen.row_text(1), "world red\xe4\xb8\xad|");
    EXPECT_EQ(screen.title(), "build");

    // Hides the cursor and switches to the alternate screen, which starts blank; the main screen's
    // text has to come back on the return.
    screen.feed("\x1b[?25l\x1b[?1049h");
    EXPECT_FALSE(screen.cursor().visible);
    EXPECT_TRUE(screen.alternate_screen());
    EXPECT_EQ(screen.row_text(0), "");
    screen.feed("\x1b[?1049l\x1b[?25h");
    EXPECT_FALSE(screen.alternate_screen());
    EXPECT_EQ(screen.row_text(0), "hello");

    // Writing resumes on row 1, so 3 and 4 fill the grid and 5 to 8 push off "hello", the "world"
    // line, 3 and 4. With room for three, "hello" is lost and index 0 is the oldest line left, the
    // "world" one.
    screen.feed("\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8");  // four rows stay, four lines scroll off
    ASSERT_EQ(screen.scrollback_size(), 3u) << "the oldest lines beyond the limit are gone";
    EXPECT_EQ(screen.scrollback_line(0)[0].text, "w");
    EXPECT_EQ(screen.scrollback_line(0)[10].width, 0) << "the right half of the wide character";
    EXPECT_EQ(screen.scrollback_line(2)[0].text, "4");
    EXPECT_TRUE(screen.scrollback_line(7).empty());

    // After the 8 the cursor is at row 3, column 1 counted from zero, which the report gives as
    // 4;2 counted from one. Taking the replies empties them, so the second call finds nothing.
    screen.feed("\x1b[6n");
    EXPECT_EQ(screen.take_replies(), "\x1b[4;2R") << "the cursor report names row and column";
    EXPECT_EQ(screen.take_replies(), "");

    screen.resize(6, 10);
    EXPECT_EQ(screen.rows(), 6);
    EXPECT_EQ(screen.cols(), 10);
    // One column cannot hold a wide character; the grid keeps two.
    screen.resize(2, 1);
    EXPECT_EQ(screen.cols(), 2);
    // Each wide character fills a whole two-column row, so the second one has to wrap instead of
    // being cut in half.
    screen.feed("\xe4\xb8\xad\xe4\xb8\xad");
    EXPECT_EQ(screen.row_text(1), "\xe4\xb8\xad");
}

// The emulator's own repeat loops for ever when nothing was printed before it, and a sequence
// with too many parameters crashes it: the screen repeats the character itself, never past one
// line's width per sequence, and drops what the emulator cannot take.
TEST(TerminalScreen, SequencesTheEmulatorMishandlesNeitherHangNorCrashIt) {
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<std::string> rows;
    };
    // A repeat adds to the character already there: x with a count of 3 gives four. The huge count
    // is cut to the width of 10, so eleven y's fill one row and wrap one onto the next. In "a
    // control in between" the carriage return acts first, so the two copies start at column 0 and
    // cover the z. Strings holding a NUL carry an explicit length, and split literals keep a hex
    // escape from taking in the character after it.
    const std::vector<Case> cases = {
        {"nothing printed before", {"\x1b[b", "\x1b[99999b", "ok"}, {"ok"}},
        {"default count", {"ab\x1b[b"}, {"abb"}},
        {"given count", {"x\x1b[3b|"}, {"xxxx|"}},
        {"zero counts as one", {"x\x1b[0b"}, {"xx"}},
        {"split between chunks", {"q\x1b", "[", "2", "b"}, {"qqq"}},
        {"wide character", {"\xe4\xb8\xad\x1b[2b"}, {"\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad"}},
        {"huge count stops at the width", {"y\x1b[4294967295b"}, {"yyyyyyyyyy", "y"}},
        {"a control in between", {"z\x1b[2\rb"}, {"zz"}},
        {"controls inside the escape", {std::string("\x1b\x00\x10[7b\r9b", 9)}, {"9b"}},
        {"intermediates and odd bytes inside the escape", {"\x1b*\x10[6b\x1b\xff[b\r9b"}, {"9b"}},
        {"an escape restarted", {std::string("\x1b\x1b\x00[b\x12\x00[b", 10), "\x1b\xff\x1b[4\x81"}, {"[b"}},
        {"non-ASCII inside the sequence", {"a\x1b[5\xc3\xa9" "b!"}, {"a!"}},
        {"charset and cursor escapes still act", {"ab\x1b(B\x1b" "7c\x1b" "8d"}, {"abd"}},
        {"private or odd forms do nothing", {"k\x1b[?3b\x1b[2$b\x1b[1;2b"}, {"kk"}},
        {"endless parameters are dropped", {"m\x1b[" + std::string(5000, '9') + "b!"}, {"m!"}},
        {"other sequences still act", {"abc\x1b[2D\x1b[31mZ"}, {"aZc"}},
        // The emulator writes past its parameter array from the 17th parameter on.
        {"sixteen parameters act", {"ab\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;2H!"}, {"!b"}},
        {"more parameters are dropped",
         {"ab\x1b[" + std::string(16, ';') + "c", "\x1b[" + std::string(17, ':') + "m!"}, {"ab!"}},
    };
    for (const Case& c : cases) {
        // A fresh screen for each case, so that no printed character is left over for the next
        // case's repeat to pick up.
        TerminalScreen screen(3, 10, 0);
        // Chunks are fed one by one because a sequence cut at any of these points must still be
        // recognised.
        for (const std::string& chunk : c.chunks)
            screen.feed(chunk);
        std::vector<std::string> rows;
        for (int row = 0; row < screen.rows(); ++row)
            if (std::string text = screen.row_text(row); !text.empty()) rows.push_back(text);
        EXPECT_EQ(rows, c.rows) << c.name;
    }
}

// A resize leaves the emulator with the old size's scroll margins and cursor, whose next scroll
// or erase then reaches past the smaller grid: the margins go, the cursor stays inside.
TEST(TerminalScreen, AShrinkingResizeKeepsMarginsAndCursorInsideTheGrid) {
    struct Case {
        const char* name;
        std::string before, after;
    };
    // In each case the first text leaves a margin or cursor position that belongs to six rows, and
    // the second text scrolls or erases after the grid has shrunk.
    const std::vector<Case> cases = {
        {"margins below the new bottom, then a scroll", "ab\x1b[6r", "\x0c\nz"},
        {"cursor below the new bottom, then an erase", "\n\n\n\nxy\x1b" "8\n\n", "\x1b[K\x1b[Kz"},
    };
    for (const Case& c : cases) {
        TerminalScreen screen(6, 12, 8);
        screen.feed(c.before);
        // One column is asked for but two are kept, so the checks below compare with the screen's
        // own size.
        screen.resize(1, 1);
        screen.feed(c.after);
        const ScreenCursor cursor = screen.cursor();
        EXPECT_LT(cursor.row, screen.rows()) << c.name;
        EXPECT_LT(cursor.col, screen.cols()) << c.name;
        // The z is written last, so finding it shows that drawing still works after the scroll or
        // erase.
        EXPECT_NE(screen.row_text(0).find('z'), std::string::npos) << c.name;
    }
}

TEST(Terminals, IdsTitlesAndTheirLifeWithoutAProcess) {
    TerminalRegistry registry;
    EXPECT_EQ(pty_create(registry, ""), 1u);
    EXPECT_EQ(pty_create(registry, "agent"), 2u);
    pty_destroy(registry, 1);
    EXPECT_EQ(pty_create(registry, "next"), 3u) << "ids are never reused";
    const auto listed = pty_list(registry);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].title, "agent");
    EXPECT_FALSE(listed[0].running);
    TerminalRegistry other;
    pty_create(other, "");
    EXPECT_EQ(pty_list(other)[0].title, "Terminal");

    // A spawn returns the reason it failed, or nothing when the process started.
    EXPECT_EQ(pty_spawn_session(registry, 9, shell("true")), "terminal 9 does not exist");
    EXPECT_EQ(pty_spawn_session(registry, 2, PtySpawnOptions{"no-such-program-here"}),
              "spawn no-such-program-here: No such file or directory");
    // The shell itself exists here, so the message has to name the folder as the cause.
    auto bad_cwd = shell("true");
    bad_cwd.cwd = "/no/such/folder";
    EXPECT_EQ(pty_spawn_session(registry, 2, bad_cwd),
              "spawn /bin/sh: cwd /no/such/folder: No such file or directory");
    EXPECT_FALSE(pty_list(registry)[0].running) << "a failed spawn leaves the terminal idle";
    // Calls for an unknown id are ignored, and the failed spawns above must not have left an end
    // to report.
    pty_write(registry, 77, "x");
    pty_resize(registry, 77, 1, 1);
    pty_destroy(registry, 77);
    EXPECT_TRUE(pty_poll(registry).empty());
}

TEST(Terminals, ProcessesRunSeeTheirEnvironmentAndReportTheirEndOnce) {
    TerminalRegistry registry;
    const std::uint64_t id = pty_create(registry, "sh");
    // With no process to take it, this input is discarded; the exact screen comparison below would
    // fail if it were kept or echoed.
    pty_write(registry, id, "typed before any process\n");

    PtySpawnOptions options =
        shell("printf '%s|%s|%s' \"$VORN_TERMINAL_ID\" \"$A\" \"${B-unset}\"; exit 3");
    // The terminal's own id, 1, wins over the given "mine", the later of two equal names wins, and
    // a name both set and removed stays set. Removal therefore only strikes inherited variables
    // such as B, giving "1|1|unset".
    options.env = {{"VORN_TERMINAL_ID", "mine"}, {"A", "0"}, {"A", "1"}};
    options.env_remove = {"A", "B"};
    // B must be in this process's environment during the spawn, or its removal would prove
    // nothing.
    setenv("B", "inherited", 1);
    ASSERT_EQ(pty_spawn_session(registry, id, options), std::nullopt);
    unsetenv("B");
    EXPECT_EQ(next_exit(registry, id), "Exited (code 3)");
    // The end may be reported before the last output is drawn, so the text is waited for
    // separately.
    EXPECT_TRUE(eventually([&] { return screen_text(registry, id) == "1|1|unset\n"; }))
        << screen_text(registry, id);
    EXPECT_TRUE(pty_poll(registry).empty()) << "each end is told once";
    {
        auto session = pty_get_session(registry, id);
        std::lock_guard lock(session->mutex);
        EXPECT_TRUE(session->exited);
        EXPECT_EQ(session->exit_note, "Exited (code 3)");
        EXPECT_TRUE(session->focused);
    }
    EXPECT_FALSE(pty_list(registry)[0].running);

    // The same terminal can run again after its process ended; a zero exit code gets a note
    // without a number.
    ASSERT_EQ(pty_spawn_session(registry, id, shell("exit 0")), std::nullopt);
    EXPECT_EQ(next_exit(registry, id), "Session ended");
}

// A screen busy with output (or stuck in the emulator) must not stop the registry: listing,
// polling, input and the end of the process only take the session's state.
TEST(Terminals, AHeldScreenHoldsUpNothingButItsReaders) {
    TerminalRegistry registry;
    const std::uint64_t id = pty_create(registry, "busy");
    auto session = pty_get_session(registry, id);
    ASSERT_EQ(pty_spawn_session(registry, id, shell("sleep 0.2; printf 'out\\n'; exit 4")),
              std::nullopt);
    {
        // The short sleep in the script lets this lock be taken before the output arrives. Reading
        // the screen inside this block would wait on the lock held here.
        std::unique_lock screen(session->screen_mutex);
        pty_write(registry, id, "typed\n");
        EXPECT_EQ(pty_list(registry).size(), 1u);
        EXPECT_EQ(next_exit(registry, id), "Exited (code 4)");
        EXPECT_FALSE(pty_list(registry)[0].running);
    }
    // Output that arrived while the screen was held must be drawn once it is released, not lost.
    EXPECT_TRUE(eventually([&] {
        return screen_text(registry, id).find("out\n") != std::string::npos;
    })) << screen_text(registry, id);
}

TEST(Terminals, InputResizesKillsAndRespawnsReachTheProcess) {
    TerminalRegistry registry;
    const std::uint64_t id = pty_create(registry, "");
    // A size set before any process exists is kept and given to the next one, whose stty reports
    // it as "12 40".
    pty_resize(registry, id, 12, 40);
    ASSERT_EQ(pty_spawn_session(registry, id,
                                shell("stty size; stty -echo; read line; "
                                      "echo got:$line; sleep 30")),
              std::nullopt);
    EXPECT_TRUE(pty_list(registry)[0].running);
    EXPECT_TRUE(eventually([&] { return screen_text(registry, id).find("12 40") == 0; }))
        << screen_text(registry, id);
    // A carriage return is what the Enter key sends; the terminal turns it into the newline that
    // ends the read.
    pty_write(registry, id, "hello\r");
    EXPECT_TRUE(eventually([&] {
        return screen_text(registry, id).find("got:hello") != std::string::npos;
    })) << screen_text(registry, id);

    // A new process replaces the running one in the same screen; the old end is not told.
    ASSERT_EQ(pty_spawn_session(registry, id, shell("stty size; sleep 30")), std::nullopt);
    pty_resize(registry, id, 20, 50);
    // The session's size and the screen's grid sit behind different locks and may change at
    // different moments, so both are waited for. The first lock is released before the second is
    // taken.
    EXPECT_TRUE(eventually([&] {
        auto session = pty_get_session(registry, id);
        {
            std::lock_guard lock(session->mutex);
            if (session->size.rows != 20) return false;
        }
        std::lock_guard lock(session->screen_mutex);
        return session->screen.cols() == 50;
    }));
    // Neither the new process nor the resize clears what the earlier one drew.
    EXPECT_NE(screen_text(registry, id).find("got:hello"), std::string::npos);

    // A process ended by signal 9 is reported as 128 + 9 = 137. The empty poll after it shows that
    // the replaced process left no end of its own.
    pty_kill_session(*pty_get_session(registry, id));
    EXPECT_EQ(next_exit(registry, id), "Exited (code 137)");
    EXPECT_TRUE(pty_poll(registry).empty());
    // A kill with no running process must do nothing.
    pty_kill_session(*pty_get_session(registry, id));

    ASSERT_EQ(pty_spawn_session(registry, id, shell("sleep 30")), std::nullopt);
    // Taken before the destroy, because afterwards the registry no longer finds the session by its
    // id.
    auto held = pty_get_session(registry, id);
    pty_destroy(registry, id);
    EXPECT_TRUE(pty_list(registry).empty());
    // The script sleeps for 30 seconds and the wait lasts 10, so an end seen here comes from the
    // kill.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(held->mutex);
        return held->exited;
    })) << "a destroyed terminal's process is killed";
}

TEST(Terminals, TheProcessWideRegistryIsSetOnce) {
    // The first install in this process is this test's own (its suite runs alone).
    if (terminal_registry() == nullptr) {
        install_terminal_registry();
        ASSERT_NE(terminal_registry(), nullptr);
    }
    TerminalRegistry* first = terminal_registry();
    // This terminal is a marker: an equal pointer alone would not show that the second install
    // kept the registry's contents.
    const std::uint64_t id = pty_create(*first, "kept");
    install_terminal_registry();
    EXPECT_EQ(terminal_registry(), first);
    EXPECT_NE(pty_get_session(*terminal_registry(), id), nullptr) << "a later world finds it";
}

}  // namespace
}  // namespace vorn::pty
