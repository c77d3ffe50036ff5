// Turning a script's job descriptor into a JobRecord: parsing, the registry checks in their
// fixed order, and storing under the next id.

#include "vorn_engine/substrate/jobs.hpp"

#include <ecs/world.hpp>
#include <nlohmann/json.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/script_host.hpp>
#include <vorn_scripting/thread_state.hpp>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// A script number as an id: fraction dropped, negative and NaN give 0, past the range saturates.
std::uint64_t id_from_number(const Json& value) {
    // Integers are read as integers because a double is exact only up to 2^53: 9007199254740993
    // would come back as 9007199254740992. Callers check is_number first, since get<double> throws
    // on other kinds.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto n = value.get<std::int64_t>();
        return n > 0 ? static_cast<std::uint64_t>(n) : 0;
    }
    const double n = value.get<double>();
    // Written as a negated test so that NaN, which fails every ordered comparison, also lands on
    // 0.
    if (!(n > 0)) return 0;
    // The bound is 2^64 itself, since the largest 64-bit integer has no exact double. Casting a
    // double this large would be undefined.
    if (n >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(n);
}

// A workgroup count: clamped to 1..4294967295 and truncated; anything not a number counts as 1.
std::uint32_t workgroup_count(const Json& value) {
    if (!value.is_number()) return 1;
    const double n = value.get<double>();
    // 0, -3 and NaN all end here as 1, while 2.7 goes on to be cut to 2.
    if (!(n >= 1)) return 1;
    if (n >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(n);
}

// Gives null for a missing key and also for a non-object, so lookups can be chained without a
// check in between. A key holding JSON null is still found. The pointer refers into the given
// object and lives no longer than it.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

// Lenient: a missing or non-array value gives an empty list and entries that are not strings are
// dropped, so ["a", 3, "b"] becomes a, b.
std::vector<std::string> name_list(const Json* value) {
    std::vector<std::string> out;
    if (!value || !value->is_array()) return out;
    for (const Json& entry : *value)
        if (entry.is_string()) out.push_back(entry.get<std::string>());
    return out;
}

// Entries without a resource object, of another kind or without a numeric id are skipped.
std::vector<ResourceAccess> accesses(const Json* value) {
    std::vector<ResourceAccess> out;
    if (!value || !value->is_array()) return out;
    for (const Json& entry : *value) {
        const Json* resource = member(entry, "resource");
        if (!resource || !resource->is_object()) continue;
        const auto kind = text_member(*resource, "kind");
        const Json* id = member(*resource, "id");
        if (!kind || !id || !id->is_number()) continue;
        ResourceAccess access;
        if (*kind == "buffer") {
            access.resource.kind = JobResourceKind::Buffer;
        } else if (*kind == "gpu_buffer") {
            access.resource.kind = JobResourceKind::GpuBuffer;
        } else if (*kind == "entity_binding") {
            access.resource.kind = JobResourceKind::EntityBinding;
            access.resource.component = text_member(*resource, "component").value_or("");
            access.resource.field = text_member(*resource, "field").value_or("");
        } else {
            continue;
        }
        access.resource.id = id_from_number(*id);
        // Mode texts are case-sensitive; anything unrecognised is read-write.
        const auto mode = text_member(entry, "mode");
        // A missing mode is an empty optional, equals none of these texts and so also ends as
        // read-write. That makes the entry count as a writer in write_conflict, even when it came
        // from the "reads" list.
        if (mode == "r" || mode == "read") {
            access.mode = JobAccessMode::Read;
        } else if (mode == "w" || mode == "write") {
            access.mode = JobAccessMode::Write;
        } else {
            access.mode = JobAccessMode::ReadWrite;
        }
        // Without a type text the record keeps its default declared_type.
        if (const auto type = text_member(entry, "type")) {
            const BufferElement element = parse_buffer_element(*type);
            access.declared_type = static_cast<std::uint8_t>(element);
        }
        out.push_back(std::move(access));
    }
    return out;
}

// Nullopt makes register_job refuse the whole job, so a missing required part, an unknown kind or
// an unknown kernel name stops registration here, before the registry is touched.
std::optional<JobExecutor> parse_executor(const Json& executor, const KernelRegistry& kernels) {
    const auto kind = text_member(executor, "kind");
    if (!kind) return std::nullopt;
    if (*kind == "stub") return StubExecutor{};
    if (*kind == "kernel") {
        const auto name = text_member(executor, "kernel");
        if (!name) return std::nullopt;
        const auto kernel_id = kernels.id_of(*name);
        if (!kernel_id) return std::nullopt;
        // The monostate stays for kernels that take no arguments from the descriptor; the branches
        // below replace it for the ones that do.
        KernelExecutor out{*kernel_id, std::monostate{}};
        if (*name == "fill_buffer") {
            const Json* value = member(executor, "value");
            if (!value || !value->is_array()) return std::nullopt;
            FillArgs fill;
            for (const Json& v : *value)
                if (v.is_number()) fill.value.push_back(v.get<float>());
            out.args = std::move(fill);
        } else if (*name == "gather_components" || *name == "scatter_components") {
            auto component = text_member(executor, "component");
            auto field = text_member(executor, "field");
            if (!component || !field) return std::nullopt;
            out.args = GatherScatterArgs{std::move(*component), std::move(*field)};
        }
        return out;
    }
    if (*kind == "luau") {
        const Json* fn = member(executor, "luau_fn_id");
        if (!fn || !fn->is_number()) return std::nullopt;
        const std::uint64_t id = id_from_number(*fn);
        // Because id_from_number drops fractions and negatives to 0, a function id of 0.5 or -3 is
        // refused here as well.
        if (id == 0) return std::nullopt;
        return LuauExecutor{id};
    }
    if (*kind == "compute") {
        auto shader = text_member(executor, "shader");
        if (!shader) return std::nullopt;
        ComputeExecutor out;
        out.shader = std::move(*shader);
        out.buffers = name_list(member(executor, "buffers"));
        // A plain 8 means {8, 1, 1} and [8, 4] means {8, 4, 1}; array entries past the third are
        // ignored. With no "workgroups" key, or one of another kind, the executor's default
        // stands.
        if (const Json* groups = member(executor, "workgroups")) {
            if (groups->is_number()) {
                out.workgroups = {workgroup_count(*groups), 1, 1};
            } else if (groups->is_array()) {
                for (std::size_t i = 0; i < 3; ++i)
                    out.workgroups[i] = i < groups->size() ? workgroup_count((*groups)[i]) : 1;
            }
        }
        return out;
    }
    return std::nullopt;
}

bool writes_to(const ResourceAccess& access) {
    return access.mode != JobAccessMode::Read;
}

// Visits both lists because the checks go by an access's mode or type, not by the list it was
// written in.
template <class F>
void for_each_access(const JobRecord& job, F&& f) {
    for (const auto& access : job.reads)
        f(access);
    for (const auto& access : job.writes)
        f(access);
}

// Two writers of one resource in the same phase are refused, even if "after" or "before" would put
// them in order. A reader next to a writer is allowed. Two accesses inside the candidate itself
// are not compared with each other.
bool write_conflict(const JobRegistry& registry, const std::vector<JobId>& phase_ids,
                    const JobRecord& candidate) {
    for (JobId id : phase_ids) {
        const JobRecord* other = find_job(registry, id);
        if (!other) continue;
        bool conflict = false;
        for_each_access(candidate, [&](const ResourceAccess& mine) {
            if (!writes_to(mine)) return;
            for_each_access(*other, [&](const ResourceAccess& theirs) {
                if (writes_to(theirs) && theirs.resource == mine.resource) conflict = true;
            });
        });
        if (conflict) return true;
    }
    return false;
}

// Finds a resource that is declared with two different element types within one phase. The first
// declaration seen becomes the reference and later ones are compared with it. The candidate is
// noted first, so its own reads and writes can clash with each other too.
bool type_conflict(const JobRegistry& registry, const std::vector<JobId>& phase_ids,
                   const JobRecord& candidate) {
    std::vector<std::pair<JobResource, std::uint8_t>> declared;
    bool conflict = false;
    auto note = [&](const ResourceAccess& access) {
        // 255 stands for no declared type, so such an access neither clashes nor sets the
        // reference type.
        if (access.declared_type == 255) return;
        for (const auto& [resource, type] : declared) {
            if (resource == access.resource) {
                if (type != access.declared_type) conflict = true;
                return;
            }
        }
        declared.emplace_back(access.resource, access.declared_type);
    };
    for_each_access(candidate, note);
    for (JobId id : phase_ids)
        if (const JobRecord* other = find_job(registry, id)) for_each_access(*other, note);
    return conflict;
}

// Kahn's algorithm over the named jobs plus the candidate; edges toward names that are not
// nodes are ignored, edges from them still count toward their target.
bool closes_cycle(const JobRegistry& registry, const JobRecord& candidate) {
    std::vector<const JobRecord*> named;
    for (const auto& [id, job] : registry.jobs)
        if (job.name) named.push_back(&job);
    if (candidate.name) named.push_back(&candidate);
    std::unordered_map<std::string, std::size_t> in_degree;
    for (const JobRecord* job : named)
        in_degree.emplace(*job->name, 0);
    std::unordered_map<std::string, std::vector<std::string>> successors;
    // The edge runs from the earlier job to the later one. A repeated name adds to the degree and
    // to the successor list alike, so the two still cancel out in the loop below.
    auto edge = [&](const std::string& from, const std::string& to) {
        auto target = in_degree.find(to);
        if (target == in_degree.end()) return;
        ++target->second;
        successors[from].push_back(to);
    };
    for (const JobRecord* job : named) {
        for (const auto& a : job->after)
            edge(a, *job->name);
        for (const auto& b : job->before)
            edge(*job->name, b);
    }
    std::deque<std::string> ready;
    for (const auto& [name, degree] : in_degree)
        if (degree == 0) ready.push_back(name);
    std::size_t taken = 0;
    while (!ready.empty()) {
        const std::string name = std::move(ready.front());
        ready.pop_front();
        ++taken;
        auto it = successors.find(name);
        if (it == successors.end()) continue;
        // The index finds an existing entry, since edge records only targets that are already in
        // in_degree.
        for (const auto& next : it->second)
            if (--in_degree[next] == 0) ready.push_back(next);
    }
    // Jobs on a cycle never reach degree 0 and are not taken. If B is after A and the candidate C
    // is after B and before A, all three have degree 1, nothing becomes ready, and 0 < 3 reports
    // the cycle.
    return taken < in_degree.size();
}

// A name must already be registered, and in the same phase, so jobs have to be registered after
// those they refer to. A job that names itself fails as well, because its own name is not stored
// yet.
bool ordering_known(const JobRegistry& registry, const std::string& phase,
                    const std::vector<std::string>& names) {
    for (const auto& name : names) {
        auto it = registry.names.find(name);
        if (it == registry.names.end()) return false;
        const JobRecord* job = find_job(registry, it->second);
        if (!job || job->phase != phase) return false;
    }
    return true;
}

}  // namespace

// Returns 0 for every refusal, with no hint of which check failed. Parsing works on a local
// record; the registry is changed only after the last check has passed.
JobId register_job(SubstrateState& state, const vorn::reflect::JsonValue& descriptor_value,
                   std::optional<std::string> owner) {
    const Json& descriptor = descriptor_value.get();
    if (!descriptor.is_object()) return 0;
    auto phase = text_member(descriptor, "phase");
    if (!phase) return 0;
    const Json* executor_json = member(descriptor, "executor");
    if (!executor_json || !executor_json->is_object()) return 0;
    auto executor = parse_executor(*executor_json, state.kernels);
    if (!executor) return 0;

    JobRecord job;
    job.phase = *phase;
    job.executor = std::move(*executor);
    job.name = text_member(descriptor, "name");
    job.reads = accesses(member(descriptor, "reads"));
    job.writes = accesses(member(descriptor, "writes"));
    if (const Json* ordering = member(descriptor, "ordering")) {
        job.after = name_list(member(*ordering, "after"));
        job.before = name_list(member(*ordering, "before"));
    }
    const Json* pure = member(descriptor, "pure");
    // Only a literal true counts; a missing value, 1 or "true" leaves the job not pure.
    job.pure = pure && pure->is_boolean() && pure->get<bool>();
    job.origin = text_member(descriptor, "origin");
    if (const Json* metadata = member(descriptor, "metadata"))
        job.metadata = vorn::reflect::JsonValue(*metadata);
    job.owner = std::move(owner);

    // New phases go to the end, so the list keeps the order in which phases were first seen.
    if (std::find(state.phases.begin(), state.phases.end(), job.phase) == state.phases.end())
        state.phases.push_back(job.phase);

    // Held from the first check to the last insert, so another thread taking the same mutex cannot
    // claim the name or the resource in between.
    std::lock_guard lock(state.jobs->mutex);
    JobRegistry& registry = state.jobs->registry;
    // A named constant lets both arms of the conditional be lvalues, so phase_ids binds to a list
    // without copying it.
    static const std::vector<JobId> kNoJobs;
    auto phase_entry = registry.phases.find(job.phase);
    const std::vector<JobId>& phase_ids =
        phase_entry == registry.phases.end() ? kNoJobs : phase_entry->second;
    if (job.name && registry.names.count(*job.name)) return 0;
    if (!ordering_known(registry, job.phase, job.after) ||
        !ordering_known(registry, job.phase, job.before))
        return 0;
    if (write_conflict(registry, phase_ids, job)) return 0;
    if (type_conflict(registry, phase_ids, job)) return 0;
    // A job with neither a name nor an ordering adds no node and no edge, so the graph walk is
    // skipped.
    if ((job.name || !job.after.empty() || !job.before.empty()) && closes_cycle(registry, job))
        return 0;

    const JobId id = registry.next_id++;
    registry.phases[job.phase].push_back(id);
    // The phase and name entries are written before the record is moved into the map, because both
    // read from job.
    if (job.name) registry.names.emplace(*job.name, id);
    registry.jobs.emplace(id, std::move(job));
    return id;
}

// Stamps the job with the script instance now running. With no script host or no current instance
// the job has no owner, and release_owner_jobs will not pick it up.
JobId register_job(ecs::World& world, const vorn::reflect::JsonValue& descriptor) {
    std::optional<std::string> owner;
    if (scripting::ScriptHost* host = scripting::world_script_host(world))
        if (const auto& current = host->run().current_instance) owner = current->instance_id;
    auto result = world.resource_scope<SubstrateState>(
        [&](ecs::World&, SubstrateState& state) { return register_job(state, descriptor, owner); });
    // An empty result from resource_scope is reported as 0, the same answer as a refused
    // descriptor.
    return result ? *result : 0;
}

// Takes no lock, like the other functions here that are given a JobRegistry; register_job calls it
// with the mutex held. The pointer is good until the job is removed.
const JobRecord* find_job(const JobRegistry& registry, JobId id) {
    auto it = registry.jobs.find(id);
    return it == registry.jobs.end() ? nullptr : &it->second;
}

std::optional<JobStatus> job_status_of(const JobRegistry& registry, JobId id) {
    const JobRecord* job = find_job(registry, id);
    if (!job) return std::nullopt;
    return job->status;
}

std::string_view job_status_text(const JobStatus& status) {
    switch (status.state) {
        case JobState::Pending:
            return "pending";
        case JobState::Running:
            return "running";
        case JobState::Errored:
            return "errored";
    }
    // Reached only by a value outside the three cases, which then reads as pending.
    return "pending";
}

// The pair holds whether the job existed and how many references are left. From a count of 2,
// three calls give {true, 1}, {true, 0} and {false, 0}.
std::pair<bool, std::uint32_t> release_job(JobRegistry& registry, JobId id) {
    auto it = registry.jobs.find(id);
    if (it == registry.jobs.end()) return {false, 0};
    std::uint32_t& refcount = it->second.refcount;
    if (refcount > 1) return {true, --refcount};
    remove_job(registry, id);
    return {true, 0};
}

// Undoes what register_job stored: the name, the place in the phase list, then the record. An
// unknown id is ignored.
void remove_job(JobRegistry& registry, JobId id) {
    auto it = registry.jobs.find(id);
    if (it == registry.jobs.end()) return;
    if (it->second.name) {
        auto name = registry.names.find(*it->second.name);
        // The name goes only if it still points at this id, so another job's entry is not erased.
        if (name != registry.names.end() && name->second == id) registry.names.erase(name);
    }
    if (auto phase = registry.phases.find(it->second.phase); phase != registry.phases.end()) {
        // Erasing keeps the remaining ids in registration order, on which release_owner_jobs
        // relies.
        std::erase(phase->second, id);
        if (phase->second.empty()) registry.phases.erase(phase);
    }
    // Has to come last, because the steps above read the name and phase through this iterator.
    registry.jobs.erase(it);
}

void set_job_error(JobRegistry& registry, JobId id, std::string message) {
    auto it = registry.jobs.find(id);
    if (it == registry.jobs.end()) return;
    // Copied first and moved on the next line; swapping the two would leave last_error with a
    // moved-from string.
    it->second.last_error = message;
    it->second.status = JobStatus{JobState::Errored, std::move(message)};
}

// Sets only the flag; status and last error stay as they were. True means the job exists, even if
// it was already paused.
bool pause_job(JobRegistry& registry, JobId id) {
    auto it = registry.jobs.find(id);
    if (it == registry.jobs.end()) return false;
    it->second.paused = true;
    return true;
}

bool resume_job(JobRegistry& registry, JobId id) {
    auto it = registry.jobs.find(id);
    if (it == registry.jobs.end()) return false;
    JobRecord& job = it->second;
    job.paused = false;
    // Resuming is also how an error is cleared: status and last_error are reset together so they
    // cannot disagree. A job in another state keeps its status.
    if (job.status.state == JobState::Errored) {
        job.status = JobStatus{};
        job.last_error.reset();
    }
    return true;
}

// Gives 0 for an unknown name, the same value register_job uses for a refusal.
JobId job_id_by_name(const JobRegistry& registry, std::string_view name) {
    auto it = registry.names.find(std::string(name));
    return it == registry.names.end() ? 0 : it->second;
}

// Removes the owner's jobs whatever their reference count and returns the Luau function ids they
// held. Two jobs sharing one function list its id twice.
std::vector<std::uint64_t> release_owner_jobs(JobRegistry& registry, std::string_view owner) {
    std::vector<JobId> owned;
    std::vector<std::uint64_t> functions;
    // Phase by phase in registration order, so the answer does not depend on hashing.
    for (const auto& [phase, ids] : registry.phases) {
        for (JobId id : ids) {
            const JobRecord* job = find_job(registry, id);
            // A job without an owner compares unequal to any text, the empty one included, and is
            // skipped.
            if (!job || job->owner != owner) continue;
            owned.push_back(id);
            if (const auto* luau = std::get_if<LuauExecutor>(&job->executor))
                functions.push_back(luau->luau_fn_id);
        }
    }
    // Removal waits for a second loop because remove_job edits the id lists, and may erase the
    // phase entry, that the first loop is walking.
    for (JobId id : owned)
        remove_job(registry, id);
    return functions;
}

// An unknown buffer answers 255, the code that type_conflict reads as no declared type.
std::uint8_t cpu_buffer_element_code(const SubstrateState& state, BufferId id) {
    auto it = state.cpu_buffers.find(id);
    return it == state.cpu_buffers.end() ? 255 : it->second.element_code;
}

// Words are 4 bytes, so a three-word element takes 12.
std::uint32_t bytes_per_element(std::uint8_t element_code) {
    return 4 * words_per_element(static_cast<BufferElement>(element_code));
}

}  // namespace vorn::engine
