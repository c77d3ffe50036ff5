/*
 * Drives the task scheduler one served frame at a time and checks when yielded tasks come back and
 * when their records go away. A test spawns Luau source as a task, which runs at once up to its
 * first yield; the yielded tag then decides whether it waits for frames, time, a promise or the
 * debugger, or ends. Tasks report through Lua globals, so a global that is still nil means the
 * task has not resumed. Cleanup tests set cleanup_pass directly to skip ahead instead of serving
 * hundreds of frames.
 */
#include "scheduler_vm.hpp"

#include "vorn_scripting/debugger_resumes.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_runner.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vorn::scripting {
namespace {

class FrameService : public testing::SchedulerVm {
  protected:
    // Returns 0 after recording a test failure when spawning fails. The pop drops the value left
    // on the main stack; the task's thread stays reachable through its id, which is a registry
    // reference.
    TaskId spawn(const std::string& source, bool system = false) {
        load(source);
        auto task = spawn_task(L, "task.spawn", std::string("test"), system);
        lua_pop(L, 1);
        EXPECT_TRUE(task.ok()) << (task.ok() ? "" : task.error());
        return task.ok() ? *task : 0;
    }
    void frames(int count, double dt = 1.0 / 60, bool paused = false) {
        for (int i = 0; i < count; ++i)
            serve_frame(L, dt, paused);
    }
};

struct FrameWaitCase {
    const char* name;
    double count;
    std::uint64_t frames;
};
// googletest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const FrameWaitCase& c, std::ostream* out) {
    *out << c.name;
}

class FrameWaits : public FrameService, public ::testing::WithParamInterface<FrameWaitCase> {};

TEST_P(FrameWaits, WaitTheWholeNumberOfFramesAndAtLeastOne) {
    const auto& c = GetParam();
    EXPECT_EQ(frames_to_wait(c.count), c.frames);
    lua_pushnumber(L, c.count);
    lua_setglobal(L, "count");
    spawn("elapsed = coroutine.yield('__waitFrames', count)");
    // Stops one frame short of the target. With frames = 1 the loop runs zero times, so the first
    // check looks at the task straight after its spawn.
    frames(static_cast<int>(c.frames) - 1);
    EXPECT_TRUE(global_is_nil("elapsed")) << "resumed early";
    frames(1);
    EXPECT_EQ(global_number("elapsed"), static_cast<double>(c.frames));
}

INSTANTIATE_TEST_SUITE_P(
    Counts, FrameWaits,
    ::testing::Values(FrameWaitCase{"zero", 0.0, 1}, FrameWaitCase{"negative", -3.0, 1},
                      FrameWaitCase{"nan", std::nan(""), 1},
                      FrameWaitCase{"infinity", std::numeric_limits<double>::infinity(), 1},
                      FrameWaitCase{"below_one", 0.4, 1}, FrameWaitCase{"fraction", 2.7, 2},
                      FrameWaitCase{"three", 3.0, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameService, AHugeFrameCountIsNotDueAtOnce) {
    // A start above zero matters: a count capped at the 64-bit maximum plus 10 would wrap round to
    // 9 and be due at once. The target has to stay at the maximum.
    scheduler().frame_count = 10;
    spawn("elapsed = coroutine.yield('__waitFrames', 1e30)");
    frames(2);
    EXPECT_TRUE(global_is_nil("elapsed"));
    EXPECT_EQ(scheduler().waiting.at(0).target_frame, std::numeric_limits<std::uint64_t>::max());
}

TEST_F(FrameService, ANonNumberFrameCountWaitsOneFrame) {
    spawn("elapsed = coroutine.yield('__waitFrames', 'soon')");
    frames(1);
    EXPECT_EQ(global_number("elapsed"), 1.0);
}

TEST_F(FrameService, NegativeAndNanTimeWaitsWakeNextFrameWithOneDelta) {
    spawn("a = coroutine.yield('__wait', -5)");
    run("nan_wait = 0/0");
    spawn("b = coroutine.yield('__wait', nan_wait)");
    frames(1, 0.25);
    EXPECT_EQ(global_number("a"), 0.25);
    EXPECT_EQ(global_number("b"), 0.25);
}

TEST_F(FrameService, DueWaitsResumeInTheOrderTheyBegan) {
    run("order = ''");
    spawn("coroutine.yield('__wait', 1); order = order .. 'a'");
    spawn("coroutine.yield('__wait', 1); order = order .. 'b'");
    spawn("coroutine.yield('__wait', 0.5); order = order .. 'c'");
    // One frame of 2 seconds makes the three waits due together. The third has the earliest
    // deadline, at 0.5, but began last, so the expected order is by start and not by deadline.
    frames(1, 2.0);
    EXPECT_EQ(global_string("order"), "abc");
}

TEST_F(FrameService, GameClockTasksStandStillWhilePaused) {
    // The task spawned while an instance is current goes on the game clock; the system task does
    // not, although the same instance is current.
    host_instance("sc_0000000000000001", "entity-1");
    spawn("game = coroutine.yield('__wait', 1)");
    spawn("real = coroutine.yield('__wait', 1)", /*system=*/true);
    clear_instance();
    // Three paused frames of 1 second: the real-time wait ends with an elapsed value of 1, while
    // the game clock stays at 0.
    frames(3, 1.0, /*paused=*/true);
    EXPECT_TRUE(global_is_nil("game")) << "the game clock did not move";
    EXPECT_EQ(global_number("real"), 1.0);
    EXPECT_EQ(scheduler().clocks[1], 0.0);
    frames(1, 1.0, false);
    EXPECT_EQ(global_number("game"), 1.0) << "waited one second of game time";
}

TEST_F(FrameService, DeferredGameClockTaskStartsOnlyAfterResume) {
    load("started = true");
    // Builds a deferred task by hand. The chunk is copied onto a new thread, and lua_ref anchors
    // that thread and yields the task id without popping it, so the final pop removes both the
    // thread and the chunk.
    lua_State* thread = lua_newthread(L);
    lua_pushvalue(L, -2);
    lua_xmove(L, thread, 1);
    const TaskId task = lua_ref(L, -1);
    lua_pop(L, 2);
    auto& s = scheduler();
    bind_task_vm(s, task, L);
    s.game_clock_tasks.insert(task);
    s.deferred.push_back({thread, L, task});
    frames(2, 0.1, true);
    EXPECT_TRUE(global_is_nil("started"));
    frames(1, 0.1, false);
    EXPECT_FALSE(global_is_nil("started"));
}

TEST_F(FrameService, CancelledWaitingTaskIsNeverResumedAndIsPurged) {
    const TaskId task = spawn("coroutine.yield('__wait', 0); resumed = true");
    auto& s = scheduler();
    const TaskHandle handle = task_handle_for(s, task);
    cancel_task(s, task);
    frames(2);
    EXPECT_TRUE(global_is_nil("resumed"));
    EXPECT_FALSE(task_for_handle(scheduler(), handle));
    EXPECT_EQ(scheduler().infos.count(task), 0u);
    EXPECT_TRUE(scheduler().cancelled.empty());
}

TEST_F(FrameService, AutoCollectedRecordsLiveThreeHundredPasses) {
    auto& s = scheduler();
    // The record finishes at pass 10. Jumping to 308 leaves one served frame in which it is still
    // kept and a second in which it is dropped.
    s.cleanup_pass = 10;
    ensure_task_info(s, 77);
    mark_auto_collect(s, 77);
    finish_task(s, 77);
    s.cleanup_pass = 308;
    frames(1);
    EXPECT_EQ(scheduler().finished.size(), 1u) << "pass 308 keeps it";
    frames(1);
    EXPECT_TRUE(scheduler().finished.empty()) << "pass 309 drops it";
    EXPECT_EQ(scheduler().infos.count(77), 0u);
}

TEST_F(FrameService, PurgedTasksReleaseTheirThreads) {
    host_instance("sc_0000000000000050", "4");
    const TaskId finished = spawn("return 1");
    clear_instance();
    const TaskId cancelled = spawn("coroutine.yield('__wait', 100)");
    cancel_task(scheduler(), cancelled);
    // Moving the pass counter far ahead makes the finished record old enough to purge within a
    // single frame.
    scheduler().cleanup_pass = 1000;
    frames(1);
    EXPECT_TRUE(scheduler().thread_ref_owners.empty());
    for (TaskId task : {finished, cancelled}) {
        lua_getref(L, task);
        EXPECT_FALSE(lua_isthread(L, -1)) << "task " << task << " is still anchored";
        lua_pop(L, 1);
    }
}

TEST_F(FrameService, RecordsWithoutAutoCollectStay) {
    auto& s = scheduler();
    finish_task(s, 78);
    s.cleanup_pass = 5000;
    frames(1);
    EXPECT_EQ(scheduler().finished.size(), 1u);
}

TEST_F(FrameService, AnyOtherTagAwaitsAPromiseOfThatName) {
    spawn("got = coroutine.yield('abc')");
    frames(3);
    EXPECT_TRUE(global_is_nil("got"));
    EXPECT_TRUE(complete_awaited_promise("abc", std::string("value")));
    frames(1);
    EXPECT_EQ(global_string("got"), "value");
}

struct UnhandledYieldCase {
    const char* name;
    const char* source;
};
void PrintTo(const UnhandledYieldCase& c, std::ostream* out) {
    *out << c.name;
}

class UnhandledYields : public FrameService,
                        public ::testing::WithParamInterface<UnhandledYieldCase> {};

TEST_P(UnhandledYields, EndTheTask) {
    const TaskId task = spawn(GetParam().source);
    EXPECT_TRUE(is_finished(scheduler(), task));
    EXPECT_EQ(active_count(scheduler()), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tags, UnhandledYields,
    ::testing::Values(UnhandledYieldCase{"nothing", "coroutine.yield()"},
                      UnhandledYieldCase{"empty_tag", "coroutine.yield('')"},
                      UnhandledYieldCase{"table", "coroutine.yield({})"},
                      UnhandledYieldCase{"await_without_key", "coroutine.yield('__await')"},
                      UnhandledYieldCase{"await_empty_key", "coroutine.yield('__await', '')"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FrameService, DebuggerPausedTaskLeavesEveryQueue) {
    const TaskId task = spawn("coroutine.yield('__debugger_paused'); after = true");
    EXPECT_FALSE(is_finished(scheduler(), task));
    EXPECT_EQ(active_count(scheduler()), 0u);
    lua_State* thread = nullptr;
    // The id doubles as the registry reference to the thread, which keeps the pointer valid after
    // the pop.
    lua_getref(L, task);
    thread = lua_tothread(L, -1);
    lua_pop(L, 1);
    queue_debugger_resume(L, thread);
    frames(1);
    EXPECT_FALSE(global_is_nil("after"));
}

}  // namespace
}  // namespace vorn::scripting
