#pragma once
// Running tasks: filing yields, the per-frame service of the queues, starting and finishing
// tasks, yieldable dispatch of script functions and the per-frame scheduler tick.
//
//   auto id = spawn_task(L, "task.spawn", origin, false);   // runs to its first yield
//   tick_task_scheduler(vm, dt, paused, false);              // once per frame and VM
//
// Every resume of a task from the host runs under the execute watchdog.

#include "result/result.hpp"
#include "vorn_scripting/script_value.hpp"
#include "vorn_scripting/task_scheduler.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::scripting {

struct WorldScriptingContext;

// ---- Yields and the frame service -----------------------------------------------------------

inline constexpr std::string_view kYieldWait = "__wait";
inline constexpr std::string_view kYieldWaitFrames = "__waitFrames";
inline constexpr std::string_view kYieldAwait = "__await";
inline constexpr std::string_view kYieldDebuggerPaused = "__debugger_paused";

// Files a suspended task by the tag it yielded; false when the scheduler does not handle the
// yield (the caller then ends the task).
bool handle_task_yield(lua_State* thread, TaskId task);

// Frames a frame wait of `count` lasts: the whole part when it is at least 1, else 1.
std::uint64_t frames_to_wait(double count);

// One frame of a VM's scheduler: clocks, due waits, ready promises, deferred starts, cleanup.
void serve_frame(lua_State* vm, double delta_seconds, bool gameplay_paused);

// ---- Starting, finishing, failing -----------------------------------------------------------

// Runs the function on top of `caller`'s stack as a new task up to its first yield, return or
// error, and returns its task id (also when it failed on that first run).
Result<TaskId> spawn_task(lua_State* caller, const std::string& name,
                          const std::optional<std::string>& origin, bool system);
// Records a coroutine the engine runs on a script's behalf as a task.
void adopt_dispatched_task(TaskScheduler& scheduler, TaskId task, const std::string& name,
                           const std::optional<std::string>& origin, VmKey vm);
// Calls the VM's `task.onError` handler as handler(text, source or nil, handle).
void invoke_task_error_handler(lua_State* state, const std::string& text,
                               const std::optional<std::string>& source, TaskId task);
// Texts of a returned coroutine's results; none when it returned nothing.
std::optional<std::string> task_result_summary(lua_State* coroutine);
std::optional<std::string> task_result_json(lua_State* coroutine);
// Runs `name` of a component instance (its environment's registry reference) in a pooled
// coroutine of the context; a hook that yields is adopted as a task and leaves the pool.
// `instance` names the instance when the instance table knows both its ids. Fails with the
// error text when the hook raised (already logged and handed to the handler).
Result<void> call_instance_hook(WorldScriptingContext& context, int instance_ref,
                                const std::string& name, const std::vector<ScriptValue>& arguments,
                                const std::optional<InstanceContext>& instance);
// Spawns every `engine.onWorldReady` subscriber as a system task.
void fire_world_ready(lua_State* vm);

// ---- Yieldable dispatch ---------------------------------------------------------------------

struct DispatchOutcome {
    enum class Kind : std::uint8_t { Done, Pending, Failed };
    Kind kind = Kind::Done;
    lua_State* coroutine = nullptr;  // Pending
    TaskId task = 0;                 // Pending
    std::string error;               // Failed: already logged and handed to the handler
};

// Pushes the arguments onto the new coroutine and says how many, or fails with a text.
using PushArguments = std::function<Result<int>(lua_State* coroutine)>;

// Starts the function on top of the VM's main stack as a task named `task_name`; the function
// is consumed either way. A setup error means no task was created.
Result<DispatchOutcome> dispatch_function_yieldable_with(lua_State* vm,
                                                         const std::string& task_name,
                                                         const PushArguments& push_arguments);

// Calls `table[name]` (from the registry reference `table_ref`) as a yieldable task. When the
// table is a component instance's environment, `instance` names it for the call.
Result<DispatchOutcome> dispatch_function_yieldable(lua_State* vm, int table_ref,
                                                    const std::string& name,
                                                    const std::vector<ScriptValue>& arguments,
                                                    const std::optional<InstanceContext>& instance);

// ---- Scheduler tick and task runner ---------------------------------------------------------

// Once per frame and VM: settles posted asynchronous results, serves the scheduler, publishes
// the per-instance task timings and rebuilds stale task snapshots.
void tick_task_scheduler(lua_State* vm, double delta_seconds, bool gameplay_paused, bool trusted);

// Resumes one suspended task with `nargs` values already on its stack and files the outcome.
void run_task(lua_State* vm, lua_State* coroutine, TaskId task, int nargs);

// Callable from any thread: the result of asynchronous work for a promise key.
void post_async_success(std::string key, std::optional<std::string> value);
void post_async_failure(std::string key, std::string error);
void drain_async_completions();

struct TaskTiming {
    std::string instance_id;  // both empty for tasks without an instance
    std::string entity_id;
    double total_ms = 0.0;
    std::uint64_t run_count = 0;
};
// The timings the VM's last tick published.
std::vector<TaskTiming> published_task_timings(VmKey vm);

struct WatchdogAbort {
    std::optional<std::string> origin;
    double unix_ms = 0.0;
};
inline constexpr std::size_t kWatchdogAbortCapacity = 32;
std::vector<WatchdogAbort> watchdog_aborts();  // oldest first
// Records a task the execute watchdog stopped, with the time of the stop.
void add_watchdog_abort(std::optional<std::string> origin);

// Requests for the next tick's snapshot pass (set by the task bindings and the per-frame
// snapshot publication).
void request_snapshot_pass();
void request_full_snapshot_rebuild();
void request_task_record_refresh(TaskHandle handle);
void rebuild_task_snapshots();

// The frame profiler's sample sink (label, milliseconds); samples are dropped while none is set.
using ProfileSampleSink = std::function<void(std::string_view label, double ms)>;
void set_frame_profiler_sink(ProfileSampleSink sink);
void record_profile_sample(std::string_view label, double ms);

}  // namespace vorn::scripting
