/*
 * Checks how a scheduler's lists become task snapshots, how those reach the task registry, and
 * what the recently finished list keeps. Tests fill the lists by hand instead of running
 * coroutines, so a task can be placed in an exact state. The registry and the finished list are
 * shared between tests, so they are cleared before and after each one.
 */
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

class TaskSnapshots : public ::testing::Test {
  protected:
    void SetUp() override { clear_task_snapshot_stores(); }
    void TearDown() override {
        // The stores are cleared last, so nothing recorded while the scheduler is dropped can
        // reach the next test.
        forget_task_scheduler(vm());
        clear_task_snapshot_stores();
    }
    // A made-up key that points to no real VM. It only serves to find the scheduler, so the tests
    // must not run Lua through it.
    static VmKey vm() { return reinterpret_cast<VmKey>(0x7700); }
    TaskScheduler& s() { return TaskScheduler::get_or_create(vm()); }
};

TEST_F(TaskSnapshots, StatusFollowsTheFirstListThatHoldsTheTask) {
    auto& sched = s();
    sched.running = 1;
    sched.cancelled.push_back(2);
    sched.finished.push_back({0, vm(), 2, false});  // cancelled wins over finished
    sched.finished.push_back({0, vm(), 3, false});
    // Tasks 3 and 4 sit in the same finished list; the recorded error alone turns "finished" into
    // "failed".
    ensure_task_info(sched, 3).error = "boom";
    sched.finished.push_back({0, vm(), 4, false});
    sched.waiting.push_back(WaitEntry{.vm = vm(), .task = 5});
    sched.awaiting.push_back(AwaitEntry{});
    sched.awaiting.back().task = 6;
    // A task in the ready list has its value but has not resumed yet, so it still reads as
    // suspended, like the awaiting one.
    sched.ready.push_back({"k", std::nullopt, vm(), 7});
    sched.deferred.push_back({nullptr, vm(), 8});
    const std::pair<TaskId, const char*> cases[] = {
        {1, "running"},   {2, "cancelled"}, {3, "failed"},   {4, "finished"}, {5, "waiting"},
        {6, "suspended"}, {7, "suspended"}, {8, "deferred"}, {9, "dead"}};
    for (auto [task, status] : cases)
        EXPECT_EQ(task_status_text(sched, task), status) << task;
    // Task 9 is in no list: its status text is "dead", and there is no snapshot to return.
    EXPECT_FALSE(task_snapshot(sched, 9).has_value());
}

TEST_F(TaskSnapshots, AWaitingTaskHasNoEndAndAFinishedOneHasItsDuration) {
    auto& sched = s();
    sched.waiting.push_back(WaitEntry{.vm = vm(), .task = 11});
    auto waiting = task_snapshot(sched, 11);
    ASSERT_TRUE(waiting);
    EXPECT_FALSE(waiting->ended_at || waiting->duration_ms);
    EXPECT_EQ(waiting->handle, 11) << "a task without a public handle shows its id";

    auto& info = ensure_task_info(sched, 12);
    // Times are in seconds and the duration in milliseconds: (100.25 - 100.0) * 1000 = 250.
    info.started_at = 100.0;
    info.ended_at = 100.25;
    sched.finished.push_back({0, vm(), 12, false});
    sched.task_to_handle[12] = 100123;
    auto finished = task_snapshot(sched, 12);
    ASSERT_TRUE(finished);
    EXPECT_DOUBLE_EQ(*finished->duration_ms, 250.0);
    EXPECT_EQ(finished->handle, 100123);
    EXPECT_TRUE(finished->finished);
}

TEST_F(TaskSnapshots, TheRecentlyFinishedListKeepsTheLast128OncePerHandle) {
    for (TaskHandle handle = 1; handle <= 130; ++handle) {
        TaskSnapshot snapshot;
        snapshot.handle = handle;
        push_recently_finished(snapshot);
    }
    // After 130 pushes into 128 places, handles 1 and 2 are gone. Pushing 130 again replaces its
    // entry; a second one would have pushed out handle 3 as well.
    TaskSnapshot again;
    again.handle = 130;
    again.status = "failed";
    push_recently_finished(again);
    const auto list = recently_finished_tasks();
    ASSERT_EQ(list.size(), kRecentlyFinishedCapacity);
    EXPECT_EQ(list.front().handle, 3);
    EXPECT_EQ(list.back().handle, 130);
    EXPECT_EQ(list.back().status, "failed");
}

TEST_F(TaskSnapshots, EndingATaskRecordsItAndTheRegistryFollowsTheSchedulers) {
    auto& sched = s();
    sched.waiting.push_back(WaitEntry{.vm = vm(), .task = 21});
    sched.task_to_handle[21] = 100500;
    sched.handle_to_task[100500] = 21;
    // The lists were edited directly, so the flag is set by hand before publishing.
    set_task_snapshots_dirty(true);
    publish_task_snapshots();
    ASSERT_EQ(task_registry().count(100500), 1u);
    EXPECT_EQ(task_registry().at(100500).status, "waiting");

    finish_task(sched, 21);
    ASSERT_FALSE(recently_finished_tasks().empty());
    EXPECT_EQ(recently_finished_tasks().back().handle, 100500);

    // Once the task is purged, a refresh drops its entry and hands back the last snapshot.
    std::erase_if(sched.waiting, [](const WaitEntry& e) { return e.task == 21; });
    sched.finished.clear();
    // The registry entry dates from the publish made before finish_task, so the snapshot handed
    // back still says "waiting".
    auto removed = refresh_task_record(100500);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(removed->status, "waiting");
    EXPECT_EQ(task_registry().count(100500), 0u);
}

TEST_F(TaskSnapshots, TearingDownASchedulerRecordsTheLastStateOfEveryTask) {
    auto& sched = s();
    sched.waiting.push_back(WaitEntry{.vm = vm(), .task = 31});
    ensure_task_info(sched, 31).started_at = 1000.0;
    sched.ready.push_back(
        {"promise_1", std::nullopt, vm(), 32});  // its value arrived, it never resumed
    auto& done = ensure_task_info(sched, 33);
    done.started_at = 1000.0;
    done.ended_at = 1000.5;
    sched.finished.push_back({0, vm(), 33, false});
    sched.cancelled.push_back(34);

    // Results follow the order of the ids passed in, and 35 is skipped. Task 31 was still waiting,
    // so it is cancelled with the teardown time as its end: (1002 - 1000) * 1000 = 2000 ms.
    const auto last = final_task_snapshots(sched, {31, 32, 33, 34, 35}, 1002.0);
    ASSERT_EQ(last.size(), 4u) << "an id the scheduler does not know has no snapshot";
    EXPECT_EQ(last[0].status, "cancelled");
    EXPECT_TRUE(last[0].cancelled);
    EXPECT_EQ(last[0].ended_at, 1002.0);
    EXPECT_EQ(last[0].duration_ms, 2000.0);
    // Task 32 already had its value when the scheduler went away, so it counts as finished, not
    // cancelled.
    EXPECT_EQ(last[1].status, "finished");
    EXPECT_TRUE(last[1].finished && !last[1].suspended);
    EXPECT_EQ(last[2].ended_at, 1000.5) << "an ended task keeps its own end";
    EXPECT_EQ(last[3].status, "cancelled");

    // Through the scheduler's own reset the records land in the recently finished list.
    reset_task_scheduler(vm());
    std::vector<std::string> statuses;
    for (const auto& snapshot : recently_finished_tasks())
        statuses.push_back(snapshot.status);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"cancelled", "finished", "finished", "cancelled"}));
    // The scheduler is looked up again here, so the check does not rely on the old reference
    // outliving the reset.
    EXPECT_TRUE(s().waiting.empty() && s().ready.empty() && s().finished.empty());
}

}  // namespace
}  // namespace vorn::scripting
