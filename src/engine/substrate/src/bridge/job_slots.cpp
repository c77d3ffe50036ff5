// Slots 37-45: registering and controlling substrate jobs. Each takes the state for the call
// and holds the registry lock for the one operation, so a row it answers is a consistent
// snapshot of its job.

#include "slot_support.hpp"

#include "vorn_engine/substrate/jobs.hpp"

#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

namespace vorn::engine::bridge {
namespace {

using vorn::reflect::JsonValue;

// f(JobRegistry&) under the state's scope and the registry lock; `fallback` without a state.
template <class R, class F>
R with_registry(void* ctx, R fallback, F&& f) {
    return with_state(ctx, std::move(fallback), [&](ecs::World&, SubstrateState& state) -> R {
        std::shared_ptr<SharedJobRegistry> shared = state.jobs;
        std::lock_guard lock(shared->mutex);
        return f(shared->registry);
    });
}

std::uint64_t job_register(void* ctx, const JsonValue* descriptor) {
    if (descriptor == nullptr) return 0;
    return register_job(world_of(ctx), *descriptor);
}

bool job_pause(void* ctx, std::uint64_t id) {
    return with_registry(ctx, false,
                         [&](JobRegistry& registry) { return pause_job(registry, id); });
}

bool job_resume(void* ctx, std::uint64_t id) {
    return with_registry(ctx, false,
                         [&](JobRegistry& registry) { return resume_job(registry, id); });
}

std::optional<std::string> job_status(void* ctx, std::uint64_t id) {
    // The status word is made outside the scope: the registry answers only the state.
    using State = std::optional<JobState>;
    const State state = with_registry(ctx, State{}, [&](JobRegistry& registry) -> State {
        auto status = job_status_of(registry, id);
        if (!status) return std::nullopt;
        return status->state;
    });
    if (!state) return std::nullopt;
    return std::string(job_status_text(JobStatus{*state, {}}));
}

bool job_destroy(void* ctx, std::uint64_t id) {
    return with_registry(ctx, false,
                         [&](JobRegistry& registry) { return release_job(registry, id).first; });
}

// In place, not under a scope: teardown may run while an enclosing call holds the state, and
// then there is nothing to sweep.
std::vector<int> jobs_release_owner(void* ctx, std::string_view owner) {
    auto* state = world_of(ctx).resource_mut<SubstrateState>();
    if (state == nullptr) return {};
    std::shared_ptr<SharedJobRegistry> shared = state->jobs;
    std::lock_guard lock(shared->mutex);
    std::vector<int> references;
    // A script registry reference is a 32-bit number; the id carries it in its low half.
    for (std::uint64_t id : release_owner_jobs(shared->registry, owner))
        references.push_back(static_cast<int>(static_cast<std::uint32_t>(id)));
    return references;
}

std::uint64_t job_id_by_name_slot(void* ctx, std::string_view name) {
    return with_registry(ctx, JobId{0},
                         [&](JobRegistry& registry) { return job_id_by_name(registry, name); });
}

std::optional<JsonValue> job_inspect(void* ctx, std::uint64_t id) {
    using Row = std::optional<JsonValue>;
    return with_registry(ctx, Row{}, [&](JobRegistry& registry) { return job_row(registry, id); });
}

std::vector<JsonValue> jobs_list(void* ctx, std::string_view phase) {
    using Rows = std::vector<JsonValue>;
    return with_registry(ctx, Rows{},
                         [&](JobRegistry& registry) { return job_rows(registry, phase); });
}

}  // namespace

void fill_job_slots(scripting::SubstrateCallbackTable& table) {
    table.job_register = job_register;
    table.job_pause = job_pause;
    table.job_resume = job_resume;
    table.job_status = job_status;
    table.job_destroy = job_destroy;
    table.jobs_release_owner = jobs_release_owner;
    table.job_id_by_name = job_id_by_name_slot;
    table.job_inspect = job_inspect;
    table.jobs_list = jobs_list;
}

}  // namespace vorn::engine::bridge
