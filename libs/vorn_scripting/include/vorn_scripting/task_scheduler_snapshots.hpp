#pragma once
// What scripts and agent tools see of tasks without touching a scheduler: the status text of a
// task, its snapshot, the process-wide registry of live tasks (rebuilt when a scheduler
// changed) and the list of the 128 tasks that ended last.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vorn_scripting/task_scheduler.hpp"

namespace vorn::scripting {

struct TaskSnapshot {
    std::optional<double> ended_at;
    std::optional<double> duration_ms;
    std::string status;
    std::vector<std::string> log_lines;
    std::vector<std::string> tool_results;  // JSON texts
    std::optional<std::string> name;
    std::optional<std::string> origin;
    std::optional<std::string> result_summary;
    std::optional<std::string> result_json;
    std::optional<std::string> error;
    double started_at = 0.0;
    TaskHandle handle = 0;
    bool running = false;
    bool waiting = false;
    bool suspended = false;
    bool deferred = false;
    bool finished = false;
    bool cancelled = false;
    bool background = false;
};

inline constexpr std::size_t kRecentlyFinishedCapacity = 128;

// "running", "cancelled", "failed", "finished", "waiting", "suspended", "deferred" or "dead".
std::string task_status_text(const TaskScheduler& scheduler, TaskId task);
// None when the task is in none of the scheduler's lists.
std::optional<TaskSnapshot> task_snapshot(const TaskScheduler& scheduler, TaskId task);

void push_recently_finished(TaskSnapshot snapshot);
std::vector<TaskSnapshot> recently_finished_tasks();
// Rebuilds the registry from every scheduler of this thread when a scheduler changed.
void publish_task_snapshots();
std::map<TaskHandle, TaskSnapshot> task_registry();
// Updates the handle's entry; when the task is no longer live the entry goes and is returned.
std::optional<TaskSnapshot> refresh_task_record(TaskHandle handle);
void clear_task_snapshot_stores();

// The last snapshots of a scheduler's tasks, ascending by id, as its VM goes away: a task that
// did not end is "finished" when its awaited value had arrived and "cancelled" otherwise, and
// one without an end time ends at `now` (Unix seconds).
std::vector<TaskSnapshot> final_task_snapshots(const TaskScheduler& scheduler,
                                               const std::set<TaskId>& tasks, double now);

// The hooks through which the schedulers feed these stores (installed by default).
TaskSnapshotHooks default_task_snapshot_hooks();

}  // namespace vorn::scripting
