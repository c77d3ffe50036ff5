/*
 * Exercises the bookkeeping the scripting layer keeps while scripts run: a nesting counter for
 * instance calls, the instance a VM is currently running, the stack of active world contexts, and
 * the text built from a failed coroutine. The setters and scopes are driven directly, and each
 * result is read back through more than one accessor, so that the views of the same state are held
 * to agree. Scopes restore the state when they are destroyed, which is why the inner braces matter
 * in these tests. The last test resumes real coroutines that fail and compares only the start of
 * their error text.
 */
#include <gtest/gtest.h>

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/thread_state.hpp"
#include "vorn_scripting/world_context.hpp"

#include <thread>

using namespace vorn::scripting;

TEST(InstanceCallDepth, NeverDropsBelowZero) {
    EXPECT_EQ(instance_call_depth(), 0u);
    {
        InstanceCallScope outer;
        InstanceCallScope inner;
        EXPECT_EQ(instance_call_depth(), 2u);
        // the mutation routing sees the same depth
        EXPECT_EQ(script_call_state().instance_call_depth, 2u);
    }
    // Both scopes have already brought the depth back to 0, so this lowering has no matching
    // raise. The counter is unsigned: without a floor at zero it would wrap to a huge depth.
    lower_instance_call_depth();
    EXPECT_EQ(instance_call_depth(), 0u);
}

TEST(CurrentInstance, SetAndClear) {
    auto vm = vorn::luau::LuauVm::create(0).value();
    lua_State* L = vm.main_state();
    set_current_instance("sc_0123456789abcdef", "ent_1", L);
    ASSERT_TRUE(current_instance(L).has_value());
    EXPECT_TRUE(script_call_state().has_current_instance);
    EXPECT_EQ(current_instance(L)->instance_id, "sc_0123456789abcdef");
    EXPECT_EQ(current_instance(L)->entity_id, "ent_1");
    // This lookup takes no lua_State, so it has to find the instance through the calling thread
    // alone.
    ASSERT_NE(instance_running_on_this_thread(), nullptr);
    EXPECT_EQ(instance_running_on_this_thread()->instance_id, "sc_0123456789abcdef");
    clear_current_instance(L);
    EXPECT_FALSE(current_instance(L).has_value());
    EXPECT_FALSE(script_call_state().has_current_instance);
    EXPECT_EQ(instance_running_on_this_thread(), nullptr);
}

// Entity ids are text: the scheduler's view must hand back exactly what was set, including
// ids that are not numbers.
TEST(CurrentInstance, SchedulerViewKeepsTextEntityIds) {
    auto vm = vorn::luau::LuauVm::create(0).value();
    lua_State* L = vm.main_state();
    for (const char* entity : {"ent_1", "42", ""}) {
        host::set_current_instance("sc_00000000000000aa", entity, L);
        auto seen = host::current_instance(L);
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->entity_id, entity);
        host::clear_current_instance(L);
    }
    EXPECT_FALSE(host::current_instance(L).has_value());
}

TEST(ActiveContext, ScopesNestAndNameTheirThread) {
    WorldScriptingContext first("first", vorn::luau::LuauVm::create(0).value());
    WorldScriptingContext second("second", vorn::luau::LuauVm::create(0).value());
    {
        ActiveContextScope outer(&first);
        {
            ActiveContextScope inner(&second);
            // `first` is now entered twice. Leaving this scope must remove one entry only, so
            // `first` still counts as active through `outer` once the inner block ends.
            ActiveContextScope again(&first);
            EXPECT_TRUE(scripts_active_on_this_thread(first.host.run()));
            EXPECT_TRUE(scripts_active_on_this_thread(second.host.run()));
        }
        EXPECT_TRUE(scripts_active_on_this_thread(first.host.run()));
        EXPECT_FALSE(scripts_active_on_this_thread(second.host.run()));
        // Starts as true so that the check below passes only if the other thread really wrote
        // false.
        bool seen_elsewhere = true;
        std::thread([&] { seen_elsewhere = scripts_active_on_this_thread(first.host.run()); })
            .join();
        EXPECT_FALSE(seen_elsewhere) << "another thread is not running the world's scripts";
    }
    EXPECT_FALSE(scripts_active_on_this_thread(first.host.run()));
    // A null context must survive both construction and destruction of the scope.
    const ActiveContextScope none(nullptr);
}

TEST(CoroutineErrorText, MessageThenTrace) {
    auto vm = vorn::luau::LuauVm::create(0).value();
    lua_State* L = vm.main_state();
    struct Case {
        const char* source;
        const char* starts_with;
    } cases[] = {
        {"local function f() error('bad thing', 0) end f()", "bad thing\nStack trace:\n"},
        {"error({})", "{}\nStack trace:\n"},
        // A key that has no text of its own is not shown, but its presence is.
        {"error({code = 42, why = 'x', [{}] = 1})",
         "{code = 42, why = \"x\", ...}\nStack trace:\n"},
        {"error(nil)", "nil\nStack trace:\n"},
        {"error(setmetatable({}, {__tostring = function() return 'shown' end}))",
         "shown\nStack trace:\n"},
    };
    for (const auto& c : cases) {
        lua_State* co = lua_newthread(L);
        auto bytecode = vorn::luau::compile_source_default(c.source);
        ASSERT_TRUE(vorn::luau::load_bytecode(vm.state, "=co", *bytecode).ok());
        // The loaded function moves to the coroutine, while the thread object stays on L's stack
        // and so cannot be collected before lua_settop clears it.
        lua_xmove(L, co, 1);
        ASSERT_FALSE(vorn::luau::resume_status(co, L, 0).ok());
        // rfind with position 0 is a prefix test; the trace lines that follow are left open.
        EXPECT_EQ(coroutine_error_text(co).rfind(c.starts_with, 0), 0u) << coroutine_error_text(co);
        lua_settop(L, 0);
    }
}
