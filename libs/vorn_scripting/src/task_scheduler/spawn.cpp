// Starting tasks, their result texts, and the `task.onError` handler.

#include "task_scheduler/task_slots.hpp"
#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/undo_operations.hpp"

#include "luau/api.hpp"

#include <cmath>

namespace vorn::scripting {

namespace {

void capture_instance_and_depths(TaskScheduler& s, TaskId task, VmKey vm,
                                 std::optional<TaskId> parent) {
    std::optional<InstanceContext> instance;
    if (parent) {
        if (auto found = s.instance_contexts.find(*parent); found != s.instance_contexts.end())
            instance = found->second;
    }
    if (!instance) {
        auto current = host::current_instance(vm);
        if (current && current->vm == vm)
            instance = InstanceContext{current->instance_id, current->entity_id};
    }
    if (instance) s.instance_contexts[task] = *instance;
    const ScriptRunState& run = script_run_state(vm);
    if (run.entrypoint_depth != 0) s.entrypoint_depths[task] = run.entrypoint_depth;
    if (run.execute_depth != 0) s.execute_depths[task] = run.execute_depth;
}

// Counts UTF-8 characters, not bytes, so a cut never splits one.
std::string summarise_string(const char* chars, size_t len) {
    size_t count = 0;
    for (size_t i = 0; i < len; ++i) {
        if ((static_cast<unsigned char>(chars[i]) & 0xC0) != 0x80) {
            if (count == 200) return std::string(chars, i) + "...";
            ++count;
        }
    }
    return std::string(chars, len);
}

std::string value_summary(lua_State* L, int index) {
    switch (lua_type(L, index)) {
        case LUA_TNIL:
            return "nil";
        case LUA_TBOOLEAN:
            return lua_toboolean(L, index) ? "true" : "false";
        case LUA_TNUMBER:
            return number_text(lua_tonumber(L, index));
        case LUA_TSTRING: {
            size_t len = 0;
            const char* chars = lua_tolstring(L, index, &len);
            return summarise_string(chars, len);
        }
        case LUA_TTABLE:
            return "<table>";
        case LUA_TFUNCTION:
            return "<function>";
        case LUA_TUSERDATA:
        case LUA_TLIGHTUSERDATA:
            return "<userdata>";
        case LUA_TTHREAD:
            return "<thread>";
        default:
            return "<value>";
    }
}

}  // namespace

bool inherits_game_clock(VmKey vm) {
    auto current = host::current_instance(vm);
    if (current) return current->vm == vm;
    const auto& s = TaskScheduler::get_or_create(vm);
    auto running = running_task_of(s, vm);
    return running && s.game_clock_tasks.count(*running) > 0;
}

std::optional<std::string> task_result_summary(lua_State* co) {
    const int count = lua_gettop(co);
    if (count < 1) return std::nullopt;
    std::string text = value_summary(co, 1);
    if (count > 1) text += " (+" + std::to_string(count - 1) + " more)";
    return text;
}

std::optional<std::string> task_result_json(lua_State* co) {
    const int count = lua_gettop(co);
    if (count < 1) return std::nullopt;
    auto pulled = [co](int index) {
        return pull_script_value_with_cap(co, index, DEFAULT_STRING_CAP);
    };
    if (count == 1) return script_value_json_text(pulled(1)).value_or("null");
    ScriptArray all;
    for (int i = 1; i <= count; ++i)
        all.push_back(pulled(i));
    auto text = script_value_json_text(ScriptValue(std::move(all)));
    if (text) return text;
    // One unwritable element must not cost the others their place in the list.
    std::string out = "[";
    for (int i = 1; i <= count; ++i) {
        if (i > 1) out += ",";
        out += script_value_json_text(pulled(i)).value_or("null");
    }
    return out + "]";
}

void adopt_dispatched_task(TaskScheduler& s, TaskId task, const std::string& name,
                           const std::optional<std::string>& origin, VmKey vm) {
    set_task_meta(s, task, name, origin);
    mark_auto_collect(s, task);
    bind_task_vm(s, task, vm);
    capture_instance_and_depths(s, task, vm, running_task_of(s, vm));
}

Result<TaskId> spawn_task(lua_State* caller, const std::string& name,
                          const std::optional<std::string>& origin, bool system) {
    if (lua_gettop(caller) < 1 || !lua_isfunction(caller, -1))
        return make_error("expected function on stack");
    lua_State* vm = lua_mainthread(caller);
    if (task_capacity_reached(vm)) return make_error("task.spawn: max concurrent tasks reached");
    const int function_index = lua_absindex(caller, -1);
    if (!lua_checkstack(vm, 2) || !lua_checkstack(caller, 1))
        return make_error("task.spawn: failed to create thread");
    lua_State* thread = lua_newthread(vm);
    if (!thread) return make_error("task.spawn: failed to create thread");
    lua_pushvalue(caller, function_index);
    lua_xmove(caller, thread, 1);
    const TaskId task = lua_ref(vm, -1);
    lua_pop(vm, 1);

    const bool game_clock = !system && inherits_game_clock(vm);
    {
        auto& s = TaskScheduler::get_or_create(vm);
        set_task_meta(s, task, name, origin);
        auto current = host::current_instance(vm);
        if (current && current->vm == vm) mark_auto_collect(s, task);
        bind_task_vm(s, task, vm);
        if (game_clock) s.game_clock_tasks.insert(task);
        task_handle_for(s, task);

        const auto parent = running_task_of(s, vm);
        std::optional<std::string> caller_info;
        if (parent) {
            if (auto found = s.caller_infos.find(*parent); found != s.caller_infos.end())
                caller_info = found->second;
        }
        if (!caller_info) caller_info = std::exchange(caller_info_slot(vm), std::nullopt);
        if (caller_info) s.caller_infos[task] = *caller_info;
        record_task_owner(vm, task, parent);

        std::optional<std::uint64_t> context_value;
        if (parent) {
            if (auto found = s.context_values.find(*parent); found != s.context_values.end())
                context_value = found->second;
        }
        if (const auto& slot = dispatch_context_slot(vm); !context_value && slot && slot->vm == vm)
            context_value = slot->value;
        if (context_value) s.context_values[task] = *context_value;

        capture_instance_and_depths(s, task, vm, parent);
    }

    // First run, with the slots of whoever spawned saved and restored around it.
    const int status = [&] {
        TaskSlotsScope slots(vm, task);
        return host::resume_guarded_status(thread, caller, 0);
    }();

    if (status == LUA_OK) {
        auto summary = task_result_summary(thread);
        auto json = task_result_json(thread);
        auto& s = TaskScheduler::get_or_create(vm);
        if (summary) record_result_summary(s, task, std::move(*summary));
        if (json) record_result_json(s, task, std::move(*json));
        finish_task(s, task);
    } else if (status == LUA_YIELD) {
        if (!handle_task_yield(thread, task)) finish_task(TaskScheduler::get_or_create(vm), task);
    } else {
        std::string text = "unknown error";
        if (status == LUA_BREAK || host::watchdog_stopped_run()) {
            text = std::string(host::watchdog_text());
        } else if (lua_gettop(thread) > 0) {
            text = luau::error_value_text(thread, -1);
        }
        VORN_ERROR("[task.spawn] Coroutine error: {}", text);
        auto& s = TaskScheduler::get_or_create(vm);
        record_error(s, task, text);
        finish_task(s, task);
        // A run its caller gave up is not a budget overrun.
        if (text == luau::kExecuteWatchdogText) add_watchdog_abort(ensure_task_info(s, task).origin);
        if (status == LUA_ERRMEM) {
            lua_resetthread(thread);
            host::reclaim_memory(vm);
        }
        invoke_task_error_handler(caller, text, origin, task);
    }
    return task;
}

void invoke_task_error_handler(lua_State* L, const std::string& text,
                               const std::optional<std::string>& source, TaskId task) {
    lua_State* vm = lua_mainthread(L);
    int handler_ref = 0;
    TaskHandle handle = task;
    {
        auto& s = TaskScheduler::get_or_create(vm);
        auto found = s.error_handlers.find(vm);
        if (found == s.error_handlers.end()) return;
        handler_ref = found->second;
        if (auto h = s.task_to_handle.find(task); h != s.task_to_handle.end()) handle = h->second;
    }
    const int top = lua_gettop(L);
    if (!lua_checkstack(L, 4)) {
        VORN_WARN("[task.onError] could not grow stack to invoke handler");
        return;
    }
    lua_getref(L, handler_ref);
    if (!lua_isfunction(L, -1)) {
        lua_settop(L, top);
        TaskScheduler::get_or_create(vm).error_handlers.erase(vm);
        lua_unref(vm, handler_ref);
        return;
    }
    lua_pushlstring(L, text.data(), text.size());
    if (source)
        lua_pushlstring(L, source->data(), source->size());
    else
        lua_pushnil(L);
    lua_pushinteger(L, handle);
    if (host::pcall_guarded(L, 3, 0, 0) != LUA_OK) {
        std::string message = "<unknown>";
        if (lua_gettop(L) > top && lua_type(L, -1) == LUA_TSTRING) {
            size_t len = 0;
            const char* chars = lua_tolstring(L, -1, &len);
            message.assign(chars, len);
        }
        VORN_ERROR("[task.onError] handler raised: {}", message);
    }
    lua_settop(L, top);
}

void fire_world_ready(lua_State* vm) {
    const std::vector<int> subscribers = world_ready_subscribers(vm);
    if (subscribers.empty()) {
        VORN_WARN(
            "[engine.onWorldReady] fired but no subscribers \u2014 the world entrypoint loader did "
            "not register; "
            "world content will not load");
        return;
    }
    VORN_INFO("[engine.onWorldReady] firing {} subscriber(s)", subscribers.size());
    for (int ref : subscribers) {
        if (!lua_checkstack(vm, 1)) break;
        lua_getref(vm, ref);
        if (lua_isfunction(vm, -1)) {
            auto spawned = spawn_task(vm, "engine.onWorldReady", std::nullopt, true);
            if (!spawned)
                VORN_ERROR("[engine.onWorldReady] subscriber spawn failed: {}", spawned.error());
        }
        lua_pop(vm, 1);
    }
}

}  // namespace vorn::scripting
