// The headless run from outside: data root, log file, console filters, ticks, stops.

#include "process.hpp"

#include <csignal>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace vorn::native::testing {
namespace {

RunOptions headless_options(const Scratch& scratch) {
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    options.env["VORN_BLOB_CACHE_DIR"] = std::nullopt;
    return options;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HeadlessProcess, RunsMaxTicksPacedAndEndsInOrder) {
    Scratch scratch("ticks");
    auto result =
        run_process(scratch, {"--offline", "--headless", "--max-ticks", "10", "--mcp-port", "0"},
                    headless_options(scratch));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(result.timed_out);
    // Ten ticks with a sleep to 16 ms after each of the first nine at least.
    EXPECT_GE(result.elapsed.count(), 9 * 16);
    EXPECT_TRUE(contains(
        result.out,
        "[INFO] [CPPL] [MAIN] ENGINE SHUTDOWN INITIATED: headless --max-ticks reached (10 ticks)"));
    EXPECT_TRUE(contains(result.out, "Reached max_ticks (10), exiting headless loop"));
    EXPECT_TRUE(contains(result.out, "Headless engine stopped after 10 ticks"));
    EXPECT_FALSE(contains(result.out, "MCP:"));
    // The frames are drawn on the machine's adapter (the software driver in CI).
    EXPECT_TRUE(contains(result.out, "[INFO] [CPPL] [RENDERER] Headless adapter: '"));
    EXPECT_TRUE(contains(result.out, "' (Vulkan, "));
    EXPECT_TRUE(contains(result.out, "\u2713 Renderer initialized successfully (headless)"));
    EXPECT_FALSE(contains(result.out, "Render error"));
    EXPECT_TRUE(contains(result.err,
                         "PROCESS_EXIT: atexit handler called \u2014 process terminating (shutdown "
                         "initiated: headless --max-ticks reached (10 ticks))\n"));
}

TEST(HeadlessProcess, MaxTicksZeroRunsOneTick) {
    Scratch scratch("zero");
    auto result = run_process(
        scratch,
        {"--offline", "--headless", "--max-ticks", "0", "--mcp-port", "0", "--force-rt-compute"},
        headless_options(scratch));
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(contains(result.out, "Headless engine stopped after 1 ticks"));
    EXPECT_TRUE(
        contains(result.out,
                 "[RENDERER] [renderer] ray tracing: Compute (forced via VORN_FORCE_RT_COMPUTE)"));
}

TEST(HeadlessProcess, BannerAndStartupOverrides) {
    Scratch scratch("banner");
    auto result = run_process(scratch,
                              {"--offline", "--headless", "--max-ticks", "3", "--mcp-port", "0",
                               "--camera", "0,5,10,-20,0,15", "--select", "nobody",
                               "--headless-width", "640", "--headless-height", "360"},
                              headless_options(scratch));
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* line : {"  World: none (offline)", "  Camera: 0,5,10,-20,0,15",
                             "  Select: nobody", "  MaxTicks: 3", "  Headless: 640x360",
                             "Headless engine running (640x360, ~60fps tick loop)"})
        EXPECT_TRUE(contains(result.out, std::string("[UNKNOWN] ") + line)) << line;
    const std::string applied =
        "Camera override applied: position=(0.00, 5.00, 10.00), pitch=-20.00\u00b0, "
        "yaw=0.00\u00b0, distance=15.00";
    auto first = result.out.find(applied);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(result.out.find(applied, first + 1), std::string::npos);
    EXPECT_FALSE(contains(result.out, "Selected object"));
}

// The options of an offline headless development run over an empty library folder, whose
// default world has `entry` as its entry script; everything else comes from the compiled-in
// library.
std::vector<std::string> dev_world_args(const Scratch& scratch, const std::string& entry) {
    const fs::path world = scratch.dir() / "world";
    const fs::path templates = world / "trusted/templates/default_world";
    fs::create_directories(world / "lib");
    fs::create_directories(templates);
    std::ofstream(templates / ".world_entrypoint.luau") << entry;
    return {"--offline",  "--headless", "--dev", "--lib-path", (world / "lib").string(),
            "--mcp-port", "0"};
}

// A development run whose world script writes a second scene, "arena", and opens the
// template's own; everything else comes from the compiled-in library.
ProcessResult run_with_arena(const Scratch& scratch, std::vector<std::string> extra) {
    std::vector<std::string> args = dev_world_args(scratch, R"(--!nocheck
local World = {}
function World.onWorldLoad()
	vfs.write("/vorn/source/scenes/arena.scene/scene.json", [[{"entities": [
  {"id": "arena-marker", "name": "Marker", "components": {},
   "position": [1, 2, 3], "rotation": [0, 0, 0, 1], "scale": [1, 1, 1]}
]}]])
	print("[world] the world script opened scene '" .. layers.load("main").name .. "'")
end
return World
)");
    args.insert(args.end(), {"--max-ticks", "40"});
    args.insert(args.end(), extra.begin(), extra.end());
    return run_process(scratch, args, headless_options(scratch));
}

// The scene named on the command line replaces the one the world's script opened, and the other
// start-up overrides reach what it spawned.
TEST(HeadlessProcess, TheStartupSceneOpensAfterTheWorldScriptWithTheOverrides) {
    Scratch scratch("startup_scene");
    auto result = run_with_arena(
        scratch, {"--camera", "0,5,10,-20,0,15", "--select", "arena-marker", "--scene", "arena"});
    ASSERT_EQ(result.status, 0) << result.err;
    for (const char* line : {"  Camera: 0,5,10,-20,0,15", "  Select: arena-marker",
                             "  Scene: arena", "Startup scene: arena"})
        EXPECT_TRUE(contains(result.out, std::string("[UNKNOWN] ") + line)) << line;
    const auto own = result.out.find("opened scene 'main'");
    const auto named =
        result.out.find("[world] opened the start-up scene 'arena' as layer 'arena'");
    ASSERT_NE(own, std::string::npos) << result.out;
    ASSERT_NE(named, std::string::npos) << result.out;
    EXPECT_LT(own, named);
    EXPECT_TRUE(contains(result.out, "Camera override applied: position=(0.00, 5.00, 10.00)"));
    // The selection names an entity of the arena, so it holds only once that scene is spawned.
    const auto selected = result.out.find("Selected object: arena-marker");
    ASSERT_NE(selected, std::string::npos);
    EXPECT_LT(named, selected);
}

TEST(HeadlessProcess, AStartupSceneThatDoesNotExistIsReportedAndTheRunGoesOn) {
    Scratch scratch("startup_scene_missing");
    auto result = run_with_arena(scratch, {"--scene", "nowhere\n'x"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.err,
                         "[world] the start-up scene 'nowhere\n'x' did not load: no "
                         "scene at '/vorn/source/scenes/nowhere\n'x.scene'"))
        << result.err;
    // The world's own scene stays open.
    EXPECT_TRUE(contains(result.out, "opened scene 'main'"));
    EXPECT_TRUE(contains(result.out, "Headless engine stopped after 40 ticks"));
}

// The RGB bytes (320 x 240) of the last picture av.record took in a headless run of the
// template world with `extra` options; its script opens the template's scene, runs `setup`
// (Luau statements) in a task and records once that is done. Empty when nothing was recorded.
std::string last_recorded_picture(const std::string& name, const std::string& setup,
                                  std::vector<std::string> extra = {}) {
    Scratch scratch(name);
    std::vector<std::string> args = dev_world_args(
        scratch, std::string("--!nocheck\n") + kPrintVfsFileAsHex + R"(local World = {}
function World.onWorldLoad()
  layers.load("main")
  task.spawn(function()
)" + setup + R"(
    local path = av.record("view.mp4", { frames = 2, fps = 30, audio = false })
    while av.is_recording() do task.wait(0.02) end
    print_file_as_hex(path)
    print("[world] recorded")
  end)
end
return World
)");
    RunOptions options = headless_options(scratch);
    options.env["SDL_AUDIODRIVER"] = "dummy";
    options.while_running = [](pid_t pid, const std::function<std::string()>& out) {
        if (!contains(out(), "[world] recorded")) return false;
        kill(pid, SIGTERM);
        return true;
    };
    args.insert(args.end(), {"--headless-width", "320", "--headless-height", "240"});
    args.insert(args.end(), extra.begin(), extra.end());
    auto result = run_process(scratch, args, options);
    EXPECT_TRUE(contains(result.out, "[world] recorded")) << result.out << result.err;
    const fs::path file = scratch.dir() / "view.mp4";
    write_printed_file(result.out, file);
    auto [pixels, decoded] = command_output(decoded_rgb_command(file));
    EXPECT_TRUE(decoded);
    const std::size_t frame = std::size_t{320} * 240 * 3;
    if (pixels.size() < frame) return {};
    return pixels.substr(pixels.size() - frame);
}

// The share of the last recorded picture covered by the template scene's ground plane, in a
// headless run of the template world with `extra` options.
double ground_share_of_view(const std::string& name, std::vector<std::string> extra) {
    const std::string pixels = last_recorded_picture(name, "    task.wait(0.3)", std::move(extra));
    if (pixels.empty()) return -1;
    // The plane is a grey green: green a little above red and blue, mid-bright.
    std::size_t ground = 0;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) {
        const int r = std::uint8_t(pixels[i]), g = std::uint8_t(pixels[i + 1]),
                  b = std::uint8_t(pixels[i + 2]);
        if (g >= r && g >= b && g - b < 40 && g > 90 && g < 170 && g - std::min(r, b) > 4) ++ground;
    }
    return double(ground) / (320.0 * 240.0);
}

// Placed five up and ten back, looking down by 20 degrees, the view takes in the whole ground
// plane from further away than the scene's own camera does: the plane fills less of it.
TEST(HeadlessProcess, TheCameraPlacementChangesWhatTheFrameShows) {
    const double own = ground_share_of_view("view_own", {});
    const double placed = ground_share_of_view("view_placed", {"--camera", "0,5,10,-20,0,15"});
    EXPECT_GT(own, 0.1);
    EXPECT_GT(placed, 0.01);
    EXPECT_LT(placed, own * 0.6) << own << " " << placed;
}

// A blob cache named by the environment replaces the data root's own: a start that stores no
// blob makes neither folder, and the record of what was made leaves the cache out.
TEST(HeadlessProcess, ABlobCacheOverrideMakesNeitherCacheFolder) {
    Scratch scratch("blob_override");
    auto options = headless_options(scratch);
    const fs::path cache = scratch.dir() / "elsewhere" / "blobs";
    options.env["VORN_BLOB_CACHE_DIR"] = cache.string();
    auto result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "3", "--mcp-port", "0"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    const fs::path root = scratch.dir() / "root";
    EXPECT_TRUE(contains(result.out, "[installer] provisioned data root at " + root.string() +
                                         " (created: worlds, logs, config.toml)"));
    EXPECT_TRUE(contains(result.out, "cache=" + cache.string() + ")"));
    EXPECT_FALSE(fs::exists(root / "blob_cache"));
    EXPECT_FALSE(fs::exists(scratch.dir() / "elsewhere"));
    EXPECT_FALSE(fs::exists(scratch.dir() / "data" / "blob_cache"));
}

// A script changes a camera's lens; the frame copies it into the camera's resolved state and
// leaves the follow distance as it was.
TEST(HeadlessProcess, AChangedCameraCopiesItsLensIntoItsCameraData) {
    Scratch scratch("camera_data");
    std::vector<std::string> args = dev_world_args(scratch, R"(--!nocheck
local World = {}
local function lens(e, what)
	print("[world] " .. what .. " " .. tostring(__reflect.get(e.id, "CameraData", "fov")) .. " "
		.. tostring(__reflect.get(e.id, "CameraData", "far")) .. " "
		.. tostring(__reflect.get(e.id, "CameraData", "distance")))
end
function World.onWorldLoad()
	local e = entity.spawn({ name = "Lens", components = {
		Camera = { fov = 75, priority = -5 }, CameraData = { distance = 9 } } })
	task.spawn(function()
		task.wait(0.2)
		lens(e, "added")
		__reflect.set(e.id, "Camera", "fov", 42)
		__reflect.set(e.id, "Camera", "far", 250)
		task.wait(0.2)
		lens(e, "changed")
	end)
end
return World
)");
    args.insert(args.end(), {"--max-ticks", "90"});
    auto result = run_process(scratch, args, headless_options(scratch));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "[world] added 75 1000 9")) << result.out << result.err;
    EXPECT_TRUE(contains(result.out, "[world] changed 42 250 9")) << result.out << result.err;
}

TEST(HeadlessProcess, AStartFromAnotherDirectoryLeavesThatDirectoryAsItWas) {
    Scratch scratch("elsewhere");
    const fs::path elsewhere = scratch.dir() / "checkout";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "README.md") << "a user's folder\n";
    auto options = headless_options(scratch);
    options.cwd = elsewhere;
    auto result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "3", "--mcp-port", "0"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    std::vector<std::string> left;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere))
        left.push_back(fs::relative(entry.path(), elsewhere).string());
    EXPECT_EQ(left, std::vector<std::string>{"README.md"});
    // What the start keeps went beside the executable instead.
    EXPECT_TRUE(
        contains(read_file(scratch.dir() / "data" / "logs" / "engine.log"), "vorn Native Engine"));
    EXPECT_TRUE(fs::is_directory(scratch.dir() / "data" / "worlds"));
}

TEST(HeadlessProcess, ProvisionsTheDataRootOnceAndLogsToAFreshFile) {
    Scratch scratch("data_root");
    fs::create_directories(scratch.dir() / "data" / "logs");
    std::ofstream(scratch.dir() / "data" / "logs" / "engine.log") << "old run\n";
    auto options = headless_options(scratch);
    auto result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
    ASSERT_EQ(result.status, 0) << result.err;
    fs::path root = scratch.dir() / "root";
    for (const char* entry : {"blob_cache", "worlds", "logs"})
        EXPECT_TRUE(fs::is_directory(root / entry)) << entry;
    EXPECT_EQ(read_file(root / "config.toml").rfind("# Vorn engine user config. See ", 0), 0u);
    EXPECT_TRUE(contains(result.out, "[installer] provisioned data root at " + root.string() +
                                         " (created: blob_cache, worlds, logs, config.toml)"));

    std::string log = read_file(scratch.dir() / "data" / "logs" / "engine.log");
    EXPECT_FALSE(contains(log, "old run"));
    // The data root record came before the file existed.
    EXPECT_FALSE(contains(log, "[installer]"));
    auto lines = lines_of(log);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(contains(lines[0], "] [INFO] [CPPL] [UNKNOWN] vorn Native Engine")) << lines[0];
    for (const std::string& line : lines) {
        ASSERT_EQ(line.front(), '[') << line;
        auto close = line.find("] ");
        ASSERT_NE(close, std::string::npos);
        std::string stamp = line.substr(1, close - 1);
        EXPECT_EQ(stamp.size() - stamp.find('.'), 4u) << line;
    }

    result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
    EXPECT_FALSE(contains(result.out, "[installer]"));
}

TEST(HeadlessProcess, LogFileIsNamedAfterTheMcpPort) {
    Scratch scratch("log_name");
    auto options = headless_options(scratch);
    options.env["VORN_LOG_DIR"] = (scratch.dir() / "mylogs").string();
    auto result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0"}, options);
    EXPECT_TRUE(fs::exists(scratch.dir() / "mylogs" / "engine.log"));
    result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "1"}, options);
    EXPECT_TRUE(fs::exists(scratch.dir() / "mylogs" / "engine-1.log"));
}

TEST(HeadlessProcess, ConsoleFilters) {
    Scratch scratch("filters");
    auto options = headless_options(scratch);
    std::vector<std::string> base = {"--offline", "--headless", "--max-ticks",
                                     "1",         "--mcp-port", "0"};
    auto with = [&](std::vector<std::string> extra) {
        auto args = base;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_process(scratch, args, options);
    };

    auto renderer_only = with({"--log-type", "+RENDERER,-UI"});
    for (const std::string& line : lines_of(renderer_only.out)) {
        if (line.rfind("[", 0) != 0) continue;
        if (contains(line, "Vorn Engine 0.1.0") || contains(line, "[installer]"))
            continue;  // before the filter
        EXPECT_TRUE(contains(line, "[RENDERER]")) << line;
    }
    EXPECT_TRUE(contains(renderer_only.out, "[DEBUG] [CPPL] [RENDERER] Adapter: name = '"));

    auto warn_and_up = with({"--log-level", "-INFO"});
    EXPECT_FALSE(contains(warn_and_up.out, "Headless engine stopped"));

    auto other_language = with({"--log-language", "JS"});
    EXPECT_FALSE(contains(other_language.out, "Headless engine stopped"));
    EXPECT_TRUE(contains(read_file(scratch.dir() / "data" / "logs" / "engine.log"),
                         "Headless engine stopped"));

    auto debug = with({"--log-level", "+DEBUG"});
    EXPECT_TRUE(contains(debug.out,
                         "[DEBUG] [CPPL] [RENDERER] Enumerating available adapters (headless)..."));
    EXPECT_FALSE(contains(read_file(scratch.dir() / "data" / "logs" / "engine.log"), "[DEBUG]"));
}

TEST(HeadlessProcess, StopsOnSigtermWithItsReason) {
    Scratch scratch("sigterm");
    auto options = headless_options(scratch);
    options.while_running = [](pid_t pid, const std::function<std::string()>& out) {
        if (!contains(out(), "Headless engine running")) return false;
        kill(pid, SIGTERM);
        return true;
    };
    auto result = run_process(scratch, {"--offline", "--headless", "--mcp-port", "0"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(contains(result.out, "Stopping: SIGTERM received"));
    EXPECT_TRUE(contains(result.err, "(shutdown initiated: SIGTERM received)"));
}

TEST(HeadlessProcess, SecretsNeverReachLogsOrConsole) {
    Scratch scratch("secrets");
    auto options = headless_options(scratch);
    auto result = run_process(
        scratch,
        {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0", "--user-token",
         "tok-SECRET-1", "--llm-api-key", "key-SECRET-2", "--log-level", "TRACE"},
        options);
    EXPECT_EQ(result.status, 0);
    for (const std::string& text :
         {result.out, result.err, read_file(scratch.dir() / "data" / "logs" / "engine.log")}) {
        EXPECT_FALSE(contains(text, "SECRET"));
    }
}

std::uint16_t free_port() {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

TEST(HeadlessProcess, McpReadinessOnlyAfterTheBind) {
    Scratch scratch("mcp");
    auto options = headless_options(scratch);
    std::uint16_t port = free_port();
    auto result = run_process(
        scratch,
        {"--offline", "--headless", "--max-ticks", "60", "--mcp-port", std::to_string(port)},
        options);
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(
        contains(result.out, "  MCP: http://127.0.0.1:" + std::to_string(port) + "/engine/mcp"));
    EXPECT_TRUE(contains(result.out,
                         "MCP server: http://127.0.0.1:" + std::to_string(port) + "/engine/mcp ("));

    // The server's token sits in the data folder, readable by the user alone, and never in
    // the logs.
    const fs::path token_file = scratch.dir() / "root" / ("mcp-token-" + std::to_string(port));
    EXPECT_EQ(fs::status(token_file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::string token = read_file(token_file);
    while (!token.empty() && token.back() == '\n')
        token.pop_back();
    EXPECT_EQ(token.size(), 64u);
    EXPECT_FALSE(contains(result.out + result.err, token));
    auto printed =
        run_process(scratch, {"--mcp-token-file", "--mcp-port", std::to_string(port)}, options);
    EXPECT_EQ(printed.status, 0);
    EXPECT_TRUE(contains(printed.out, token_file.string() + "\n")) << printed.out;

    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    std::string busy = std::to_string(taken.local_endpoint().port());
    result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "60", "--mcp-port", busy}, options);
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(contains(result.out, "MCP server: http://"));
    EXPECT_TRUE(contains(result.err,
                         "[ERROR] [CPPL] [UNKNOWN] MCP server: failed to bind 127.0.0.1:" + busy));
}

TEST(HeadlessProcess, AgentWarningNamesTheIdeServerOnlyWhenItRuns) {
    Scratch scratch("agent");
    auto result = run_process(
        scratch, {"--offline", "--headless", "--max-ticks", "1", "--mcp-port", "0", "--claude"},
        headless_options(scratch));
    EXPECT_TRUE(contains(result.err, "needs a window; running headless."));
    EXPECT_FALSE(contains(result.err, "The IDE server is up"));
}

TEST(WindowedProcess, WithoutADisplayFailsWithAnError) {
    Scratch scratch("no_display");
    auto options = headless_options(scratch);
    options.env["SDL_VIDEODRIVER"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    auto result = run_process(scratch, {"--offline", "--mcp-port", "0"}, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(contains(result.err, "Error: ")) << result.err;
}

}  // namespace
}  // namespace vorn::native::testing
