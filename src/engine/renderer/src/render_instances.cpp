// Renderer instances of the world's render objects, and their reset when the world has none.

#include "vorn_engine/render_object_order.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <vector>

namespace vorn::engine {

bool ready_for_instances(const RendererState& state) {
    return static_cast<bool>(state.device);
}

Result<std::uint64_t> add_instance(RendererState& state, const RenderObjectRecord& object) {
    if (!object.mesh_guid || object.mesh_guid->empty())
        return make_error("render object '" + object.entity_id.value_or("") + "' has no mesh");
    RendererInstance made;
    made.object = object.entity_id.value_or("");
    made.mesh = *object.mesh_guid;
    made.flags = object.receives_shadows ? 1u : 0u;
    made.live = true;
    ++state.instance_counter;
    if (!state.free_instances.empty()) {
        const std::uint64_t handle = state.free_instances.back();
        state.free_instances.pop_back();
        state.instances[handle] = std::move(made);
        return handle;
    }
    state.instances.push_back(std::move(made));
    return static_cast<std::uint64_t>(state.instances.size() - 1);
}

void remove_instance(RendererState& state, std::uint64_t handle) {
    if (handle >= state.instances.size() || !state.instances[handle].live) return;
    state.instances[handle] = RendererInstance{};
    state.free_instances.push_back(handle);
}

const RendererInstance* instance_record(const RendererState& state, std::uint64_t handle) {
    if (handle >= state.instances.size() || !state.instances[handle].live) return nullptr;
    return &state.instances[handle];
}

Result<void> write_vertex_pull_entry(const gpu::Buffer& buffer, const gpu::Queue& queue,
                                     std::uint32_t slot, std::uint32_t word_offset,
                                     std::uint32_t source) {
    const std::array<std::uint32_t, 2> words{word_offset, source};
    return gpu::queue_write_buffer(queue, buffer, std::uint64_t(slot) * 8,
                                   std::as_bytes(std::span(words)));
}

Result<void> ensure_object_bounds(RendererState& state, std::uint32_t count) {
    constexpr std::uint64_t kBoxBytes = 32;
    gpu::Buffer& bounds = state.objects.object_bounds;
    const std::uint64_t needed = std::uint64_t(count) * kBoxBytes;
    if (bounds && gpu::buffer_size(bounds) >= needed) return {};
    using gpu::BufferUsage;
    auto made = gpu::create_buffer(
        state.device, {"Object Bounds Buffer", std::max<std::uint64_t>(needed, 64),
                       BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
    if (!made) return make_error("Object Bounds Buffer: " + made.error());
    bounds = *made;
    if (++state.object_bounds_generation == 0) state.object_bounds_generation = 1;
    // An empty box: every minimum at the largest float, every maximum at its negation.
    constexpr float kLargest = std::numeric_limits<float>::max();
    const std::array<float, 8> empty{kLargest,  kLargest,  kLargest,  kLargest,
                                     -kLargest, -kLargest, -kLargest, -kLargest};
    std::vector<std::array<float, 8>> boxes(count, empty);
    return gpu::queue_write_buffer(state.queue, bounds, 0, std::as_bytes(std::span(boxes)));
}

namespace {

bool reset_buffer(RendererState& state, gpu::Buffer& buffer, const char* label,
                  std::span<const std::byte> contents = {}) {
    const std::uint64_t size = buffer ? gpu::buffer_size(buffer) : 0;
    if (size <= 64) return false;
    VORN_INFO("🔄 Resetting {} from {} to 64 bytes", label, size);
    using gpu::BufferUsage;
    auto made = gpu::create_buffer(
        state.device,
        {label, 64, BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
    if (!made) {
        VORN_ERROR("[renderer] {} not reset: {}", label, made.error());
        return false;
    }
    if (!contents.empty()) (void)gpu::queue_write_buffer(state.queue, *made, 0, contents);
    buffer = *made;
    return true;
}

// Node slots other than the shared identity that some instance still holds.
bool node_slots_in_use(const NodeSlotTable& table) {
    return table.slots.size() > 1 && table.free.size() + 1 < table.slots.size();
}

}  // namespace

void clear_render_instances(RendererState& state) {
    VORN_DEBUG("🔄 Clearing {} instances and resetting buffers", state.instances.size());
    state.instances.clear();
    state.free_instances.clear();
    auto& o = state.objects;
    // A model instance still holding node or joint matrices keeps them: shrinking would drop
    // what it reads.
    if (!node_slots_in_use(state.node_slots)) {
        static constexpr std::array<float, 16> kIdentity{1, 0, 0, 0, 0, 1, 0, 0,
                                                         0, 0, 1, 0, 0, 0, 0, 1};
        reset_buffer(state, o.node_transforms, "Node Transforms Buffer",
                     std::as_bytes(std::span(kIdentity)));
        reset_buffer(state, o.joint_matrices, "Joint Matrices Buffer");
        if (reset_buffer(state, o.global_joint_transforms, "Global Joint Transforms Buffer")) {
            std::uint64_t& generation = state.node_slots.global_joint_generation;
            generation = generation == ~std::uint64_t{0} ? 1 : generation + 1;
        }
        // Freed slots pointed into the old buffers: later instances start after the identity.
        if (state.node_slots.slots.size() > 1) state.node_slots.slots.resize(1);
        state.node_slots.free.clear();
    }
    if (state.adopted_slot_version != 0) {
        // The instance records are a slot table's: the renderer goes back to arrays of its own
        // and takes the table's again with its next hand-over.
        const std::uint64_t size = o.instance_offsets ? gpu::buffer_size(o.instance_offsets) : 0;
        if (size > 64) VORN_INFO("🔄 Resetting Instance Offsets Buffer from {} to 64 bytes", size);
        if (auto released = release_slot_arrays(state); !released)
            VORN_ERROR("[renderer] per-slot arrays not released: {}", released.error());
    } else {
        reset_buffer(state, o.instance_offsets, "Instance Offsets Buffer");
    }
    state.instance_counter = 0;
    ++state.instance_generation;
    ++state.resource_generation;
}

}  // namespace vorn::engine
