#pragma once
// The built-in kernels of kernel jobs and the dispatch of compute jobs. A kernel job moves
// data between CPU buffers and entity components without any script running:
//
//   copy_buffer         reads[0] buffer         -> writes[0] buffer
//   fill_buffer         the Fill values         -> writes[0] buffer
//   gather_components   reads[0] entity binding -> writes[0] buffer
//   scatter_components  reads[0] buffer         -> writes[0] entity binding
//
// A compute job computes nothing on the CPU: it queues one dispatch for the renderer.
//
// Every failure is a value whose text becomes the job's last error; nothing here logs, and
// no argument a script can register makes a kernel read or write outside a buffer's words.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <result/result.hpp>
#include <vorn_engine/substrate_state.hpp>

namespace ecs {
class World;
}

namespace vorn::engine::substrate {

// What a job hands its kernel: the KernelArgs of its executor and its declared reads and
// writes (substrate_jobs.hpp). The kernels look only at the kind and id of reads[0] and
// writes[0]; a missing entry counts as one of the wrong kind. The component and field of
// GatherScatterArgs are used exactly as written: no aliases, no world-space conversion.

// ---- Errors ---------------------------------------------------------------------------------

struct MissingBuffer {
    BufferId buffer = 0;
};
struct TypeMismatch {
    BufferElement source = BufferElement::Invalid;
    BufferElement destination = BufferElement::Invalid;
};
struct LengthMismatch {
    std::uint32_t source = 0;
    std::uint32_t destination = 0;
};
struct FillArity {
    std::uint32_t expected = 0;
    std::uint32_t given = 0;
};
struct ReflectFailure {
    std::string message;
};
using BufferError =
    std::variant<MissingBuffer, TypeMismatch, LengthMismatch, FillArity, ReflectFailure>;

struct BadShape {
    std::string message;
};
struct MissingKernel {
    KernelId kernel = 0;
};
using KernelError = std::variant<BadShape, MissingKernel, BufferError>;

// "unknown buffer BufferId(7)", "type mismatch: src=Vec3 dst=F32", ...
std::string buffer_error_text(const BufferError& error);
// "bad job shape: ...", "unknown kernel id KernelId(9)", "kernel: <buffer error text>".
std::string kernel_error_text(const KernelError& error);

// ---- Running ---------------------------------------------------------------------------------

// Runs the built-in kernel of that name. `state` is the substrate state taken out of the world
// for the call; `world` holds the components. Only reads[0] and writes[0] are looked at.
Result<void, KernelError> run_kernel(std::string_view name, const KernelArgs& args,
                                     std::span<const ResourceAccess> reads,
                                     std::span<const ResourceAccess> writes, SubstrateState& state,
                                     ecs::World& world);

// What the job runner needs of one kernel job: the kernel's name for its timing label
// ("unknown" when the id names no kernel) and the job's error text when it failed.
struct KernelJobOutcome {
    std::string kernel_name;
    std::optional<std::string> error;
};
// Looks the id up in the state's kernel registry (taking its lock for the lookup only) and
// runs the kernel; an exception escaping it fails the job with "kernel panicked".
KernelJobOutcome run_kernel_job(KernelId kernel, const KernelArgs& args,
                                std::span<const ResourceAccess> reads,
                                std::span<const ResourceAccess> writes, SubstrateState& state,
                                ecs::World& world);

// The compute executor: pushes one dispatch of the shader over the named GPU buffers into the
// world's ComputeCommandQueue. The job's error text, or none on success:
// "ComputeCommandQueue resource missing", or "compute dispatch panicked".
std::optional<std::string> dispatch_compute_job(ecs::World& world, const std::string& shader,
                                                const std::vector<std::string>& buffers,
                                                const std::array<std::uint32_t, 3>& workgroups);

}  // namespace vorn::engine::substrate
