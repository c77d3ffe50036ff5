// The post-process chain around one drawn view, the same for the main frame and for the camera
// views drawn into targets of their own: the scene is drawn into the chain's first colour
// target, the scene-layer effects run over it, and the all-layer effects (or a plain copy) carry
// the result into the view's own colour.

#include "renderer_internal.hpp"

#include "vorn_engine/post_process.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine::detail {

bool prepare_view_post_process(RendererState& state, std::uint32_t width, std::uint32_t height,
                               gpu::TextureFormat format) {
    PostProcessRenderer& post = state.post_process;
    compile_post_process_effects(post, state.device, format);
    if (!post.layout) return false;  // the framework's build error was logged
    if (auto made = ensure_post_process_targets(post, state.device, width, height, format); !made) {
        VORN_ERROR("[PostProcess] targets not made at {}x{}: {}", width, height, made.error());
        return false;
    }
    post.current_is_a = true;  // the scene is drawn into A
    return static_cast<bool>(post.color_a.view);
}

const PostProcessTarget& post_process_result(const RendererState& state) {
    const PostProcessRenderer& post = state.post_process;
    return post.current_is_a ? post.color_a : post.color_b;
}

namespace {

// One layer of the chain in an encoder of its own, submitted at once so that what follows reads
// its result. A chain that fails is logged and the frame goes on; once its depth copy is
// recorded, passes and dispatches bind that copy as the scene depth.
Result<void> run_layer(RendererState& state, const PostProcessView& view, bool scene_layer,
                       const gpu::TextureView& output, const char* label) {
    PostProcessRenderer& post = state.post_process;
    auto encoder = gpu::create_command_encoder(state.device, {label});
    auto ran =
        run_post_process_layer(post, state.device, state.queue, encoder, scene_layer, view, output);
    if (!ran && scene_layer) VORN_WARN("[PostProcess] scene-layer render failed: {}", ran.error());
    if (!ran && !scene_layer) VORN_WARN("[PostProcess] all-layer render failed: {}", ran.error());
    if (auto submitted = submit_encoder(state, encoder); !submitted)
        return make_error(submitted.error());
    if (ran && post.depth_copy.view) state.gpu_textures.publish_scene_depth(post.depth_copy.view);
    return {};
}

}  // namespace

Result<void> run_view_scene_layer(RendererState& state, const PostProcessView& view,
                                  const char* encoder_label) {
    return run_layer(state, view, true, {}, encoder_label);
}

Result<void> run_view_all_layer(RendererState& state, const PostProcessView& view,
                                const gpu::TextureView& output, const char* encoder_label) {
    return run_layer(state, view, false, output, encoder_label);
}

}  // namespace vorn::engine::detail
