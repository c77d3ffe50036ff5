#pragma once
// Splat passes: particle and Gaussian-splat clouds that scripts keep in compute buffers, drawn
// after the lighting stage of every view into render targets the script's feature owns (a
// fluid's depth and thickness, soft sprites, a Gaussian capture). Each pass binds its records,
// an optional draw order and optional view-dependent colour to the splat programs and draws one
// camera-facing quad per record. A pass that cannot draw is skipped with one warning naming why;
// the frame goes on.

#include "vorn_engine/splat_shaders.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>
#include <vorn_render_pass/render_pass.hpp>

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vorn::engine {

class ComputeBufferStore;
class GpuTiming;
struct FrameCamera;
struct RenderPassQueue;
struct RendererState;
struct ScriptPassContext;
struct TextureCacheResource;

// What the splat programs need of one view's camera.
struct SplatCameraParams {
    std::array<float, 16> view_proj{};
    std::array<float, 16> view{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::array<float, 3> right{}, up{};  // unit, or 0 for a degenerate projection
    std::array<float, 3> position{};
    // The projection's depth as a function of view depth d: ndc = depth_a + depth_b / d.
    float depth_a = 0, depth_b = 0;
    float sx = 0, sy = 0;  // focal scales
};

// The camera's directions, depth fit and focal scales read off its view-projection. The view
// matrix is left the identity: the caller stores the camera's own.
SplatCameraParams splat_camera_params(const std::array<float, 16>& view_proj,
                                      const std::array<float, 3>& camera_position);

// One splat pipeline per target formats, program pair, depth use and channel kind.
struct SplatPipelineKey {
    std::vector<gpu::TextureFormat> formats;
    std::string vertex, fragment;
    bool depth = false;
    bool gaussian = false;
    auto operator<=>(const SplatPipelineKey&) const = default;
};

// The splat programs and what every splat pass binds, made with the renderer; pipelines are
// made on first use and kept while the renderer lives.
struct SplatPassState {
    gpu::ShaderModule module;
    gpu::BindGroupLayout layout;           // "splat_pass.bgl"
    gpu::PipelineLayout pipeline_layout;   // "splat_pass.layout"
    gpu::Buffer fallback_storage;          // bound where an optional buffer is absent
    gpu::Texture fallback_depth;           // 1 x 1, far: hides nothing
    gpu::TextureView fallback_depth_view;  // for a view without scene depth
    std::map<SplatPipelineKey, gpu::RenderPipeline> pipelines;
};

Result<SplatPassState> create_splat_pass_state(const gpu::Device& device, const gpu::Queue& queue);

// What the splat passes of one view draw with.
struct SplatPassSources {
    gpu::Device device;
    gpu::Queue queue;
    const ComputeBufferStore* buffers = nullptr;
    const TextureCacheResource* targets = nullptr;  // the feature-owned render targets
    GpuTiming* timing = nullptr;
};

// Draws the splat passes enqueued for AfterLighting, in phase order, into `encoder`, each
// sampling `scene_depth` to hide particles behind the scene's surfaces.
void run_splat_passes(SplatPassState& state, const SplatPassSources& sources,
                      const RenderPassQueue& queue, const gpu::CommandEncoder& encoder,
                      const SplatCameraParams& camera, const gpu::TextureView& scene_depth,
                      std::uint32_t camera_layer_mask);

// One view's splat passes after its lighting stage: the camera's parameters, then the passes,
// over the view's scene depth or, without one, the fallback depth.
void record_view_splat_passes(RendererState& state, const ScriptPassContext& context,
                              const RenderPassQueue& queue, const FrameCamera& camera,
                              const std::array<float, 16>& view_proj,
                              const gpu::TextureView& scene_depth,
                              const gpu::CommandEncoder& encoder);

}  // namespace vorn::engine
