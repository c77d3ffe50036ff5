// run_substrate_jobs: once per frame, the queued releases, then every phase in order. Each
// phase is ordered and copied under the registry lock and run from the copies, so no lock is
// held while a job runs and a Luau job may use the job API itself.

#include "vorn_engine/substrate/jobs.hpp"
#include "vorn_engine/substrate/kernels.hpp"

#include "vorn_profiling/profiling.hpp"

#include <fmt/format.h>
#include <ecs/world.hpp>
#include <luau/api.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>

#include <charconv>
#include <deque>
#include <exception>
#include <unordered_map>

namespace vorn::engine {
namespace {

// The time recorded under this label covers the whole run, including the queued releases.
constexpr const char* kRunnerLabel = "system.schedule.post_logic.run_substrate_jobs";

// Holds copies of what a run needs and no pointers into the registry, because jobs run with the
// lock released and the registry may change meanwhile.
struct JobSnapshot {
    JobId id = 0;
    std::string phase;
    std::optional<std::string> name;
    JobExecutor executor;
    std::vector<ResourceAccess> reads;
    std::vector<ResourceAccess> writes;
};

// A null profiler means nothing is recorded, so the run functions can time their work without
// testing for one themselves.
void record(const SystemProfiler* profiler, const std::string& label, double start_ms) {
    if (profiler != nullptr) record_since(*profiler, label, start_ms);
}

// Digits only, with one optional leading plus sign.
std::optional<JobId> decimal_id(std::string_view text) {
    // The sign is stripped by hand because from_chars does not accept a leading plus. "+42" gives
    // 42, a lone "+" is left empty and rejected, and "++4" fails the digit check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    JobId id = 0;
    // A number too large for a JobId comes back as an error here, so it yields nullopt and not a
    // wrapped id that could match another job.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// A target is tried as a job name first and as a decimal id second. With a job named "12" in the
// phase, the target "12" releases that job and not the one with id 12. A request matching neither
// is dropped without a report. The caller must hold the registry lock.
void apply_release_requests(JobRegistry& registry,
                            const std::vector<std::pair<std::string, std::string>>& requests) {
    for (const auto& [phase, target] : requests) {
        // A match counts only if the job belongs to the phase named in the request. If the name
        // belongs to a job of another phase, the target is still tried as an id.
        auto in_phase = [&](JobId id) {
            const JobRecord* job = find_job(registry, id);
            return job && job->phase == phase;
        };
        if (auto named = registry.names.find(target);
            named != registry.names.end() && in_phase(named->second)) {
            release_job(registry, named->second);
        } else if (auto id = decimal_id(target); id && in_phase(*id)) {
            release_job(registry, *id);
        }
    }
}

// The phase's jobs in after/before order; none when the edges form a cycle.
std::optional<std::vector<JobId>> phase_order(const JobRegistry& registry,
                                              const std::vector<JobId>& ids) {
    // Only names from this phase are collected, so an after or before entry naming a job
    // elsewhere, or no job at all, adds no edge and holds nothing back.
    std::unordered_map<std::string, JobId> names;
    for (JobId id : ids) {
        const JobRecord* job = find_job(registry, id);
        if (job && job->name) names.emplace(*job->name, id);
    }
    std::unordered_map<JobId, std::size_t> in_degree;
    std::unordered_map<JobId, std::vector<JobId>> successors;
    for (JobId id : ids)
        in_degree[id] = 0;
    // Repeated edges are harmless because both sides count them. If A says before B and B says
    // after A, B has in-degree 2 and is listed twice under A; handling A lowers it to 1, then to
    // 0, and B is queued once.
    auto edge = [&](JobId from, JobId to) {
        successors[from].push_back(to);
        ++in_degree[to];
    };
    for (JobId id : ids) {
        const JobRecord* job = find_job(registry, id);
        if (!job) continue;
        for (const auto& name : job->after)
            if (auto it = names.find(name); it != names.end()) edge(it->second, id);
        for (const auto& name : job->before)
            if (auto it = names.find(name); it != names.end()) edge(id, it->second);
    }
    // Jobs without predecessors enter in list order and the queue is first in, first out, so jobs
    // without any edges keep their order in the phase list.
    std::deque<JobId> queue;
    for (JobId id : ids)
        if (in_degree[id] == 0) queue.push_back(id);
    std::vector<JobId> order;
    while (!queue.empty()) {
        const JobId id = queue.front();
        queue.pop_front();
        order.push_back(id);
        for (JobId next : successors[id]) {
            std::size_t& degree = in_degree[next];
            const std::size_t before = degree;
            // The count is unsigned, so the test keeps it from wrapping round below zero.
            if (degree > 0) --degree;
            if (before <= 1) queue.push_back(next);
        }
    }
    // Jobs on a cycle, or behind one, never reach in-degree 0. With A after B and B after A, both
    // start at 1, the queue starts empty and 0 of 2 jobs are ordered.
    if (order.size() < ids.size()) return std::nullopt;
    return order;
}

// The lock covers ordering and copying and is released on return, before the caller runs anything.
// A cycle gives an empty list, so then none of the phase's jobs run, not even those outside the
// cycle.
std::vector<JobSnapshot> runnable_snapshots(SharedJobRegistry& shared, const std::string& phase) {
    std::lock_guard lock(shared.mutex);
    const JobRegistry& registry = shared.registry;
    auto it = registry.phases.find(phase);
    if (it == registry.phases.end() || it->second.empty()) return {};
    auto order = phase_order(registry, it->second);
    if (!order) return {};
    std::vector<JobSnapshot> snapshots;
    for (JobId id : *order) {
        const JobRecord* job = find_job(registry, id);
        // Paused and errored jobs are dropped after ordering, so they still shape the order of the
        // others. A job placed after a paused one is not held back by it.
        if (!job || job->paused || job->status.state == JobState::Errored) continue;
        snapshots.push_back(
            JobSnapshot{id, job->phase, job->name, job->executor, job->reads, job->writes});
    }
    return snapshots;
}

std::optional<std::string> run_kernel_job(const KernelExecutor& kernel, const JobSnapshot& job,
                                          SubstrateState& state, ecs::World& world,
                                          const SystemProfiler* profiler,
                                          const std::string& job_label) {
    // One start time serves both records below: the time under the kernel's name, which adds up
    // across jobs, and the time under this job's own label.
    const double start = engine_clock_ms();
    substrate::KernelJobOutcome outcome = substrate::run_kernel_job(
        kernel.kernel_id, kernel.args, job.reads, job.writes, state, world);
    record(profiler, "substrate.kernel." + outcome.kernel_name, start);
    record(profiler, job_label, start);
    return std::move(outcome.error);
}

std::optional<std::string> call_luau_job(lua_State* L, std::uint64_t fn_id) {
    if (L == nullptr)
        return std::string(
            "[substrate] Luau state pointer not yet published — job tried to run before "
            "publish_lua_state_for_sync");
    // The registry reference is the id's low 32 bits read as a signed number.
    const auto ref = static_cast<std::int32_t>(static_cast<std::uint32_t>(fn_id));
    // For example, id 0x100000005 gives reference 5, while 0x100000000 gives 0 and is turned away
    // here.
    if (ref == 0)
        return std::string("[substrate] luau job has fn_ref == 0 (registry slot 0 is reserved)");
    (void)lua_checkstack(L, 4);
    lua_getref(L, ref);
    if (!lua_isfunction(L, -1)) {
        // The value pushed by lua_getref must come off again, or the stack would grow by one slot
        // on each such call.
        lua_pop(L, 1);
        return fmt::format(
            "[substrate] luau job ref {} is not a function — was it unref'd before the dispatch "
            "fired?",
            ref);
    }
    // A job runs every frame: a runaway one must end like any other script run, not hang the loop.
    int status;
    bool stopped;
    {
        luau::ExecuteWatchdogScope watchdog;
        // The call passes no arguments, asks for no results and has no error handler. On success
        // nothing is left on the stack; on failure the error value is on top.
        status = lua_pcall(L, 0, 0, 0);
        // The flag is copied out while the watchdog scope is still open, because the scope ends at
        // the next brace and the message is chosen after it.
        stopped = luau::execute_watchdog_tripped();
    }
    if (status == LUA_OK) return std::nullopt;
    std::string message =
        stopped ? std::string(luau::execute_stop_text()) : luau::error_value_text(L, -1);
    // The pop comes after the message is built, since the message may be read from this very slot.
    lua_pop(L, 1);
    // What a job grew before running out is garbage now; the VM's scripts need the room back.
    if (status == LUA_ERRMEM) lua_gc(L, LUA_GCCOLLECT, 0);
    return message;
}

std::optional<std::string> run_luau_job(const LuauExecutor& luau, lua_State* published,
                                        const SystemProfiler* profiler,
                                        const std::string& job_label) {
    const double start = engine_clock_ms();
    std::optional<std::string> failure;
    // Script errors come back as a status from lua_pcall, so the handlers are for C++ exceptions.
    // Turning them into failure text lets the timings be recorded and the run go on to the next
    // job.
    try {
        failure = call_luau_job(published, luau.luau_fn_id);
    } catch (const std::exception& e) {
        failure = fmt::format("luau job panicked: {}", e.what());
    } catch (...) {
        failure = "luau job panicked (non-string payload)";
    }
    record(profiler, "substrate.kernel.luau", start);
    record(profiler, job_label, start);
    return failure;
}

std::optional<std::string> run_compute_job(const ComputeExecutor& compute, ecs::World& world,
                                           const SystemProfiler* profiler,
                                           const std::string& job_label) {
    const double start = engine_clock_ms();
    auto failure =
        substrate::dispatch_compute_job(world, compute.shader, compute.buffers, compute.workgroups);
    record(profiler, "substrate.kernel.compute", start);
    // Compute time is recorded three ways from one start: for all compute jobs, per shader and per
    // job.
    record(profiler, "substrate.kernel.compute." + compute.shader, start);
    record(profiler, job_label, start);
    return failure;
}

std::optional<std::string> run_snapshot(const JobSnapshot& job, SubstrateState& state,
                                        ecs::World& world, const SystemProfiler* profiler,
                                        lua_State* published) {
    // A stub counts as a success without doing anything, and leaves before the label is built, so
    // it records no time.
    if (std::holds_alternative<StubExecutor>(job.executor)) return std::nullopt;
    // Built afresh for every job: a job's name can be reused by a later job.
    const std::string label = profiler ? fmt::format("substrate.job.{}.{}", job.phase,
                                                     job.name ? *job.name : std::to_string(job.id))
                                       : std::string();
    if (const auto* kernel = std::get_if<KernelExecutor>(&job.executor))
        return run_kernel_job(*kernel, job, state, world, profiler, label);
    if (const auto* luau = std::get_if<LuauExecutor>(&job.executor))
        return run_luau_job(*luau, published, profiler, label);
    // Stub, kernel and Luau jobs have returned by now, so compute is the one kind left. An
    // executor type added without a branch above would make std::get throw here.
    return run_compute_job(std::get<ComputeExecutor>(job.executor), world, profiler, label);
}

}  // namespace

void run_job_phases(SubstrateState& state, const std::vector<std::string>& phases,
                    ecs::World& world, const SystemProfiler* profiler, lua_State* published) {
    // Held for the whole run: a job can replace nothing here, but keeps the registry alive.
    std::shared_ptr<SharedJobRegistry> shared = state.jobs;
    for (const std::string& phase : phases) {
        // Snapshots are taken when each phase begins. What a job changes in the registry is seen
        // by later phases of the same run, while the rest of its own phase still runs from the
        // copies already made.
        for (const JobSnapshot& job : runnable_snapshots(*shared, phase)) {
            auto failure = run_snapshot(job, state, world, profiler, published);
            if (!failure) continue;
            // An errored job is not run again until resumed, so this is logged once per failure.
            VORN_ERROR("[substrate] job '{}' ({}) errored: {}",
                       job.name ? *job.name : std::to_string(job.id), job.phase, *failure);
            // The lock is taken only now, after the job has ended, and the message is moved into
            // the registry after the log line has used it.
            std::lock_guard lock(shared->mutex);
            set_job_error(shared->registry, job.id, std::move(*failure));
        }
    }
}

void run_substrate_jobs(ecs::World& world, lua_State* published) {
    const double start = engine_clock_ms();
    std::optional<SystemProfiler> profiler;
    // The profiler is copied out of the world, so the pointer handed down refers to this
    // function's own object and stays valid whatever the jobs do to the world's resources.
    if (const auto* found = world.resource<SystemProfiler>()) profiler = *found;
    const SystemProfiler* profiler_ptr = profiler ? &*profiler : nullptr;

    auto requests = take_pending_job_releases();
    if (auto* state = world.resource_mut<SubstrateState>()) {
        std::shared_ptr<SharedJobRegistry> shared = state->jobs;
        // Releases are applied before the first phase is copied, so this frame's snapshots already
        // reflect them. The lock is dropped again before any job runs.
        if (!requests.empty()) {
            std::lock_guard lock(shared->mutex);
            apply_release_requests(shared->registry, requests);
        }
        // The phase list is copied because the loop walks it while jobs hold a mutable reference
        // to the state it comes from.
        const std::vector<std::string> phases = state->phases;
        run_job_phases(*state, phases, world, profiler_ptr, published);
    }
    record(profiler_ptr, kRunnerLabel, start);
}

}  // namespace vorn::engine
