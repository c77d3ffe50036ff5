#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"

using namespace vorn::luau;

namespace {

struct WatchdogTest : ::testing::Test {
    LuauVm vm = LuauVm::create(0).value();
    lua_State* L = vm.main_state();

    void TearDown() override { set_execute_deadline(0); }

    // Runs `source` as a fresh coroutine, armed with a short budget the way the scheduler arms it.
    LuauResult<bool> run_task(const char* source, std::uint64_t budget_ms) {
        lua_State* co = lua_newthread(L);
        auto bytecode = compile_source_default(source);
        EXPECT_TRUE(bytecode.ok());
        EXPECT_TRUE(load_bytecode(vm.state, "=task", *bytecode).ok());
        lua_xmove(L, co, 1);
        set_execute_deadline(budget_ms);
        auto result = resume_status(co, L, 0);
        set_execute_deadline(0);
        lua_settop(L, 0);
        return result;
    }
};

}  // namespace

TEST(ExecuteDeadlineBudget, ParsesTheVariable) {
    struct Case {
        const char* text;
        std::uint64_t budget;
    } cases[] = {
        {nullptr, 60000},
        {"", 60000},
        {"0", 60000},
        {"-5", 60000},
        {"abc", 60000},
        {"+", 60000},
        {"-", 60000},
        {"12a", 60000},
        {" 5", 60000},
        {"99999999999999999999", 60000},
        {"+250", 250},
        {"250", 250},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_execute_deadline_budget(c.text), c.budget) << (c.text ? c.text : "(unset)");
}

TEST(ExecuteDeadlineBudget, IsReadFromTheEnvironmentOnce) {
    // The budget is read once per process, and any case before this one in the same process
    // may have read it, which a forked child would inherit. So the check runs in a fresh
    // process: this executable again, running only this case, which the marker turns into the
    // check itself.
    if (std::getenv("VORN_TEST_BUDGET_READ_ONCE") != nullptr) {
        setenv("VORN_EXECUTE_DEADLINE_BUDGET_MS", "+250", 1);
        const bool first = execute_deadline_budget_ms() == 250;
        setenv("VORN_EXECUTE_DEADLINE_BUDGET_MS", "999", 1);
        const bool kept = execute_deadline_budget_ms() == 250;
        _exit(first && kept ? 0 : 1);
    }
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("VORN_TEST_BUDGET_READ_ONCE", "1", 1);
        unsetenv("VORN_EXECUTE_DEADLINE_BUDGET_MS");
        // The child's own test report would read as a second run of this case; its status is
        // the answer, and a sanitizer report still reaches stderr.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0) dup2(quiet, STDOUT_FILENO);
        execl("/proc/self/exe", "watchdog_test",
              "--gtest_filter=ExecuteDeadlineBudget.IsReadFromTheEnvironmentOnce", nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
}

TEST(ExecuteDeadline, HugeBudgetSaturatesAndZeroDisarms) {
    set_execute_deadline(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(execute_deadline(),
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    set_execute_deadline(0);
    EXPECT_EQ(execute_deadline(), 0u);
}

TEST_F(WatchdogTest, LoopingTaskFailsWithTheWatchdogText) {
    auto result = run_task("while true do end", 30);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, LuauErrorKind::ExecuteWatchdog);
    EXPECT_EQ(result.error().display(),
              "execute watchdog: Luau script exceeded runtime budget \xE2\x80\x94 aborted to keep "
              "the VM responsive");
}

TEST_F(WatchdogTest, ScriptPcallCannotSwallowTheStop) {
    struct Case {
        const char* name;
        const char* source;
    } cases[] = {
        {"nested pcall loop", "while true do pcall(function() while true do end end) end"},
        {"pcall below a library callback",
         "local t = {3, 1, 2} while true do pcall(table.sort, t, function(a, b) while true do end "
         "end) end"},
        {"error caught and retried", "while true do pcall(error, 'x') end"},
        {"metamethod loop",
         "local m = setmetatable({}, {__index = function() while true do end end})"
         " while true do pcall(function() return m.x end) end"},
    };
    for (const auto& c : cases) {
        auto result = run_task(c.source, 30);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind, LuauErrorKind::ExecuteWatchdog)
            << c.name << ": " << result.error().display();
    }
}

TEST_F(WatchdogTest, HostProtectedCallsAreStoppedToo) {
    // A hook called through a protected call rather than a resume must not hang the engine.
    set_execute_deadline(30);
    auto bytecode =
        compile_source_default("while true do pcall(function() while true do end end) end");
    ASSERT_TRUE(load_bytecode(vm.state, "=hook", *bytecode).ok());
    auto result = vm.state.pcall_with_traceback(0, 0);
    set_execute_deadline(0);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, LuauErrorKind::ExecuteWatchdog);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(WatchdogTest, AfterTheHostDisarmsOtherRunsAreNotBroken) {
    ASSERT_FALSE(run_task("while true do end", 20).ok());
    EXPECT_EQ(execute_deadline(), 0u);
    LuauVm second = LuauVm::create(0).value();
    auto fine = exec_string(second, "local n = 0 for i = 1, 100000 do n = n + i end return n");
    ASSERT_TRUE(fine.ok()) << fine.error().display();
    EXPECT_EQ(fine->value(), "5000050000");
}

// A caller that gave up on one run stops it, and only it, within the run's long budget; a run
// asked to stop before it started stops at its first interrupt.
TEST_F(WatchdogTest, ABreakRequestStopsTheTaggedRunOnly) {
    std::thread asker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        request_run_break(41);
    });
    const auto started = std::chrono::steady_clock::now();
    const LuauResult<bool> other = [&] {
        RunTagScope tag(40);
        return run_task("local n = 0 for i = 1, 3e6 do n += 1 end return n", 60'000);
    }();
    EXPECT_TRUE(other.ok()) << "a run of another tag is not stopped";
    const LuauResult<bool> broken = [&] {
        RunTagScope tag(41);
        return run_task("while true do end", 60'000);
    }();
    asker.join();
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind, LuauErrorKind::ExecuteWatchdog);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    forget_run_break(41);

    request_run_break(42);
    {
        RunTagScope tag(42);
        EXPECT_FALSE(run_task("local t = {} for i = 1, 10 do t[i] = i end", 60'000).ok());
    }
    forget_run_break(42);
    EXPECT_FALSE(run_break_requested(42));
    {
        RunTagScope tag(42);
        EXPECT_TRUE(run_task("local t = {} for i = 1, 10 do t[i] = i end", 60'000).ok());
    }
}

TEST_F(WatchdogTest, EveryHostEntryIsArmedWithTheBudget) {
    // Without an explicit arm, an entry arms itself and disarms when it returns.
    EXPECT_EQ(execute_deadline(), 0u);
    lua_pushcfunction(
        L,
        [](lua_State* state) {
            lua_pushboolean(state, execute_deadline() != 0);
            return 1;
        },
        "armed");
    lua_setglobal(L, "armed");
    auto seen = exec_string(vm, "return tostring(armed())");
    ASSERT_TRUE(seen.ok());
    EXPECT_EQ(seen->value(), "true");
    EXPECT_EQ(execute_deadline(), 0u);
}

TEST_F(WatchdogTest, ATaskThatYieldsGetsAFreshBudgetEachResume) {
    lua_State* co = lua_newthread(L);
    auto bytecode = compile_source_default(
        "while true do local t = os.clock() while os.clock() - t < 0.01 do end coroutine.yield() "
        "end");
    ASSERT_TRUE(load_bytecode(vm.state, "=yielding", *bytecode).ok());
    lua_xmove(L, co, 1);
    for (int i = 0; i < 5; ++i) {
        set_execute_deadline(40);
        auto result = resume_status(co, L, 0);
        set_execute_deadline(0);
        ASSERT_TRUE(result.ok()) << result.error().display();
        EXPECT_FALSE(*result);
        lua_settop(co, 0);
    }
    lua_settop(L, 0);
}

TEST_F(WatchdogTest, NoScriptLineRunsPastTheStop) {
    // Once tripped, the stop passes every script pcall, xpcall (whose handler does not run) and
    // coroutine.resume on its way to the host: the straight-line code after any of them, which
    // no interrupt would stop, never runs.
    struct Case {
        const char* name;
        const char* source;
    } cases[] = {
        {"pcall",
         "local ok, why = pcall(function() while true do end end) escaped = tostring(why)"},
        {"xpcall",
         "xpcall(function() while true do end end, function(m) escaped = 'handler' end)"
         " escaped = 'after'"},
        {"nested pcall", "pcall(pcall, function() while true do end end) escaped = 'after'"},
        {"coroutine.resume",
         "local co = coroutine.create(function() while true do end end)"
         " local ok = coroutine.resume(co) escaped = tostring(ok)"},
        {"coroutine.wrap in pcall",
         "pcall(coroutine.wrap(function() while true do end end)) escaped = 'after'"},
        {"error raised in a hot path",
         "local ok = pcall(function() for i = 1, math.huge do end end) escaped = 'after'"},
    };
    for (const auto& c : cases) {
        lua_pushnil(L);
        lua_setglobal(L, "escaped");
        auto result = run_task(c.source, 30);
        ASSERT_FALSE(result.ok()) << c.name;
        EXPECT_EQ(result.error().kind, LuauErrorKind::ExecuteWatchdog) << c.name;
        lua_getglobal(L, "escaped");
        EXPECT_TRUE(lua_isnil(L, -1)) << c.name << ": " << lua_tostring(L, -1);
        lua_settop(L, 0);
    }
    // Disarmed, a script's pcall catches errors again.
    auto fine = exec_string(vm, "return tostring(pcall(error, 'x'))");
    ASSERT_TRUE(fine.ok()) << fine.error().display();
    EXPECT_EQ(fine->value(), "false");
}

struct StopRequestTest : WatchdogTest {
    void TearDown() override {
        clear_script_stop_request();
        WatchdogTest::TearDown();
    }
};

TEST_F(StopRequestTest, AStopCutsShortEveryRunArmedOrNot) {
    struct Case {
        const char* name;
        bool armed;
    } cases[] = {{"armed with a long budget", true}, {"not armed at all", false}};
    for (const auto& c : cases) {
        clear_script_stop_request();
        auto bytecode = compile_source_default(
            "local ok = pcall(function() while true do end end) while true do end");
        ASSERT_TRUE(load_bytecode(vm.state, "=runaway", *bytecode).ok());
        // The request comes from elsewhere while the script runs, as a signal handler's would.
        std::thread signal([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            request_script_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        if (c.armed) set_execute_deadline(3'600'000);
        const int status = lua_pcall(L, 0, 0, 0);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        signal.join();
        EXPECT_NE(status, LUA_OK) << c.name;
        EXPECT_TRUE(execute_watchdog_tripped()) << c.name;
        EXPECT_EQ(std::string(lua_tostring(L, -1) ? lua_tostring(L, -1) : ""), kExecuteWatchdogText)
            << c.name;
        EXPECT_LT(elapsed, std::chrono::milliseconds(50 + kStopGraceMs + 500)) << c.name;
        set_execute_deadline(0);
        lua_settop(L, 0);
    }
}

TEST_F(StopRequestTest, RunsStartedAfterAStopGetOnlyTheGrace) {
    request_script_stop();
    set_execute_deadline(3'600'000);
    EXPECT_LE(execute_deadline(), watchdog_clock_ms() + kStopGraceMs);
    set_execute_deadline(0);
    // A script that finishes in time is not disturbed.
    auto fine = exec_string(vm, "local n = 0 for i = 1, 1000 do n = n + i end return n");
    ASSERT_TRUE(fine.ok()) << fine.error().display();
    EXPECT_EQ(fine->value(), "500500");
}
