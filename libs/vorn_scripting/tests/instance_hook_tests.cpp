/*
 * Calls functions of a Lua table as instance hooks and follows the coroutine each one runs on:
 * back to the context's pool after a return or an error, or over to the task scheduler when the
 * hook waits. The fixture loads one table with a returning, a waiting and a raising hook and keeps
 * it behind a registry reference. The hooks leave their results in Lua globals, which the tests
 * read back from the main state.
 */
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vorn::scripting {
namespace {

class InstanceHook : public ::testing::Test {
  protected:
    void SetUp() override {
        auto vm = luau::LuauVm::create();
        ASSERT_TRUE(vm.ok());
        context = std::make_unique<WorldScriptingContext>("hooks", std::move(*vm));
        // A borrowed pointer: the context owns the VM, so L is valid until context.reset().
        L = context->main_state();
        const std::string source = R"(
            local env = {}
            function env.start(a, b) started = tostring(a) .. tostring(b); return 1 end
            function env.slow() coroutine.yield('__waitFrames', 1); slow_done = true end
            function env.broken() error('hook failed', 0) end
            return env)";
        size_t size = 0;
        char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
        ASSERT_EQ(luau_load(L, "=instance", bytecode, size, 0), 0);
        // luau_compile allocates the buffer with malloc and leaves it to the caller; luau_load has
        // already copied what it needs.
        std::free(bytecode);
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        // In Luau, lua_ref leaves the value on the stack, so it needs its own pop. The reference
        // keeps the table from being collected.
        env_ref = lua_ref(L, -1);
        lua_pop(L, 1);
    }
    void TearDown() override {
        // The scheduler is looked up by L, so it must be forgotten before the reset destroys that
        // state.
        forget_task_scheduler(L);
        context.reset();
    }
    Result<void> call(const std::string& name, std::vector<ScriptValue> args = {}) {
        return call_instance_hook(*context, env_ref, name, args,
                                  InstanceContext{"sc_00000000000000f1", "11"});
    }
    std::string global(const char* name) {
        lua_getglobal(L, name);
        // Booleans are handled apart because lua_tostring returns null for them. The text is
        // copied into a std::string before the pop, after which Lua may free its own.
        std::string text = lua_isnil(L, -1)       ? "<nil>"
                           : lua_isboolean(L, -1) ? (lua_toboolean(L, -1) ? "true" : "false")
                                                  : lua_tostring(L, -1);
        lua_pop(L, 1);
        return text;
    }

    std::unique_ptr<WorldScriptingContext> context;
    lua_State* L = nullptr;
    int env_ref = 0;
};

TEST_F(InstanceHook, AReturningHookReusesItsPooledCoroutine) {
    // The array argument arrives as nil, so the hook joins "a" and "nil" into "anil".
    ASSERT_TRUE(call("start", {ScriptValue("a"), ScriptValue(ScriptArray{})}).ok());
    EXPECT_EQ(global("started"), "anil") << "only plain values are passed";
    ASSERT_EQ(context->coroutine_pool.size(), 1u);
    const auto pooled = context->coroutine_pool.back();
    ASSERT_TRUE(call("start", {ScriptValue(true), ScriptValue(2.0)}).ok());
    EXPECT_EQ(global("started"), "true2");
    ASSERT_EQ(context->coroutine_pool.size(), 1u);
    EXPECT_EQ(context->coroutine_pool.back(), pooled);
    EXPECT_FALSE(current_instance(L).has_value());
    EXPECT_EQ(instance_call_depth(), 0u);
}

TEST_F(InstanceHook, AMissingHookIsNoError) {
    EXPECT_TRUE(call("onNothing").ok());
    EXPECT_EQ(context->coroutine_pool.size(), 1u);
    // The failed lookup must leave nothing on the main stack.
    EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(InstanceHook, AWaitingHookBecomesATaskAndLeavesThePool) {
    // The hook yields in its first statement, so call() succeeds before the hook has finished, and
    // its coroutine now belongs to a task.
    ASSERT_TRUE(call("slow").ok());
    EXPECT_TRUE(context->coroutine_pool.empty());
    auto& s = TaskScheduler::get_or_create(L);
    ASSERT_EQ(s.waiting.size(), 1u);
    const TaskId task = s.waiting.front().task;
    EXPECT_EQ(s.infos.at(task).name, "slow");
    EXPECT_TRUE(s.auto_collect.count(task));
    EXPECT_EQ(s.instance_contexts.at(task), (InstanceContext{"sc_00000000000000f1", "11"}));
    // The hook waits for one frame, so a single tick is enough to resume it and let it finish.
    tick_task_scheduler(L, 0.1, false, false);
    EXPECT_EQ(global("slow_done"), "true");
    EXPECT_FALSE(current_instance(L).has_value());
}

TEST_F(InstanceHook, ARaisingHookFailsWithItsTextAndReachesTheHandler) {
    size_t size = 0;
    const std::string handler =
        "return function(text, source, handle) handled = text; handled_source = source end";
    char* bytecode = luau_compile(handler.data(), handler.size(), nullptr, &size);
    ASSERT_EQ(luau_load(L, "=handler", bytecode, size, 0), 0);
    std::free(bytecode);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    // The handler is registered under the main state; the reference keeps the function alive after
    // the pop below.
    TaskScheduler::get_or_create(L).error_handlers[L] = lua_ref(L, -1);
    lua_pop(L, 1);

    auto result = call("broken");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().rfind("hook failed", 0), 0u) << result.error();
    EXPECT_EQ(global("handled"), result.error());
    EXPECT_EQ(global("handled_source"), "<nil>");
    EXPECT_EQ(context->coroutine_pool.size(), 1u)
        << "the coroutine goes back and is reset before reuse";
    // Runs another hook after the failure to prove that the pooled coroutine carries no error
    // state into its next use.
    EXPECT_TRUE(call("start", {ScriptValue("x"), ScriptValue("y")}).ok());
    EXPECT_EQ(global("started"), "xy");
}

}  // namespace
}  // namespace vorn::scripting
