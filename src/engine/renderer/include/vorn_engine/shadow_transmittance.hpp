#pragma once
// How much light, and of what colour, passes translucent casters (glass, tinted plastic) on
// its way from the sun: they are drawn from each cascade's light view into a colour map
// under a multiplying blend, so overlapping layers compose in any draw order, while the
// alpha keeps the nearest caster's light depth, so a receiver in front of the glass stays
// fully lit.

#include <gpu/gpu.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::engine {

struct RenderObjectInfo;

struct ShadowTransmittance {
    std::vector<gpu::TextureView> layer_views;  // one per cascade layer of `map`
    std::uint32_t layer_count = 0;
    std::vector<std::array<float, 4>> caster_colours;  // per instance slot
    std::vector<std::uint8_t> caster_flags;            // per instance slot: 1 = translucent caster
    gpu::Texture map;
    gpu::TextureView array_view;  // what group 0 binding 27 binds
    gpu::Buffer caster_buffer;
    gpu::BindGroup caster_bind_group;
    std::uint32_t capacity = 0;
    std::uint32_t resolution = 1;  // 1 while the placeholder is bound
    bool any_translucent = false;
    std::array<gpu::RenderPipeline, 2> pipelines;  // by packed flag, made on first use
};

struct TransmittancePlaceholder {
    gpu::Texture texture;
    gpu::TextureView array_view;
    std::vector<gpu::TextureView> layer_views;
};

// The pipeline for one vertex layout (`packed`: the packed static layout), over the shadow
// passes' group 0 layout and a transmittance layout of its own.
Result<gpu::RenderPipeline> create_transmittance_pipeline(const gpu::Device& device,
                                                          const gpu::BindGroupLayout& shadow_layout,
                                                          bool packed);
Result<gpu::BindGroupLayout> create_transmittance_layout(const gpu::Device& device);
// The per-slot caster colour buffer of `capacity` slots and the group binding it.
Result<std::pair<gpu::Buffer, gpu::BindGroup>> create_caster_buffer(const gpu::Device& device,
                                                                    std::uint32_t capacity);
// A 1 x 1 map reading full transmittance, bound while no translucent caster exists.
Result<TransmittancePlaceholder> create_transmittance_placeholder(const gpu::Device& device,
                                                                  const gpu::Queue& queue);
// A pass into one cascade layer, cleared to full transmittance at the farthest depth.
gpu::RenderPassEncoder begin_transmittance_pass(
    const gpu::CommandEncoder& encoder, const gpu::TextureView& layer_view,
    const std::optional<gpu::PassTimestampWrites>& timestamp_writes);

// Whether the object lays depth into an opaque shadow map. With `caster_flags` (the
// directional cascades), a translucent caster does not: it tints instead of blocking.
bool casts_opaque_shadow(const RenderObjectInfo& object,
                         const std::vector<std::uint8_t>* caster_flags);
// The complementary set: what the transmittance pass draws.
bool casts_translucent_shadow(const RenderObjectInfo& object,
                              const std::vector<std::uint8_t>& caster_flags);
// The map's edge for a shadow map resolution: half of it, but never below 256.
std::uint32_t transmittance_resolution(std::uint32_t shadow_resolution);

}  // namespace vorn::engine
