#pragma once
// The passes scripts add to a frame, run at the frame's hook points: each hook takes the queued
// passes of its phase in order, skips those gated to another debug channel, and runs compute
// passes (a registered compute shader whose bindings are filled by name from what the frame
// offers at that point) and fragment passes (a post-process effect drawn from the pass's first
// texture input into its target). A pass that cannot run is skipped with one warning naming it;
// the frame goes on.

#include <gpu/types.hpp>
#include <vorn_render_pass/render_pass.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

struct RenderPassQueue;
class GpuTextureManager;
class ComputeBufferStore;
class GpuTiming;
struct TextureCacheResource;
struct PostProcessRenderer;
class TextureCache;

// The texture assets the frame's passes sample, by asset name, resolved once per frame.
using PassTextureInputs = std::unordered_map<std::string, gpu::TextureView>;

// What a hook hands its passes: the frame's images that exist at that point, its camera and
// light buffers, and its size and debug channel.
struct FrameTargets {
    struct SceneImage {
        gpu::TextureView view;
        gpu::TextureFormat format = gpu::TextureFormat::Undefined;
        bool storage = false;  // compute passes may write it
    };
    std::array<std::optional<SceneImage>, render_pass::kSceneTargetCount> scene;
    std::optional<gpu::TextureView> scene_depth;  // R32Float
    std::optional<gpu::Buffer> camera;            // none while no camera has a usable view
    std::optional<gpu::Buffer> lights;
    std::uint32_t width = 1, height = 1;
    std::uint32_t debug_channel = 0;
    gpu::TextureFormat color_format = gpu::TextureFormat::RGBA8Unorm;
};

// What the two kinds of pass draw with. `targets` holds the render targets and the resident
// texture assets, both by name; any source may be missing and the passes needing it are skipped.
struct ScriptPassContext {
    gpu::Device device;
    gpu::Queue queue;
    const GpuTextureManager* textures = nullptr;
    const ComputeBufferStore* buffers = nullptr;
    const TextureCacheResource* targets = nullptr;
    PostProcessRenderer* post = nullptr;
    GpuTiming* timing = nullptr;
    gpu::TextureView default_target;          // the phase's current colour image
    std::optional<gpu::Buffer> scene_buffer;  // the compute ray-tracing fallback's scene
    // The frame's resolved texture assets; without them the passes look in `targets`.
    const PassTextureInputs* texture_inputs = nullptr;
    // The bytes of `scene_buffer` this frame's triangles fill (0: all of it); a shader counts
    // them with arrayLength, so what an earlier, larger scene left past them stays unseen.
    std::uint64_t scene_buffer_bytes = 0;
    // The scene's top-level structure on the hardware ray-tracing backend.
    std::shared_ptr<gpu::TlasObject> scene_tlas;
};

// The queued passes of one phase by ascending `order`, equal orders in enqueue order.
std::vector<const render_pass::ScriptRenderPass*> passes_for_phase(
    const std::vector<render_pass::ScriptRenderPass>& passes, render_pass::RenderPassPhase phase);

// The resident textures every phase's passes name as "@texture.<asset>", each asset once. A
// missing one is left out and warned of per input naming it, and looked for again next frame.
PassTextureInputs collect_pass_texture_inputs(const TextureCache& textures,
                                              const RenderPassQueue& queue);

// Runs the phase's fragment and compute passes for one view into `encoder`: a pass bound to a
// camera channel runs only in that channel's view, which is then recorded as served. True when
// some pass of the phase was queued.
bool run_phase(const RenderPassQueue& queue, render_pass::RenderPassPhase phase,
               const FrameTargets& frame, const ScriptPassContext& context,
               const gpu::CommandEncoder& encoder);

// Records one compute pass, or logs why not; true when it was recorded.
bool run_script_compute_pass(const ScriptPassContext& context, const gpu::CommandEncoder& encoder,
                             const render_pass::ScriptRenderPass& pass, const FrameTargets& frame);

// Draws one fragment pass, or logs why not; true when it drew.
bool draw_feature_pass(const ScriptPassContext& context, const gpu::CommandEncoder& encoder,
                       const render_pass::ScriptRenderPass& pass, const FrameTargets& frame);

// Whether some queued pass reads or writes the render target of this name.
bool script_passes_name_target(const RenderPassQueue& queue, std::string_view name);

}  // namespace vorn::engine
