#pragma once
// Occlusion culling against a depth pyramid: this frame's pre-pass depth is reduced to mips
// that each keep the farthest depth of what they cover, and an instance whose nearest point
// lies behind the farthest depth over its whole screen rectangle is cleared from the camera's
// slice of the visibility buffer. The pass counts what it tested and what it removed; the
// counts come back to the CPU a frame or more later.

#include "vorn_engine/readback_pool.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

class GpuTiming;

struct HiZ {
    // The pyramid, at the renderer's size (not the view's); absent until first made.
    gpu::Texture texture;                // "Hi-Z Pyramid", r32float
    std::vector<gpu::TextureView> mips;  // one per mip, "Hi-Z Mip"
    gpu::TextureView all_mips;
    std::array<std::uint32_t, 2> size{0, 0};
    // The passes over it, made by the first frame that culls by occlusion.
    gpu::ComputePipeline seed_pipeline, reduce_pipeline, cull_pipeline;
    gpu::BindGroupLayout seed_layout, reduce_layout, cull_layout;
    gpu::Buffer cull_uniforms;                        // "Hi-Z Cull Uniforms"
    gpu::Buffer stats;                                // "Hi-Z Cull Stats": tested, culled
    std::shared_ptr<CounterReadback> stats_readback;  // "Hi-Z Cull Stats Readback"

    std::uint32_t mip_count() const { return static_cast<std::uint32_t>(mips.size()); }
    bool has_passes() const { return cull_pipeline != nullptr; }
};

// The per-instance inputs of the occlusion test, indexed by instance slot.
struct HizCullBuffers {
    gpu::Buffer object_transforms;  // mat4x4 world matrices
    gpu::Buffer mesh_bounds;        // (min.xyz, band_near), (max.xyz, band_far)
    gpu::Buffer visibility;         // the camera's slice comes first
    gpu::Buffer occludable;         // u32: 1 when the instance laid depth in the pre-pass
};

struct HizStats {
    std::uint32_t tested = 0;  // survived the frustum
    std::uint32_t culled = 0;  // removed by the pyramid
};

// A compute pipeline over one bind group layout: module, pipeline layout and pipeline all
// under `label`.
Result<gpu::ComputePipeline> create_compute_pipeline(const gpu::Device& device,
                                                     const std::string& label,
                                                     const std::string& wgsl,
                                                     const gpu::BindGroupLayout& layout,
                                                     const std::string& entry);

// The layouts, pipelines, uniform and stats buffers and the stats read-back ring.
Result<void> create_hiz_passes(HiZ& hiz, const gpu::Device& device);
// (Re)makes the pyramid when `width` x `height` (0 counts as 1) differs from its size; true
// when it was made. On failure the old pyramid stays as it was.
Result<bool> resize_hiz_pyramid(HiZ& hiz, const gpu::Device& device, std::uint32_t width,
                                std::uint32_t height);
// The seed pass from `depth` (a depth-only view) and one reduce pass per further mip. Nothing
// without a pyramid or passes.
Result<void> build_hiz_pyramid(HiZ& hiz, const gpu::CommandEncoder& encoder,
                               const gpu::Device& device, const gpu::TextureView& depth,
                               GpuTiming* timing = nullptr);
// Clears from the camera's slice (the first `instance_count` entries) what the pyramid hides,
// counts into the stats buffer and copies the counts out for reading back. With `test` off
// only the survivors of the frustum are counted. Nothing without instances, pyramid or passes.
Result<void> hiz_occlusion_cull(HiZ& hiz, const gpu::CommandEncoder& encoder,
                                const gpu::Queue& queue, const gpu::Device& device,
                                const std::array<float, 16>& view_proj,
                                std::uint32_t instance_count, bool test,
                                const HizCullBuffers& instances, GpuTiming* timing = nullptr);
// Zeroes the counters before a frame's occlusion pass adds to them.
Result<void> reset_hiz_stats(const HiZ& hiz, const gpu::Queue& queue);
// The counters as the newest completed read-back left them (zero before any).
HizStats read_hiz_stats(const HiZ& hiz);

}  // namespace vorn::engine
