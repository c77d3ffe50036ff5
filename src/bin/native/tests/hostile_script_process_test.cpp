// Hostile world scripts against the real engine: each one ends the way it should within its
// budget while the engine runs on, and a SIGTERM in the middle of it still ends the engine
// within a second with status 0.

#include <cctype>
#include <fstream>

#include "process.hpp"

namespace vorn::native::testing {
namespace {

std::size_t hostile_script_count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

constexpr const char* kWatchdog =
    "execute watchdog: Luau script exceeded runtime budget \xE2\x80\x94 aborted to keep the VM "
    "responsive";

// Printed by a task of every world below some frames after the hostile part started: the
// engine, and the VM's other tasks, went on.
constexpr const char* kAlive =
    "task.spawn(function() task.waitFrames(20) print('HOSTILE-ALIVE') end)\n";

struct Expect {
    std::string text;
    std::size_t at_least = 1;
    std::size_t at_most = 1;
};

struct HostileRun {
    const char* name;
    std::string
        on_world_load;  // body of the world's onWorldLoad; prints HOSTILE-READY when hostile
    std::vector<Expect> expect;
    std::map<std::string, std::optional<std::string>> env;
};

const std::vector<HostileRun>& hostile_runs() {
    static const std::vector<HostileRun> runs = {
        {"per-frame job that never returns",
         std::string(kAlive) + "__jobs.register_luau({ name = 'spin', phase = 'main' }, function() "
                               "print('HOSTILE-READY') while true do end "
                               "end)\n",
         {{std::string("[substrate] job 'spin' (main) errored: ") + kWatchdog}, {"HOSTILE-ALIVE"}},
         {}},
        {"onWorldLoad that never returns",
         std::string(kAlive) + "print('HOSTILE-READY')\nwhile true do end\n",
         {{kWatchdog, 1, 4}, {"attempt to break", 0, 0}, {"HOSTILE-ALIVE"}},
         {}},
        {"onWorldLoad whose pcall cannot catch the stop",
         std::string(kAlive) + "print('HOSTILE-READY')\n"
                               "while true do local ok, why = pcall(function() while true do end "
                               "end) print('HOSTILE-CAUGHT ' .. tostring(why)) end\n",
         {{kWatchdog, 1, 4},
          {"attempt to break", 0, 0},
          {"HOSTILE-CAUGHT", 0, 0},
          {"HOSTILE-ALIVE"}},
         {}},
        {"memory bomb in one task",
         std::string(kAlive) + "task.spawn(function() task.waitFrames(2) print('HOSTILE-READY') "
                               "local t = {} local i = 0 "
                               "while true do i += 1 t[i] = { i } end end)\n",
         {{"[task] Coroutine error: Memory allocation error: not enough memory"},
          {"HOSTILE-ALIVE"}},
         // A small heap, and a budget that lets a sanitizer build fill it before the watchdog.
         {{"VORN_VM_MEMORY_LIMIT_MB", "48"}, {"VORN_EXECUTE_DEADLINE_BUDGET_MS", "30000"}}},
        {"failing job and tasks raising tables",
         std::string(kAlive) +
             "__jobs.register_luau({ name = 'faulty', phase = 'main' }, function() error({ code = "
             "42 }) end)\n"
             "task.spawn(function() task.waitFrames(2) error({ code = 43 }) end)\n"
             "task.spawn(function() task.waitFrames(2) error(setmetatable({}, { __tostring = "
             "function() return 'E44' end })) end)\n"
             "print('HOSTILE-READY')\n",
         {{"[substrate] job 'faulty' (main) errored: {code = 42}"},
          {"{code = 43}"},
          {"E44"},
          {"Unknown runtime error", 0, 0},
          {"HOSTILE-ALIVE"}},
         {}},
        {"task.loop failing every frame",
         std::string(kAlive) +
             "task.loop(function() error('loop failure', 0) end)\nprint('HOSTILE-READY')\n",
         {{"] iteration errored: loop failure"},
          {"] iteration errored 10 times in a row: loop failure"},
          {"iteration errored", 2, 4},
          {"HOSTILE-ALIVE"}},
         {}},
        {"waits of a wrong kind",
         std::string(kAlive) +
             "local ok, why = pcall(task.wait, 'x') print('HOSTILE-REFUSED ' .. tostring(why))\n"
             "task.spawn(function() task.wait(0 / 0) print('HOSTILE-NAN-WOKE') end)\n"
             "task.delay(0 / 0, function() print('HOSTILE-DELAY-RAN') end)\n"
             "print('HOSTILE-READY')\n",
         {{"HOSTILE-REFUSED"},
          {"task.wait: seconds must be a number, got string"},
          {"seconds is NaN; waiting one frame", 2, 2},
          {"HOSTILE-NAN-WOKE"},
          {"HOSTILE-DELAY-RAN"},
          {"HOSTILE-ALIVE"}},
         {}},
    };
    return runs;
}

// A development run whose default world is the hostile one: the real library and trusted
// entrypoint, and this test's world entry script in the default world template.
struct HostileWorld {
    explicit HostileWorld(const std::string& name, const std::string& on_world_load)
        : scratch("hostile_" + name) {
        const fs::path source = fs::path(VORN_SOURCE_DIR) / "src" / "lua";
        fs::create_directory_symlink(source / "lib", scratch.dir() / "lib");
        const fs::path templates = scratch.dir() / "trusted" / "templates" / "default_world";
        fs::create_directories(templates);
        fs::copy_file(source / "trusted" / ".entrypoint.luau",
                      scratch.dir() / "trusted" / ".entrypoint.luau");
        std::ofstream(templates / ".world_entrypoint.luau")
            << "--!nocheck\nlocal World = {}\nfunction World.onWorldLoad()\n"
            << on_world_load << "end\nreturn World\n";
    }
    std::vector<std::string> args(std::optional<int> max_ticks) const {
        std::vector<std::string> out = {
            "--offline",  "--headless", "--dev", "--lib-path", (scratch.dir() / "lib").string(),
            "--mcp-port", "0"};
        // A run of a fixed number of ticks need not wait out the frame pacing; an open-ended run
        // stays paced, so that it does not spin through frames until it is stopped.
        if (max_ticks)
            out.insert(out.end(),
                       {"--max-ticks", std::to_string(*max_ticks), "--headless-uncapped"});
        return out;
    }
    RunOptions options(const HostileRun& run) const {
        RunOptions options;
        options.env = run.env;
        options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
        options.env["VORN_LOG_DIR"] = std::nullopt;
        return options;
    }
    Scratch scratch;
};

std::string slug(const char* name) {
    std::string out;
    for (const char* c = name; *c; ++c)
        out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}

TEST(HostileScriptProcess, EachEndsAsItShouldAndTheEngineGoesOn) {
    for (const HostileRun& run : hostile_runs()) {
        SCOPED_TRACE(run.name);
        HostileWorld world(slug(run.name), run.on_world_load);
        RunOptions options = world.options(run);
        // Short enough for the test, long enough that the library's and the world's ordinary
        // calls finish inside it on a loaded two-core machine under the sanitizers, where one
        // frame alone takes 500-600 ms.
        options.env.emplace("VORN_EXECUTE_DEADLINE_BUDGET_MS", "1500");
        // Twice the 20 frames after which every world prints HOSTILE-ALIVE.
        auto result = run_process(world.scratch, world.args(40), options);
        const std::string log = result.out + result.err;
        ASSERT_FALSE(result.timed_out) << log;
        EXPECT_EQ(result.status, 0) << log;
        EXPECT_EQ(hostile_script_count_of(log, "Reached max_ticks"), 1u) << log;
        EXPECT_EQ(hostile_script_count_of(log, "HOSTILE-READY") > 0, true) << log;
        for (const Expect& expect : run.expect) {
            const std::size_t seen = hostile_script_count_of(log, expect.text);
            EXPECT_GE(seen, expect.at_least) << expect.text << "\n" << log;
            EXPECT_LE(seen, expect.at_most) << expect.text << "\n" << log;
        }
    }
}

TEST(HostileScriptProcess, SigtermDuringEachEndsTheEngineLongBeforeTheScriptsBudget) {
    for (const HostileRun& run : hostile_runs()) {
        SCOPED_TRACE(run.name);
        HostileWorld world(slug(run.name) + "_sigterm", run.on_world_load);
        RunOptions options = world.options(run);
        // The default budget stands: the signal alone must end a runaway script. Leak checking at
        // exit is the sanitizer's time, not the engine's.
        options.env["VORN_EXECUTE_DEADLINE_BUDGET_MS"] = std::nullopt;
        options.env["ASAN_OPTIONS"] = "detect_leaks=0";
        std::optional<std::chrono::steady_clock::time_point> signalled;
        options.while_running = [&](pid_t pid, const std::function<std::string()>& out) {
            if (out().find("HOSTILE-READY") == std::string::npos) return false;
            // Past the world's first frames, which under the sanitizers on a loaded machine take
            // up to a second each on their own; the hostile script is still running by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            signalled = std::chrono::steady_clock::now();
            kill(pid, SIGTERM);
            return true;
        };
        auto result = run_process(world.scratch, world.args(std::nullopt), options);
        const auto ended = std::chrono::steady_clock::now();
        const std::string log = result.out + result.err;
        ASSERT_TRUE(signalled.has_value()) << log;
        ASSERT_FALSE(result.timed_out) << log;
        EXPECT_EQ(result.status, 0) << log;
        // Far inside the script's 60 s budget, so the signal and not the watchdog ended it; the
        // frame in flight and the exit take over a second on a loaded machine under the
        // sanitizers, so the bound leaves room for that.
        EXPECT_LT(ended - *signalled, std::chrono::seconds(5)) << log;
        EXPECT_EQ(hostile_script_count_of(log, "Stopping: SIGTERM received"), 1u) << log;
    }
}

}  // namespace
}  // namespace vorn::native::testing
