// The GPU substrate buffer commands, applied to the renderer's named compute buffers (the frame
// render hands their finished read-backs to the scripts).

#include <vorn_engine/renderer.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>

#include "mutations/appliers.hpp"
#include "mutations/arms.hpp"

namespace vorn::engine {

namespace {

ComputeBufferStore* compute_buffers_of(ecs::World& world) {
    const auto* resource = world.resource<RendererResource>();
    if (resource == nullptr || !resource->renderer) return nullptr;
    return &resource->renderer->compute_buffers;
}

// Direct, a world without a renderer leaves the command to the router. Deferred, it is
// dropped there, and a read fails under its key: a script polling the key must learn that no
// renderer will ever answer it. The renderer logs what it refuses; a refused read is answered
// under its key.
template <class Op>
bool with_compute_buffers(MutationContext& ctx, Op&& op,
                          const std::string* readback_key = nullptr) {
    if (auto* store = compute_buffers_of(ctx.world)) {
        op(*store);
        return true;
    }
    if (ctx.direct()) return false;
    if (readback_key) scripting::fail_readback(*readback_key, "no renderer in this world");
    return true;
}

}  // namespace

bool apply_mutation(MutationContext& ctx, scripting::GpuBufferCreate& c) {
    return with_compute_buffers(ctx, [&](ComputeBufferStore& s) {
        (void)s.create(c.name, c.size_bytes, c.vertex, c.index);
    });
}
bool apply_mutation(MutationContext& ctx, scripting::GpuBufferWrite& c) {
    return with_compute_buffers(
        ctx, [&](ComputeBufferStore& s) { (void)s.write(c.name, c.byte_offset, c.bytes); });
}
bool apply_mutation(MutationContext& ctx, scripting::GpuBufferReadback& c) {
    return with_compute_buffers(
        ctx,
        [&](ComputeBufferStore& s) {
            (void)s.read(c.name, c.result_key, c.word_offset, c.word_count);
        },
        &c.result_key);
}
bool apply_mutation(MutationContext& ctx, scripting::GpuBufferDestroy& c) {
    return with_compute_buffers(ctx, [&](ComputeBufferStore& s) { s.destroy(c.name); });
}

}  // namespace vorn::engine
