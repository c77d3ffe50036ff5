#pragma once
// The per-VM coroutine task scheduler.
//
// A task is a Luau thread anchored in its VM's registry; the registry reference is its
// internal task id. Tasks suspend by yielding a tag ("__wait", "__waitFrames", "__await",
// "__debugger_paused"); the frame service resumes them on later frames. Scripts see tasks
// through random public handles in [100000, 1999999999].
//
// Everything here runs on the script thread. Each VM's scheduler sits in its VM context
// (vm_context.hpp); no reference into a scheduler may be held across a call into Luau,
// because resumed code re-enters these operations (and may close the VM).

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vorn_scripting/script_run_state.hpp"

struct lua_State;

namespace vorn::scripting {

// The main state of a VM; nullptr stands for "any VM" wherever an entry names one.
using VmKey = lua_State*;
using TaskId = std::int32_t;
using TaskHandle = std::int32_t;

// ---- Limits ---------------------------------------------------------------------------------

inline constexpr std::uint32_t kMaxLiveTasks = 256;       // running + deferred starts
inline constexpr std::size_t kMaxSuspendedTasks = 50000;  // entries of the four queues
inline constexpr TaskHandle kTaskHandleMin = 100000;
inline constexpr TaskHandle kTaskHandleMax = 1999999999;
// Auto-collected finished records survive this many cleanup passes.
inline constexpr std::uint64_t kFinishedRetentionPasses = 300;

// ---- Records --------------------------------------------------------------------------------

enum class WaitKind : std::uint8_t { Time, Frames };

struct WaitEntry {
    WaitKind kind = WaitKind::Time;
    std::uint64_t start_frame = 0;
    std::uint64_t target_frame = 0;
    double wake_time = 0.0;   // seconds on the entry's clock
    double start_time = 0.0;  // the entry's clock when the wait began
    VmKey vm = nullptr;
    TaskId task = 0;
    std::uint8_t clock = 0;  // 0 real clock, 1 game clock
};

struct AwaitEntry {
    std::string key;
    VmKey vm = nullptr;
    TaskId task = 0;
};

struct DeferredEntry {
    lua_State* thread = nullptr;
    VmKey vm = nullptr;
    TaskId task = 0;
};

struct ReadyEntry {
    std::string key;
    std::optional<std::string> value;  // absent: read the settled value from the promise table
    VmKey vm = nullptr;
    TaskId task = 0;
};

struct FinishedEntry {
    std::uint64_t cleanup_pass = 0;
    VmKey vm = nullptr;
    TaskId task = 0;
    bool auto_collect = false;
};

// The component instance a task runs for.
struct InstanceContext {
    std::string instance_id;
    std::string entity_id;
    bool operator==(const InstanceContext&) const = default;
};

struct TaskInfo {
    std::optional<double> ended_at;  // Unix seconds
    std::vector<std::string> log_lines;
    std::vector<std::string> tool_results;  // JSON texts of recorded tool envelopes
    std::optional<std::string> name;
    std::optional<std::string> origin;
    std::optional<std::string> result_summary;
    std::optional<std::string> result_json;
    std::optional<std::string> error;  // set: the task failed
    double started_at = 0.0;           // Unix seconds
    bool background = false;
};

struct TaskScheduler {
    std::vector<WaitEntry> waiting;
    std::vector<AwaitEntry> awaiting;
    std::vector<DeferredEntry> deferred;
    std::vector<ReadyEntry> ready;
    std::vector<TaskId> cancelled;
    std::vector<FinishedEntry> finished;
    std::optional<TaskId> running;
    std::unordered_set<TaskId> game_clock_tasks;
    std::map<TaskId, TaskInfo> infos;
    std::unordered_map<std::string, std::uint64_t> live_counts;
    std::unordered_set<TaskId> counted_tasks;
    std::unordered_map<std::string, TaskId> promise_waiters;
    std::unordered_map<TaskId, VmKey> task_vms;
    std::unordered_map<TaskId, VmKey> thread_ref_owners;
    std::unordered_map<VmKey, int> error_handlers;
    std::unordered_map<TaskHandle, TaskId> handle_to_task;
    std::unordered_map<TaskId, TaskHandle> task_to_handle;
    std::unordered_set<TaskId> auto_collect;
    std::unordered_map<TaskId, std::string> caller_infos;
    std::unordered_map<TaskId, std::uint64_t> context_values;
    std::unordered_map<TaskId, InstanceContext> instance_contexts;
    std::unordered_map<TaskId, std::int32_t> entrypoint_depths;
    std::unordered_map<TaskId, std::int32_t> execute_depths;
    std::uint64_t frame_count = 0;
    double clocks[2] = {0.0, 0.0};
    std::uint64_t cleanup_pass = 0;
    std::uint64_t rng_state = 1;
    std::uint32_t max_live_tasks = kMaxLiveTasks;

    // The VM's scheduler, created empty on first use; it lives as long as the VM.
    static TaskScheduler& get_or_create(VmKey vm);
};

// The schedulers of the VMs made on this thread, for the walks that span VMs (promise
// completion).
std::vector<std::pair<VmKey, TaskScheduler*>> all_task_schedulers();

// ---- Handles and limits ---------------------------------------------------------------------

TaskHandle task_handle_for(TaskScheduler& scheduler, TaskId task);  // drawn on first call
std::optional<TaskId> task_for_handle(const TaskScheduler& scheduler, TaskHandle handle);
// A number from a script: a known handle is translated, any other number is a task id.
TaskId task_from_script_number(const TaskScheduler& scheduler, std::int64_t number);
// True when a new task of this VM must be refused.
bool task_capacity_reached(VmKey vm);

// ---- Task records ---------------------------------------------------------------------------

void set_running(TaskScheduler& scheduler, bool present, TaskId task);
TaskInfo& ensure_task_info(TaskScheduler& scheduler, TaskId task);
void set_task_meta(TaskScheduler& scheduler, TaskId task, const std::optional<std::string>& name,
                   const std::optional<std::string>& origin);
void mark_auto_collect(TaskScheduler& scheduler, TaskId task);
void bind_task_vm(TaskScheduler& scheduler, TaskId task, VmKey vm);
// Releases the task's thread reference once, and only in the VM that holds it.
void release_task_thread(lua_State* vm_state, TaskId task);
void record_error(TaskScheduler& scheduler, TaskId task, std::string text);
void record_result_summary(TaskScheduler& scheduler, TaskId task, std::string text);
void record_result_json(TaskScheduler& scheduler, TaskId task, std::string text);
void uncount_task(TaskScheduler& scheduler, TaskId task);
void cancel_task(TaskScheduler& scheduler, TaskId task);
std::uint64_t live_count(const TaskScheduler& scheduler, const std::string& name);
std::size_t active_count(const TaskScheduler& scheduler);
bool is_cancelled(const TaskScheduler& scheduler, TaskId task);
bool is_finished(const TaskScheduler& scheduler, TaskId task);

// Records the end of a task; a second call for the same task changes nothing.
void finish_task(TaskScheduler& scheduler, TaskId task);
// The running task when it belongs to this VM.
std::optional<TaskId> running_task_of(const TaskScheduler& scheduler, VmKey vm);
// Whether a task created now in this VM follows the game clock.
bool inherits_game_clock(VmKey vm);

// Drops every task of a VM whose world context is going away (queues, records, handles, both
// clocks); the counters, reference owners and handlers stay.
void reset_task_scheduler(VmKey vm);

// Removes a VM's scheduler when its state is closed, so that a later VM created at the same
// address does not inherit its handlers or thread references.
void forget_task_scheduler(VmKey vm);

// ---- Process-wide values --------------------------------------------------------------------

// Set by every change of a queue, record or handle; cleared by the snapshot rebuild.
bool task_snapshots_dirty();
void set_task_snapshots_dirty(bool dirty);

// The thread that first ran a task (the script thread), if any did yet.
bool is_script_thread();

// The task snapshot registry listens here; the scheduler itself keeps no snapshots.
struct TaskSnapshotHooks {
    // A task ended or was cancelled: its snapshot joins the recently finished list.
    void (*task_ended)(const TaskScheduler& scheduler, TaskId task) = nullptr;
    // A VM's scheduler is about to be emptied; `tasks` are every task it still knows of.
    void (*task_torn_down)(const TaskScheduler& scheduler, const std::set<TaskId>& tasks,
                           double teardown_unix_seconds) = nullptr;
    void (*publish_task_snapshots)() = nullptr;
    void (*refresh_task_record)(TaskHandle handle) = nullptr;
};
void set_task_snapshot_hooks(const TaskSnapshotHooks& hooks);
const TaskSnapshotHooks& task_snapshot_hooks();

// ---- The task whose code runs ---------------------------------------------------------------

// `current_task_cell`: set right before every resume of a task, restored right after; in the
// run state of the world the VM of L writes to (CurrentTask: script_run_state.hpp).
std::optional<CurrentTask>& current_task_cell(lua_State* L);

}  // namespace vorn::scripting
