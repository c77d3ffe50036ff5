#pragma once
// The render textures whose size follows the output or a script: the motion vectors, the
// scene occlusion target and the feature texture array, each made whole with its views.

#include "vorn_engine/renderer_state.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>

namespace vorn::engine {

// "Motion Vector Texture": Rg16Float, at least 1 x 1, drawn into and sampled (and copied out,
// so that a frame's motion can be read back).
Result<TextureWithView> create_motion_vector_texture(const gpu::Device& device, std::uint32_t width,
                                                     std::uint32_t height);

// "Scene Occlusion": Rgba8Unorm, at least 1 x 1, drawn into, sampled and written by compute.
struct SceneOcclusionTexture {
    TextureWithView target;
    std::uint32_t width = 1, height = 1;  // the clamped size
};
Result<SceneOcclusionTexture> create_scene_occlusion_texture(const gpu::Device& device,
                                                             std::uint32_t width,
                                                             std::uint32_t height);

// "Feature Texture Array": Rgba16Float layers every shader may sample at group 0 bindings 25
// and 26, every texel 0 from the start.
struct FeatureTextureArray {
    gpu::Texture texture;
    gpu::TextureView view;  // "Feature Texture Array View", all layers
    gpu::Sampler sampler;   // "Feature Texture Sampler"
};
Result<FeatureTextureArray> create_feature_texture_array(const gpu::Device& device,
                                                         const gpu::Queue& queue,
                                                         std::uint32_t width, std::uint32_t height,
                                                         std::uint32_t layers);

// The cascade block with no cascade in it.
ShadowCascadesUniform empty_shadow_cascades_uniform();

}  // namespace vorn::engine
