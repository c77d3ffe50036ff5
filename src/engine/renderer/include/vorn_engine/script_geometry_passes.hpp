#pragma once
// The scripts' geometry passes: right after a view's lighting, each draws the view's render
// objects once more with a material (or a bare shader) of the script's choosing, over the
// view's own images or into a render target of its own. A pass that cannot draw is skipped
// with one warning; the view goes on.

#include "vorn_engine/scene_passes.hpp"

#include <gpu/types.hpp>

#include <cstdint>
#include <span>

namespace vorn::engine {

struct RenderPassQueue;
struct TextureCacheResource;

// What a view hands its geometry passes.
struct GeometryPassView {
    std::span<const RenderObjectInfo> objects;
    const TextureCacheResource* targets = nullptr;  // the render targets an `output` names
    gpu::TextureFormat color_format = gpu::TextureFormat::RGBA8Unorm;
    gpu::TextureView color, depth, motion;
    std::uint32_t layer_mask = 0xFFFFFFFFu;
    std::uint32_t debug_channel = 0;
};

// Draws the queued geometry passes of the lighting phase, by order, into `encoder` with the
// frame's group(0) bind group; every draw counts in `stats`.
void run_script_geometry_passes(RendererState& state, const GpuMaterialStore& materials,
                                const RenderPassQueue& queue, const GeometryPassView& view,
                                const gpu::CommandEncoder& encoder, FrameStats& stats);

}  // namespace vorn::engine
