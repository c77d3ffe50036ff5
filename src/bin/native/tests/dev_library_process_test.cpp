// A --dev run takes the library from its source folder instead of the compiled-in tables and
// must boot the same world: the prelude found, the world's entrypoint registered and run.

#include "process.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::native::testing {
namespace {
namespace fs = std::filesystem;

std::string line_with(const std::string& log, const std::string& start) {
    auto at = log.find(start);
    if (at == std::string::npos) return {};
    return log.substr(at, log.find('\n', at) - at);
}

RunOptions quiet_options(const Scratch& scratch) {
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    return options;
}

const std::vector<std::string> kRun = {"--offline", "--headless", "--max-ticks",
                                       "12",        "--mcp-port", "0"};

TEST(DevLibraryProcess, DevRunLoadsTheLibraryFolderAndBootsTheWorld) {
    // The default library path is relative: the engine's scripts copied under the working
    // directory stand for a checkout (the trusted scripts sit beside the library).
    Scratch scratch("dev_library");
    fs::create_directories(scratch.dir() / "src/lua");
    fs::copy(fs::path(VORN_SOURCE_DIR) / "src/lua", scratch.dir() / "src/lua",
             fs::copy_options::recursive);

    auto args = kRun;
    args.push_back("--dev");
    auto dev = run_process(scratch, args, quiet_options(scratch));
    ASSERT_EQ(dev.status, 0) << dev.err;
    const std::string log = dev.out + dev.err;
    EXPECT_NE(log.find("[DEV] Loading library from " + (scratch.dir() / "src/lua/lib").string() +
                       " (not embedded)"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("[DEV] Library path does not exist"), std::string::npos) << log;
    EXPECT_EQ(log.find("fired but no subscribers"), std::string::npos) << log;
    EXPECT_NE(log.find("[engine.onWorldReady] firing 1 subscriber(s)"), std::string::npos) << log;
    EXPECT_NE(log.find("[world] default world loaded in edit mode: opened scene 'main'"),
              std::string::npos)
        << log;

    // The same library compiled in gives the same module count and index.
    Scratch plain_scratch("dev_library_plain");
    auto plain = run_process(plain_scratch, kRun, quiet_options(plain_scratch));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string plain_line = line_with(plain.out + plain.err, "[integration] Registered ");
    ASSERT_FALSE(plain_line.empty()) << plain.out;
    EXPECT_EQ(line_with(log, "[integration] Registered "), plain_line);
    EXPECT_EQ(plain_line.find("Registered 0 built-in"), std::string::npos) << plain_line;
}

// What the folder holds is what scripts get: a module only the folder has is required by the
// world's script, which a start without --dev cannot do.
TEST(DevLibraryProcess, ScriptsGetTheFoldersModules) {
    Scratch scratch("dev_library_modules");
    const fs::path world = scratch.dir() / "world";
    fs::create_directories(world / "lib/modules");
    fs::create_directories(world / "trusted/templates/default_world");
    std::ofstream(world / "lib/modules/greeting.luau") << "return { text = 'FROM-THE-FOLDER' }\n";
    std::ofstream(world / "trusted/templates/default_world/.world_entrypoint.luau") << R"(--!nocheck
local World = {}
function World.onWorldLoad()
	print("[world] greeting: " .. require("@builtin::modules.greeting").text)
end
return World
)";
    auto args = kRun;
    args.insert(args.end(), {"--dev", "--lib-path", (world / "lib").string(), "--headless-width",
                             "320", "--headless-height", "240"});
    auto result = run_process(scratch, args, quiet_options(scratch));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out, "[world] greeting: FROM-THE-FOLDER"))
        << result.out << result.err;

    // The same world without --dev: the compiled-in library has no such module.
    Scratch plain("dev_library_modules_plain");
    auto compiled = run_process(plain, kRun, quiet_options(plain));
    ASSERT_EQ(compiled.status, 0) << compiled.err;
    EXPECT_FALSE(contains(compiled.out, "[world] greeting:"));
}

// Library reads go to the folder first: a document the start registered from the folder is
// read as it now stands on disk, not as the start found it.
TEST(DevLibraryProcess, LibraryReadsSeeTheFolderAsItIsNow) {
    Scratch scratch("dev_library_live");
    const fs::path world = scratch.dir() / "world";
    fs::create_directories(world / "lib/notes");
    fs::create_directories(world / "trusted/templates/default_world");
    const fs::path note = world / "lib/notes/.metadata";
    std::ofstream(note) << "{\"note\":\"as started\"}";
    std::ofstream(world / "trusted/templates/default_world/.world_entrypoint.luau") << R"(--!nocheck
local World = {}
function World.onWorldLoad()
	task.spawn(function()
		local last = nil
		while true do
			local text = vfs.read("/vorn/source/libs/@builtin/notes/.metadata")
			if text ~= last then
				print("[world] note: " .. tostring(text))
				last = text
			end
			task.waitFrames(2)
		end
	end)
end
return World
)";
    auto args = kRun;
    args[3] = "400";
    args.insert(args.end(), {"--dev", "--lib-path", (world / "lib").string(), "--headless-width",
                             "64", "--headless-height", "64"});
    auto options = quiet_options(scratch);
    options.while_running = [&](pid_t, const std::function<std::string()>& out) {
        if (!contains(out(), "[world] note: {\"note\":\"as started\"}")) return false;
        std::ofstream(note, std::ios::trunc) << "{\"note\":\"edited on disk\"}";
        return true;
    };
    auto result = run_process(scratch, args, options);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(result.out,
                         "[VFS] Dev mode: library reads and listings go through disk (live "
                         "hot-reload)"))
        << result.out;
    EXPECT_TRUE(contains(result.out, "[world] note: {\"note\":\"edited on disk\"}"))
        << result.out << result.err;
}

TEST(DevLibraryProcess, MissingLibraryFolderEndsTheStart) {
    Scratch scratch("dev_library_missing");
    auto args = kRun;
    args.insert(args.end(), {"--dev", "--lib-path", "no/such/lib"});
    auto result = run_process(scratch, args, quiet_options(scratch));
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(
        result.err,
        "error: the library folder no/such/lib does not exist or is not a folder (--lib-path)\n");
    EXPECT_FALSE(contains(result.out, "World: none (offline)")) << result.out;
}

// The example world of the README: a folder with only the world's own files (its entry
// script and one component); everything else comes from the compiled-in library.
class OwnWorldProcess : public ::testing::Test {
  protected:
    static fs::path example() { return fs::path(VORN_SOURCE_DIR) / "examples/hello_world"; }
    static std::size_t count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

// The component instantiates and its per-frame hook prints once a frame: editorUpdate while
// the world is edited, update in play. The runtime profile keeps the script's own output.
TEST_F(OwnWorldProcess, ComponentHooksPrintEveryFrame) {
    for (const char* profile : {"editor", "runtime"}) {
        Scratch scratch(std::string("own_world_") + profile);
        auto args = kRun;
        args[3] = "30";
        args.insert(args.end(),
                    {"--dev", "--lib-path", (example() / "lib").string(), "--profile", profile});
        auto result = run_process(scratch, args, quiet_options(scratch));
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string& log = result.out;
        EXPECT_TRUE(contains(log, "[Lua] [world] hello world loaded: spawned ent_"))
            << profile << "\n"
            << log;
        EXPECT_EQ(count(log, "[Lua] [Spinner] awake on ent_"), 1u) << profile << "\n" << log;
        // The world loads a few frames into the run; from then on every frame prints once, from
        // the hook of the mode the engine is in.
        const std::size_t played = count(log, "[Lua] [Spinner] frame "),
                          edited = count(log, "[Lua] [Spinner] editor frame ");
        const std::size_t frames = played + edited;
        EXPECT_GE(frames, 10u) << profile << "\n" << log;
        EXPECT_TRUE(played == 0 || edited == 0) << "one mode for the whole run\n" << log;
        const std::string last =
            played ? "[Lua] [Spinner] frame " : "[Lua] [Spinner] editor frame ";
        EXPECT_TRUE(contains(log, last + std::to_string(frames) + ",")) << profile;
        // The runtime plays from its first frame: its entrypoint switched to play, and nothing
        // may seed edit behind that switch (the mode read "edit" while gameplay ran, and both
        // hooks printed each frame).
        if (std::string(profile) == "editor")
            EXPECT_EQ(played, 0u) << log;
        else
            EXPECT_EQ(edited, 0u) << log;
        EXPECT_FALSE(contains(result.err, "No scripting context")) << result.err;
        EXPECT_FALSE(contains(result.err, "[ERROR]")) << result.err;
    }
}

// The README's command, as written there (without the script's build step), run where a fresh
// clone has the example: the component's update hook prints in every frame once the world loaded.
TEST_F(OwnWorldProcess, TheReadmeCommandPrintsTheUpdateHookEveryFrame) {
    std::ifstream readme(fs::path(VORN_SOURCE_DIR) / "README.md");
    std::string line, command;
    while (std::getline(readme, line))
        if (line.rfind("scripts/run.sh ", 0) == 0 && contains(line, "--lib-path examples/")) {
            command = line;
            break;
        }
    ASSERT_FALSE(command.empty()) << "no run command for the example in the README";
    std::vector<std::string> args;
    std::istringstream words(command.substr(command.find(' ') + 1));
    for (std::string word; words >> word;)
        args.push_back(word);
    // Tests run side by side: only the MCP port may not be the default.
    args.insert(args.end(), {"--mcp-port", "0"});
    Scratch scratch("own_world_readme");
    fs::create_directories(scratch.dir() / "examples");
    fs::copy(example(), scratch.dir() / "examples/hello_world", fs::copy_options::recursive);
    auto result = run_process(scratch, args, quiet_options(scratch));
    ASSERT_EQ(result.status, 0) << command << "\n" << result.err;
    const std::size_t played = count(result.out, "[Lua] [Spinner] frame ");
    EXPECT_GE(played, 40u) << command << "\n" << result.out;
    EXPECT_TRUE(contains(result.out, "[Lua] [Spinner] frame " + std::to_string(played) + ","));
    EXPECT_EQ(count(result.out, "[Lua] [Spinner] editor frame "), 0u) << result.out;
}

TEST_F(OwnWorldProcess, FileWithANameThatIsNotUtf8IsSkippedByName) {
    Scratch scratch("own_world_bad_name");
    fs::copy(example(), scratch.dir() / "world", fs::copy_options::recursive);
    { std::ofstream(scratch.dir() / "world/lib/components/bad\xff\xfename.luau") << "return {}\n"; }
    auto args = kRun;
    args[3] = "20";
    args.insert(args.end(), {"--dev", "--lib-path", "world/lib"});
    auto result = run_process(scratch, args, quiet_options(scratch));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(contains(
        result.err, "[DEV] Skipped components/bad\\xff\\xfename.luau: its name is not valid UTF-8"))
        << result.err;
    EXPECT_FALSE(contains(result.err + result.out, "parse error")) << result.err;
    EXPECT_TRUE(contains(result.out, "[Lua] [Spinner] editor frame 1,")) << result.out;
}

}  // namespace
}  // namespace vorn::native::testing
