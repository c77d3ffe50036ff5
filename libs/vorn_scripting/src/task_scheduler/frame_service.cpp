// Filing yields and serving the queues once per frame.

#include "task_scheduler/frame_service.hpp"

#include "vorn_log/log.hpp"
#include "vorn_scripting/debugger_resumes.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/undo_operations.hpp"

#include "luau/api.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace vorn::scripting {

namespace {

// Clock 1 stands still while gameplay is paused and clock 0 runs on; begin_frame advances both.
std::uint8_t clock_of(const TaskScheduler& s, TaskId task) {
    return s.game_clock_tasks.count(task) ? 1 : 0;
}

// Both keys present and different: the entry belongs to another VM's service.
bool other_vm(VmKey entry_vm, VmKey vm) {
    return entry_vm && vm && entry_vm != vm;
}

// Records which VM owns the task, so that the cleanup pass of another VM leaves it alone. A null
// vm keeps whatever owner was noted before.
void note_task_vm(TaskScheduler& s, TaskId task, VmKey vm) {
    ensure_task_info(s, task);
    if (vm) s.task_vms[task] = vm;
}

// One list serves all VMs and may be reached from several threads, hence the lock. Each pair holds
// the VM first and the thread to resume second.
struct DebuggerResumeList {
    std::mutex lock;
    std::vector<std::pair<lua_State*, lua_State*>> entries;
};

DebuggerResumeList& debugger_resume_list() {
    static DebuggerResumeList list;
    return list;
}

}  // namespace

void queue_debugger_resume(lua_State* vm, lua_State* thread) {
    auto& list = debugger_resume_list();
    std::lock_guard guard(list.lock);
    list.entries.emplace_back(vm, thread);
}

// Removes and returns the threads queued for this VM in the order they were queued. Those of other
// VMs stay until their own VM asks. The lock is released on return, before the caller resumes
// anything, so a resumed script may queue again.
std::vector<lua_State*> take_debugger_resumes(lua_State* vm) {
    auto& list = debugger_resume_list();
    std::lock_guard guard(list.lock);
    std::vector<lua_State*> taken;
    std::vector<std::pair<lua_State*, lua_State*>> staying;
    for (auto& entry : list.entries) {
        if (entry.first == vm)
            taken.push_back(entry.second);
        else
            staying.push_back(entry);
    }
    list.entries = std::move(staying);
    return taken;
}

// Turns a script's number into a wait of at least one frame: 2.9 gives 2, while 0.5, negative
// numbers, NaN and infinity give 1. The negated comparison is what catches NaN.
std::uint64_t frames_to_wait(double count) {
    if (!(count > 0.0) || !std::isfinite(count)) return 1;
    const double whole = std::trunc(count);
    if (whole < 1.0) return 1;
    // The bound is 2 to the power 64. Converting a double that large to a 64-bit integer is
    // undefined behaviour, so it is capped before the cast.
    if (whole >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(whole);
}

// Reads what the thread yielded, a tag in slot 1 and possibly a value in slot 2, and files the
// task in the matching queue. True means the task is still alive and waiting. False means nothing
// was filed, and the callers then finish the task. The yielded values are cleared before filing,
// so that the resume later passes only its own.
bool handle_task_yield(lua_State* thread, TaskId task) {
    if (lua_gettop(thread) < 1) return false;
    const int tag_type = lua_type(thread, 1);
    if (tag_type != LUA_TSTRING && tag_type != LUA_TNUMBER) return false;
    size_t tag_len = 0;
    // lua_tolstring converts a number in place, which is what reading it as its text means.
    const char* tag_chars = lua_tolstring(thread, 1, &tag_len);
    const std::string tag(tag_chars, tag_len);
    if (tag.empty()) {
        VORN_WARN("[task] Empty yield tag");
        return false;
    }
    lua_State* vm = lua_mainthread(thread);

    // No queue entry is made for a paused thread; returning true just keeps the caller from
    // finishing its task.
    if (tag == kYieldDebuggerPaused) {
        lua_settop(thread, 0);
        return true;
    }
    if (tag == kYieldWait || tag == kYieldWaitFrames) {
        double amount = 0.0;
        // A missing or non-numeric amount stays 0, which is due at the next frame that serves this
        // clock.
        if (lua_gettop(thread) >= 2 && lua_isnumber(thread, 2)) amount = lua_tonumber(thread, 2);
        lua_settop(thread, 0);
        auto& s = TaskScheduler::get_or_create(vm);
        note_task_vm(s, task, vm);
        WaitEntry entry;
        entry.clock = clock_of(s, task);
        const double now = s.clocks[entry.clock];
        entry.vm = vm;
        entry.task = task;
        entry.start_time = now;
        if (tag == kYieldWait) {
            entry.kind = WaitKind::Time;
            // On a clock standing at 12.5, a wait of 2 wakes at 14.5, and a negative amount counts
            // as 0. NaN needs its own test because std::max would pass it through, and no clock
            // ever compares as having reached it.
            entry.wake_time = (std::isnan(amount) ? 0.0 : std::max(amount, 0.0)) + now;
        } else {
            entry.kind = WaitKind::Frames;
            entry.start_frame = s.frame_count;
            // Saturate: a wrapped target would make an enormous wait due at once.
            const std::uint64_t frames = frames_to_wait(amount);
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - s.frame_count;
            entry.target_frame =
                frames > room ? std::numeric_limits<std::uint64_t>::max() : s.frame_count + frames;
            entry.wake_time = now;
        }
        s.waiting.push_back(entry);
        set_task_snapshots_dirty(true);
        return true;
    }

    // Any tag not handled above is itself the key of the promise to wait for; kYieldAwait carries
    // the key as its second value instead.
    std::string key = tag;
    if (tag == kYieldAwait) {
        key.clear();
        if (lua_gettop(thread) >= 2 && lua_isstring(thread, 2)) {
            size_t len = 0;
            const char* chars = lua_tolstring(thread, 2, &len);
            // The characters belong to the Lua string, so they are copied before the stack that
            // holds it is cleared.
            key.assign(chars, len);
        }
        lua_settop(thread, 0);
        if (key.empty()) {
            VORN_ERROR("[task] task.await called with empty promise_id");
            return false;
        }
    } else {
        lua_settop(thread, 0);
    }
    register_await(TaskScheduler::get_or_create(vm), task, key, vm);
    return true;
}

namespace frame {

// The task id is the thread's registry reference. The pointer stays usable after the pop because
// the registry still anchors the thread. A reference that holds something other than a thread
// gives null.
lua_State* task_thread(lua_State* vm, TaskId task) {
    if (task < 1) return nullptr;
    if (!lua_checkstack(vm, 1)) return nullptr;
    lua_getref(vm, task);
    lua_State* thread = lua_tothread(vm, -1);
    lua_pop(vm, 1);
    return thread;
}

// Resumes the released debugger threads, advances the clocks, then moves the due entries out of
// the queues. Nothing due is run here; the caller does that. Game-clock tasks stay queued while
// paused, and entries of another VM stay for that VM's own frame.
DueWork begin_frame(lua_State* vm, double delta_seconds, bool paused) {
    for (lua_State* thread : take_debugger_resumes(vm)) {
        const int status = host::resume_guarded_status(thread, vm, 0);
        // LUA_OK and LUA_YIELD lie below LUA_ERRRUN. After a failure the error value is on top of
        // the thread and nobody reads it, so it is dropped.
        if (status >= LUA_ERRRUN && lua_gettop(thread) > 0) lua_pop(thread, 1);
    }

    auto& s = TaskScheduler::get_or_create(vm);
    s.clocks[0] += delta_seconds;
    s.frame_count += 1;
    if (!paused) s.clocks[1] += delta_seconds;

    // Due entries leave the queues before the first of them runs. Whatever a resumed task files
    // therefore waits for a later frame and cannot disturb the lists being walked.
    DueWork due;
    std::vector<WaitEntry> staying_waits;
    for (const auto& entry : s.waiting) {
        if (is_cancelled(s, entry.task)) continue;
        // The frame counter runs on during a pause, but a frame wait on the game clock is held all
        // the same. If its target of 15 passes while paused, it is due on the first frame after
        // the pause.
        if (entry.clock == 1 && paused) {
            staying_waits.push_back(entry);
            continue;
        }
        const bool is_due = entry.kind == WaitKind::Frames
                                ? s.frame_count >= entry.target_frame
                                : s.clocks[entry.clock & 1] >= entry.wake_time;
        if (!is_due || other_vm(entry.vm, vm))
            staying_waits.push_back(entry);
        else
            due.waits.push_back(entry);
    }
    s.waiting = std::move(staying_waits);

    std::vector<DeferredEntry> staying_deferred;
    // Cancelled tasks are not filtered out here; start_deferred tests for them just before
    // starting.
    for (auto& entry : s.deferred) {
        if ((paused && s.game_clock_tasks.count(entry.task)) || other_vm(entry.vm, vm))
            staying_deferred.push_back(entry);
        else
            due.deferred.push_back(entry);
    }
    s.deferred = std::move(staying_deferred);

    std::vector<ReadyEntry> staying_ready;
    for (auto& entry : s.ready) {
        // Cancelled after its promise settled: it never resumes, and the value goes with it.
        if (is_cancelled(s, entry.task) && !other_vm(entry.vm, vm)) {
            (void)take_settled_promise(entry.key);
            continue;
        }
        if ((paused && s.game_clock_tasks.count(entry.task)) || other_vm(entry.vm, vm))
            staying_ready.push_back(std::move(entry));
        else
            due.ready.push_back(std::move(entry));
    }
    s.ready = std::move(staying_ready);
    return due;
}

// Resumes the task with the time or frames that really passed, not the amount asked for. A wait
// begun at frame 10 and served at frame 13 returns 3; one of 2 seconds begun at 12.5 and served at
// 14.75 returns 2.25.
void resume_due_wait(lua_State* vm, const WaitEntry& entry) {
    double value = 0.0;
    {
        auto& s = TaskScheduler::get_or_create(vm);
        if (entry.kind == WaitKind::Frames)
            value = s.frame_count > entry.start_frame
                        ? static_cast<double>(s.frame_count - entry.start_frame)
                        : 0.0;
        else
            value = s.clocks[entry.clock & 1] - entry.start_time;
    }
    lua_State* thread = task_thread(vm, entry.task);
    if (!thread || !lua_checkstack(thread, 1)) {
        release_task_thread(vm, entry.task);
        return;
    }
    lua_pushnumber(thread, value);
    run_task(vm, thread, entry.task, 1);
}

// Resumes an awaiting task with exactly one value: the text carried by the entry, else the settled
// promise's own value, else nil. In each case the settled promise is consumed, unless the thread
// is already gone.
void resume_ready(lua_State* vm, const ReadyEntry& entry) {
    lua_State* thread = task_thread(vm, entry.task);
    if (!thread) {
        auto& s = TaskScheduler::get_or_create(vm);
        // There is no thread left to receive the value, so it is kept as the task's promise result
        // and the task ends here.
        record_promise_result(s, entry.task, entry.value);
        finish_task(s, entry.task);
        release_task_thread(vm, entry.task);
        return;
    }
    if (entry.value) {
        // The value travelled as text; the promise's own entry is consumed with it.
        (void)take_settled_promise(entry.key);
        if (!lua_checkstack(thread, 1)) {
            auto& s = TaskScheduler::get_or_create(vm);
            record_error(s, entry.task,
                         "task.await: could not grow the task's stack for its value");
            finish_task(s, entry.task);
            return;
        }
        lua_pushlstring(thread, entry.value->data(), entry.value->size());
    } else {
        auto settled = take_settled_promise(entry.key);
        const int top = lua_gettop(thread);
        if (!settled || !push_script_value(thread, *settled).ok()) {
            // A failed push may leave partial values behind. Restoring the old top keeps the stack
            // in step with the single argument that run_task is told about.
            lua_settop(thread, top);
            if (!lua_checkstack(thread, 1)) {
                auto& s = TaskScheduler::get_or_create(vm);
                record_error(s, entry.task,
                             "task.await: could not grow the task's stack for its value");
                finish_task(s, entry.task);
                return;
            }
            lua_pushnil(thread);
        }
    }
    run_task(vm, thread, entry.task, 1);
}

bool start_deferred(lua_State* vm, const DeferredEntry& entry) {
    lua_State* thread = entry.thread ? task_thread(vm, entry.task) : nullptr;
    // The entry's pointer is only trusted while the registry still anchors that very thread.
    if (thread != entry.thread) thread = nullptr;
    // Reached when the entry had no thread, the thread is gone, or the id now belongs to a
    // different thread. The task is finished so that it does not stay pending.
    if (!thread) {
        finish_task(TaskScheduler::get_or_create(vm), entry.task);
        return false;
    }
    // Not finished here: a cancelled task's records are removed by run_cleanup_pass.
    if (is_cancelled(TaskScheduler::get_or_create(vm), entry.task)) return false;
    run_task(vm, thread, entry.task, 0);
    return true;
}

namespace {

// Erases the per-task side tables. The two handle maps mirror each other and must lose their
// entries together; the reverse one goes first because its key is read through the iterator.
void purge_task_maps(TaskScheduler& s, TaskId task) {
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
}

// Once a task's records are gone nothing can reach its thread again, so its registry
// reference goes too; otherwise every task ever started would stay anchored for the VM's life.
// Its id may then be handed out again, so no queue entry may still name it.
void release_purged_threads(lua_State* vm, const std::vector<TaskId>& tasks) {
    if (tasks.empty()) return;
    auto& s = TaskScheduler::get_or_create(vm);
    // Task ids are registry references and so unique only within one VM. The same number in
    // another VM's entry may name a different task, and that entry must stay.
    auto purged = [&tasks, vm](TaskId task, VmKey entry_vm) {
        return !other_vm(entry_vm, vm) &&
               std::find(tasks.begin(), tasks.end(), task) != tasks.end();
    };
    std::erase_if(s.ready, [&](const ReadyEntry& e) { return purged(e.task, e.vm); });
    std::erase_if(s.deferred, [&](const DeferredEntry& e) { return purged(e.task, e.vm); });
    std::erase_if(s.waiting, [&](const WaitEntry& e) { return purged(e.task, e.vm); });
    std::erase_if(s.awaiting, [&](const AwaitEntry& e) { return purged(e.task, e.vm); });
    for (TaskId task : tasks)
        release_task_thread(vm, task);
}

}  // namespace

// Works in two stages. Cancelled tasks of this VM lose all their records and their thread at once;
// finished tasks marked auto_collect do so only after a number of passes. In both, the records go
// first and the thread references last.
void run_cleanup_pass(lua_State* vm) {
    auto& s = TaskScheduler::get_or_create(vm);
    std::vector<TaskId> purge;
    // A task can turn up both in a queue and in the cancelled list. Keeping the ids unique means
    // its thread reference is released once.
    auto add_purge = [&purge](TaskId task) {
        if (std::find(purge.begin(), purge.end(), task) == purge.end()) purge.push_back(task);
    };

    std::erase_if(s.waiting, [&](const WaitEntry& e) {
        if (!is_cancelled(s, e.task) || other_vm(e.vm, vm)) return false;
        add_purge(e.task);
        return true;
    });
    std::erase_if(s.awaiting, [&](const AwaitEntry& e) {
        if (!is_cancelled(s, e.task) || other_vm(e.vm, vm)) return false;
        add_purge(e.task);
        return true;
    });
    // Catches cancelled tasks that are in neither queue above. One with no recorded owner is
    // purged by whichever VM's pass comes first.
    for (TaskId task : s.cancelled) {
        auto owner = s.task_vms.find(task);
        if (owner == s.task_vms.end() || owner->second == vm || !vm) add_purge(task);
    }
    // Comes after the queue scans, which still have to recognise these tasks as cancelled.
    std::erase_if(s.cancelled, [&](TaskId t) {
        return std::find(purge.begin(), purge.end(), t) != purge.end();
    });
    std::erase_if(s.finished, [&](const FinishedEntry& e) {
        return std::find(purge.begin(), purge.end(), e.task) != purge.end();
    });
    for (TaskId task : purge) {
        s.infos.erase(task);
        std::erase_if(s.promise_waiters, [task](const auto& item) { return item.second == task; });
        s.task_vms.erase(task);
        s.game_clock_tasks.erase(task);
        purge_task_maps(s, task);
        forget_task_owner(vm, task);
    }
    if (!purge.empty()) set_task_snapshots_dirty(true);
    release_purged_threads(vm, purge);

    const std::uint64_t pass = s.cleanup_pass++;
    // The clamp to 0 keeps the unsigned subtraction from wrapping in the first passes. If the
    // retention were 3, pass 10 would give a cutoff of 8, and entries stamped 8 or earlier would
    // go.
    const std::uint64_t cutoff =
        pass < kFinishedRetentionPasses - 1 ? 0 : pass - (kFinishedRetentionPasses - 1);
    std::vector<TaskId> dropped;
    std::erase_if(s.finished, [&](const FinishedEntry& e) {
        // Entries without auto_collect stay however old they are; only cancelling their task
        // removes them in this pass.
        if (!e.auto_collect || other_vm(e.vm, vm) || e.cleanup_pass > cutoff) return false;
        dropped.push_back(e.task);
        return true;
    });
    if (dropped.empty()) return;
    for (TaskId task : dropped) {
        s.infos.erase(task);
        s.task_vms.erase(task);
        s.game_clock_tasks.erase(task);
    }
    std::erase_if(s.cancelled, [&](TaskId t) {
        return std::find(dropped.begin(), dropped.end(), t) != dropped.end();
    });
    set_task_snapshots_dirty(true);
    for (TaskId task : dropped) {
        purge_task_maps(s, task);
        forget_task_owner(vm, task);
    }
    release_purged_threads(vm, dropped);
}

}  // namespace frame

// Runs one whole frame: waits first, then settled promises, then deferred starts. Cleanup must
// come last, because it releases thread references whose numbers may be handed out again, and the
// due lists still name tasks by those numbers.
void serve_frame(lua_State* vm, double delta_seconds, bool gameplay_paused) {
    auto due = frame::begin_frame(vm, delta_seconds, gameplay_paused);
    for (const auto& entry : due.waits)
        frame::resume_due_wait(vm, entry);
    for (const auto& entry : due.ready)
        frame::resume_ready(vm, entry);
    for (const auto& entry : due.deferred)
        frame::start_deferred(vm, entry);
    frame::run_cleanup_pass(vm);
}

}  // namespace vorn::scripting
