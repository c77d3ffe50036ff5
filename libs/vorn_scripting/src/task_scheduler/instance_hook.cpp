// Lifecycle calls into component instances on pooled coroutines.

#include "vorn_log/log.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/world_context.hpp"

#include "luau/api.hpp"

#include <fmt/format.h>

namespace vorn::scripting {

namespace {

int instance_hook_get_field_protected(lua_State* L) {
    lua_gettable(L, 1);
    return 1;
}

// Covers the call depth only. The current instance is not part of it, so call_instance_hook has to
// clear that itself on each of its exits.
struct HookCallScope {
    HookCallScope() { host::raise_instance_call_depth(); }
    ~HookCallScope() { host::lower_instance_call_depth(); }
    HookCallScope(const HookCallScope&) = delete;
    HookCallScope& operator=(const HookCallScope&) = delete;
};

// A kind that cannot be passed becomes nil instead of being skipped, so the arguments after it
// keep their positions.
void push_plain_argument(lua_State* co, const ScriptValue& argument) {
    switch (argument.kind()) {
        case ScriptValueKind::Bool:
            lua_pushboolean(co, *argument.as_bool());
            return;
        case ScriptValueKind::Number:
            lua_pushnumber(co, *argument.as_number());
            return;
        case ScriptValueKind::String:
            lua_pushlstring(co, argument.as_string()->data(), argument.as_string()->size());
            return;
        default:
            lua_pushnil(co);
            return;
    }
}

}  // namespace

// Runs one hook of an instance on a coroutine borrowed from the context's pool. A hook that
// returns without waiting never becomes a task and hands its coroutine straight back. One that
// yields is adopted by the scheduler and keeps the coroutine. A field that is not a function
// counts as success.
Result<void> call_instance_hook(WorldScriptingContext& context, int instance_ref,
                                const std::string& name, const std::vector<ScriptValue>& arguments,
                                const std::optional<InstanceContext>& instance) {
    HookCallScope scope;
    lua_State* vm = context.main_state();
    if (instance && !instance->instance_id.empty() && !instance->entity_id.empty())
        host::set_current_instance(instance->instance_id, instance->entity_id, vm);

    lua_State* co = nullptr;
    std::int32_t co_ref = 0;
    if (!context.coroutine_pool.empty()) {
        std::tie(co, co_ref) = context.coroutine_pool.back();
        context.coroutine_pool.pop_back();
    } else {
        if (!lua_checkstack(vm, 1) || !(co = lua_newthread(vm))) {
            host::clear_current_instance(vm);
            return make_error(
                fmt::format("Failed to get function '{}': {}", name, "Memory allocation error"));
        }
        // The reference keeps the thread alive once it is popped, travels with it through the
        // pool, and serves as the task id if the hook yields.
        co_ref = lua_ref(vm, -1);
        lua_pop(vm, 1);
    }
    // Every exit below calls this except the one after a yield: there the coroutine belongs to a
    // task, and reusing it would reset it while that task is still waiting.
    auto give_back = [&] { context.coroutine_pool.emplace_back(co, co_ref); };

    if (name.find('\0') != std::string::npos || !lua_checkstack(vm, 8)) {
        host::clear_current_instance(vm);
        give_back();
        return make_error(fmt::format("Failed to get function '{}': {}", name,
                                      name.find('\0') != std::string::npos
                                          ? "String conversion error"
                                          : "Memory allocation error"));
    }
    const int top = lua_gettop(vm);
    lua_pushcfunction(vm, instance_hook_get_field_protected, "get_field_protected");
    lua_getref(vm, instance_ref);
    lua_pushlstring(vm, name.data(), name.size());
    if (host::pcall_guarded(vm, 2, 1, 0) != LUA_OK) {
        std::string message =
            lua_type(vm, -1) == LUA_TSTRING ? lua_tostring(vm, -1) : "unknown error";
        lua_settop(vm, top);
        host::clear_current_instance(vm);
        give_back();
        return make_error(
            fmt::format("Failed to get function '{}': Runtime error: {}", name, message));
    }
    if (!lua_isfunction(vm, -1)) {
        lua_settop(vm, top);
        host::clear_current_instance(vm);
        give_back();
        return {};
    }

    // A pooled coroutine may still hold the values or the error of its previous run.
    if (!lua_isthreadreset(co)) lua_resetthread(co);
    // Moving the function also takes it off vm's stack, which brings vm back to `top` without a
    // further settop.
    lua_xmove(vm, co, 1);
    int nargs = 0;
    for (const auto& argument : arguments) {
        // nargs counts only what was really pushed, so it matches the coroutine's stack even if
        // the loop stops early.
        if (!lua_checkstack(co, 1)) break;
        push_plain_argument(co, argument);
        ++nargs;
    }
    const auto resumed = host::resume_guarded(co, vm, nargs);

    switch (resumed.state) {
        case host::ResumeState::Finished:
            host::clear_current_instance(vm);
            give_back();
            return {};
        case host::ResumeState::Yielded: {
            auto& s = TaskScheduler::get_or_create(vm);
            // Only now does the scheduler learn of the run. It has to happen before the yield is
            // filed, because filing goes by the task id.
            adopt_dispatched_task(s, co_ref, name, std::nullopt, vm);
            if (!handle_task_yield(co, co_ref))
                finish_task(TaskScheduler::get_or_create(vm), co_ref);
            host::clear_current_instance(vm);
            return {};
        }
        case host::ResumeState::Failed:
            break;
    }
    VORN_ERROR("[dispatch] Coroutine error in {}: {}", name, resumed.coroutine_text);
    // Called before the current instance is cleared and before the coroutine returns to the pool,
    // since co_ref still stands for this run.
    invoke_task_error_handler(vm, resumed.coroutine_text, std::nullopt, co_ref);
    host::clear_current_instance(vm);
    // The coroutine may go back with its error still on it, because it is reset before its next
    // use.
    give_back();
    if (resumed.out_of_memory) host::reclaim_memory(vm);
    // The error is queued against the component only when both ids are known, the same condition
    // under which the current instance was set. The caller gets the text either way.
    if (instance && !instance->instance_id.empty() && !instance->entity_id.empty())
        queue_component_error(script_host(vm), instance->entity_id, instance->instance_id,
                              resumed.coroutine_text);
    return make_error(resumed.coroutine_text);
}

}  // namespace vorn::scripting
