// Hostile world scripts against the real engine: each one ends the way it should within its
// budget while the engine runs on, and a SIGTERM in the middle of it still ends the engine
// within a second with status 0.

#include <cctype>
#include <fstream>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "agent_world.hpp"

namespace vorn::native::testing {
namespace {


constexpr const char* kWatchdog =
    "execute watchdog: Luau script exceeded runtime budget \xE2\x80\x94 aborted to keep the VM "
    "responsive";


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
    // Component types added to the library for the run: name -> source of its init.luau.
    std::map<std::string, std::string> components = {};
    // How long the hostile part runs before the SIGTERM of the signal test.
    std::chrono::milliseconds sigterm_after{500};
};

// Adds an entity with the library component `name` and lets gameplay run its hooks.
std::string with_component(const std::string& name) {
    return "__pause.set(false)\nentity.spawn({ name = 'Holder' }).component.add('@builtin::"
           "components." +
           name + "', {})\nprint('HOSTILE-READY')\n";
}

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
        {"component whose update never returns",
         std::string(kAlive) + with_component("Spin"),
         {{"[Component] update() error in '@builtin::components.Spin' (entity 'ent_"},
          {std::string("): ") + kWatchdog + "; update() is disabled until the script is reloaded",
           2, 2},
          {"SPIN-UPDATE"},
          {"HOSTILE-ALIVE"}},
         {},
         {{"Spin", "function update() print('SPIN-UPDATE') while true do end end\n"}}},
        {"component whose update fails every frame",
         std::string(kAlive) + with_component("Fail"),
         {{"[ERROR] [CPPL] [SCRIPT] [Component] update() error in '@builtin::components.Fail' "
           "(entity 'ent_"},
          {"[dispatch] Coroutine error in update: every frame"},
          {"') repeated 10 times since it was logged"},
          {"HOSTILE-ALIVE"}},
         {},
         {{"Fail", "function update() error('every frame', 0) end\n"}}},
        {"onWorldLoad that spawns entities without end",
         std::string(kAlive) + "print('HOSTILE-READY')\nlocal i = 0\nwhile true do i += 1 "
                               "entity.spawn({ name = 'e' .. i }) end\n",
         {{kWatchdog, 1, 4}, {"HOSTILE-ALIVE"}},
         {},
         {},
         // Long enough to leave the frame far more entities than it can go through in a second.
         std::chrono::seconds(5)},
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


std::string slug(const char* name) {
    std::string out;
    for (const char* c = name; *c; ++c)
        out += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return out;
}


// A script that caught running out of memory and kept what it grew holds the VM at its cap; the
// engine's own calls into the VM after it (a module written over MCP is reloaded in the VM, the
// next execute is set up) must neither abort nor fail silently, and an agent's next run still
// gets to run.
TEST(HostileScriptProcess, AnExecuteThatKeepsTheVmAtItsMemoryCapLeavesTheEngineServing) {
    RunOptions options;
    options.env["VORN_VM_MEMORY_LIMIT_MB"] = "48";
    options.env["VORN_EXECUTE_DEADLINE_BUDGET_MS"] = "30000";
    HttpAnswer bomb, capped, written, after;
    const std::string log = run_with_agent(
        "memory_cap_execute", options,
        [&](int port, const std::string& token, const std::function<std::string()>&) {
            // The error handler it installs keeps the grown table alive after the call returned;
            // small tables chained on it take the room its last doubling could not.
            bomb = post_mcp(port, token,
                            execute_call(1,
                                         "local kept = { tail = false } task.onError(function() "
                                         "return kept end) local ok, why = pcall(function() "
                                         "local i = 0 while true do i += 1 kept[i] = { i } end "
                                         "end) pcall(function() while true do kept.tail = { "
                                         "kept.tail } end end) return why"),
                            std::chrono::seconds(120));
            capped = post_mcp(port, token, execute_call(4, "return 1"), std::chrono::seconds(120));
            written = post_mcp(
                port, token,
                R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"write_file",)"
                R"("arguments":{"path":"/vorn/source/scripts/after_cap.luau","content":"return 1"}}})",
                std::chrono::seconds(60));
            // Frames go on with the VM at its cap before the next call comes.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            after = post_mcp(port, token, execute_call(3, "return 'AFTER-' .. (40 + 2)"),
                             std::chrono::seconds(120));
        },
        true);
    EXPECT_EQ(bomb.status, 200) << log;
    EXPECT_NE(bomb.body.find("not enough memory"), std::string::npos) << bomb.body;
    // The VM is at its cap, yet the next execute runs in the room kept for an agent's run: an
    // agent can still reach the VM to drop what filled it.
    EXPECT_EQ(capped.body.find("not enough memory"), std::string::npos) << capped.body;
    EXPECT_NE(capped.body.find(R"(\"result\":1,)"), std::string::npos) << capped.body;
    EXPECT_EQ(written.status, 200) << log;
    // Answered, whether the code found room to run or was told that there is none.
    EXPECT_EQ(after.status, 200) << log;
    EXPECT_NE(after.body.find("\"id\":3"), std::string::npos) << after.body;
    EXPECT_EQ(hostile_script_count_of(log, "CRASH"), 0u) << log;
}

// A client that gives up on a runaway execute gets the script stopped at once, far inside the
// watchdog's minute, and no answer for the id it gave up; the engine serves the next call.
TEST(HostileScriptProcess, ACancelledExecuteStopsAtItsNextInterruptAndIsNotAnswered) {
    RunOptions options;
    options.env["VORN_EXECUTE_DEADLINE_BUDGET_MS"] = std::nullopt;
    HttpAnswer cancelled, notification, next;
    std::chrono::steady_clock::duration took{};
    const std::string log = run_with_agent(
        "cancelled_execute", options,
        [&](int port, const std::string& token, const std::function<std::string()>& out) {
            auto running = std::async(std::launch::async, [&] {
                return post_mcp(port, token,
                                execute_call(7, "print('CANCEL-RUNNING') while true do end"),
                                std::chrono::seconds(100));
            });
            const auto waited = std::chrono::steady_clock::now();
            while (out().find("CANCEL-RUNNING") == std::string::npos &&
                   std::chrono::steady_clock::now() - waited < std::chrono::seconds(60))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto asked = std::chrono::steady_clock::now();
            notification = post_mcp(
                port, token,
                R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7,"reason":"gave up"}})",
                std::chrono::seconds(30));
            cancelled = running.get();
            took = std::chrono::steady_clock::now() - asked;
            next = post_mcp(port, token, execute_call(8, "return 'NEXT-' .. (40 + 2)"),
                            std::chrono::seconds(100));
        });
    EXPECT_EQ(notification.status, 202) << log;
    EXPECT_EQ(cancelled.status, 202) << cancelled.body << "\n" << log;
    EXPECT_EQ(cancelled.body.find("\"id\":7"), std::string::npos) << cancelled.body;
    EXPECT_LT(took, std::chrono::seconds(10)) << log;
    EXPECT_NE(next.body.find("NEXT-42"), std::string::npos) << next.body << "\n" << log;
    EXPECT_EQ(hostile_script_count_of(log, "[MCP] execute cancelled by its client"), 1u) << log;
    // The log tells the reader the caller gave the run up, not that a budget ran out.
    EXPECT_GE(hostile_script_count_of(log, "execute cancelled: the caller that started this run "
                                           "gave it up"),
              1u)
        << log;
    EXPECT_EQ(hostile_script_count_of(log, "execute watchdog"), 0u) << log;
}

TEST(HostileScriptProcess, EachEndsAsItShouldAndTheEngineGoesOn) {
    for (const HostileRun& run : hostile_runs()) {
        SCOPED_TRACE(run.name);
        HostileWorld world(slug(run.name), run.on_world_load, run.components);
        RunOptions options = world.options(run.env);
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
        HostileWorld world(slug(run.name) + "_sigterm", run.on_world_load, run.components);
        RunOptions options = world.options(run.env);
        // The default budget stands: the signal alone must end a runaway script. Leak checking at
        // exit is the sanitizer's time, not the engine's.
        options.env["VORN_EXECUTE_DEADLINE_BUDGET_MS"] = std::nullopt;
        options.env["ASAN_OPTIONS"] = "detect_leaks=0";
        std::optional<std::chrono::steady_clock::time_point> signalled;
        options.while_running = [&](pid_t pid, const std::function<std::string()>& out) {
            if (out().find("HOSTILE-READY") == std::string::npos) return false;
            // Past the world's first frames, which under the sanitizers on a loaded machine take
            // up to a second each on their own; the hostile script is still running by then.
            std::this_thread::sleep_for(run.sigterm_after);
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

// The call asking for the lines its script printed at INFO and above.
std::string with_info_logs(std::string call) {
    call.insert(call.rfind("}}}"), R"(,"logs":"info")");
    return call;
}

// What an execute call printed reaches the agent condensed: runs of lines that differ only in
// a tail are listed once with their tails, and lines of one shape fold their numbers.
TEST(HostileScriptProcess, AnExecuteAnswerCondensesTheLinesItPrinted) {
    HttpAnswer answer;
    run_with_agent("condensed_lines", RunOptions{},
                   [&](int port, const std::string& token, const std::function<std::string()>&) {
                       answer =
                           post_mcp(port, token,
                                    with_info_logs(execute_call(
                                        5,
                                        "for _, name in ipairs({'alpha', 'beta', 'gamma'}) do "
                                        "print('loading asset ' .. name) end "
                                        "for i = 1, 4 do print('frame ' .. (10 + i) .. ' took ' "
                                        ".. i .. ' ms') end return 'CONDENSED'")),
                                    std::chrono::seconds(120));
                   });
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(contains(answer.body, "CONDENSED")) << answer.body;
    EXPECT_TRUE(contains(answer.body, "loading asset <repeated 3 times> [alpha, beta, gamma]"))
        << answer.body;
    EXPECT_TRUE(contains(answer.body, "frame <n> took <n> ms <repeated 4 times>")) << answer.body;
    EXPECT_FALSE(contains(answer.body, "frame 12 took 2 ms")) << answer.body;
}

}  // namespace
}  // namespace vorn::native::testing
