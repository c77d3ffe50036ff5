#pragma once
// The deferred path's surface targets: opaque surfaces are drawn once into these five channels
// (and the optional motion vectors), and lighting is resolved from them in a fullscreen pass.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <optional>

namespace vorn::engine {

// The five surface channels in the order the G-buffer pipelines write them: albedo, normal,
// metallic-roughness, emissive, the surface's clip-space depth.
inline constexpr std::array<gpu::TextureFormat, 5> kGBufferFormats{
    gpu::TextureFormat::RGBA8UnormSrgb, gpu::TextureFormat::RGB10A2Unorm,
    gpu::TextureFormat::RG8Unorm, gpu::TextureFormat::RGBA16Float, gpu::TextureFormat::R32Float};

struct GBufferTarget {
    gpu::Texture texture;
    gpu::TextureView view;
};

struct GBuffer {
    GBufferTarget albedo, normal, metallic_roughness, emissive, char_depth;
    std::optional<GBufferTarget> motion_vector;  // rg16float
    std::uint32_t width = 0, height = 0;
};

// Every target width x height (0 counts as 1), one mip and sample, sampled and drawn into.
Result<GBuffer> create_gbuffer(const gpu::Device& device, std::uint32_t width, std::uint32_t height,
                               bool motion_vectors);
// Remade at the new size with the same motion-vector choice; the same size keeps the set. A
// failure keeps the old set.
Result<void> resize_gbuffer(GBuffer& gbuffer, const gpu::Device& device, std::uint32_t width,
                            std::uint32_t height);

}  // namespace vorn::engine
