#pragma once

#include <cstdint>
#include <gpu/types.hpp>
#include <optional>
#include <result/result.hpp>
#include <string_view>

namespace vorn::engine {

struct Renderer;
struct RendererState;

// What the loading shader reads at group 0 binding 0 (16 bytes).
struct LoadingUniform {
    std::uint32_t frame = 0;
    std::uint32_t seed = 0;
    float res_x = 0.0f;
    float res_y = 0.0f;
    bool operator==(const LoadingUniform&) const = default;
};

// The full-screen animation drawn in place of the scene while a world starts.
struct LoadingScreen {
    gpu::ShaderModule module;
    gpu::Buffer uniform_buffer;  // "Loading Uniform Buffer"
    gpu::BindGroupLayout layout;
    gpu::BindGroup bind_group;
    gpu::PipelineLayout pipeline_layout;
    gpu::RenderPipeline pipeline;  // "Loading Pipeline", made by the first loading frame
    gpu::TextureFormat format = gpu::TextureFormat::RGBA8Unorm;  // the output's
    bool pipeline_failed = false;

    // Unset: the screen never shows. Set by `start_loading_screen`.
    std::optional<std::uint32_t> loading_start_frame;
    std::uint32_t loading_frame = 0;  // advances once per loading frame
    std::uint32_t loading_hold_frames = 60;
    std::uint32_t loading_seed = 0;
    bool loading_shown = false;  // the notice was logged for this showing

    LoadingUniform written;  // the uniform's current content
    struct Draw {
        std::uint32_t frame = 0, width = 0, height = 0;
    };
    std::optional<Draw> last_draw;
};

// The WGSL of the loading shader: `vs_main` draws one triangle over the target, `fs_main`
// animates from the uniform.
std::string_view loading_shader_source();

// Compiles the shader and makes the uniform, its group and the pipeline for `format`; the
// uniform starts at (0, 0, width, height).
Result<void> create_loading_screen(RendererState& state, gpu::TextureFormat format,
                                   std::uint32_t width, std::uint32_t height);

// Due while fewer than `loading_hold_frames` loading frames have passed since the start and
// the frame draws no GUI.
bool loading_screen_due(const LoadingScreen& screen, bool gui_output);

// Shows the loading screen again from now for `loading_hold_frames` loading frames.
void start_loading_screen(Renderer& renderer, std::uint32_t seed = 0);

// Draws and submits one loading frame into `target` when the screen is due; false when it is
// not (the frame goes on with the scene). `direct` keeps the notice to once per showing.
Result<bool> draw_loading_screen(RendererState& state, const gpu::TextureView& target, bool direct,
                                 bool gui_output);

}  // namespace vorn::engine
