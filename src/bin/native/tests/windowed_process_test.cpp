// The windowed mode under a virtual X server of the test's own.

#include "process.hpp"

#include <xvfb.hpp>

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

namespace vorn::native::testing {
namespace {

// The server picks its own free display number (-displayfd): choosing one here by looking
// for free socket names raced with other tests' servers, and a server that lost the race left
// this test pointed at someone else's display.
class VirtualDisplay {
  public:
    explicit VirtualDisplay(const char* screen = "1280x1024x24") : server_(screen) {
        server_.start();
    }
    // Empty when the server could not start.
    const std::string& display() const { return server_.display(); }

  private:
    gpu::testing::Xvfb server_;
};

RunOptions windowed_options(const Scratch& scratch, const std::string& display) {
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    options.env["SDL_VIDEODRIVER"] = std::nullopt;
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["DISPLAY"] = display;
    return options;
}

// Sends SIGTERM once stderr shows `marker`: waiting for the line itself rather than for a
// fixed delay keeps the test right on a loaded machine, where ticks come slowly.
std::function<bool(pid_t, const std::function<std::string()>&)> stop_after_error_line(
    const Scratch& scratch, std::string marker) {
    fs::path err_path = scratch.dir() / "err.txt";
    return [err_path, marker](pid_t pid, const std::function<std::string()>&) {
        if (!contains(read_file(err_path), marker)) return false;
        kill(pid, SIGTERM);
        return true;
    };
}

TEST(WindowedProcess, OpensTheWindowAndStopsOnAStopRequest) {
    VirtualDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed or could not start";
    Scratch scratch("windowed");
    auto options = windowed_options(scratch, x.display());
    options.while_running = stop_after_error_line(scratch, "Reached maxTicks (3)");
    // Without the system libraries' suppressions: the window system's start-up on a display
    // with no session bus leaves the leak checker nothing to report either (a sanitizer
    // build fails the exit status otherwise).
    options.env["LSAN_OPTIONS"] = "";
    auto result = run_process(scratch,
                              {"--offline", "--mcp-port", "0", "--window-width", "100",
                               "--window-height", "100", "--max-ticks", "3"},
                              options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "Window size: 320x240")) << result.out;
    EXPECT_TRUE(contains(result.out, "Renderer created successfully"));
    EXPECT_TRUE(contains(result.out, "\u2713 Renderer initialized successfully (windowed)"));
    EXPECT_TRUE(
        contains(result.err, "Reached maxTicks (3), changing log level to WARN and continuing..."));
    // After the tick limit the console shows WARN only, so the stop's INFO lines are absent
    // there but present in the file.
    EXPECT_FALSE(contains(result.out, "Stopping: SIGTERM received"));
    std::string log = read_file(scratch.dir() / "data" / "logs" / "engine.log");
    EXPECT_TRUE(contains(log, "Stopping: SIGTERM received"));
    EXPECT_TRUE(contains(result.err, "(shutdown initiated: SIGTERM received)"));
}

using Clock = std::chrono::steady_clock;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The default window (2560x1440) on a 1280x720 screen opens inside the screen, and the loop
// holds the display's rate instead of spinning: a component that prints every frame prints
// about 60 lines a second, not thousands.
TEST(WindowedProcess, DefaultWindowFitsASmallScreenAndTheLoopIsPaced) {
    VirtualDisplay x("1280x720x24");
    if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed or could not start";
    Scratch scratch("windowed_paced");
    auto options = windowed_options(scratch, x.display());
    const std::string frame_line = "[Lua] [Spinner] editor frame ";
    std::optional<Clock::time_point> started;
    std::size_t frames_at_start = 0, frames_in_window = 0;
    constexpr auto kWindow = std::chrono::milliseconds(1500);
    options.while_running = [&](pid_t pid, const std::function<std::string()>& out) {
        const std::size_t frames = occurrences(out(), frame_line);
        if (!started) {
            if (frames == 0) return false;
            started = Clock::now();
            frames_at_start = frames;
            return false;
        }
        if (Clock::now() - *started < kWindow) return false;
        frames_in_window = frames - frames_at_start;
        kill(pid, SIGTERM);
        return true;
    };
    const std::string lib = (fs::path(VORN_SOURCE_DIR) / "examples/hello_world/lib").string();
    auto result =
        run_process(scratch, {"--offline", "--mcp-port", "0", "--dev", "--lib-path", lib}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "Window size: 1280x720")) << result.out;
    ASSERT_TRUE(started.has_value()) << result.out;
    EXPECT_GT(frames_in_window, 0u);
    // 1.5 s at 60 Hz is 90 frames; room for a display that reports a higher rate.
    EXPECT_LE(frames_in_window, 200u) << "frames in 1.5 s";
}

// A recording in a window: the window's frames are read inside their present while a recording
// runs, so av.record captures them and writes its file as in a headless run.
TEST(WindowedProcess, ARecordingCapturesTheWindowsFrames) {
    VirtualDisplay x;
    if (x.display().empty()) GTEST_SKIP() << "Xvfb is not installed or could not start";
    Scratch scratch("windowed_record");
    const fs::path world = scratch.dir() / "world";
    fs::create_directories(world / "lib");
    fs::create_directories(world / "trusted/templates/default_world");
    {
        std::ofstream entry(world / "trusted/templates/default_world/.world_entrypoint.luau");
        entry << "--!nocheck\n"
              << kPrintVfsFileAsHex << R"(local World = {}
function World.onWorldLoad()
  local path = av.record("win.mp4", { frames = 10, fps = 30, audio = false })
  task.spawn(function()
    while av.is_recording() do task.wait(0.02) end
    local bytes = __vfs.read(path)
    if bytes then print_file_as_hex(path) end
    print("[world] recorded " .. tostring(av.status().recordingError) .. " " .. tostring(bytes and #bytes))
  end)
end
return World
)";
    }
    auto options = windowed_options(scratch, x.display());
    options.env["SDL_AUDIODRIVER"] = "dummy";
    options.while_running = [](pid_t pid, const std::function<std::string()>& out) {
        if (!contains(out(), "[world] recorded ")) return false;
        kill(pid, SIGTERM);
        return true;
    };
    auto result =
        run_process(scratch,
                    {"--offline", "--mcp-port", "0", "--window-width", "320", "--window-height",
                     "240", "--dev", "--lib-path", (world / "lib").string()},
                    options);
    EXPECT_FALSE(result.timed_out) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "av.record: wrote ")) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "[world] recorded nil ")) << result.out;
    ASSERT_FALSE(contains(result.out, "[world] recorded nil nil")) << result.out;

    // The window's frames were copied inside their present and converted from that copy: the
    // file holds ten 320x240 pictures of what the window showed, the scene's clear colour
    // among them.
    const fs::path file = scratch.dir() / "win.mp4";
    write_printed_file(result.out, file);
    auto [probe, probed] = command_output(
        "ffprobe -v error -count_frames -select_streams v -show_entries "
        "stream=codec_name,width,height,nb_read_frames -of csv=p=0 " +
        file.string() + " 2>&1");
    EXPECT_TRUE(probed) << probe;
    EXPECT_TRUE(contains(probe, "h264,320,240,10")) << probe;
    auto [pixels, decoded] = command_output(decoded_rgb_command(file));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(pixels.size(), std::size_t{10} * 320 * 240 * 3);
    const int clear[3] = {26, 26, 31};
    std::size_t clear_pixels = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        int worst = 0;
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::abs(int(std::uint8_t(pixels[i + c])) - clear[c]));
        if (worst <= 3) ++clear_pixels;
    }
    EXPECT_GT(clear_pixels, pixels.size() / 3 / 4) << clear_pixels;
}

}  // namespace
}  // namespace vorn::native::testing
