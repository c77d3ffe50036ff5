#pragma once
// The substrate jobs as SubstrateState keeps them: what a registered job reads and writes, what
// runs it, its status, and the registry of every job by id, by phase and by name. Registration,
// release and the JSON rows are the substrate library's (vorn_engine/substrate/jobs.hpp).

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <vorn_reflect/json_value.hpp>

namespace vorn::engine {

using JobId = std::uint64_t;  // 0 never names a job

enum class JobResourceKind : std::uint8_t { Buffer = 0, GpuBuffer = 1, EntityBinding = 2 };

// Two accesses name the same resource when kind and id agree, and for entity bindings the
// component and field texts too.
struct JobResource {
    JobResourceKind kind = JobResourceKind::Buffer;
    std::uint64_t id = 0;
    std::string component;  // entity bindings only
    std::string field;
    bool operator==(const JobResource&) const = default;
};

enum class JobAccessMode : std::uint8_t { Read = 0, Write = 1, ReadWrite = 2 };

struct ResourceAccess {
    JobResource resource;
    JobAccessMode mode = JobAccessMode::ReadWrite;
    std::uint8_t declared_type = 255;  // a BufferElement code, 255 when undeclared
};

// The kernel arguments a job carries: none, one element's fill value, or the component field
// that gather and scatter move.
struct FillArgs {
    std::vector<float> value;
};
struct GatherScatterArgs {
    std::string component;
    std::string field;
};
using KernelArgs = std::variant<std::monostate, FillArgs, GatherScatterArgs>;

struct StubExecutor {};
struct KernelExecutor {
    std::uint64_t kernel_id = 0;
    KernelArgs args;
};
struct LuauExecutor {
    std::uint64_t luau_fn_id = 0;  // the script registry reference of the run function
};
struct ComputeExecutor {
    std::string shader;
    std::vector<std::string> buffers;
    std::array<std::uint32_t, 3> workgroups{1, 1, 1};
};
using JobExecutor = std::variant<StubExecutor, KernelExecutor, LuauExecutor, ComputeExecutor>;

enum class JobState : std::uint8_t { Pending, Running, Errored };
struct JobStatus {
    JobState state = JobState::Pending;
    std::string message;  // errored only
};

struct JobRecord {
    std::string phase;
    std::vector<ResourceAccess> reads;
    std::vector<ResourceAccess> writes;
    std::vector<std::string> after;
    std::vector<std::string> before;
    std::optional<std::string> name;
    std::optional<std::string> origin;
    // The component instance whose code registered the job; its teardown removes the job.
    std::optional<std::string> owner;
    JobExecutor executor;
    vorn::reflect::JsonValue metadata;
    bool pure = false;
    std::optional<std::string> last_error;
    JobStatus status;
    std::uint32_t refcount = 1;
    bool paused = false;
};

struct JobRegistry {
    std::unordered_map<JobId, JobRecord> jobs;
    // Per phase the ids in registration order; a phase without jobs has no entry.
    std::map<std::string, std::vector<JobId>, std::less<>> phases;
    std::unordered_map<std::string, JobId> names;
    JobId next_id = 1;
};

// The registry with the lock that registration, the control callbacks, the runner and the
// runtime views share.
struct SharedJobRegistry {
    std::mutex mutex;
    JobRegistry registry;
};

}  // namespace vorn::engine
