#pragma once
// Per-instance visibility on the GPU: one compute pass per view writes 1 (visible) or 0
// (culled) for each instance into that view's slice of a shared buffer, from layer
// membership, an authored distance band, a screen-size cutoff and the six frustum planes.
// Vertex stages read their view's slice and collapse culled instances.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace vorn::engine {

// Views above this index get no culling pass: 61 slots of the uniform buffer.
inline constexpr std::uint32_t kMaxCullView = 60;

struct FrustumCull {
    gpu::ComputePipeline pipeline;  // "Cull Compute Pipeline", entry cs_cull
    gpu::BindGroupLayout layout;    // "Cull Bind Group Layout"
    gpu::Buffer uniforms;           // "Cull Uniforms": one 256-byte slot per view
    gpu::Buffer visibility;         // "Visibility Buffer"
    std::uint32_t capacity = 16;    // u32 entries `visibility` holds
    bool enabled = true;
};

// The per-instance inputs of a cull, indexed by instance slot.
struct CullInstanceBuffers {
    gpu::Buffer object_transforms;  // mat4x4 world matrices
    gpu::Buffer mesh_bounds;        // (min.xyz, band_near), (max.xyz, band_far)
    gpu::Buffer layer_masks;        // u32
    gpu::Buffer reduced_bounds;     // post-skinning bounds, two vec4 per instance
    gpu::Buffer bounds_source;      // u32: 0 mesh bounds, 1 reduced bounds
};

struct CullView {
    // Inward planes (nx, ny, nz, d): n.x + d >= 0 inside.
    std::array<std::array<float, 4>, 6> planes{};
    std::uint32_t layer_mask = 0xFFFFFFFFu;
    std::array<float, 3> camera_position{};
    float pixels_per_unit = 0.0f;    // at unit distance; 0 for shadow views
    float min_screen_radius = 0.0f;  // pixels; 0 disables the cutoff
    std::uint32_t view = 0;          // 0 camera, 1-4 cascades, 5-36 spot layers, ...
};

Result<FrustumCull> create_frustum_cull(const gpu::Device& device, bool enabled = true);
// Records the view's cull; grows the visibility buffer (dropping its content) when the view's
// slice does not fit. Nothing for a view above kMaxCullView, no instances or a disabled cull.
Result<void> dispatch_frustum_cull(FrustumCull& cull, const gpu::CommandEncoder& encoder,
                                   const gpu::Queue& queue, const gpu::Device& device,
                                   const CullInstanceBuffers& instances,
                                   std::uint32_t instance_count, const CullView& view,
                                   const std::optional<gpu::PassTimestampWrites>& timing = {});
// Inward frustum planes of a view-projection (reversed or ordinary depth, 0..1 clip z).
std::array<std::array<float, 4>, 6> frustum_planes(const std::array<float, 16>& view_proj);

}  // namespace vorn::engine
