/*
 * Drives the task scheduler on a real Luau VM, first by dispatching functions of a module table
 * and then by ticking spawned tasks. Both fixtures build on the same scheduler VM and read results
 * back through Lua globals and the scheduler's own tables. A spawned chunk runs at once up to its
 * first yield, and later parts run inside tick_task_scheduler, so a test places the behaviour
 * under study after a first `__waitFrames` yield when a tick has to meet it. Hooks, sinks and
 * deadlines are set outside the VM and are put back before a test ends.
 */
#include "scheduler_vm.hpp"

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/thread_state.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::scripting {
namespace {

class Dispatch : public testing::SchedulerVm {
  protected:
    void SetUp() override {
        SchedulerVm::SetUp();
        // load() leaves the compiled chunk on the stack and the pcall replaces it with the module
        // table. lua_ref does not pop in Luau, so the explicit pop brings the stack back to 0,
        // which the tests later check with lua_gettop.
        load(R"(
            local t = {}
            function t.quick(a, b) last = tostring(a) .. '/' .. tostring(b) end
            function t.slow() coroutine.yield('__wait', 1); slow_done = true end
            function t.broken() error('kaput', 0) end
            t.value = 5
            return t)");
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        table = lua_ref(L, -1);
        lua_pop(L, 1);
    }
    Result<DispatchOutcome> call(const std::string& name, std::vector<ScriptValue> args = {},
                                 std::optional<InstanceContext> instance = std::nullopt) {
        // A failed Result means the dispatch could not be set up. An error raised by the script
        // itself comes back as an ok Result whose kind is Failed, so the tests check ok() before
        // they look at the kind.
        return dispatch_function_yieldable(L, table, name, args, instance);
    }
    int table = 0;
};

TEST_F(Dispatch, AFunctionThatReturnsIsDone) {
    auto outcome = call("quick", {ScriptValue("x"), ScriptValue(2.0)});
    ASSERT_TRUE(outcome.ok()) << outcome.error();
    EXPECT_EQ(outcome->kind, DispatchOutcome::Kind::Done);
    // Luau prints the whole number 2.0 without a fraction, hence "x/2".
    EXPECT_EQ(global_string("last"), "x/2");
    // A function that returns without yielding is still recorded as a finished task, unlike the
    // lookups in the next test, which leave no task info behind.
    EXPECT_EQ(scheduler().finished.size(), 1u);
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Dispatch, AMissingNameOrANonFunctionIsDoneWithoutATask) {
    // "absent" finds nil in the table and "value" finds the number 5. Neither can be called, and
    // both count as done and not as an error.
    for (const char* name : {"absent", "value"}) {
        auto outcome = call(name);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(outcome->kind, DispatchOutcome::Kind::Done);
    }
    EXPECT_TRUE(scheduler().infos.empty());
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(Dispatch, AWaitingFunctionIsPendingAndTheTickFinishesIt) {
    auto outcome = call("slow");
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->kind, DispatchOutcome::Kind::Pending);
    // Nobody else holds the pending task, and the scheduler notes its id in auto_collect.
    EXPECT_TRUE(scheduler().auto_collect.count(outcome->task));
    // The function waits 1 second. The first tick brings the clock to 0.5, which is too early, and
    // the second to exactly 1.0, which is enough; halves add up without rounding.
    tick_task_scheduler(L, 0.5, false, false);
    EXPECT_TRUE(global_is_nil("slow_done"));
    tick_task_scheduler(L, 0.5, false, false);
    EXPECT_FALSE(global_is_nil("slow_done"));
    EXPECT_TRUE(is_finished(scheduler(), outcome->task));
}

TEST_F(Dispatch, ARaisingFunctionFailsAndReachesTheHandler) {
    load("return function(text) handled = text end");
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    // The handler is a registry reference filed under the state it serves, so it has to be taken
    // while the function is still on top of the stack.
    scheduler().error_handlers[L] = lua_ref(L, -1);
    lua_pop(L, 1);
    auto outcome = call("broken");
    ASSERT_TRUE(outcome.ok());
    ASSERT_EQ(outcome->kind, DispatchOutcome::Kind::Failed);
    // The script raises with level 0, which adds no chunk position, so the text has to start with
    // "kaput". Only the start is pinned; the handler must receive exactly the text of the outcome.
    EXPECT_EQ(outcome->error.rfind("kaput", 0), 0u) << outcome->error;
    EXPECT_EQ(global_string("handled"), outcome->error);
}

TEST_F(Dispatch, SetupErrorsCreateNoTask) {
    // The index in the message counts from 0: the string at 0 is accepted and the array at 1 is
    // refused.
    auto unsupported = call("quick", {ScriptValue("ok"), ScriptValue(ScriptArray{})});
    ASSERT_FALSE(unsupported.ok());
    EXPECT_EQ(
        unsupported.error(),
        "call_function_yieldable('quick') setup: dispatch_function_yieldable: unsupported arg type "
        "Discriminant(4) at index 1 (only string/number/bool/nil are wired)");

    auto& s = scheduler();
    // Fills the deferred queue with 256 entries to reach the task limit. They carry ids from 5000
    // up and get no task info, so the check below that infos is empty still speaks for the refused
    // call alone.
    for (TaskId i = 0; i < 256; ++i)
        s.deferred.push_back({nullptr, L, 5000 + i});
    auto refused = call("quick");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(),
              "call_function_yieldable('quick') setup: dispatch_function_yieldable_with: max "
              "concurrent tasks "
              "reached");
    EXPECT_TRUE(scheduler().infos.empty());
    EXPECT_EQ(lua_gettop(L), 0);

    // The length 6 is passed because a plain literal would end at the NUL after "qu". The expected
    // text needs its length of 56 for the same reason. The deferred queue is still full here, so
    // the bad name is reported ahead of the task limit.
    auto nul = call(std::string("qu\0ick", 6));
    ASSERT_FALSE(nul.ok());
    EXPECT_EQ(nul.error(),
              std::string("Failed to get function 'qu\0ick': String conversion error", 56));
}

TEST_F(Dispatch, LeavesTheThreadStateAsItFoundIt) {
    const auto depth = instance_call_depth();
    // "slow" is chosen because it is still suspended when the call returns. The caller's slots
    // must be clean by then, while the instance stays attached to the task through
    // instance_contexts.
    auto outcome = call("slow", {}, InstanceContext{"sc_0000000000000010", "3"});
    ASSERT_TRUE(outcome.ok());
    EXPECT_FALSE(current_instance(L).has_value());
    EXPECT_EQ(instance_call_depth(), depth);
    EXPECT_FALSE(scheduler().running.has_value());
    EXPECT_FALSE(current_task_cell(L).has_value());
    EXPECT_EQ(entrypoint_depth(L), 0);
    EXPECT_EQ(execute_depth(L), 0);
    EXPECT_EQ(scheduler().instance_contexts.at(outcome->task),
              (InstanceContext{"sc_0000000000000010", "3"}));
}

// Adds a profiler sink that counts samples by label and ignores their durations, and a helper that
// spawns a chunk as a task.
class SchedulerTick : public testing::SchedulerVm {
  protected:
    void SetUp() override {
        SchedulerVm::SetUp();
        set_frame_profiler_sink(
            [this](std::string_view label, double) { samples[std::string(label)] += 1; });
    }
    void TearDown() override {
        // The sink captures this fixture, so it is removed before the fixture goes away; a later
        // tick would otherwise write into a dead map.
        set_frame_profiler_sink(nullptr);
        SchedulerVm::TearDown();
    }
    TaskId spawn(const std::string& source) {
        load(source);
        // The function to spawn is read from the stack and popped afterwards. The name
        // "looping_chunk" becomes the origin that the watchdog test looks for. A failed spawn
        // marks the test as failed and yields task 0.
        auto task = spawn_task(L, "task.spawn", std::string("looping_chunk"), false);
        lua_pop(L, 1);
        EXPECT_TRUE(task.ok());
        return task.ok() ? *task : 0;
    }
    std::map<std::string, int> samples;
};

TEST_F(SchedulerTick, RecordsItsPhasesUnderTheLabelsOfItsVm) {
    // The last argument picks the label set: true gives the tick_trusted_vm labels and false the
    // post_update ones. Two ticks with two phases each make the four labels counted below.
    tick_task_scheduler(L, 0.1, false, true);
    tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(samples["system.schedule.pre_update.tick_trusted_vm.manage"], 1);
    EXPECT_EQ(samples["system.schedule.pre_update.tick_trusted_vm.cleanup"], 1);
    EXPECT_EQ(samples["system.schedule.post_logic.lua_update.post_update.task_scheduler.manage"],
              1);
    EXPECT_EQ(samples["system.schedule.post_logic.lua_update.post_update.task_scheduler.cleanup"],
              1);
    EXPECT_EQ(samples.size(), 4u) << "no snapshot rebuild without a request";
    request_snapshot_pass();
    tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(
        samples
            ["system.schedule.post_logic.lua_update.post_update.task_scheduler.snapshot_rebuild"],
        1);
}

TEST_F(SchedulerTick, PausedWorldStillServesTheRealClock) {
    auto& s = scheduler();
    (void)s;
    // A task spawned while an instance is hosted waits on the game clock, and one spawned without
    // an instance on the real clock. With the world paused, a tick of 0.2 moves clocks[0] to 0.2
    // and leaves clocks[1] at 0, so only the second 0.1 wait runs out.
    host_instance("sc_0000000000000020", "1");
    spawn("game = coroutine.yield('__wait', 0.1)");
    clear_instance();
    spawn("real = coroutine.yield('__wait', 0.1)");
    tick_task_scheduler(L, 0.2, true, false);
    EXPECT_TRUE(global_is_nil("game"));
    EXPECT_FALSE(global_is_nil("real"));
    EXPECT_EQ(scheduler().clocks[0], 0.2);
    EXPECT_EQ(scheduler().clocks[1], 0.0);
}

TEST_F(SchedulerTick, TasksOfOneInstanceShareOneTimingRecord) {
    host_instance("sc_0000000000000030", "9");
    spawn("coroutine.yield('__waitFrames', 1)");
    spawn("coroutine.yield('__waitFrames', 1)");
    clear_instance();
    spawn("coroutine.yield('__waitFrames', 1)");
    tick_task_scheduler(L, 0.1, false, false);
    auto timings = published_task_timings(L);
    ASSERT_EQ(timings.size(), 2u);
    std::map<std::string, std::uint64_t> counts;
    // Records are keyed by instance and entity. The two hosted tasks are resumed once each and add
    // up to 2 in one record, and the task without an instance is counted under the bare separator.
    for (const auto& timing : timings)
        counts[timing.instance_id + "|" + timing.entity_id] = timing.run_count;
    EXPECT_EQ(counts["sc_0000000000000030|9"], 2u);
    EXPECT_EQ(counts["|"], 1u);
}

TEST_F(SchedulerTick, ALoopingTaskFailsWithTheWatchdogText) {
    // The endless loop stands behind a yield so that the spawn returns and the loop starts only in
    // the tick, once the short deadline is armed.
    const TaskId task = spawn("coroutine.yield('__waitFrames', 1); while true do end");
    // The list of aborts is not tied to this VM and may hold entries from earlier tests. It also
    // stops growing at its capacity, so the expected size is one more than before or the capacity,
    // whichever is smaller.
    const auto before = watchdog_aborts().size();
    // Pre-armed with a short budget; the runner keeps an already armed deadline.
    luau::set_execute_deadline(50);
    tick_task_scheduler(L, 0.1, false, false);
    luau::set_execute_deadline(0);
    const auto& info = scheduler().infos.at(task);
    EXPECT_EQ(info.error, std::string(luau::kExecuteWatchdogText));
    EXPECT_TRUE(is_finished(scheduler(), task));
    auto aborts = watchdog_aborts();
    ASSERT_EQ(aborts.size(), std::min(before + 1, kWatchdogAbortCapacity));
    EXPECT_EQ(aborts.back().origin, "looping_chunk");
}

TEST_F(SchedulerTick, AWatchdogStopCannotBeSwallowedByPcall) {
    // If the inner pcall could catch the stop, the outer loop would enter it again and the tick
    // would never return.
    const TaskId task = spawn(
        "coroutine.yield('__waitFrames', 1); while true do pcall(function() while true do end end) "
        "end");
    luau::set_execute_deadline(50);
    tick_task_scheduler(L, 0.1, false, false);
    luau::set_execute_deadline(0);
    EXPECT_EQ(scheduler().infos.at(task).error, std::string(luau::kExecuteWatchdogText));
}

TEST_F(SchedulerTick, AMemoryBombFailsAloneAndItsMemoryComesBack) {
    // 16 << 20 is 16 MiB. The bomb keeps every table reachable through t, so collecting garbage
    // cannot save it and it must run into the limit.
    vm->set_memory_limit(std::size_t{16} << 20);
    const int before_kb = vm->state.memory_kb();
    const TaskId bomb = spawn(
        "coroutine.yield('__waitFrames', 1); local t = {} local i = 0 while true do i = i + 1 t[i] "
        "= {i} end");
    // Runs after the bomb in the same tick and needs room of its own.
    const TaskId bystander = spawn(
        "for round = 1, 3 do coroutine.yield('__waitFrames', 1) local s = {} for j = 1, 2000 do "
        "s[j] = {j} end end "
        "return 'alive'");
    // The bystander reaches its first yield in the spawn, does one round in each of the next three
    // ticks and returns in the third. The fourth tick leaves room to spare.
    for (int i = 0; i < 4; ++i)
        tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(scheduler().infos.at(bomb).error, "Memory allocation error: not enough memory");
    EXPECT_TRUE(is_finished(scheduler(), bomb));
    EXPECT_EQ(scheduler().infos.at(bystander).result_summary, "alive");
    EXPECT_FALSE(scheduler().infos.at(bystander).error.has_value())
        << *scheduler().infos.at(bystander).error;
    // Growth has to stay under 4096 KB, a quarter of the limit the bomb filled, so its tables must
    // have been freed.
    EXPECT_LT(vm->state.memory_kb(), before_kb + 4096);
}

TEST_F(SchedulerTick, AnUnknownTagAfterAResumeAbandonsTheTask) {
    // The first yield is a valid wait, so the bad tag is met by the resume inside the tick and not
    // by the spawn.
    const TaskId task = spawn("coroutine.yield('__waitFrames', 1); coroutine.yield('')");
    tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(scheduler().infos.at(task).error, "Coroutine yielded with unknown tag after resume");
    EXPECT_TRUE(is_finished(scheduler(), task));
}

TEST_F(SchedulerTick, ATaskThatYieldsEveryFrameGetsAFreshBudgetEachTime) {
    const TaskId task =
        spawn("for i = 1, 5 do coroutine.yield('__waitFrames', 1) end; return 'ok'");
    // Each tick passes one of the five yields, and the fifth also leaves the loop and returns
    // 'ok'.
    for (int i = 0; i < 5; ++i)
        tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(luau::execute_deadline(), 0u) << "disarmed between frames";
    EXPECT_EQ(scheduler().infos.at(task).result_summary, "ok");
}

TEST_F(SchedulerTick, TheRunnerRestoresTheSlotsAroundEachResume) {
    host_instance("sc_0000000000000040", "2");
    spawn("coroutine.yield('__waitFrames', 1); seen = 1");
    // The slot is switched after the spawn, so the tick resumes a task of another instance than
    // the hosted one. A runner that failed to restore the slot would leave the wrong id or none.
    host_instance("sc_0000000000000041", "5");
    tick_task_scheduler(L, 0.1, false, false);
    ASSERT_TRUE(current_instance(L).has_value());
    EXPECT_EQ(current_instance(L)->instance_id, "sc_0000000000000041");
    EXPECT_FALSE(current_task_cell(L).has_value());
    EXPECT_FALSE(scheduler().running.has_value());
}

struct SnapshotCalls {
    int published = 0;
    std::vector<TaskHandle> refreshed;
    std::vector<TaskId> ended;
};
// The hooks below capture nothing, so they record into this global, which the test resets first.
SnapshotCalls g_snapshot_calls;

TEST_F(SchedulerTick, ARequestedSnapshotPassRebuildsAndRefreshesEachHandleOnce) {
    g_snapshot_calls = {};
    TaskSnapshotHooks hooks;
    hooks.publish_task_snapshots = [] { ++g_snapshot_calls.published; };
    hooks.refresh_task_record = [](TaskHandle handle) {
        g_snapshot_calls.refreshed.push_back(handle);
    };
    hooks.task_ended = [](const TaskScheduler&, TaskId task) {
        g_snapshot_calls.ended.push_back(task);
    };
    const TaskSnapshotHooks previous = task_snapshot_hooks();
    set_task_snapshot_hooks(hooks);
    const TaskId task = spawn("return 1");
    request_full_snapshot_rebuild();
    // Handle 7 is asked for twice and before 5. The refreshes arrive as 5, 7: duplicates fold into
    // one and the order is ascending.
    request_task_record_refresh(7);
    request_task_record_refresh(5);
    request_task_record_refresh(7);
    // A rebuild request alone stays pending through this tick; publishing waits for
    // request_snapshot_pass().
    tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(g_snapshot_calls.published, 0) << "nothing is rebuilt until a pass is requested";
    request_snapshot_pass();
    tick_task_scheduler(L, 0.1, false, false);
    // The earlier hooks go back before the checks, so a failing one cannot leave this test's hooks
    // installed.
    set_task_snapshot_hooks(previous);
    EXPECT_EQ(g_snapshot_calls.published, 1);
    EXPECT_EQ(g_snapshot_calls.refreshed, (std::vector<TaskHandle>{5, 7}));
    EXPECT_EQ(g_snapshot_calls.ended, std::vector<TaskId>{task});
}

TEST_F(SchedulerTick, APostedValueThatIsNotUtf8ArrivesRepaired) {
    load("got = coroutine.yield('__await', 'bytes')");
    ASSERT_TRUE(spawn_task(L, "task.spawn", std::nullopt, false).ok());
    lua_pop(L, 1);
    // 0xFF can never occur in UTF-8. It is replaced by U+FFFD, whose bytes are EF BF BD, and the
    // "a" before it stays.
    post_async_success("bytes", std::string("a\xff"));
    tick_task_scheduler(L, 0.1, false, false);
    tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(global_string("got"), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vorn::scripting
