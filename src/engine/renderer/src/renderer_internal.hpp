#pragma once
// What the renderer's own sources share.

#include "vorn_engine/renderer_state.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

namespace vorn::engine {
struct PostProcessTarget;
struct PostProcessView;
struct RenderObjectInfo;
}  // namespace vorn::engine

namespace vorn::engine::detail {

template <class Word>
inline Word name_word(const char* at) {
    Word word;
    std::memcpy(&word, at, sizeof(Word));
    return word;
}

// Names of meshes, shaders and materials are short and every object of a run repeats them:
// compared in place, the walks over 10,000 objects make no library call per object. A name
// of 4 to 16 bytes is two loads a side, its first and its last bytes (overlapping where it
// is shorter than both), instead of a loop of one byte a step.
inline bool same_name(const std::string& a, const std::string& b) {
    const std::size_t size = a.size();
    if (size != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 < size; at += 8)
            if (name_word<std::uint64_t>(x + at) != name_word<std::uint64_t>(y + at)) return false;
        return name_word<std::uint64_t>(x + size - 8) == name_word<std::uint64_t>(y + size - 8);
    }
    if (size >= 4)
        return name_word<std::uint32_t>(x) == name_word<std::uint32_t>(y) &&
               name_word<std::uint32_t>(x + size - 4) == name_word<std::uint32_t>(y + size - 4);
    for (std::size_t i = 0; i < size; ++i)
        if (x[i] != y[i]) return false;
    return true;
}

inline bool same_name(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || same_name(*a, *b);
}

// The run ends the frame cut its own object list into (see `ScenePasses::frame_run_ends`),
// or none: for another list (a second view's, a script's), and while anything is skinned,
// whose instances each read their own vertices and end a run where the cut did not.
const std::uint32_t* frame_run_ends(const RendererState& state,
                                    std::span<const RenderObjectInfo> objects);

// (Re)creates the targets that follow the output size.
void create_size_targets(RendererState& state, std::uint32_t width, std::uint32_t height);
Result<void> rebuild_uniform_bind_group(RendererState& state);
// A shadow view's cull into its slice of the visibility buffer; the base of the slice, or
// none when the view's casters are drawn unculled.
Result<std::optional<std::uint32_t>> cull_shadow_view(RendererState& state,
                                                      const gpu::CommandEncoder& encoder,
                                                      const std::array<float, 16>& view_proj,
                                                      std::uint32_t view);
Result<void> create_error_pipelines(RendererState& state, const std::string& source);
// WGSL through the translator: a source that does not translate yields its error text.
Result<gpu::ShaderModule> compile_wgsl_module(RendererState& state, const std::string& label,
                                              const std::string& source);
// The forward pipeline a shader draws with in a pool, falling back to "__error__".
const gpu::RenderPipeline* forward_pipeline(const RendererState& state, const std::string& shader,
                                            VertexPool pool);
// Grows a per-object buffer to hold at least `bytes`; true when it was replaced.
bool ensure_buffer_size(RendererState& state, gpu::Buffer& buffer, std::uint64_t bytes);
// Packed slots [0, slots) get the neutral per-object records that a slot table gives a slot
// without visuals: no tint, no outline, zero shader data; morph weights are sized for them.
Result<void> write_neutral_object_records(RendererState& state, std::uint64_t slots);
// The 80-byte inverse-view block: inverse view-projection, camera position, point lights.
Result<void> write_camera_block(const RendererState& state, const std::array<float, 16>& inverse,
                                const std::array<float, 3>& position);
// One view's arguments to its uniform update.
struct ViewUniformsInput {
    std::array<float, 16> view_proj{};
    float model_scale = 1.0f;
    std::array<float, 3> camera_pos{};
    std::array<float, 3> extra_vector{};
    std::array<float, 16> shadow_view_proj{};
    bool shadows_enabled = false, second_view_flag = false;
    std::uint32_t debug_channel = 0;
    std::string view_name;
};
// Fills and uploads the frame uniforms of a view ("__main__" takes the sub-pixel jitter), and
// the camera block while the jittered view-projection can be inverted.
Result<void> update_uniforms(RendererState& state, const ViewUniformsInput& view);
// The sky's colours of the renderer's state into a uniform block.
inline void copy_sky_colours(const RendererState& state, UniformsCpu& u) {
    u.sky_zenith = state.sky_zenith;
    u.sky_horizon = state.sky_horizon;
    u.sky_ground = state.sky_ground;
    u.sky_exposure = state.sky_exposure;
    u.sky_solid = state.sky_solid;
}
// The model cursor drawn into the cursor target, or that target cleared while its model is not
// on the GPU; after the frame's scene is submitted. Slot 0 and the frame uniforms are lent to
// it and hold the frame's own records again when it returns.
Result<void> render_cursor_model(Renderer& renderer, const FrameRenderParams& params,
                                 const FrameSources& sources);
// Finishes the encoder and submits its commands.
Result<void> submit_encoder(const RendererState& state, const gpu::CommandEncoder& encoder);
// Runs the renderer's frame overlay over the output, in a command buffer of its own.
void draw_frame_overlay(Renderer& renderer, const gpu::Texture& output,
                        const gpu::TextureView& view);
// The same over a view of that format and size.
void draw_frame_overlay(Renderer& renderer, const gpu::TextureView& view, gpu::TextureFormat format,
                        std::uint32_t width, std::uint32_t height);
// The UI's screens of the layers in `layer_mask` over the view, in a pass of their own; falls
// back to the whole frame overlay while the UI offers no layered pass.
void draw_layer_overlay(Renderer& renderer, const gpu::TextureView& view, gpu::TextureFormat format,
                        std::uint32_t width, std::uint32_t height, std::uint32_t layer_mask);
// The UI as drawn this frame, for the script passes that read "__ui_motion_current" (made at
// the frame's size), with last frame's copy in "__ui_motion_previous".
void draw_ui_motion(Renderer& renderer, TextureCacheResource& targets, std::uint32_t width,
                    std::uint32_t height);
// Both motion buffers given back, for frames whose passes read neither.
void release_ui_motion(TextureCacheResource& targets);

// The post-process chain of one view (view_post_process.cpp). Before the view's scene: builds
// what is not built for the view's colour format and sizes the chain's targets to the view;
// true when the scene is to be drawn into "PostProcess Color A".
bool prepare_view_post_process(RendererState& state, std::uint32_t width, std::uint32_t height,
                               gpu::TextureFormat format);
// The colour target holding the chain's latest result (A, or B after an odd number of
// scene-layer effects): where the scene-layer phases and the UI draw.
const PostProcessTarget& post_process_result(const RendererState& state);
// After the scene: the depth copy and the scene-layer effects, in an encoder of their own,
// then the copy is published as the scene depth.
Result<void> run_view_scene_layer(RendererState& state, const PostProcessView& view,
                                  const char* encoder_label);
// The depth copy again, then the all-layer effects from the latest result into `output`, or
// that result copied there unchanged when no all-layer effect runs.
Result<void> run_view_all_layer(RendererState& state, const PostProcessView& view,
                                const gpu::TextureView& output, const char* encoder_label);

}  // namespace vorn::engine::detail
