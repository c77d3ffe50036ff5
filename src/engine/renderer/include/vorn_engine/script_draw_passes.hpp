#pragma once
// The scripts' draw passes: geometry that lives in script compute buffers rather than in meshes
// (32-bit indices over 92-byte vertices, both usually written by compute shaders), drawn with a
// material's pipeline once or instanced from a buffer of per-instance matrices, into the view's
// own targets or a named render target. A view runs them right after its lighting stage; a pass
// that cannot draw is skipped, and the frame goes on.

#include <gpu/types.hpp>

#include <cstdint>
#include <span>

namespace vorn::engine {

struct RenderPassQueue;
class GpuTiming;
struct PipelineManager;
struct GpuMaterialStore;
class ComputeBufferStore;
struct RenderObjectInfo;
struct TextureCacheResource;
struct FrameStats;

// What a view hands its draw passes: the frame's group(0), its colour format, the images its
// lighting stage left and its camera's layer mask and debug channel.
struct ScriptDrawView {
    gpu::BindGroup frame_group;
    gpu::TextureFormat color_format = gpu::TextureFormat::RGBA8Unorm;
    gpu::TextureView color, depth, motion;
    std::uint32_t layer_mask = 0xFFFFFFFFu;
    std::uint32_t debug_channel = 0;
};

// Draws the queued draw passes of the after-lighting phase, in phase order, into `encoder`; each
// draw counts in `stats`. Render targets are looked up in `targets` (none: a pass naming one is
// skipped).
void run_script_draw_passes(const RenderPassQueue& queue, GpuTiming* timing,
                            const gpu::Device& device, PipelineManager& pipelines,
                            const GpuMaterialStore& materials, const ComputeBufferStore& buffers,
                            std::span<const RenderObjectInfo> objects,
                            const TextureCacheResource* targets, const ScriptDrawView& view,
                            const gpu::CommandEncoder& encoder, FrameStats& stats);

}  // namespace vorn::engine
