// Slots 29-36: the GPU buffers.

#include "slot_support.hpp"

#include "vorn_engine/substrate/gpu_buffers.hpp"

#include <vorn_engine/engine_services.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

#include <vector>

namespace vorn::engine::bridge {
namespace {

// The queue the substrate's dispatches join, so buffer work keeps its place among them.
GpuBufferRoute compute_queue(ecs::World& world) {
    return {world.resource_mut<ComputeCommandQueue>(), scripting::world_script_host(world)};
}

std::uint64_t gpu_create(void* ctx, std::optional<std::string_view> name, std::string_view element,
                         std::uint32_t count, bool vertex, bool index, bool readback) {
    return with_state(ctx, BufferId{0}, [&](ecs::World& world, SubstrateState& state) {
        return create_gpu_buffer(state, compute_queue(world), name, element, count,
                                 GpuBufferUsage{vertex, index, readback});
    });
}

std::optional<std::string> gpu_name(void* ctx, std::uint64_t id) {
    return with_state(ctx, std::optional<std::string>{}, [&](ecs::World&, SubstrateState& state) {
        return gpu_buffer_name(state, id);
    });
}

bool gpu_destroy(void* ctx, std::uint64_t id) {
    return with_state(ctx, false, [&](ecs::World& world, SubstrateState& state) {
        return destroy_gpu_buffer(state, compute_queue(world), id);
    });
}

bool gpu_write(void* ctx, std::uint64_t id, std::uint32_t element_offset, const float* values,
               std::size_t count) {
    const std::vector<float> copy(values, values + count);
    return with_state(ctx, false, [&](ecs::World& world, SubstrateState& state) {
        return write_gpu_floats(state, compute_queue(world), id, element_offset, copy);
    });
}

bool gpu_write_bytes(void* ctx, std::uint64_t id, std::uint64_t byte_offset,
                     const std::uint8_t* bytes, std::size_t count) {
    if (byte_offset % 4 != 0 || count % 4 != 0) return false;
    return with_state(ctx, false, [&](ecs::World& world, SubstrateState& state) {
        return write_gpu_bytes(state, compute_queue(world), id, byte_offset, {bytes, count});
    });
}

std::optional<std::string> gpu_read(void* ctx, std::uint64_t id, std::uint32_t word_offset,
                                    std::uint32_t word_count) {
    return with_state(
        ctx, std::optional<std::string>{}, [&](ecs::World& world, SubstrateState& state) {
            return read_gpu_buffer(state, compute_queue(world), id, word_offset, word_count);
        });
}

std::optional<std::uint32_t> gpu_length(void* ctx, std::uint64_t id) {
    return with_state(ctx, std::optional<std::uint32_t>{}, [&](ecs::World&, SubstrateState& state) {
        return gpu_buffer_length(state, id);
    });
}

std::optional<std::string> gpu_type(void* ctx, std::uint64_t id) {
    return with_state(ctx, std::optional<std::string>{}, [&](ecs::World&, SubstrateState& state) {
        return gpu_buffer_type(state, id);
    });
}

}  // namespace

void fill_gpu_buffer_slots(scripting::SubstrateCallbackTable& table) {
    table.gpu_buffer_create = gpu_create;
    table.gpu_buffer_name = gpu_name;
    table.gpu_buffer_destroy = gpu_destroy;
    table.gpu_buffer_write = gpu_write;
    table.gpu_buffer_write_bytes = gpu_write_bytes;
    table.gpu_buffer_read = gpu_read;
    table.gpu_buffer_length = gpu_length;
    table.gpu_buffer_type = gpu_type;
}

}  // namespace vorn::engine::bridge
