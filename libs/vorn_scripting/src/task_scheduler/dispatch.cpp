// Calling a script function as a task that may wait.

#include "task_scheduler/task_slots.hpp"
#include "vorn_log/log.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"

#include "luau/api.hpp"

#include <fmt/format.h>

namespace vorn::scripting {

namespace {

// Reads t[k] with metamethods inside a protected call, so that a raising __index cannot unwind
// through the host.
int get_field_protected(lua_State* L) {
    // The table sits at index 1 and the key on top; the value replaces the key, so one result is
    // returned.
    lua_gettable(L, 1);
    return 1;
}

// Ties the current instance and the call depth to a C++ scope, so the early error returns of
// dispatch_function_yieldable undo both as well. The instance is cleared before the depth is
// lowered.
struct DispatchInstanceCallScope {
    explicit DispatchInstanceCallScope(lua_State* vm) : vm_(vm) {
        host::raise_instance_call_depth();
    }
    ~DispatchInstanceCallScope() {
        host::clear_current_instance(vm_);
        host::lower_instance_call_depth();
    }
    lua_State* vm_;
    DispatchInstanceCallScope(const DispatchInstanceCallScope&) = delete;
    DispatchInstanceCallScope& operator=(const DispatchInstanceCallScope&) = delete;
};

}  // namespace

// Takes the function on top of vm's stack, moves a copy into a new thread and runs it there as a
// task. The function is popped on success and failure alike. An error Result means the task never
// started; a script error comes back as a successful Result with Kind::Failed. A run that ends
// without waiting returns the default outcome, and only Pending fills in coroutine and task.
Result<DispatchOutcome> dispatch_function_yieldable_with(lua_State* vm,
                                                         const std::string& task_name,
                                                         const PushArguments& push_arguments) {
    if (lua_gettop(vm) < 1)
        return make_error("dispatch_function_yieldable_with: expected function on stack");
    if (!lua_isfunction(vm, -1)) {
        lua_pop(vm, 1);
        return make_error("dispatch_function_yieldable_with: expected function on stack");
    }
    const int function_index = lua_gettop(vm);
    if (task_capacity_reached(vm)) {
        lua_pop(vm, 1);
        return make_error("dispatch_function_yieldable_with: max concurrent tasks reached");
    }
    // Two slots are needed: one for the new thread and one for the copy of the function that
    // lua_xmove then takes off again.
    lua_State* co = lua_checkstack(vm, 2) ? lua_newthread(vm) : nullptr;
    if (!co) {
        lua_settop(vm, function_index - 1);
        return make_error("dispatch_function_yieldable_with: failed to create thread");
    }
    lua_pushvalue(vm, function_index);
    lua_xmove(vm, co, 1);
    auto pushed = push_arguments ? push_arguments(co) : Result<int>(0);
    if (!pushed) {
        // No registry reference exists yet, so cutting the stack drops the only hold on the
        // thread, and the scheduler has not heard of the task.
        lua_settop(vm, function_index - 1);
        return make_error(pushed.error());
    }
    const int nargs = *pushed;
    // With the function copy moved away, the thread is on top again. The reference must be taken
    // before the stack is cut, because from then on it alone keeps the thread alive. Its number
    // doubles as the task id.
    const TaskId task = lua_ref(vm, -1);
    // Removes both the function and the thread: with the function at index 3, the top goes back to
    // 2.
    lua_settop(vm, function_index - 1);

    // The scheduler gets the task before its first resume, since the yield, error and finish calls
    // below all refer to it by id.
    adopt_dispatched_task(TaskScheduler::get_or_create(vm), task, task_name, std::nullopt, vm);

    const auto resumed = [&] {
        // The lambda limits the slots scope to the resume itself, so it has ended before the
        // outcome is handled.
        TaskSlotsScope slots(vm, task);
        return host::resume_guarded(co, vm, nargs);
    }();

    DispatchOutcome outcome;
    switch (resumed.state) {
        case host::ResumeState::Finished:
            finish_task(TaskScheduler::get_or_create(vm), task);
            return outcome;
        case host::ResumeState::Yielded:
            // A yield that could not be filed has nothing to wake it, so the task is finished at
            // once and the caller sees the same outcome as for a normal return.
            if (handle_task_yield(co, task)) {
                outcome.kind = DispatchOutcome::Kind::Pending;
                outcome.coroutine = co;
                outcome.task = task;
            } else {
                finish_task(TaskScheduler::get_or_create(vm), task);
            }
            return outcome;
        case host::ResumeState::Failed:
            break;
    }
    VORN_ERROR("[dispatch] Coroutine error in {}: {}", task_name, resumed.coroutine_text);
    {
        auto& s = TaskScheduler::get_or_create(vm);
        // The error is recorded under the task before the task is finished, and the error handler
        // is called only after both.
        record_error(s, task, resumed.coroutine_text);
        finish_task(s, task);
    }
    if (resumed.out_of_memory) host::reclaim_memory(vm);
    invoke_task_error_handler(vm, resumed.coroutine_text, std::nullopt, task);
    outcome.kind = DispatchOutcome::Kind::Failed;
    outcome.error = resumed.coroutine_text;
    return outcome;
}

// Looks up `name` in the referenced table and dispatches it with the given arguments. A field that
// is not a function counts as nothing to do and yields the default outcome, while a raising lookup
// is an error.
Result<DispatchOutcome> dispatch_function_yieldable(
    lua_State* vm, int table_ref, const std::string& name,
    const std::vector<ScriptValue>& arguments, const std::optional<InstanceContext>& instance) {
    DispatchInstanceCallScope scope(vm);
    if (instance && !instance->instance_id.empty() && !instance->entity_id.empty())
        host::set_current_instance(instance->instance_id, instance->entity_id, vm);

    if (name.find('\0') != std::string::npos)
        return make_error(
            fmt::format("Failed to get function '{}': {}", name, "String conversion error"));
    // The pushes below do not grow the stack themselves; the protected read alone needs three
    // slots, for the C function, the table and the key.
    if (!lua_checkstack(vm, 8))
        return make_error(
            fmt::format("call_function_yieldable('{}') setup: {}", name,
                        "dispatch_function_yieldable_with: could not grow the stack"));
    const int top = lua_gettop(vm);
    lua_pushcfunction(vm, get_field_protected, "get_field_protected");
    lua_getref(vm, table_ref);
    lua_pushlstring(vm, name.data(), name.size());
    if (host::pcall_guarded(vm, 2, 1, 0) != LUA_OK) {
        std::string message = "unknown error";
        // An error value may be a table or nil, for which lua_tostring gives null, and a
        // std::string must not be built from null.
        if (lua_type(vm, -1) == LUA_TSTRING) message = lua_tostring(vm, -1);
        lua_settop(vm, top);
        return make_error(
            fmt::format("Failed to get function '{}': Runtime error: {}", name, message));
    }
    if (!lua_isfunction(vm, -1)) {
        lua_settop(vm, top);
        return DispatchOutcome{};
    }

    // Capturing the arguments by reference is enough, because the dispatch calls this before it
    // returns and does not keep it. If it fails halfway, the values already pushed go away with
    // the unused thread.
    auto push = [&arguments](lua_State* co) -> Result<int> {
        int index = 0;
        for (const auto& argument : arguments) {
            if (!lua_checkstack(co, 1))
                return make_error(fmt::format(
                    "dispatch_function_yieldable: lua_checkstack failed for arg {}", index));
            switch (argument.kind()) {
                case ScriptValueKind::Null:
                    lua_pushnil(co);
                    break;
                case ScriptValueKind::Bool:
                    lua_pushboolean(co, std::get<bool>(argument.data));
                    break;
                case ScriptValueKind::Number:
                    lua_pushnumber(co, std::get<double>(argument.data));
                    break;
                case ScriptValueKind::String: {
                    const auto& text = std::get<std::string>(argument.data);
                    lua_pushlstring(co, text.data(), text.size());
                    break;
                }
                default:
                    return make_error(
                        fmt::format("dispatch_function_yieldable: unsupported arg type "
                                    "Discriminant({}) at index {} (only "
                                    "string/number/bool/nil are wired)",
                                    static_cast<int>(argument.kind()), index));
            }
            // Serves as the position in error messages and, at the end, as the argument count: for
            // ("a", true) the result is 2.
            ++index;
        }
        return index;
    };
    auto outcome = dispatch_function_yieldable_with(vm, name, push);
    if (!outcome)
        return make_error(
            fmt::format("call_function_yieldable('{}') setup: {}", name, outcome.error()));
    return outcome;
}

}  // namespace vorn::scripting
