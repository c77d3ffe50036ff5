// Motion vector, scene occlusion and feature textures, made at their callers' sizes.

#include "vorn_engine/render_textures.hpp"

#include <gpu/gpu.hpp>

#include <algorithm>
#include <vector>

namespace vorn::engine {
namespace {

using gpu::TextureUsage;

Result<TextureWithView> texture_with_view(const gpu::Device& device,
                                          const gpu::TextureDescriptor& descriptor,
                                          const gpu::TextureViewDescriptor& view_descriptor = {}) {
    auto texture = gpu::create_texture(device, descriptor);
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture, view_descriptor);
    if (!view) return make_error(view.error());
    return TextureWithView{*texture, *view};
}

}  // namespace

Result<TextureWithView> create_motion_vector_texture(const gpu::Device& device, std::uint32_t width,
                                                     std::uint32_t height) {
    return texture_with_view(
        device, {.label = "Motion Vector Texture",
                 .size = {std::max(width, 1u), std::max(height, 1u), 1},
                 .format = gpu::TextureFormat::RG16Float,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding |
                          TextureUsage::CopySrc});
}

Result<SceneOcclusionTexture> create_scene_occlusion_texture(const gpu::Device& device,
                                                             std::uint32_t width,
                                                             std::uint32_t height) {
    SceneOcclusionTexture out;
    out.width = std::max(width, 1u);
    out.height = std::max(height, 1u);
    auto target = texture_with_view(
        device, {.label = "Scene Occlusion",
                 .size = {out.width, out.height, 1},
                 .format = gpu::TextureFormat::RGBA8Unorm,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding |
                          TextureUsage::StorageBinding});
    if (!target) return make_error(target.error());
    out.target = *target;
    return out;
}

Result<FeatureTextureArray> create_feature_texture_array(const gpu::Device& device,
                                                         const gpu::Queue& queue,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t layers) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    layers = std::max(layers, 1u);
    FeatureTextureArray out;
    auto texture = gpu::create_texture(
        device,
        {.label = "Feature Texture Array",
         .size = {width, height, layers},
         .format = gpu::TextureFormat::RGBA16Float,
         .usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding});
    if (!texture) return make_error(texture.error());
    out.texture = *texture;
    // Shaders sample layers no script filled yet: they read 0, never old memory.
    const std::vector<std::byte> zeros(std::size_t{width} * 8 * height);
    for (std::uint32_t layer = 0; layer < layers; ++layer) {
        auto written = gpu::queue_write_texture(queue, {out.texture, 0, {0, 0, layer}}, zeros,
                                                {0, width * 8, height}, {width, height, 1});
        if (!written) return make_error(written.error());
    }
    auto view = gpu::create_texture_view(
        out.texture,
        {.label = "Feature Texture Array View", .dimension = gpu::TextureViewDimension::D2Array});
    if (!view) return make_error(view.error());
    out.view = *view;
    auto sampler = gpu::create_sampler(device, {.label = "Feature Texture Sampler",
                                                .mag_filter = gpu::FilterMode::Linear,
                                                .min_filter = gpu::FilterMode::Linear,
                                                .lod_max_clamp = 32.0f});
    if (!sampler) return make_error(sampler.error());
    out.sampler = *sampler;
    return out;
}

ShadowCascadesUniform empty_shadow_cascades_uniform() {
    return {};
}

}  // namespace vorn::engine
