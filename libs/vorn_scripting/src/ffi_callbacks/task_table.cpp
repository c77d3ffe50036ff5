#include "vorn_scripting/ffi_callbacks/task_table.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"

#include "vorn_scripting/json_document.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorn::scripting {

namespace {

// A Luau helper that binds a function to its arguments, so that the spawned coroutine runs a
// Luau closure: a C wrapper calling the function would stop every yield inside it at the
// C-call boundary.
constexpr const char* kBindSource = R"lua(
return function(fn, ...)
    local args = table.pack(...)
    return function()
        return fn(table.unpack(args, 1, args.n))
    end
end
)lua";
constexpr const char* kBindKey = "vorn.task_bind_arguments";

void push_bind_helper(lua_State* L) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, kBindKey) == LUA_TFUNCTION) return;
    lua_pop(L, 1);
    auto bytecode = luau::compile_source(kBindSource, engine_compile_options());
    if (!bytecode || luau_load(L, "=script", bytecode->data(), bytecode->size(), 0) != 0) {
        raise_lua_message(L, "task.spawn: could not prepare the task function");
    }
    lua_call(L, 0, 1);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kBindKey);
}

// The chunk name of the nearest calling frame whose source is a named chunk ("=name").
std::optional<std::string> spawner_chunk_name(lua_State* L) {
    lua_Debug ar{};
    for (int level = 0; level < 10 && lua_getinfo(L, level, "s", &ar); ++level) {
        if (!ar.source || ar.source[0] != '=') continue;
        std::string_view source(ar.source + 1);
        if (source == "[C]") continue;
        return std::string(source);
    }
    return std::nullopt;
}

[[noreturn]] void task_table_raise(lua_State* L, const std::string& message) {
    raise_lua_message(L, message);
}

// Handles reach the table as numbers; NaN, infinities, fractions and numbers outside the
// handle range name no task.
std::optional<TaskHandle> handle_argument(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return std::nullopt;
    const double number = lua_tonumber(L, index);
    if (!std::isfinite(number) || number != std::floor(number) || number < kTaskHandleMin ||
        number > kTaskHandleMax)
        return std::nullopt;
    return static_cast<TaskHandle>(number);
}

int spawn_with(lua_State* L, const char* name, bool system) {
    if (lua_type(L, 1) != LUA_TFUNCTION) {
        task_table_raise(L, std::string(name) + " expects a function argument");
    }
    const int arguments = lua_gettop(L);
    push_bind_helper(L);
    for (int i = 1; i <= arguments; ++i)
        lua_pushvalue(L, i);
    lua_call(L, arguments, 1);
    auto spawned = spawn_task(L, name, spawner_chunk_name(L), system);
    if (!spawned) {
        raise_lua_message(L, spawned.error());
    }
    lua_State* vm = lua_mainthread(L);
    lua_pushnumber(L, task_handle_for(TaskScheduler::get_or_create(vm), *spawned));
    return 1;
}

int task_spawn(lua_State* L) {
    return spawn_with(L, "task.spawn", false);
}
int task_spawn_system(lua_State* L) {
    return spawn_with(L, "task.spawnSystem", true);
}

// The thread is made and recorded now; the frame service starts it at the end of the frame.
// Deferring is how work is pushed past a full frame, so the spawn limit does not apply.
int task_defer(lua_State* L) {
    if (lua_type(L, 1) != LUA_TFUNCTION)
        task_table_raise(L, "task.defer expects a function argument");
    lua_State* vm = lua_mainthread(L);
    const int arguments = lua_gettop(L);
    push_bind_helper(L);
    for (int i = 1; i <= arguments; ++i)
        lua_pushvalue(L, i);
    lua_call(L, arguments, 1);
    const int bound = lua_absindex(L, -1);
    if (!lua_checkstack(vm, 2) || !lua_checkstack(L, 1))
        task_table_raise(L, "task.defer: failed to create thread");
    // L may be the main thread itself: the new thread then sits above the bound function.
    lua_State* thread = lua_newthread(vm);
    if (!thread) task_table_raise(L, "task.defer: failed to create thread");
    lua_pushvalue(L, bound);
    lua_xmove(L, thread, 1);
    const TaskId task = lua_ref(vm, -1);
    lua_pop(vm, 1);

    auto& s = TaskScheduler::get_or_create(vm);
    set_task_meta(s, task, std::string("task.defer"), spawner_chunk_name(L));
    bind_task_vm(s, task, vm);
    if (inherits_game_clock(vm)) s.game_clock_tasks.insert(task);
    const TaskHandle handle = task_handle_for(s, task);
    s.deferred.push_back(DeferredEntry{thread, vm, task});
    set_task_snapshots_dirty(true);
    lua_pushnumber(L, handle);
    return 1;
}

// The task's snapshot while the scheduler still holds it, else the terminal-history entry
// kept after the handle was collected.
std::optional<TaskSnapshot> snapshot_for_handle(lua_State* L, TaskHandle handle) {
    const auto& s = TaskScheduler::get_or_create(lua_mainthread(L));
    if (auto task = task_for_handle(s, handle)) {
        if (auto live = task_snapshot(s, *task)) return live;
    }
    auto history = recently_finished_tasks();
    auto found =
        std::find_if(history.rbegin(), history.rend(),
                     [handle](const TaskSnapshot& entry) { return entry.handle == handle; });
    if (found == history.rend()) return std::nullopt;
    return *found;
}

int task_status(lua_State* L) {
    auto handle = handle_argument(L, 1);
    auto snapshot = handle ? snapshot_for_handle(L, *handle) : std::nullopt;
    const std::string status = snapshot ? snapshot->status : "dead";
    lua_pushlstring(L, status.data(), status.size());
    return 1;
}

int task_result(lua_State* L) {
    auto handle = handle_argument(L, 1);
    auto snapshot = handle ? snapshot_for_handle(L, *handle) : std::nullopt;
    const auto shown = static_cast<std::int64_t>(lua_tonumber(L, 1));
    const std::string status = snapshot ? snapshot->status : "dead";
    if (status != "finished") {
        std::string reason;
        if (status == "running" || status == "waiting" || status == "suspended" ||
            status == "deferred")
            reason = fmt::format(
                "is still {} \u2014 it has not produced a result yet. Poll `task.status({})` "
                "until it reports 'finished', then read the result",
                status, shown);
        else if (status == "failed")
            reason = fmt::format(
                "failed, so it has no result. Read its error from `/runtime/tasks/{}` or the "
                "engine log",
                shown);
        else if (status == "cancelled")
            reason = "was cancelled, so it has no result";
        else
            reason = fmt::format(
                "is not a live or recently-finished task (status: {}) \u2014 the handle is "
                "unknown, or it finished long enough ago to have aged out of the "
                "terminal-history cache",
                status);
        task_table_raise(L, fmt::format("task.result({}): task {}.", shown, reason));
    }
    if (!snapshot->result_json) {
        lua_pushnil(L);
        return 1;
    }
    // The capture holds every returned value as an array when there were several; depth is
    // bounded by the capture itself, which the pull limited.
    auto parsed = nlohmann::json::parse(*snapshot->result_json, nullptr, false);
    if (parsed.is_discarded())
        task_table_raise(L, fmt::format("task.result: task {} has an unreadable result", shown));
    if (auto pushed = push_script_value(L, script_value_from_json_document(parsed)); !pushed)
        task_table_raise(L, "task.result: " + pushed.error());
    return 1;
}

// Forgets a finished task of this VM: its records, handle and thread. Its terminal status
// stays answerable from the recently finished list.
bool collect_finished(lua_State* vm, TaskScheduler& s, TaskId task) {
    auto entry = std::find_if(s.finished.begin(), s.finished.end(),
                              [task](const FinishedEntry& e) { return e.task == task; });
    if (entry == s.finished.end() || (entry->vm && entry->vm != vm)) return false;
    s.finished.erase(entry);
    s.infos.erase(task);
    s.task_vms.erase(task);
    s.game_clock_tasks.erase(task);
    s.auto_collect.erase(task);
    s.caller_infos.erase(task);
    s.context_values.erase(task);
    s.instance_contexts.erase(task);
    s.entrypoint_depths.erase(task);
    s.execute_depths.erase(task);
    if (auto handle = s.task_to_handle.find(task); handle != s.task_to_handle.end()) {
        s.handle_to_task.erase(handle->second);
        s.task_to_handle.erase(handle);
    }
    release_task_thread(vm, task);
    set_task_snapshots_dirty(true);
    return true;
}

int task_collect(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    auto& s = TaskScheduler::get_or_create(vm);
    bool any = false;
    if (lua_isnoneornil(L, 1)) {
        std::vector<TaskId> finished;
        for (const auto& e : s.finished) {
            if (!e.vm || e.vm == vm) finished.push_back(e.task);
        }
        for (TaskId task : finished)
            any = collect_finished(vm, s, task) || any;
    } else if (auto handle = handle_argument(L, 1)) {
        if (auto task = task_for_handle(s, *handle)) any = collect_finished(vm, s, *task);
    }
    lua_pushboolean(L, any);
    return 1;
}

int task_cancel(lua_State* L) {
    auto& s = TaskScheduler::get_or_create(lua_mainthread(L));
    const TaskId task = task_from_script_number(s, static_cast<std::int64_t>(lua_tonumber(L, 1)));
    if (task != 0) cancel_task(s, task);
    return 0;
}

int task_inflight(lua_State* L) {
    const char* label = lua_tostring(L, 1);
    const auto& s = TaskScheduler::get_or_create(lua_mainthread(L));
    lua_pushnumber(L, static_cast<double>(label ? live_count(s, label) : 0));
    return 1;
}

int task_background(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    auto& s = TaskScheduler::get_or_create(vm);
    auto running = running_task_of(s, vm);
    if (running) ensure_task_info(s, *running).background = true;
    lua_pushboolean(L, running.has_value());
    return 1;
}

int task_current(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    auto& s = TaskScheduler::get_or_create(vm);
    auto running = running_task_of(s, vm);
    if (!running) {
        lua_pushnil(L);
    } else {
        lua_pushnumber(L, task_handle_for(s, *running));
    }
    return 1;
}

int task_active(lua_State* L) {
    lua_pushnumber(
        L, static_cast<double>(active_count(TaskScheduler::get_or_create(lua_mainthread(L)))));
    return 1;
}

int task_caller_info(lua_State* L) {
    const double level = lua_type(L, 1) == LUA_TNUMBER ? lua_tonumber(L, 1) : 1;
    // The binding's own C frames sit on top; level 1 is the first frame below them. Further
    // down, C frames (pcall, ...) count like any other.
    lua_Debug ar{};
    int base = 0;
    while (base < 8 && lua_getinfo(L, base, "s", &ar) && ar.what &&
           std::string_view(ar.what) == "C")
        ++base;
    if (!(level >= 1) || level > 1e6 ||
        !lua_getinfo(L, base + static_cast<int>(level) - 1, "sl", &ar) || !ar.source ||
        ar.source[0] == '\0') {
        lua_pushnil(L);
        return 1;
    }
    const std::string text = fmt::format("{}:{}", ar.source, std::max(ar.currentline, 0));
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

int task_on_error(lua_State* L) {
    if (!lua_isnoneornil(L, 1) && lua_type(L, 1) != LUA_TFUNCTION)
        task_table_raise(L, "task.onError expects a function or nil");
    lua_State* vm = lua_mainthread(L);
    auto& handlers = TaskScheduler::get_or_create(vm).error_handlers;
    if (auto found = handlers.find(vm); found != handlers.end()) {
        lua_unref(vm, found->second);
        handlers.erase(found);
    }
    if (lua_type(L, 1) == LUA_TFUNCTION) {
        lua_pushvalue(L, 1);
        handlers[vm] = lua_ref(L, -1);
        lua_pop(L, 1);
    }
    return 0;
}

constexpr const char* kTaskLibrary = R"lua(
local task = task
local spawn = task.spawn
local callerInfo = task.callerInfo
local rejectedKey = "@@promise_rejected@@"

local function warn(message)
    local log = rawget(_G, "log")
    if log and rawget(log, "warn") then
        log.warn(message)
    else
        print(message)
    end
end

-- A wait length that is not a number is a mistake in the caller; NaN is accepted as the
-- shortest wait but said once per call site, so that a wait never ends early unexplained.
local nanSites = {}
local function waitAmount(name, unit, value, fallback)
    if value == nil then
        return fallback
    end
    if type(value) ~= "number" then
        error(name .. ": " .. unit .. " must be a number, got " .. type(value), 3)
    end
    if value ~= value then
        local site = callerInfo(3) or "<unknown>"
        local key = name .. "@" .. site
        if not nanSites[key] then
            nanSites[key] = true
            warn("[" .. key .. "] " .. unit .. " is NaN; waiting one frame")
        end
        return fallback
    end
    return value
end

function task.wait(seconds)
    return coroutine.yield("__wait", waitAmount("task.wait", "seconds", seconds, 0))
end

function task.waitFrames(frames)
    return coroutine.yield("__waitFrames", waitAmount("task.waitFrames", "frames", frames, 1))
end

function task.delay(seconds, fn, ...)
    seconds = waitAmount("task.delay", "seconds", seconds, 0)
    if type(fn) ~= "function" then
        error("task.delay: fn must be a function, got " .. type(fn), 2)
    end
    local args = table.pack(...)
    return spawn(function()
        task.wait(seconds)
        return fn(table.unpack(args, 1, args.n))
    end)
end

function task.await(promise_id)
    if type(promise_id) ~= "string" or promise_id == "" then
        local shown = (promise_id == nil) and "nil" or ("'" .. tostring(promise_id) .. "'")
        error("task.await: promise_id must be a non-empty string (got " .. shown .. ")", 2)
    end
    local value = coroutine.yield("__await", promise_id)
    if type(value) == "table" then
        local rejected = rawget(value, rejectedKey)
        if rejected ~= nil then
            error(rejected, 2)
        end
    end
    return value
end

function task.batched(count, fn, batch_size, on_complete)
    local size = batch_size or 100
    return spawn(function()
        for i = 1, count do
            fn(i)
            if i % size == 0 and i < count then
                task.wait()
            end
        end
        if on_complete then
            on_complete()
        end
    end)
end

function task.loop(fn, dt)
    if type(fn) ~= "function" then
        error("task.loop: fn must be a function, got " .. type(fn), 2)
    end
    local interval = dt or 0
    local site = callerInfo(2) or "<unknown>"
    return spawn(function()
        local delta = interval
        -- A failure that repeats every iteration is logged when it starts, then with its count
        -- at 10, 100, 1000... repeats and when it stops, not once a frame.
        local last, repeats, reported, nextReport = nil, 0, 0, 10
        local function summarise()
            if repeats > reported then
                warn("[task.loop@" .. site .. "] iteration errored " .. repeats .. " times in a row: " .. last)
            end
            last, repeats, reported, nextReport = nil, 0, 0, 10
        end
        while true do
            local ok, err = pcall(fn, delta)
            if ok then
                summarise()
            else
                local text = tostring(err)
                if text ~= last then
                    summarise()
                    warn("[task.loop@" .. site .. "] iteration errored: " .. text)
                    last, repeats, reported = text, 1, 1
                else
                    repeats = repeats + 1
                    if repeats == nextReport then
                        warn("[task.loop@" .. site .. "] iteration errored " .. repeats .. " times in a row: " .. text)
                        reported, nextReport = repeats, nextReport * 10
                    end
                end
            end
            delta = task.wait(interval) or interval
        end
    end)
end
)lua";

void document(const char* name, const char* signature, const char* description,
              std::vector<ParamSpec> params, std::pair<std::string, std::string> returns) {
    register_api_doc(api_doc_kind::Binding{}, ApiDocRecord{fmt::format("task/{}", name),
                                                           signature,
                                                           description,
                                                           std::move(params),
                                                           {},
                                                           std::move(returns),
                                                           false});
}

}  // namespace

std::vector<ApiFunctionBuilder> task_functions() {
    tables::BindingRows rows("task");
    rows.fn("spawn", task_spawn, "(fn, ...args) -> number",
            "Starts a coroutine running `fn` with the extra arguments; returns its numeric task "
            "handle for `cancel`.")
        .param("fn", "function", "the body")
        .returns("number", "task handle");
    rows.fn("spawnSystem", task_spawn_system, "(fn, ...args) -> number",
            "As `spawn`, but the coroutine is system-owned and keeps running while gameplay is "
            "paused.")
        .param("fn", "function", "the body")
        .returns("number", "task handle");
    rows.fn("defer", task_defer, "(fn, ...args) -> number",
            "Schedules `fn` to run at the end of the current frame; returns a task handle.")
        .param("fn", "function", "the body")
        .returns("number", "task handle");
    rows.fn("cancel", task_cancel, "(handle)",
            "Cancels a running or waiting task; its coroutine is never resumed again.")
        .param("handle", "number", "task handle");
    rows.fn("inflight", task_inflight, "(label) -> number",
            "The number of tasks carrying `label` that are not yet finished or cancelled.")
        .param("label", "string", "task label")
        .returns("number", "count");
    rows.fn("status", task_status, "(handle) -> string",
            "One of 'running', 'waiting', 'suspended', 'deferred', 'finished', 'cancelled' or "
            "'dead' (never issued or aged out of the terminal history); a collected task still "
            "reports its terminal status.")
        .param("handle", "number", "task handle")
        .returns("string", "status");
    rows.fn("background", task_background, "() -> boolean",
            "Marks the calling task as background work; false outside any task.")
        .see_also("task/current")
        .see_also("task/status")
        .returns("boolean", "whether a task was marked");
    rows.fn("current", task_current, "() -> number?",
            "The handle of the task the calling code runs in; nil outside any task.")
        .returns("number?", "task handle");
    rows.fn("result", task_result, "(handle) -> any?",
            "The return value of a finished task, decoded from its lossless JSON capture; raises, "
            "naming the state, for a task that is not finished, so nil means it returned nil.")
        .param("handle", "number", "task handle")
        .returns("any?", "the returned value");
    rows.fn("collect", task_collect, "(handle?) -> boolean",
            "Frees a finished task's handle, or every finished handle when called without one; "
            "true when any was collected. Finished handles are also collected automatically "
            "after about 5 seconds.")
        .param("handle", "number?", "task handle")
        .returns("boolean", "whether any was collected");
    rows.fn("active", task_active, "() -> number",
            "The number of active tasks (running, waiting and deferred).")
        .returns("number", "count");
    rows.fn("callerInfo", task_caller_info, "(level?) -> string?",
            "\"<source>:<line>\" of a Luau stack frame, level 1 being the immediate caller; nil "
            "when the frame does not exist.")
        .param("level", "number?", "stack level")
        .returns("string?", "source and line");
    rows.fn("onError", task_on_error,
            "(handler: ((err: string, source: string?, handle: number) -> ())?)",
            "Sets the VM's error handler for failing spawned coroutines; nil clears it.")
        .param("handler", "function | nil", "the handler");
    return rows.take();
}

Result<void> load_task_library(lua_State* L) {
    // The wrappers' text and options never change: every VM of the process loads one bytecode.
    static const auto bytecode = luau::compile_source(kTaskLibrary, engine_compile_options());
    if (!bytecode)
        return make_error("Failed to load task library Lua wrappers: " +
                          bytecode.error().display());
    const int top = lua_gettop(L);
    if (luau_load(L, "=script", bytecode->data(), bytecode->size(), 0) != 0 ||
        vorn::luau::guarded_pcall(L, 0, 0, 0) != LUA_OK) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "unknown error";
        lua_settop(L, top);
        return make_error("Failed to load task library Lua wrappers: " + message);
    }
    lua_settop(L, top);
    document("wait", "task.wait(seconds?) -> number",
             "Resumes after `seconds` of real time; returns the elapsed time.",
             {ParamSpec{"seconds", "number", "seconds to wait (the next frame when absent)", true}},
             {"number", "elapsed seconds"});
    document("waitFrames", "task.waitFrames(frames?) -> number", "Waits `frames` more frames.",
             {ParamSpec{"frames", "number", "frames to wait (1 when absent)", true}},
             {"number", "frames waited"});
    document(
        "delay", "task.delay(seconds, fn, ...args) -> number",
        "Schedules `fn` after `seconds` of real time; returns a task handle for cancel and status.",
        {ParamSpec{"seconds", "number", "delay", false},
         ParamSpec{"fn", "function", "the body", false}},
        {"number", "task handle"});
    document("await", "task.await(promise_id) -> any",
             "Waits until a promise from a promise-returning API resolves and returns the resolved "
             "value.",
             {ParamSpec{"promise_id", "string", "promise handle", false}},
             {"any", "the resolved value"});
    document("batched", "task.batched(count, fn, batch_size?, on_complete?) -> number",
             "Calls `fn(i)` for i from 1 to `count` in batches with a frame between them, for bulk "
             "work that would "
             "otherwise trip the watchdog; returns the task handle at once.",
             {ParamSpec{"count", "number", "iterations", false},
              ParamSpec{"fn", "function", "called with i", false},
              ParamSpec{"batch_size", "number", "iterations per frame (100)", true},
              ParamSpec{"on_complete", "function", "called once at the end", true}},
             {"number", "task handle"});
    document("loop", "task.loop(fn, dt?) -> number",
             "Runs `fn(delta)` every iteration, logging and surviving its errors; `dt` is the "
             "interval between "
             "iterations (0: every frame); cancel the returned handle to stop it.",
             {ParamSpec{"fn", "function", "the body", false},
              ParamSpec{"dt", "number", "interval in seconds", true}},
             {"number", "task handle"});
    VORN_INFO("[task] Task library registered");
    return {};
}

}  // namespace vorn::scripting
