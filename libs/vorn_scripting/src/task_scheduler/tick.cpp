// The per-frame scheduler tick, the task runner and the stores they publish into.

#include "task_scheduler/frame_service.hpp"
#include "task_scheduler/task_slots.hpp"
#include "vorn_log/log.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_host.hpp"
#include "vorn_scripting/task_runner.hpp"

#include "luau/api.hpp"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <variant>

namespace vorn::scripting {

namespace {

using Clock = std::chrono::steady_clock;

// A success may carry no value, in which case the promise is resolved with a default ScriptValue.
struct AsyncCompletion {
    std::string key;
    bool success = true;
    std::optional<std::string> value;  // success
    std::string error;                 // failure
};

// Producers on other threads append here under the lock, and drain_async_completions empties the
// list at the start of a tick.
struct AsyncCompletions {
    std::mutex lock;
    std::vector<AsyncCompletion> list;
};
AsyncCompletions& async_completions() {
    static AsyncCompletions store;
    return store;
}

struct TimingStore {
    std::mutex lock;
    std::unordered_map<VmKey, std::vector<TaskTiming>> by_vm;
};
TimingStore& timing_store() {
    static TimingStore store;
    return store;
}

struct AbortRing {
    std::mutex lock;
    std::deque<WatchdogAbort> records;
};
AbortRing& abort_ring() {
    static AbortRing ring;
    return ring;
}

// Only the pass flag makes a tick rebuild. The full flag and the handles say what that rebuild
// covers, and they wait until a pass is requested or rebuild_task_snapshots is called directly.
struct SnapshotRequests {
    std::atomic<bool> pass{false};
    std::atomic<bool> full{false};
    std::mutex lock;
    std::set<TaskHandle> handles;
};
SnapshotRequests& snapshot_requests() {
    static SnapshotRequests requests;
    return requests;
}

struct ProfilerSinkSlot {
    std::mutex lock;
    ProfileSampleSink sink;
};
ProfilerSinkSlot& profiler_sink() {
    static ProfilerSinkSlot slot;
    return slot;
}

using TimingKey = std::pair<std::string, std::string>;
struct TimingTotal {
    Clock::duration total{};
    std::uint64_t count = 0;
};
// Running totals for the tick in progress on this thread. Being thread-local they need no lock;
// other threads see only the copy that the tick publishes.
std::map<TimingKey, TimingTotal>& task_timings() {
    thread_local std::map<TimingKey, TimingTotal> timings;
    return timings;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Wall-clock time for abort records, unlike ms_since, whose steady clock cannot jump when the
// system time is changed.
double unix_ms_now() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

struct PhaseLabels {
    const char* manage;
    const char* cleanup;
    const char* snapshot_rebuild;
};
constexpr PhaseLabels kTrustedLabels{"system.schedule.pre_update.tick_trusted_vm.manage",
                                     "system.schedule.pre_update.tick_trusted_vm.cleanup",
                                     "system.schedule.pre_update.tick_trusted_vm.snapshot_rebuild"};
constexpr PhaseLabels kWorldLabels{
    "system.schedule.post_logic.lua_update.post_update.task_scheduler.manage",
    "system.schedule.post_logic.lua_update.post_update.task_scheduler.cleanup",
    "system.schedule.post_logic.lua_update.post_update.task_scheduler.snapshot_rebuild"};

TimingKey timing_key_of(VmKey vm, TaskId task) {
    const auto& s = TaskScheduler::get_or_create(vm);
    auto found = s.instance_contexts.find(task);
    // Tasks without an instance context share the key of two empty strings, so their time is
    // summed into one entry.
    if (found == s.instance_contexts.end()) return {};
    return {found->second.instance_id, found->second.entity_id};
}

template <class Work>
void timed_entry(VmKey vm, TaskId task, Work&& work) {
    const auto start = Clock::now();
    // The key is read before the work runs, because the work can finish the task and its context
    // may then no longer be found.
    TimingKey key = timing_key_of(vm, task);
    // Work that returns false is left out of both the time and the count.
    if (!work()) return;
    auto& total = task_timings()[std::move(key)];
    total.total += Clock::now() - start;
    total.count += 1;
}

}  // namespace

void add_watchdog_abort(std::optional<std::string> origin) {
    auto& ring = abort_ring();
    std::lock_guard guard(ring.lock);
    ring.records.push_back(WatchdogAbort{std::move(origin), unix_ms_now()});
    // Keeps the newest kWatchdogAbortCapacity records and drops the oldest from the front.
    while (ring.records.size() > kWatchdogAbortCapacity)
        ring.records.pop_front();
}

void set_frame_profiler_sink(ProfileSampleSink sink) {
    auto& slot = profiler_sink();
    std::lock_guard guard(slot.lock);
    slot.sink = std::move(sink);
}

void record_profile_sample(std::string_view label, double ms) {
    // The sink is copied under the lock and called after its release, so a slow sink blocks nobody
    // and a sink may call set_frame_profiler_sink without deadlocking.
    ProfileSampleSink sink;
    {
        auto& slot = profiler_sink();
        std::lock_guard guard(slot.lock);
        sink = slot.sink;
    }
    if (sink) sink(label, ms);
}

void post_async_success(std::string key, std::optional<std::string> value) {
    auto& store = async_completions();
    std::lock_guard guard(store.lock);
    store.list.push_back(AsyncCompletion{std::move(key), true, std::move(value), {}});
}

void post_async_failure(std::string key, std::string error) {
    auto& store = async_completions();
    std::lock_guard guard(store.lock);
    store.list.push_back(AsyncCompletion{std::move(key), false, std::nullopt, std::move(error)});
}

void drain_async_completions() {
    std::vector<AsyncCompletion> taken;
    {
        auto& store = async_completions();
        std::lock_guard guard(store.lock);
        // Settling happens outside the lock, so code it runs may post again. Anything posted from
        // here on waits for the next drain.
        taken.swap(store.list);
    }
    // Settling a success already completes its awaiting task; completing it a second time would
    // leave a stray early result that a later await of the key would wrongly receive.
    for (const auto& completion : taken) {
        if (completion.success) {
            resolve_promise(completion.key, completion.value
                                                ? ScriptValue(utf8_lossy(*completion.value))
                                                : ScriptValue());
        } else {
            reject_promise(completion.key, completion.error);
        }
    }
}

void run_task(lua_State* vm, lua_State* co, TaskId task, int nargs) {
    // A copy, because the resumed code can change the scheduler's context map and a reference into
    // it might not survive.
    std::optional<InstanceContext> instance;
    {
        auto& s = TaskScheduler::get_or_create(vm);
        if (auto found = s.instance_contexts.find(task); found != s.instance_contexts.end())
            instance = found->second;
    }
    const auto saved_instance = host::current_instance(vm);
    if (instance) host::set_current_instance(instance->instance_id, instance->entity_id, vm);
    // The lambda bounds the life of the slots. They are restored as soon as the resume returns, so
    // the handling of the outcome below runs with the caller's depths and current task.
    const auto resumed = [&] {
        TaskSlotsScope slots(vm, task);
        return host::resume_guarded(co, vm, nargs);
    }();
    // The previous instance goes back with the VM it was saved with. If there was none, the task's
    // own must be cleared or it would leak into whatever runs next.
    if (saved_instance)
        host::set_current_instance(saved_instance->instance_id, saved_instance->entity_id,
                                   saved_instance->vm);
    else
        host::clear_current_instance(vm);

    switch (resumed.state) {
        case host::ResumeState::Failed: {
            std::optional<std::string> origin;
            {
                // The error is recorded and the origin copied before finish_task, so that
                // finishing sees the error and the origin does not depend on the info outliving
                // the task.
                auto& s = TaskScheduler::get_or_create(vm);
                record_error(s, task, resumed.error);
                origin = ensure_task_info(s, task).origin;
            }
            VORN_ERROR("[task] Coroutine error: {}", resumed.error);
            finish_task(TaskScheduler::get_or_create(vm), task);
            // Memory is reclaimed before the error handler is invoked, so that the handler has
            // some to run with.
            if (resumed.out_of_memory) host::reclaim_memory(vm);
            // Watchdog aborts are recognised only by this phrase in the error text, so rewording
            // that message elsewhere would stop them from being recorded.
            if (resumed.error.find("execute watchdog") != std::string::npos)
                add_watchdog_abort(origin);
            invoke_task_error_handler(vm, resumed.error, origin, task);
            return;
        }
        case host::ResumeState::Yielded:
            // A false return means the yield was not one the scheduler knows, so nothing would
            // ever resume the task. It is ended with an error instead of being left behind.
            if (!handle_task_yield(co, task)) {
                auto& s = TaskScheduler::get_or_create(vm);
                record_error(s, task, "Coroutine yielded with unknown tag after resume");
                VORN_ERROR("[task] Coroutine yielded with unknown tag after resume, abandoning");
                finish_task(s, task);
            }
            return;
        case host::ResumeState::Finished: {
            // Both results are read from the coroutine, so they are taken before the task is
            // finished.
            auto summary = task_result_summary(co);
            auto json = task_result_json(co);
            auto& s = TaskScheduler::get_or_create(vm);
            if (summary) record_result_summary(s, task, std::move(*summary));
            if (json) record_result_json(s, task, std::move(*json));
            finish_task(s, task);
            return;
        }
    }
}

// Runs one frame for one VM: settle completions, collect the due tasks, resume them as waits, then
// ready, then deferred, clean up, and publish timings. Completions are drained before begin_frame
// so that tasks they wake can be picked up in the same frame.
void tick_task_scheduler(lua_State* vm, double delta_seconds, bool gameplay_paused, bool trusted) {
    const PhaseLabels& labels = trusted ? kTrustedLabels : kWorldLabels;
    // The totals are shared by the VMs ticked on this thread; without the clear, the previous VM's
    // figures would be published under this one.
    task_timings().clear();
    const auto manage_start = Clock::now();
    drain_async_completions();
    auto due = frame::begin_frame(vm, delta_seconds, gameplay_paused);
    record_profile_sample(labels.manage, ms_since(manage_start));

    for (const auto& entry : due.waits)
        timed_entry(vm, entry.task, [&] {
            frame::resume_due_wait(vm, entry);
            return true;
        });
    for (const auto& entry : due.ready)
        timed_entry(vm, entry.task, [&] {
            frame::resume_ready(vm, entry);
            return true;
        });
    // start_deferred reports whether its work counts, and its result decides whether the entry is
    // timed.
    for (const auto& entry : due.deferred)
        timed_entry(vm, entry.task, [&] { return frame::start_deferred(vm, entry); });

    const auto cleanup_start = Clock::now();
    frame::run_cleanup_pass(vm);
    record_profile_sample(labels.cleanup, ms_since(cleanup_start));

    std::vector<TaskTiming> published;
    // Resumes with the same key become one entry: two of 1.5 ms and 0.5 ms are published as 2.0 ms
    // with a count of 2.
    for (const auto& [key, total] : task_timings())
        published.push_back(TaskTiming{
            key.first, key.second, std::chrono::duration<double, std::milli>(total.total).count(),
            total.count});
    {
        auto& store = timing_store();
        std::lock_guard guard(store.lock);
        // Replaces the VM's previous list even when nothing ran, so old figures do not linger.
        store.by_vm[vm] = std::move(published);
    }

    // The exchange reads and clears the flag in one step, so a request made during the rebuild
    // stays set for a later tick. The flag is process-wide: whichever VM ticks first serves it.
    if (snapshot_requests().pass.exchange(false)) {
        const auto rebuild_start = Clock::now();
        rebuild_task_snapshots();
        record_profile_sample(labels.snapshot_rebuild, ms_since(rebuild_start));
    }
}

std::vector<TaskTiming> published_task_timings(VmKey vm) {
    auto& store = timing_store();
    std::lock_guard guard(store.lock);
    auto found = store.by_vm.find(vm);
    return found == store.by_vm.end() ? std::vector<TaskTiming>{} : found->second;
}

std::vector<WatchdogAbort> watchdog_aborts() {
    auto& ring = abort_ring();
    std::lock_guard guard(ring.lock);
    return {ring.records.begin(), ring.records.end()};
}

void request_snapshot_pass() {
    snapshot_requests().pass.store(true);
}
void request_full_snapshot_rebuild() {
    snapshot_requests().full.store(true);
}
// Handles are kept in a set, so repeated requests for one handle before a rebuild cost a single
// refresh.
void request_task_record_refresh(TaskHandle handle) {
    auto& requests = snapshot_requests();
    std::lock_guard guard(requests.lock);
    requests.handles.insert(handle);
}

void rebuild_task_snapshots() {
    auto& requests = snapshot_requests();
    const auto& hooks = task_snapshot_hooks();
    // The exchange comes first, so a full request is used up even when no publish hook is
    // installed.
    if (requests.full.exchange(false) && hooks.publish_task_snapshots)
        hooks.publish_task_snapshots();
    std::set<TaskHandle> handles;
    {
        std::lock_guard guard(requests.lock);
        // Taken out under the lock so that the hooks run without it and may request further
        // refreshes, which then wait for the next rebuild.
        handles.swap(requests.handles);
    }
    if (hooks.refresh_task_record)
        for (TaskHandle handle : handles)
            hooks.refresh_task_record(handle);
}

}  // namespace vorn::scripting
