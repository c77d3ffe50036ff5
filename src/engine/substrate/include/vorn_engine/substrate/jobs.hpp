#pragma once
// Substrate jobs: registration from a script's descriptor, the operations the job control
// callbacks and the runner perform on the registry, the JSON row that shows one job, and the
// per-frame runner itself. Every operation on a JobRegistry expects its caller to hold the
// registry's lock; nothing here logs, and a descriptor a script got wrong answers 0.

#include "vorn_engine/substrate_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <vorn_reflect/json_value.hpp>

struct lua_State;

namespace ecs {
class World;
}

namespace vorn::engine {

class SystemProfiler;

// ---- Registration ----------------------------------------------------------------------------

// Parses, validates and stores the descriptor; the new id, or 0 when it is rejected. A new
// phase is appended to the state's phase list before the registry checks, so it survives a
// rejection by them. `owner` is the component instance whose code registers the job.
JobId register_job(SubstrateState& state, const vorn::reflect::JsonValue& descriptor,
                   std::optional<std::string> owner = std::nullopt);
// The same with the state taken out of the world for the call, the owner being the component
// instance whose code is running; 0 when the world holds no state to take.
JobId register_job(ecs::World& world, const vorn::reflect::JsonValue& descriptor);

// ---- The registry (caller holds the lock) ----------------------------------------------------

const JobRecord* find_job(const JobRegistry& registry, JobId id);
std::optional<JobStatus> job_status_of(const JobRegistry& registry, JobId id);
// "pending", "running" or "errored".
std::string_view job_status_text(const JobStatus& status);
// (known, remaining refcount): the job goes with its last reference.
std::pair<bool, std::uint32_t> release_job(JobRegistry& registry, JobId id);
// Removes the job whatever its refcount; other jobs' ordering lists stay as they are.
void remove_job(JobRegistry& registry, JobId id);
// Errored with the message, also as last_error; nothing for an unknown id.
void set_job_error(JobRegistry& registry, JobId id, std::string message);
bool pause_job(JobRegistry& registry, JobId id);
// Clears paused, and returns an errored job to pending without its last error.
bool resume_job(JobRegistry& registry, JobId id);
JobId job_id_by_name(const JobRegistry& registry, std::string_view name);
// The function ids of the removed script-function jobs, in the order they were found.
std::vector<std::uint64_t> release_owner_jobs(JobRegistry& registry, std::string_view owner);

// ---- Rows ------------------------------------------------------------------------------------

// The JobInfo row of the job; none for an id not registered.
std::optional<vorn::reflect::JsonValue> job_row(const JobRegistry& registry, JobId id);
// The rows of one phase in registration order, or of every phase when `phase` is empty.
std::vector<vorn::reflect::JsonValue> job_rows(const JobRegistry& registry, std::string_view phase);
// {"phases": {phase: [row, ...]}} as JSON text: the document of the runtime jobs view.
std::string jobs_snapshot_text(const JobRegistry& registry);

// ---- Buffer lookups ------------------------------------------------------------------------

// The element code of a CPU buffer, 255 when no buffer has the id.
std::uint8_t cpu_buffer_element_code(const SubstrateState& state, BufferId id);
// Four times the words per element; 0 for an unknown code.
std::uint32_t bytes_per_element(std::uint8_t element_code);

// ---- The runner ------------------------------------------------------------------------------

// The post_logic system: applies queued release requests, then runs every phase. `published`
// is the Luau state the world's scripts run in, null until it has been published.
void run_substrate_jobs(ecs::World& world, lua_State* published);
// Runs the listed phases in order; failures are written into the job records.
void run_job_phases(SubstrateState& state, const std::vector<std::string>& phases,
                    ecs::World& world, const SystemProfiler* profiler, lua_State* published);

}  // namespace vorn::engine
