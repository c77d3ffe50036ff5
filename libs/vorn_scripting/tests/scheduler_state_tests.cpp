/*
 * Checks the task scheduler's bookkeeping by setting its fields directly and calling its free
 * functions, without running a single task. Tasks are plain ids here, and queue entries carry just
 * enough to be counted. The cases cover the mapping between tasks and handles, the capacity
 * limits, the live counts by name, finishing and cancelling, thread references, and what a reset
 * keeps.
 */
#include "scheduler_vm.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

using testing::SchedulerVm;

// Repeats the generator step on its own, so that expected handles are worked out apart from the
// scheduler. A nonzero input never gives zero.
std::uint64_t xorshift(std::uint64_t x) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
}

using TaskHandles = SchedulerVm;

// The remainder runs from 0 to 1999899999, so adding 100000 gives handles from 100000 to
// 1999999999, which still fit in a signed 32-bit integer.
TEST_F(TaskHandles, FollowTheGeneratorAndStayInRange) {
    auto& s = scheduler();
    // The seed must share a set bit with the constant, hence be nonzero: from zero this generator
    // would yield zero forever.
    EXPECT_NE(s.rng_state & 0x9E3779B97F4A7C15ull, 0u);
    s.rng_state = 0x9E3779B97F4A7C15ull | 12345;
    // Worked out before the call below, because task_handle_for advances rng_state when it draws a
    // new handle.
    const auto expected = static_cast<TaskHandle>(xorshift(s.rng_state) % 1999900000ull + 100000);
    EXPECT_EQ(task_handle_for(s, 7), expected);
    EXPECT_EQ(task_handle_for(s, 7), expected) << "asking twice gives the same handle";
    EXPECT_EQ(task_for_handle(s, expected), 7);
    EXPECT_EQ(task_from_script_number(s, expected), 7);
    EXPECT_EQ(task_from_script_number(s, 7), 7) << "unknown numbers are task ids";

    for (TaskId task = 100; task < 2100; ++task) {
        const TaskHandle handle = task_handle_for(s, task);
        EXPECT_GE(handle, kTaskHandleMin);
        EXPECT_LE(handle, kTaskHandleMax);
    }
    // Were a handle given to two tasks, the second would overwrite the first in handle_to_task and
    // leave that map smaller than the other.
    EXPECT_EQ(s.handle_to_task.size(), s.task_to_handle.size());
}

// Scripts may pass a handle or a raw task id, so a handle equal to a live task's id would be
// ambiguous. The first draw is made a live task id here, and the scheduler must move on to the
// second draw, two generator steps from the seed.
TEST_F(TaskHandles, SkipACandidateThatIsALiveTaskId) {
    auto& s = scheduler();
    s.rng_state = 0x9E3779B97F4A7C15ull;
    const auto first = static_cast<TaskHandle>(xorshift(s.rng_state) % 1999900000ull + 100000);
    ensure_task_info(s, first);
    const TaskHandle handle = task_handle_for(s, 1);
    EXPECT_NE(handle, first);
    EXPECT_EQ(handle, static_cast<TaskHandle>(
                          xorshift(xorshift(0x9E3779B97F4A7C15ull)) % 1999900000ull + 100000));
}

// How many entries to put in each queue, whether a task is running, and whether a further task
// must then be refused.
struct CapacityCase {
    const char* name;
    std::size_t deferred, waiting, awaiting, ready;
    bool running;
    bool refused;
};

void PrintTo(const CapacityCase& c, std::ostream* out) {
    *out << c.name;
}

class TaskCapacity : public SchedulerVm, public ::testing::WithParamInterface<CapacityCase> {};

// Two limits apply. Deferred tasks plus the running one may not reach 256: 255 with a running task
// is refused, 255 idle is not. The four queues together may not reach 50000, and there the running
// task does not count: 100 + 49000 + 800 + 99 = 49999 is accepted even while one runs.
TEST_P(TaskCapacity, RefusesAtTheLimits) {
    const auto& c = GetParam();
    auto& s = scheduler();
    TaskId next = 1;
    for (std::size_t i = 0; i < c.deferred; ++i)
        s.deferred.push_back({nullptr, L, next++});
    for (std::size_t i = 0; i < c.waiting; ++i)
        s.waiting.push_back(WaitEntry{.vm = L, .task = next++});
    for (std::size_t i = 0; i < c.awaiting; ++i)
        s.awaiting.push_back({"k", L, next++});
    for (std::size_t i = 0; i < c.ready; ++i)
        s.ready.push_back({"k", std::nullopt, L, next++});
    if (c.running) s.running = next++;
    EXPECT_EQ(task_capacity_reached(L), c.refused);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TaskCapacity,
    ::testing::Values(CapacityCase{"deferred_255_and_running", 255, 0, 0, 0, true, true},
                      CapacityCase{"deferred_255_idle", 255, 0, 0, 0, false, false},
                      CapacityCase{"deferred_256", 256, 0, 0, 0, false, true},
                      CapacityCase{"suspended_49999", 100, 49000, 800, 99, true, false},
                      CapacityCase{"suspended_50000", 100, 49000, 800, 100, false, true},
                      CapacityCase{"waiting_only_49999", 0, 49999, 0, 0, true, false},
                      CapacityCase{"waiting_only_50000", 0, 50000, 0, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

using TaskRecords = SchedulerVm;

// A name counts its tasks until they finish or are cancelled, and giving task 2 the same name
// again does not count it twice.
TEST_F(TaskRecords, LiveCountsFollowUnfinishedNamedTasks) {
    auto& s = scheduler();
    set_task_meta(s, 1, std::string("fetch"), std::nullopt);
    set_task_meta(s, 2, std::string("fetch"), std::string("origin"));
    set_task_meta(s, 2, std::string("fetch"), std::nullopt);  // counted once
    EXPECT_EQ(live_count(s, "fetch"), 2u);
    finish_task(s, 1);
    EXPECT_EQ(live_count(s, "fetch"), 1u);
    cancel_task(s, 2);
    EXPECT_EQ(live_count(s, "fetch"), 0u);
    EXPECT_EQ(s.live_counts.count("fetch"), 0u) << "the name goes with its last task";

    // Task 3 is finished before anything else is known about it; the record this leaves marks it
    // as ended, so the later name adds nothing.
    finish_task(s, 3);
    set_task_meta(s, 3, std::string("late"), std::nullopt);
    EXPECT_EQ(live_count(s, "late"), 0u) << "a name set after the end is not counted";
}

// The first finish also removes the task's promise waiter. The second must not move the end time
// or add another finished entry.
TEST_F(TaskRecords, FinishingTwiceChangesNothing) {
    auto& s = scheduler();
    set_task_meta(s, 4, std::string("t"), std::nullopt);
    s.promise_waiters["p"] = 4;
    finish_task(s, 4);
    const double ended = *s.infos[4].ended_at;
    finish_task(s, 4);
    EXPECT_EQ(*s.infos[4].ended_at, ended);
    EXPECT_EQ(s.finished.size(), 1u);
    EXPECT_TRUE(s.promise_waiters.empty());
}

// Task 5 has ended, so its cancel is ignored; task 6 is cancelled twice but listed once.
TEST_F(TaskRecords, CancellingAFinishedTaskDoesNothing) {
    auto& s = scheduler();
    finish_task(s, 5);
    cancel_task(s, 5);
    EXPECT_TRUE(s.cancelled.empty());
    cancel_task(s, 6);
    cancel_task(s, 6);
    EXPECT_EQ(s.cancelled, std::vector<TaskId>{6});
    EXPECT_FALSE(s.infos[6].ended_at.has_value()) << "cancelling does not end the task";
}

TEST_F(TaskRecords, ActiveCountSumsTheFourQueues) {
    auto& s = scheduler();
    s.waiting.push_back(WaitEntry{});
    s.awaiting.push_back({"a", L, 1});
    s.deferred.push_back({nullptr, L, 2});
    s.ready.push_back({"b", std::nullopt, L, 3});
    // Finished entries are left out of the sum, so the result stays 1 + 1 + 1 + 1.
    s.finished.push_back({});
    EXPECT_EQ(active_count(s), 4u);
}

// A reference number has meaning only in the VM that made it, so a release from another state must
// leave the owner's entry alone. The boolean merely occupies a reference slot.
TEST_F(TaskRecords, ThreadReferencesAreReleasedOnceAndOnlyByTheirVm) {
    lua_pushboolean(L, 1);
    const int ref = lua_ref(L, -1);
    lua_pop(L, 1);
    auto& s = scheduler();
    bind_task_vm(s, ref, L);
    lua_State* other = luaL_newstate();
    release_task_thread(other, ref);  // not its reference
    EXPECT_EQ(s.thread_ref_owners.count(ref), 1u);
    release_task_thread(L, ref);
    EXPECT_EQ(s.thread_ref_owners.count(ref), 0u);
    release_task_thread(L, ref);  // second release: nothing
    // Released exactly once: the id comes back once, never twice.
    lua_pushboolean(L, 1);
    // Luau reuses freed reference numbers. A double release would put `ref` on the free list
    // twice, and both calls could then return it.
    const int first = lua_ref(L, -1);
    const int second = lua_ref(L, -1);
    lua_pop(L, 1);
    EXPECT_EQ(first, ref);
    EXPECT_NE(second, ref);
    forget_task_scheduler(other);
    lua_close(other);
}

// Queues, the running task, handles and clocks are cleared, while the frame count and the error
// handlers survive.
TEST_F(TaskRecords, ResetEmptiesTheQueuesAndKeepsTheCounters) {
    auto& s = scheduler();
    s.waiting.push_back(WaitEntry{.vm = L, .task = 1});
    s.ready.push_back({"k", std::nullopt, L, 2});
    s.running = 3;
    s.frame_count = 9;
    s.clocks[0] = s.clocks[1] = 4.0;
    task_handle_for(s, 1);
    s.error_handlers[L] = 12;
    reset_task_scheduler(L);
    EXPECT_TRUE(s.waiting.empty());
    EXPECT_TRUE(s.ready.empty());
    EXPECT_FALSE(s.running);
    EXPECT_TRUE(s.handle_to_task.empty());
    EXPECT_EQ(s.clocks[0], 0.0);
    EXPECT_EQ(s.frame_count, 9u);
    EXPECT_EQ(s.error_handlers.size(), 1u);
}

}  // namespace
}  // namespace vorn::scripting
