/*
 * Checks where a script log line ends up: in the thread's ring, in the process ring and, when it
 * is emitted with a host while a task is current, in that task's own list. SetUp gives every test
 * empty rings and a scheduler on a fresh VM, and TearDown resets the shared log state so that
 * tests don't affect one another. Tasks are simulated by setting the current task cell by hand.
 */
#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

class ScriptLog : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_script_logs();
        // The scheduler records the script thread when it first marks a task running.
        set_running(TaskScheduler::get_or_create(vm()), true, 1);
        set_running(TaskScheduler::get_or_create(vm()), false, 0);
    }
    void TearDown() override {
        // Members are destroyed only after TearDown, so vm_ is still alive here and its main state
        // is a valid key.
        forget_task_scheduler(vm());
        log::set_runtime_profile(false);
        clear_script_logs();
    }
    VmKey vm() { return vm_.main_state(); }
    luau::LuauVm vm_ = luau::LuauVm::create(0).value();
    std::vector<std::string> lines_of(TaskId task) {
        return ensure_task_info(TaskScheduler::get_or_create(vm()), task).log_lines;
    }
};

TEST_F(ScriptLog, BothRingsKeepTheNewest500) {
    for (int i = 0; i < 501; ++i)
        emit_script_log("info", "line " + std::to_string(i));
    for (const auto& ring : {thread_script_log(), process_script_log()}) {
        ASSERT_EQ(ring.size(), kScriptLogRingCapacity);
        EXPECT_EQ(ring.front().message, "line 1");
        EXPECT_EQ(ring.back().message, "line 500");
    }
}

TEST_F(ScriptLog, LevelsAreKeptAsNamedAndTheRuntimeProfileDropsOnlyDebugLines) {
    emit_script_log("fatal", "odd level", std::string("Door"), std::string("e1"));
    ASSERT_EQ(thread_script_log().size(), 1u);
    // The time can't be predicted, so it is copied from the record itself; the comparison really
    // checks the other four fields.
    EXPECT_EQ(thread_script_log()[0],
              (ScriptLogRecord{"fatal", "odd level", "Door", "e1", thread_script_log()[0].time}));

    clear_script_logs();
    log::set_runtime_profile(true);
    for (const char* level : {"info", "debug", "warn", "error"})
        emit_script_log(level, level);
    std::vector<std::string> kept;
    for (const auto& record : process_script_log())
        kept.push_back(record.level);
    EXPECT_EQ(kept, (std::vector<std::string>{"info", "warn", "error"}));
}

TEST_F(ScriptLog, LinesInsideATaskJoinItsOwnLog) {
    emit_script_log("warn", "outside");
    EXPECT_TRUE(lines_of(7).empty()) << "no task runs";

    current_task_cell(vm()) = CurrentTask{vm(), 7};
    emit_script_log("warn", "no world's task");
    EXPECT_TRUE(lines_of(7).empty()) << "a line without a host belongs to no task";
    const struct {
        std::optional<std::string> component, entity;
        const char* line;
    } cases[] = {
        {"Door", "e1", "[warn] [Door@e1] hit"},
        {"Door", std::nullopt, "[warn] [Door] hit"},
        {std::nullopt, "e1", "[warn] [@e1] hit"},
        {std::nullopt, std::nullopt, "[warn] hit"},
    };
    for (const auto& c : cases)
        emit_script_log(&script_host(vm()), "warn", "hit", c.component, c.entity);
    const auto lines = lines_of(7);
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(lines[i], cases[i].line);
    // Two lines from before the cases and four from them: the process ring takes a line whether or
    // not it reaches a task.
    EXPECT_EQ(process_script_log().size(), 6u);
}

TEST_F(ScriptLog, TaskLinesAreCutOnACharacterAndOnlyTheLast200Stay) {
    current_task_cell(vm()) = CurrentTask{vm(), 9};
    // 599 ASCII bytes then a two-byte character spanning bytes 600 and 601.
    std::string long_line(599, 'a');
    // The line is 599 + 2 + 99 = 700 bytes. A cut after 600 would keep half of the character, so
    // it falls back to 599 and the dots follow.
    long_line += "\xC3\xA9";
    long_line += std::string(99, 'b');
    task_log_line(vm(), 9, long_line);
    ASSERT_EQ(lines_of(9).size(), 1u);
    EXPECT_EQ(lines_of(9)[0], std::string(599, 'a') + "...");

    for (int i = 1; i <= 250; ++i)
        task_log_line(vm(), 9, "n" + std::to_string(i));
    // 251 lines were logged, the long one and n1 to n250; the newest 200 are n51 to n250.
    const auto lines = lines_of(9);
    ASSERT_EQ(lines.size(), kTaskLogLineLimit);
    EXPECT_EQ(lines.front(), "n51");
    EXPECT_EQ(lines.back(), "n250");
}

}  // namespace
}  // namespace vorn::scripting
