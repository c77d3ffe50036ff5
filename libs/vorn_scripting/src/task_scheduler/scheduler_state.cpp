// Scheduler records, handles, limits and the bookkeeping primitives on them.

#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/task_scheduler_snapshots.hpp"

#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/vm_context.hpp"

#include "luau/api.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace vorn::scripting {

namespace {

std::atomic<bool> g_snapshots_dirty{false};

std::once_flag g_script_thread_once;
std::thread::id g_script_thread;
std::atomic<bool> g_script_thread_set{false};

TaskSnapshotHooks g_snapshot_hooks = default_task_snapshot_hooks();

std::uint64_t unix_nanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

double unix_seconds() {
    return static_cast<double>(unix_nanoseconds()) / 1e9;
}

template <class T>
bool contains(const std::vector<T>& list, const T& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

TaskScheduler& TaskScheduler::get_or_create(VmKey vm) {
    VmContext& context = vm_context(vm);
    if (!context.scheduler) {
        context.scheduler = std::make_unique<TaskScheduler>();
        context.scheduler->rng_state = unix_nanoseconds() | 0x9E3779B97F4A7C15ull;
    }
    return *context.scheduler;
}

std::vector<std::pair<VmKey, TaskScheduler*>> all_task_schedulers() {
    std::vector<std::pair<VmKey, TaskScheduler*>> out;
    for (VmContext* context : vm_contexts_of_this_thread())
        if (context->scheduler) out.emplace_back(context->main, context->scheduler.get());
    return out;
}

TaskHandle task_handle_for(TaskScheduler& s, TaskId task) {
    if (auto found = s.task_to_handle.find(task); found != s.task_to_handle.end())
        return found->second;
    constexpr std::uint64_t span = static_cast<std::uint64_t>(kTaskHandleMax) - kTaskHandleMin + 1;
    for (;;) {
        std::uint64_t x = s.rng_state;
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        s.rng_state = x;
        auto candidate = static_cast<TaskHandle>(x % span + kTaskHandleMin);
        // A handle equal to a live internal id would make the "either form" lookups ambiguous.
        if (s.infos.count(candidate) || s.handle_to_task.count(candidate)) continue;
        s.handle_to_task.emplace(candidate, task);
        s.task_to_handle.emplace(task, candidate);
        set_task_snapshots_dirty(true);
        return candidate;
    }
}

std::optional<TaskId> task_for_handle(const TaskScheduler& s, TaskHandle handle) {
    auto found = s.handle_to_task.find(handle);
    if (found == s.handle_to_task.end()) return std::nullopt;
    return found->second;
}

TaskId task_from_script_number(const TaskScheduler& s, std::int64_t number) {
    if (number >= kTaskHandleMin && number <= kTaskHandleMax) {
        if (auto task = task_for_handle(s, static_cast<TaskHandle>(number))) return *task;
    }
    if (number < INT32_MIN || number > INT32_MAX) return 0;
    return static_cast<TaskId>(number);
}

bool task_capacity_reached(VmKey vm) {
    const auto& s = TaskScheduler::get_or_create(vm);
    const auto deferred = static_cast<std::uint32_t>(s.deferred.size());
    const std::uint32_t running = s.running ? 1 : 0;
    if (s.max_live_tasks <= deferred + running) return true;
    return s.deferred.size() + s.waiting.size() + s.awaiting.size() + s.ready.size() >=
           kMaxSuspendedTasks;
}

void set_running(TaskScheduler& s, bool present, TaskId task) {
    if (present) {
        s.running = task;
        if (!g_script_thread_set.load(std::memory_order_acquire)) {
            std::call_once(g_script_thread_once, [] {
                g_script_thread = std::this_thread::get_id();
                g_script_thread_set.store(true, std::memory_order_release);
            });
        }
    } else {
        s.running.reset();
    }
    set_task_snapshots_dirty(true);
}

bool is_script_thread() {
    return g_script_thread_set.load(std::memory_order_acquire) &&
           g_script_thread == std::this_thread::get_id();
}

TaskInfo& ensure_task_info(TaskScheduler& s, TaskId task) {
    auto found = s.infos.find(task);
    if (found != s.infos.end()) return found->second;
    TaskInfo info;
    info.started_at = unix_seconds();
    return s.infos.emplace(task, std::move(info)).first->second;
}

void set_task_meta(TaskScheduler& s, TaskId task, const std::optional<std::string>& name,
                   const std::optional<std::string>& origin) {
    auto& info = ensure_task_info(s, task);
    if (name) info.name = *name;
    if (origin) info.origin = *origin;
    if (name && !is_finished(s, task) && !s.counted_tasks.count(task)) {
        s.counted_tasks.insert(task);
        ++s.live_counts[*name];
    }
    set_task_snapshots_dirty(true);
}

void mark_auto_collect(TaskScheduler& s, TaskId task) {
    s.auto_collect.insert(task);
    set_task_snapshots_dirty(true);
}

void bind_task_vm(TaskScheduler& s, TaskId task, VmKey vm) {
    if (!vm) return;
    s.task_vms[task] = vm;
    s.thread_ref_owners[task] = vm;
}

void release_task_thread(lua_State* vm_state, TaskId task) {
    if (task < 1 || !vm_state) return;
    lua_State* main = lua_mainthread(vm_state);
    auto& s = TaskScheduler::get_or_create(main);
    auto owner = s.thread_ref_owners.find(task);
    if (owner == s.thread_ref_owners.end() || owner->second != main) return;
    s.thread_ref_owners.erase(owner);
    lua_unref(main, task);
}

void record_error(TaskScheduler& s, TaskId task, std::string text) {
    ensure_task_info(s, task).error = std::move(text);
    set_task_snapshots_dirty(true);
}

void record_result_summary(TaskScheduler& s, TaskId task, std::string text) {
    ensure_task_info(s, task).result_summary = std::move(text);
    set_task_snapshots_dirty(true);
}

void record_result_json(TaskScheduler& s, TaskId task, std::string text) {
    ensure_task_info(s, task).result_json = std::move(text);
    set_task_snapshots_dirty(true);
}

void uncount_task(TaskScheduler& s, TaskId task) {
    if (!s.counted_tasks.erase(task)) return;
    auto info = s.infos.find(task);
    if (info == s.infos.end() || !info->second.name) return;
    auto count = s.live_counts.find(*info->second.name);
    if (count == s.live_counts.end()) return;
    if (count->second <= 1)
        s.live_counts.erase(count);
    else
        --count->second;
}

bool is_cancelled(const TaskScheduler& s, TaskId task) {
    return contains(s.cancelled, task);
}

bool is_finished(const TaskScheduler& s, TaskId task) {
    return std::any_of(s.finished.begin(), s.finished.end(),
                       [task](const FinishedEntry& entry) { return entry.task == task; });
}

void cancel_task(TaskScheduler& s, TaskId task) {
    if (is_finished(s, task)) return;
    uncount_task(s, task);
    ensure_task_info(s, task);
    if (is_cancelled(s, task)) return;
    s.cancelled.push_back(task);
    set_task_snapshots_dirty(true);
    if (g_snapshot_hooks.task_ended) g_snapshot_hooks.task_ended(s, task);
}

std::uint64_t live_count(const TaskScheduler& s, const std::string& name) {
    auto found = s.live_counts.find(name);
    return found == s.live_counts.end() ? 0 : found->second;
}

std::size_t active_count(const TaskScheduler& s) {
    return s.waiting.size() + s.awaiting.size() + s.deferred.size() + s.ready.size();
}

void finish_task(TaskScheduler& s, TaskId task) {
    auto& info = ensure_task_info(s, task);
    if (!info.ended_at) info.ended_at = unix_seconds();
    uncount_task(s, task);
    if (is_finished(s, task)) return;
    FinishedEntry entry;
    entry.cleanup_pass = s.cleanup_pass;
    if (auto vm = s.task_vms.find(task); vm != s.task_vms.end()) entry.vm = vm->second;
    entry.task = task;
    entry.auto_collect = s.auto_collect.count(task) > 0;
    s.finished.push_back(entry);
    std::erase_if(s.promise_waiters, [task](const auto& item) { return item.second == task; });
    set_task_snapshots_dirty(true);
    if (g_snapshot_hooks.task_ended) g_snapshot_hooks.task_ended(s, task);
}

std::optional<TaskId> running_task_of(const TaskScheduler& s, VmKey vm) {
    if (!s.running) return std::nullopt;
    auto owner = s.task_vms.find(*s.running);
    if (owner == s.task_vms.end() || owner->second != vm) return std::nullopt;
    return s.running;
}

void reset_task_scheduler(VmKey vm) {
    auto& s = TaskScheduler::get_or_create(vm);
    if (g_snapshot_hooks.task_torn_down) {
        std::set<TaskId> tasks;
        if (s.running) tasks.insert(*s.running);
        for (const auto& e : s.waiting)
            tasks.insert(e.task);
        for (const auto& e : s.awaiting)
            tasks.insert(e.task);
        for (const auto& e : s.ready)
            tasks.insert(e.task);
        for (const auto& e : s.deferred)
            tasks.insert(e.task);
        for (const auto& e : s.finished)
            tasks.insert(e.task);
        tasks.insert(s.cancelled.begin(), s.cancelled.end());
        g_snapshot_hooks.task_torn_down(s, tasks, unix_seconds());
    }
    s.waiting.clear();
    s.awaiting.clear();
    s.deferred.clear();
    s.ready.clear();
    s.cancelled.clear();
    s.finished.clear();
    s.running.reset();
    s.game_clock_tasks.clear();
    s.infos.clear();
    s.promise_waiters.clear();
    s.handle_to_task.clear();
    s.task_to_handle.clear();
    s.auto_collect.clear();
    s.context_values.clear();
    s.clocks[0] = s.clocks[1] = 0.0;
    set_task_snapshots_dirty(true);
}

void forget_task_scheduler(VmKey vm) {
    if (VmContext* context = find_vm_context(vm)) context->scheduler.reset();
}

bool task_snapshots_dirty() {
    return g_snapshots_dirty.load(std::memory_order_relaxed);
}
void set_task_snapshots_dirty(bool dirty) {
    g_snapshots_dirty.store(dirty, std::memory_order_relaxed);
}

void set_task_snapshot_hooks(const TaskSnapshotHooks& hooks) {
    g_snapshot_hooks = hooks;
}
const TaskSnapshotHooks& task_snapshot_hooks() {
    return g_snapshot_hooks;
}

std::optional<CurrentTask>& current_task_cell(lua_State* L) {
    return script_run_state(L).current_task;
}

std::int32_t& entrypoint_depth(lua_State* L) {
    return script_run_state(L).entrypoint_depth;
}

std::string& running_entrypoint_scene(lua_State* L) {
    return script_run_state(L).running_entrypoint_scene;
}

std::int32_t& execute_depth(lua_State* L) {
    return script_run_state(L).execute_depth;
}

std::optional<std::string>& caller_info_slot(lua_State* L) {
    return script_run_state(L).caller_info;
}

std::optional<DispatchContext>& dispatch_context_slot(lua_State* L) {
    return script_run_state(L).dispatch_context;
}

std::vector<int>& world_ready_subscribers(lua_State* L) {
    return script_run_state(L).world_ready_subscribers;
}

}  // namespace vorn::scripting
