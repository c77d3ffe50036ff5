#pragma once
// The deferred path's lighting resolve: the G-buffer geometry pass already ran each material's
// own fragment function, so its colour channel holds every surface's final lit colour. The
// resolve only copies that colour onto the scene colour wherever the G-buffer surface is the
// nearest one, so lighting and shadows live in one implementation whichever path draws.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorn::engine {

inline constexpr std::size_t kDeferredUniformBytes = 208;

// What the frame hands the resolve's uniform block.
struct DeferredUniformInputs {
    std::optional<std::array<float, 16>> view_proj;  // column-major; none: identity inverse
    std::array<float, 3> camera_position{};
    std::array<float, 3> light_dir{};
    std::array<float, 3> light_color{};    // colour times intensity
    std::array<float, 3> ambient_color{};  // colour times intensity
    std::uint32_t point_light_count = 0;
    std::uint32_t width = 0, height = 0;
    bool shadows_enabled = false;
    std::optional<std::array<float, 16>> shadow_matrix;  // the single shadow map's; none: zeros
};

// The 208-byte block the resolve binds at binding 0, little-endian.
std::array<std::byte, kDeferredUniformBytes> deferred_uniform_bytes(
    const DeferredUniformInputs& inputs);

// "Deferred Lighting Pipeline" and its layouts, made once for a colour target format.
struct DeferredPipeline {
    gpu::BindGroupLayout layout;
    gpu::PipelineLayout pipeline_layout;
    gpu::RenderPipeline pipeline;
    gpu::TextureFormat color_format = gpu::TextureFormat::Undefined;
};
Result<DeferredPipeline> create_deferred_pipeline(const gpu::Device& device,
                                                  gpu::TextureFormat color_format);

// The resources the resolve's bind group names. Only albedo, the scene depth and the surface
// depth are read; the rest keep the layout shared with the lighting modules.
struct DeferredResources {
    gpu::TextureView albedo, normal, metallic_roughness, emissive, char_depth;
    gpu::TextureView scene_depth;        // depth aspect of the shared scene depth
    gpu::Buffer lights;                  // read-only storage of point-light records
    gpu::TextureView shadow_map;         // Depth32Float 2D array, one layer per cascade
    gpu::Sampler shadow_sampler;         // comparison sampler
    gpu::Buffer cascades;                // cascade uniform
    gpu::TextureView point_shadow_maps;  // Depth32Float 2D array, six layers per slot
    gpu::Buffer point_shadows;           // read-only storage of point-shadow records
};

// Records "Deferred Lighting Pass" over `color` (loaded, not cleared).
Result<void> resolve_deferred(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                              const DeferredPipeline& pipeline, const DeferredResources& resources,
                              const gpu::TextureView& color, const DeferredUniformInputs& inputs);

}  // namespace vorn::engine
