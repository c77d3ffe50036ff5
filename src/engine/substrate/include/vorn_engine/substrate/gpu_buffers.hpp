#pragma once
// The GPU buffers of a SubstrateState. The substrate owns no GPU memory: it keeps a record per
// buffer and turns every create, write, read and destroy into a command for the renderer's
// named compute buffers. The commands join the world's compute queue, where the substrate's
// dispatches go too, so the renderer's batch runs buffer work and dispatches in call order: a
// read after a dispatch sees what the dispatch wrote. Without that queue (no `queue` given)
// they go through the script mutation queue instead. A read answers a readback key that the
// script polls; the words arrive a later frame.

#include "vorn_engine/substrate_state.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::scripting {
class ScriptHost;
}

namespace vorn::engine {

struct ComputeCommandQueue;

struct GpuBufferUsage {
    bool vertex = false;
    bool index = false;
    bool readback = false;
};

// Where buffer work goes: the world's compute queue, so that it keeps its place among the
// dispatches; a world without one gets the write the router applies, through its script host.
struct GpuBufferRoute {
    ComputeCommandQueue* queue = nullptr;
    scripting::ScriptHost* host = nullptr;  // none: the work has nowhere to go and is dropped
};

// "__sub_gpu_<n>" from a process-wide counter that starts at 1.
std::string mint_gpu_buffer_name();

// 0 for an element name that does not parse, a count of 0, or a name that already holds a
// buffer of another shape (logged). A name that already holds the same shape answers that
// record's id with one more reference and queues nothing.
BufferId create_gpu_buffer(SubstrateState& state, GpuBufferRoute route,
                           std::optional<std::string_view> name, std::string_view element,
                           std::uint32_t count, GpuBufferUsage usage);
// Drops one reference; the record goes with the last, and only then is the renderer told.
bool destroy_gpu_buffer(SubstrateState& state, GpuBufferRoute route, BufferId id);
// The offset counts elements: for a Vec3 buffer, offset 2 starts at byte 24. The renderer
// checks the window when it applies the write.
bool write_gpu_floats(SubstrateState& state, GpuBufferRoute route, BufferId id,
                      std::uint32_t element_offset, std::span<const float> values);
// Byte offset and count must be multiples of 4.
bool write_gpu_bytes(SubstrateState& state, GpuBufferRoute route, BufferId id,
                     std::uint64_t byte_offset, std::span<const std::uint8_t> bytes);
// The readback key the words will arrive under; no value for an unknown id.
std::optional<std::string> read_gpu_buffer(SubstrateState& state, GpuBufferRoute route, BufferId id,
                                           std::uint32_t word_offset, std::uint32_t word_count);

std::optional<std::string> gpu_buffer_name(const SubstrateState& state, BufferId id);
std::optional<std::uint32_t> gpu_buffer_length(const SubstrateState& state, BufferId id);
std::optional<std::string> gpu_buffer_type(const SubstrateState& state, BufferId id);

}  // namespace vorn::engine
