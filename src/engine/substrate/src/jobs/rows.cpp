// The JobInfo row: one job as JSON, for the script job API and the runtime jobs view.

#include "vorn_engine/substrate/jobs.hpp"

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

// An empty optional becomes JSON null instead of dropping the key, so a reader can tell an unset
// value from an empty string and can count on the key being there.
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// The resource object gains "component" and "field" only for an entity binding. For the two buffer
// kinds the keys are left out entirely, not set to null.
Json access_row(const ResourceAccess& access) {
    Json resource = Json::object();
    switch (access.resource.kind) {
        case JobResourceKind::Buffer:
            resource["kind"] = "buffer";
            break;
        case JobResourceKind::GpuBuffer:
            resource["kind"] = "gpu_buffer";
            break;
        case JobResourceKind::EntityBinding:
            resource["kind"] = "entity_binding";
            break;
    }
    resource["id"] = access.resource.id;
    if (access.resource.kind == JobResourceKind::EntityBinding) {
        resource["component"] = access.resource.component;
        resource["field"] = access.resource.field;
    }
    // The table is indexed by the numeric value of the access mode, so its order must follow the
    // enum: 0 gives "r", 1 gives "w" and 2 gives "rw". A mode added to the enum needs an entry
    // here too.
    static constexpr const char* kModes[] = {"r", "w", "rw"};
    // The declared type is a raw code. When it has no name, the row carries null instead of an
    // empty string.
    const auto type = buffer_element_name(static_cast<BufferElement>(access.declared_type));
    return Json{{"resource", std::move(resource)},
                {"mode", kModes[static_cast<std::uint8_t>(access.mode)]},
                {"type", type.empty() ? Json(nullptr) : Json(std::string(type))}};
}

Json access_rows(const std::vector<ResourceAccess>& accesses) {
    // Starting from an explicit array makes an empty access list come out as [], where a
    // default-made value would be null.
    Json rows = Json::array();
    for (const auto& access : accesses)
        rows.push_back(access_row(access));
    return rows;
}

// The kind points at string literals, so a row can be returned and moved without anyone owning
// that text. The detail object is built by value.
struct ExecutorRow {
    const char* kind;
    Json detail;
};

ExecutorRow executor_row(const JobExecutor& executor) {
    struct Visitor {
        ExecutorRow operator()(const StubExecutor&) const { return {"stub", Json::object()}; }
        ExecutorRow operator()(const KernelExecutor& kernel) const {
            // The three argument forms differ in shape: a fill gives an object with its values,
            // gather and scatter give the component and field names, and a kernel without
            // arguments gives the plain string "none".
            Json args;
            if (const auto* fill = std::get_if<FillArgs>(&kernel.args)) {
                args = Json{{"fill", fill->value}};
            } else if (const auto* gs = std::get_if<GatherScatterArgs>(&kernel.args)) {
                args = Json{{"component", gs->component}, {"field", gs->field}};
            } else {
                args = "none";
            }
            return {"kernel", Json{{"kernel_id", kernel.kernel_id}, {"args", std::move(args)}}};
        }
        ExecutorRow operator()(const LuauExecutor& luau) const {
            return {"luau", Json{{"luau_fn_id", luau.luau_fn_id}}};
        }
        ExecutorRow operator()(const ComputeExecutor& compute) const {
            return {"compute",
                    Json{{"shader", compute.shader},
                         {"buffers", compute.buffers},
                         {"workgroups", Json::array({compute.workgroups[0], compute.workgroups[1],
                                                     compute.workgroups[2]})}}};
        }
    };
    // The visitor has one overload per executor type and no catch-all, so a new executor type
    // stops the build here until it gets a row.
    return std::visit(Visitor{}, executor);
}

Json row_json(JobId id, const JobRecord& job) {
    // The kind and the detail come from one visit of the executor. The detail is then moved into
    // the row, so this local must not be read after the row is built.
    ExecutorRow executor = executor_row(job.executor);
    // The JSON library keeps object keys sorted, so the order written here is not the order in the
    // output.
    return Json{{"id", id},
                {"name", optional_text(job.name)},
                {"phase", job.phase},
                {"executor", executor.kind},
                {"executor_detail", std::move(executor.detail)},
                {"status", std::string(job_status_text(job.status))},
                {"paused", job.paused},
                {"refcount", job.refcount},
                {"last_error", optional_text(job.last_error)},
                {"origin", optional_text(job.origin)},
                {"metadata", job.metadata.get()},
                {"pure", job.pure},
                {"ordering", Json{{"after", job.after}, {"before", job.before}}},
                {"reads", access_rows(job.reads)},
                {"writes", access_rows(job.writes)}};
}

}  // namespace

// An id without a record gives nullopt, which lets the caller tell an unknown job from a job whose
// fields are empty.
std::optional<vorn::reflect::JsonValue> job_row(const JobRegistry& registry, JobId id) {
    const JobRecord* job = find_job(registry, id);
    if (!job) return std::nullopt;
    return vorn::reflect::JsonValue(row_json(id, *job));
}

std::vector<vorn::reflect::JsonValue> job_rows(const JobRegistry& registry,
                                               std::string_view phase) {
    std::vector<vorn::reflect::JsonValue> rows;
    // The lambda appends to the shared result, so both uses below keep the id order of the phase
    // list. An id without a record is passed over.
    auto add_phase = [&](const std::vector<JobId>& ids) {
        for (JobId id : ids)
            if (const JobRecord* job = find_job(registry, id))
                rows.emplace_back(row_json(id, *job));
    };
    // An empty phase name stands for all phases. A name that is not in the registry gives an empty
    // list, the same answer as a phase without jobs.
    if (!phase.empty()) {
        if (auto it = registry.phases.find(phase); it != registry.phases.end())
            add_phase(it->second);
        return rows;
    }
    for (const auto& [name, ids] : registry.phases)
        add_phase(ids);
    return rows;
}

// Rows are grouped under their phase name, and a phase without jobs still appears with an empty
// array. No lock is taken here or in the row functions above, so the caller must keep the registry
// from changing during the call.
std::string jobs_snapshot_text(const JobRegistry& registry) {
    Json phases = Json::object();
    for (const auto& [name, ids] : registry.phases) {
        Json rows = Json::array();
        for (JobId id : ids)
            if (const JobRecord* job = find_job(registry, id)) rows.push_back(row_json(id, *job));
        phases[name] = std::move(rows);
    }
    return Json{{"phases", std::move(phases)}}.dump();
}

}  // namespace vorn::engine
