#include "scheduler_vm.hpp"

#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_runner.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

class SpawnTask : public testing::SchedulerVm {
  protected:
    Result<TaskId> spawn(const std::string& source, const char* name = "task.spawn",
                         bool system = false) {
        load(source);
        auto task = spawn_task(L, name, std::string("origin_chunk"), system);
        lua_pop(L, 1);
        return task;
    }
    const TaskInfo& info(TaskId task) { return scheduler().infos.at(task); }

    // Installs `source` (a function expression) as the VM's task.onError handler.
    void install_handler(const std::string& source) {
        load("return " + source);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        scheduler().error_handlers[L] = lua_ref(L, -1);
        lua_pop(L, 1);
    }
};

TEST_F(SpawnTask, ATaskThatReturnsAtOnceIsFinishedWithItsSummary) {
    auto task = spawn("return 'done'");
    ASSERT_TRUE(task.ok());
    EXPECT_TRUE(is_finished(scheduler(), *task));
    EXPECT_EQ(info(*task).result_summary, "done");
    EXPECT_EQ(info(*task).result_json, "\"done\"");
    EXPECT_EQ(info(*task).name, "task.spawn");
    EXPECT_EQ(info(*task).origin, "origin_chunk");
    EXPECT_EQ(live_count(scheduler(), "task.spawn"), 0u);
    EXPECT_EQ(lua_gettop(L), 0);
}

struct ResultCase {
    const char* name;
    const char* source;
    std::optional<std::string> summary;
    std::optional<std::string> json;
};
void PrintTo(const ResultCase& c, std::ostream* out) {
    *out << c.name;
}

class ResultTexts : public SpawnTask, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(ResultTexts, DescribeWhatTheTaskReturned) {
    auto task = spawn(GetParam().source);
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(info(*task).result_summary, GetParam().summary);
    EXPECT_EQ(info(*task).result_json, GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ResultTexts,
    ::testing::Values(
        ResultCase{"nothing", "return", std::nullopt, std::nullopt},
        ResultCase{"three_values", "return 1, 'x', true", "1 (+2 more)", "[1.0,\"x\",true]"},
        ResultCase{"whole_number", "return 3", "3", "3.0"},
        ResultCase{"half", "return 0.5", "0.5", "0.5"},
        ResultCase{"nil", "return nil", "nil", "null"},
        ResultCase{"table", "return {b = 1, a = 'x'}", "<table>", "{\"a\":\"x\",\"b\":1.0}"},
        ResultCase{"array", "return {1, 2}", "<table>", "[1.0,2.0]"},
        ResultCase{"function", "return print", "<function>", "null"},
        ResultCase{"long_text", "return string.rep('a', 300)", std::string(200, 'a') + "...",
                   "\"" + std::string(300, 'a') + "\""},
        // 250 two-byte characters: the cut counts characters, not bytes
        ResultCase{"long_utf8", "return string.rep('\\u{e9}', 250)",
                   [] {
                       std::string s;
                       for (int i = 0; i < 200; ++i)
                           s += "\xC3\xA9";
                       return s + "...";
                   }(),
                   [] {
                       std::string s = "\"";
                       for (int i = 0; i < 250; ++i)
                           s += "\xC3\xA9";
                       return s + "\"";
                   }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpawnTask, RefusesWithoutAFunction) {
    lua_pushnumber(L, 1);
    auto task = spawn_task(L, "task.spawn", std::nullopt, false);
    lua_pop(L, 1);
    ASSERT_FALSE(task.ok());
    EXPECT_EQ(task.error(), "expected function on stack");
}

TEST_F(SpawnTask, RefusesAtTheConcurrencyLimit) {
    auto& s = scheduler();
    for (TaskId i = 0; i < 255; ++i)
        s.deferred.push_back({nullptr, L, 1000 + i});
    s.running = 999;
    auto task = spawn("return 1");
    ASSERT_FALSE(task.ok());
    EXPECT_EQ(task.error(), "task.spawn: max concurrent tasks reached");
    EXPECT_EQ(scheduler().infos.size(), 0u) << "nothing created";
}

TEST_F(SpawnTask, AFailingFirstRunIsRecordedAndReportedWithTheSameHandle) {
    install_handler(
        "function(text, source, handle) seen_text = text; seen_source = source; seen_handle = "
        "handle end");
    auto task = spawn("error('boom', 0)");
    ASSERT_TRUE(task.ok()) << "spawn still returns the id";
    EXPECT_TRUE(is_finished(scheduler(), *task));
    EXPECT_EQ(info(*task).error, "boom");
    EXPECT_EQ(global_string("seen_text"), "boom");
    EXPECT_EQ(global_string("seen_source"), "origin_chunk");
    EXPECT_EQ(global_number("seen_handle"), task_handle_for(scheduler(), *task));
}

TEST_F(SpawnTask, AHandlerThatIsNoFunctionIsDroppedAtTheFirstFailure) {
    lua_pushnumber(L, 5);
    scheduler().error_handlers[L] = lua_ref(L, -1);
    lua_pop(L, 1);
    ASSERT_TRUE(spawn("error('x')").ok());
    EXPECT_TRUE(scheduler().error_handlers.empty());
}

TEST_F(SpawnTask, ARaisingHandlerDoesNotReachTheTask) {
    install_handler("function() error('handler broke') end");
    auto task = spawn("error('first', 0)");
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(info(*task).error, "first");
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(SpawnTask, ANestedSpawnInheritsFromItsParentAndRestoresTheSlots) {
    // A C function standing in for the task.spawn binding.
    lua_pushcfunction(
        L,
        [](lua_State* state) -> int {
            auto task = spawn_task(state, "task.spawn", std::nullopt, false);
            lua_pushinteger(state, task.ok() ? *task : -1);
            return 1;
        },
        "spawn");
    lua_setglobal(L, "spawn");
    caller_info_slot(L) = "from the tool";
    dispatch_context_slot(L) = DispatchContext{42, L};
    host_instance("sc_00000000000000aa", "7");
    auto parent = spawn(
        "child = spawn(function() coroutine.yield('__wait', 1) end); coroutine.yield('__wait', 1)");
    clear_instance();
    ASSERT_TRUE(parent.ok());
    const auto child = static_cast<TaskId>(global_number("child"));
    ASSERT_GT(child, 0);
    auto& s = scheduler();
    EXPECT_EQ(s.caller_infos.at(child), "from the tool");
    EXPECT_EQ(s.context_values.at(child), 42u);
    EXPECT_EQ(s.instance_contexts.at(child), (InstanceContext{"sc_00000000000000aa", "7"}));
    EXPECT_FALSE(caller_info_slot(L).has_value()) << "the slot was taken";
    EXPECT_FALSE(s.running.has_value());
    EXPECT_FALSE(current_task_cell(L).has_value());
    EXPECT_TRUE(s.game_clock_tasks.count(child));
    EXPECT_TRUE(s.auto_collect.count(*parent));
    dispatch_context_slot(L).reset();
}

TEST_F(SpawnTask, SystemTasksFromComponentCodeKeepTheRealClock) {
    host_instance("sc_00000000000000ab", "8");
    auto game = spawn("coroutine.yield('__wait', 1)");
    auto system = spawn("coroutine.yield('__wait', 1)", "task.spawnSystem", true);
    clear_instance();
    EXPECT_TRUE(scheduler().game_clock_tasks.count(*game));
    EXPECT_FALSE(scheduler().game_clock_tasks.count(*system));
}

TEST_F(SpawnTask, WorldReadySubscribersRunAsSystemTasks) {
    load("return function() ready = (ready or 0) + 1 end");
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    const int ref = lua_ref(L, -1);
    lua_pop(L, 1);
    world_ready_subscribers(L) = {ref, ref};
    fire_world_ready(L);
    world_ready_subscribers(L).clear();
    EXPECT_EQ(global_number("ready"), 2.0);
    EXPECT_EQ(lua_gettop(L), 0);
}

}  // namespace
}  // namespace vorn::scripting
