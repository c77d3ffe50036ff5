#pragma once
// The substrate resource as the engine world holds it from construction: the typed CPU
// buffers scripts create, the job phases and the job registry (shared with the runtime views
// through a process-wide weak slot), and the kernel registry with its built-in kernels.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorn_engine/substrate_bindings.hpp"
#include "vorn_engine/substrate_jobs.hpp"

namespace vorn::engine {

using KernelId = std::uint64_t;

// A numeric kernel; the registry knows it by the name it answers.
class Kernel {
  public:
    virtual ~Kernel() = default;
    virtual std::string_view name() const = 0;
};

struct KernelRegistry {
    KernelId next_id = 1;
    std::map<std::string, KernelId, std::less<>> ids;
    std::map<KernelId, std::shared_ptr<Kernel>> kernels;

    // Files the kernel under the next id; a name registered before now maps to the new id
    // (jobs holding the old id keep reaching the old kernel).
    KernelId register_kernel(std::shared_ptr<Kernel> kernel);
    std::optional<KernelId> id_of(std::string_view name) const;
    // The name the kernel under the id answers; none for an id never registered.
    std::optional<std::string> name_of(KernelId id) const;
};

// "copy_buffer", "fill_buffer", "gather_components", "scatter_components", with the ids 1 to 4.
KernelRegistry builtin_kernel_registry();

// What one element of a substrate buffer is; sets the stride in 32-bit words.
enum class BufferElement : std::uint8_t {
    F32 = 0,
    Vec3 = 1,
    Vec4 = 2,
    Quat = 3,
    Mat4 = 4,
    Invalid = 255
};

// Case-insensitive: "Vec3" and "VEC3" both give Vec3; anything else gives Invalid.
BufferElement parse_buffer_element(std::string_view name);
// "F32", "Vec3", "Vec4", "Quat", "Mat4"; empty for Invalid.
std::string_view buffer_element_name(BufferElement element);
// 1, 3, 4, 4, 16; 0 for Invalid.
std::uint32_t words_per_element(BufferElement element);

using BufferId = std::uint64_t;  // 0 never names a buffer

// The script's byte buffer handed out by `bytes`, kept so that buffer transfers can sync it.
struct PinnedView {
    std::byte* address = nullptr;
    std::size_t byte_length = 0;
};

struct CpuBufferRecord {
    std::optional<PinnedView> pinned_view;
    std::vector<float> storage;  // element count x words per element, never resized
    BufferId id = 0;
    std::uint32_t words_per_element = 0;
    std::uint32_t element_count = 0;
    std::uint32_t reference_count = 1;
    std::uint8_t element_code = 0;
};

// A GPU buffer as the substrate knows it: the renderer holds the memory under the name,
// compute shaders bind it by that name, and scripts that create the same name share the record.
struct GpuBufferRecord {
    std::string name;
    std::uint32_t element_count = 0;
    std::uint32_t reference_count = 1;  // saturates
    BufferElement element = BufferElement::F32;
};

struct SubstrateState {
    // Never null: every state starts with an empty registry of its own.
    std::shared_ptr<SharedJobRegistry> jobs = std::make_shared<SharedJobRegistry>();
    KernelRegistry kernels = builtin_kernel_registry();
    // Job phases in run order; registration appends new ones at the end.
    std::vector<std::string> phases{"main"};
    std::unordered_map<BufferId, CpuBufferRecord> cpu_buffers;
    BufferId next_cpu_buffer_id = 1;
    // Separate counters: one number may name a CPU buffer and a GPU buffer at once.
    std::uint64_t next_gpu_buffer_id = 1;
    std::unordered_map<std::uint64_t, GpuBufferRecord> gpu_buffers;
    std::uint64_t next_entity_binding_id = 1;
    std::uint64_t next_field_binding_id = 1;
    // Field and entity bindings by id.
    std::unordered_map<std::uint64_t, FieldBinding> field_bindings;
    std::unordered_map<std::uint64_t, EntityBinding> entity_bindings;
};

// The process-wide weak handle the runtime views reach the job registry through; the newest
// world's registry replaces the previous one.
void set_substrate_state_slot(const std::shared_ptr<SharedJobRegistry>& registry);
std::shared_ptr<SharedJobRegistry> substrate_state_slot();

// Job releases asked for through the VFS, as (phase, job name or decimal id); run_substrate_jobs
// carries them out at its next run. Always true: the removal reports success whether or not a
// job matches.
bool queue_job_release(std::string phase, std::string target);
std::vector<std::pair<std::string, std::string>> take_pending_job_releases();

}  // namespace vorn::engine
