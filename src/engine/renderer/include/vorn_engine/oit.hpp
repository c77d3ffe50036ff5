#pragma once
// Weighted blended order-independent transparency: the accumulation and revealage targets the
// transparent surfaces add into, and the full-screen composite that lays their average over the
// opaque scene.

#include "vorn_engine/renderer_state.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace vorn::engine {

struct OitTransparency {
    // "OIT Accumulation" (Rgba16Float: colour x alpha x weight, alpha x weight) and
    // "OIT Revealage" (R8Unorm: the product of 1 - alpha), at least 1 x 1.
    TextureWithView accumulation, revealage;
    std::uint32_t width = 0, height = 0;
    gpu::BindGroupLayout layout;  // 0 accumulation, 1 revealage, 2 sampler
    gpu::PipelineLayout pipeline_layout;
    gpu::RenderPipeline pipeline;  // "OIT Composite Pipeline"
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;
    gpu::Sampler sampler;
    gpu::BindGroup bind_group;  // over the current targets
};

std::string_view oit_composite_shader_source();

// The targets at the output size and the composite pipeline for `format`.
Result<OitTransparency> create_oit_transparency(const gpu::Device& device,
                                                gpu::TextureFormat format, std::uint32_t width,
                                                std::uint32_t height);
// New targets (and their bind group) when the clamped size differs; nothing otherwise.
Result<void> resize_oit_targets(const gpu::Device& device, OitTransparency& oit,
                                std::uint32_t width, std::uint32_t height);
// Clears accumulation to 0 and revealage to 1: nothing transparent drawn yet.
void clear_oit_targets(const OitTransparency& oit, const gpu::CommandEncoder& encoder);
// "OIT Composite Pass": the transparent average over `target`; pixels no transparent surface
// reached keep their colour.
void composite_oit(const OitTransparency& oit, const gpu::CommandEncoder& encoder,
                   const gpu::TextureView& target,
                   std::optional<gpu::PassTimestampWrites> timestamps = std::nullopt);

}  // namespace vorn::engine
