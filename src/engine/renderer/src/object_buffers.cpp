// The five per-slot object buffers, resized on the GPU so their slots survive the resize.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>

namespace vorn::engine {

// Resizes the five buffers as one set, taking the size of `object_transforms` as the measure for
// them all. The new buffers are made first, the old contents are copied in one submission, and the
// handles in `state.objects` are swapped only after that submission succeeds, so an error up to
// then leaves the state on its old buffers. The generation count and the bind group follow the
// swap, because both must refer to the new handles.
Result<void> resize_object_buffers(RendererState& state, std::uint64_t capacity) {
    auto& o = state.objects;
    const std::uint64_t size = std::max<std::uint64_t>(capacity * 64, 64);
    const std::uint64_t old_size = gpu::buffer_size(o.object_transforms);
    if (size == old_size) return {};
    VORN_INFO("🔧 Resizing object transforms buffer: {} -> {} bytes ({} objects)", old_size, size,
              capacity);
    struct Slot {
        gpu::Buffer* buffer;
        const char* label;
        std::uint64_t bytes;
    };
    // Visuals take 32 bytes a slot, half of what the other four take, with the same floor of 64
    // bytes. A capacity of 100 gives 6400 and 3200 bytes; a capacity of 0 gives 64 for both.
    const std::uint64_t visuals = std::max<std::uint64_t>(capacity * 32, 64);
    const std::array<Slot, 5> slots{
        {{&o.object_transforms, "Object Transforms Buffer (packed)", size},
         {&o.normal_matrices, "Normal Matrices Buffer", size},
         {&o.object_visuals, "Object Visuals Buffer", visuals},
         {&o.object_data, "Object Data Buffer", size},
         {&o.prev_object_transforms, "Previous Object Transforms Buffer", size}}};
    std::array<gpu::Buffer, 5> made;
    using gpu::BufferUsage;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        auto buffer = gpu::create_buffer(
            state.device, {slots[i].label, slots[i].bytes,
                           BufferUsage::Storage | BufferUsage::CopySrc | BufferUsage::CopyDst});
        if (!buffer) return make_error(buffer.error());
        made[i] = *buffer;
    }
    auto encoder = gpu::create_command_encoder(state.device, {"object_transforms resize copy"});
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // The smaller of the two sizes bounds the copy in either direction. Shrinking a 6400 byte
        // buffer to 3200 keeps the first 50 slots of 64 bytes and drops the rest.
        const std::uint64_t kept = std::min(gpu::buffer_size(*slots[i].buffer), slots[i].bytes);
        if (*slots[i].buffer && kept > 0)
            gpu::copy_buffer_to_buffer(encoder, *slots[i].buffer, 0, made[i], 0, kept);
    }
    if (auto submitted = detail::submit_encoder(state, encoder); !submitted) return submitted;
    for (std::size_t i = 0; i < slots.size(); ++i)
        *slots[i].buffer = made[i];
    // Group 0 and the shadow groups name the per-slot buffers.
    ++state.resource_generation;
    if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt) return rebuilt;
    VORN_INFO("✅ Object transforms buffer resized and bind group recreated");
    return {};
}

}  // namespace vorn::engine
