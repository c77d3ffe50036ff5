// Task status texts, snapshots and the two process-wide task stores.

#include "vorn_scripting/task_scheduler_snapshots.hpp"

#include "vorn_log/log.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <set>

namespace vorn::scripting {

namespace {

// The live registry and the finished list have separate locks, and nothing here holds both at
// once, so there is no lock order to keep. The finished list runs from oldest to newest.
struct Stores {
    std::mutex registry_lock;
    std::map<TaskHandle, TaskSnapshot> registry;
    std::mutex finished_lock;
    std::deque<TaskSnapshot> finished;
};
Stores& stores() {
    static Stores s;
    return s;
}

template <class List>
bool holds(const List& list, TaskId task) {
    return std::any_of(list.begin(), list.end(),
                       [task](const auto& entry) { return entry.task == task; });
}

bool is_running(const TaskScheduler& s, TaskId task) {
    return s.running && *s.running == task;
}
bool in_cancelled(const TaskScheduler& s, TaskId task) {
    return std::find(s.cancelled.begin(), s.cancelled.end(), task) != s.cancelled.end();
}

double unix_now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The snapshot is taken from the scheduler's lists, so a task that is already gone from all of
// them leaves no finished record.
void on_task_ended(const TaskScheduler& scheduler, TaskId task) {
    if (auto snapshot = task_snapshot(scheduler, task))
        push_recently_finished(std::move(*snapshot));
}

// What scripts and tools find of a destroyed VM's tasks is this last record of each.
void on_scheduler_torn_down(const TaskScheduler& scheduler, const std::set<TaskId>& tasks,
                            double now) {
    for (auto& snapshot : final_task_snapshots(scheduler, tasks, now))
        push_recently_finished(std::move(snapshot));
}

void publish_hook() {
    publish_task_snapshots();
}
// The hook returns nothing, so the record that refresh_task_record hands back on removal is
// dropped here.
void refresh_hook(TaskHandle handle) {
    (void)refresh_task_record(handle);
}

}  // namespace

// A task can sit in several lists at once, so the order of the tests decides the text. A task that
// is both cancelled and finished reads "cancelled", and one that is finished with an error in its
// info reads "failed".
std::string task_status_text(const TaskScheduler& s, TaskId task) {
    if (is_running(s, task)) return "running";
    if (in_cancelled(s, task)) return "cancelled";
    if (holds(s.finished, task)) {
        auto info = s.infos.find(task);
        return info != s.infos.end() && info->second.error ? "failed" : "finished";
    }
    if (holds(s.waiting, task)) return "waiting";
    if (holds(s.awaiting, task) || holds(s.ready, task)) return "suspended";
    if (holds(s.deferred, task)) return "deferred";
    return "dead";
}

std::optional<TaskSnapshot> task_snapshot(const TaskScheduler& s, TaskId task) {
    TaskSnapshot out;
    out.running = is_running(s, task);
    out.waiting = holds(s.waiting, task);
    out.suspended = holds(s.awaiting, task) || holds(s.ready, task);
    out.deferred = holds(s.deferred, task);
    out.finished = holds(s.finished, task);
    out.cancelled = in_cancelled(s, task);
    // These flags cover the same lists as task_status_text, so a task that would read "dead" gets
    // no snapshot at all.
    if (!(out.running || out.waiting || out.suspended || out.deferred || out.finished ||
          out.cancelled))
        return std::nullopt;
    out.status = task_status_text(s, task);
    // Stands in for a task without an info entry, which then appears to have started now. It is a
    // named local because the reference below may bind to it.
    TaskInfo empty;
    empty.started_at = unix_now();
    auto found = s.infos.find(task);
    const TaskInfo& info = found != s.infos.end() ? found->second : empty;
    out.ended_at = info.ended_at;
    // Times are in seconds and the duration in milliseconds: a start of 100.0 and an end of 102.5
    // give 2500. An end before the start, as after a wall clock was set back, gives 0.
    if (info.ended_at) out.duration_ms = std::max(0.0, (*info.ended_at - info.started_at) * 1000.0);
    out.log_lines = info.log_lines;
    out.tool_results = info.tool_results;
    out.name = info.name;
    out.origin = info.origin;
    out.result_summary = info.result_summary;
    out.result_json = info.result_json;
    out.error = info.error;
    out.started_at = info.started_at;
    out.background = info.background;
    auto handle = s.task_to_handle.find(task);
    // A task without a mapped handle is published under its own id as the handle.
    out.handle = handle != s.task_to_handle.end() ? handle->second : static_cast<TaskHandle>(task);
    return out;
}

void push_recently_finished(TaskSnapshot snapshot) {
    auto& st = stores();
    std::lock_guard guard(st.finished_lock);
    auto same =
        std::find_if(st.finished.begin(), st.finished.end(),
                     [&](const TaskSnapshot& entry) { return entry.handle == snapshot.handle; });
    // A second record for the same handle replaces the first in its old position, so the list
    // holds one entry per handle and an update does not delay its eviction.
    if (same != st.finished.end()) {
        *same = std::move(snapshot);
        return;
    }
    st.finished.push_back(std::move(snapshot));
    // Eviction takes the front, the handle that was first recorded longest ago.
    while (st.finished.size() > kRecentlyFinishedCapacity)
        st.finished.pop_front();
}

std::vector<TaskSnapshot> recently_finished_tasks() {
    auto& st = stores();
    std::lock_guard guard(st.finished_lock);
    return {st.finished.begin(), st.finished.end()};
}

// Rebuilds the registry from nothing, so tasks that no scheduler lists any more drop out. With no
// schedulers at all it returns early and leaves both the old registry and the dirty flag as they
// were.
void publish_task_snapshots() {
    if (!task_snapshots_dirty()) return;
    const auto schedulers = all_task_schedulers();
    if (schedulers.empty()) return;
    std::map<TaskHandle, TaskSnapshot> rebuilt;
    for (const auto& [vm, scheduler] : schedulers) {
        const auto& s = *scheduler;
        // A set, because one task may be in several lists; task_snapshot then merges them into one
        // record with several flags.
        std::set<TaskId> ids;
        for (const auto& e : s.waiting)
            ids.insert(e.task);
        for (const auto& e : s.awaiting)
            ids.insert(e.task);
        for (const auto& e : s.ready)
            ids.insert(e.task);
        for (const auto& e : s.deferred)
            ids.insert(e.task);
        for (const auto& e : s.finished)
            ids.insert(e.task);
        ids.insert(s.cancelled.begin(), s.cancelled.end());
        if (s.running) ids.insert(*s.running);
        for (TaskId id : ids)
            if (auto snapshot = task_snapshot(s, id))
                rebuilt[snapshot->handle] = std::move(*snapshot);
    }
    set_task_snapshots_dirty(false);
    auto& st = stores();
    // The new map was built without the lock, so readers wait only for the move.
    std::lock_guard guard(st.registry_lock);
    st.registry = std::move(rebuilt);
}

std::map<TaskHandle, TaskSnapshot> task_registry() {
    auto& st = stores();
    std::lock_guard guard(st.registry_lock);
    return st.registry;
}

// Brings one handle's record up to date. The result is the record that was removed because the
// task is no longer live; it is empty when the task is live or when nothing was stored.
std::optional<TaskSnapshot> refresh_task_record(TaskHandle handle) {
    std::optional<TaskSnapshot> live;
    for (const auto& [vm, scheduler] : all_task_schedulers()) {
        auto task = task_for_handle(*scheduler, handle);
        if (!task) continue;
        // A scheduler that knows the handle but has no snapshot for the task does not end the
        // search.
        if ((live = task_snapshot(*scheduler, *task))) break;
    }
    auto& st = stores();
    std::lock_guard guard(st.registry_lock);
    if (live) {
        st.registry[handle] = std::move(*live);
        return std::nullopt;
    }
    auto it = st.registry.find(handle);
    if (it == st.registry.end()) return std::nullopt;
    auto removed = std::move(it->second);
    st.registry.erase(it);
    return removed;
}

void clear_task_snapshot_stores() {
    auto& st = stores();
    {
        std::lock_guard guard(st.registry_lock);
        st.registry.clear();
    }
    std::lock_guard guard(st.finished_lock);
    st.finished.clear();
}

// Gives each task a closing state. Finished and cancelled tasks pass through unchanged, a task in
// the ready list is closed as finished, and what remains is closed as cancelled.
std::vector<TaskSnapshot> final_task_snapshots(const TaskScheduler& s,
                                               const std::set<TaskId>& tasks, double now) {
    std::vector<TaskSnapshot> out;
    for (TaskId task : tasks) {
        auto snapshot = task_snapshot(s, task);
        if (!snapshot) continue;
        if (!snapshot->finished && !snapshot->cancelled) {
            if (holds(s.ready, task)) {
                snapshot->status = "finished";
                snapshot->finished = true;
                snapshot->suspended = false;
            } else {
                snapshot->status = "cancelled";
                snapshot->cancelled = true;
            }
            // An end time already recorded is kept. Otherwise the caller's time closes the task:
            // started at 10.0 with now at 12.5 gives 2500 ms.
            if (!snapshot->ended_at) {
                snapshot->ended_at = now;
                snapshot->duration_ms = std::max(0.0, (now - snapshot->started_at) * 1000.0);
            }
        }
        out.push_back(std::move(*snapshot));
    }
    return out;
}

TaskSnapshotHooks default_task_snapshot_hooks() {
    TaskSnapshotHooks hooks;
    hooks.task_ended = on_task_ended;
    hooks.task_torn_down = on_scheduler_torn_down;
    hooks.publish_task_snapshots = publish_hook;
    hooks.refresh_task_record = refresh_hook;
    return hooks;
}

}  // namespace vorn::scripting
