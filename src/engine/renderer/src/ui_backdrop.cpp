// The frame behind translucent UI panels: kept before the UI is drawn, then blurred by the
// "backdrop_filter" effect into a texture the UI samples on its next frame.

#include "renderer_internal.hpp"

#include "vorn_engine/post_process.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>

namespace vorn::engine {
namespace {

constexpr const char* kBackdropEffect = "backdrop_filter";

bool matches(const TextureWithView& kept, std::uint32_t width, std::uint32_t height,
             gpu::TextureFormat format) {
    if (!kept.texture || !kept.view) return false;
    const auto& descriptor = gpu::texture_descriptor(kept.texture);
    return descriptor.size.width == width && descriptor.size.height == height &&
           descriptor.format == format;
}

Result<TextureWithView> make_texture(const gpu::Device& device, const char* label,
                                     std::uint32_t width, std::uint32_t height,
                                     gpu::TextureFormat format, gpu::TextureUsage usage) {
    auto texture = gpu::create_texture(
        device, {.label = label,
                 .size = {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), 1},
                 .format = format,
                 .usage = usage});
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    return TextureWithView{*texture, *view};
}

void submit(RendererState& state, const gpu::CommandEncoder& encoder, const char* what) {
    if (auto submitted = detail::submit_encoder(state, encoder); !submitted)
        VORN_WARN("[renderer] UI backdrop {} not submitted: {}", what, submitted.error());
}

}  // namespace

void capture_ui_backdrop(RendererState& state, const gpu::Texture& output) {
    if (!state.backdrop_filter_enabled || !output) return;
    if (find_post_process_effect(state.post_process, kBackdropEffect) == nullptr) return;
    const auto& descriptor = gpu::texture_descriptor(output);
    const std::uint32_t width = descriptor.size.width, height = descriptor.size.height;
    if (width == 0 || height == 0) return;
    if (!matches(state.ui_backdrop, width, height, descriptor.format)) {
        auto made = make_texture(state.device, "UI Backdrop (retained composite)", width, height,
                                 descriptor.format,
                                 gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding);
        if (!made) {
            VORN_WARN("[renderer] UI backdrop not made: {}", made.error());
            return;
        }
        state.ui_backdrop = *made;
    }
    auto encoder = gpu::create_command_encoder(state.device, {"UI Backdrop Capture Encoder"});
    gpu::copy_texture_to_texture(encoder, {output}, {state.ui_backdrop.texture},
                                 {width, height, 1});
    submit(state, encoder, "capture");
}

void filter_ui_backdrop(RendererState& state) {
    if (!state.backdrop_filter_enabled || !state.ui_backdrop.texture) return;
    PostProcessRenderer& post = state.post_process;
    PostProcessEffect* effect = find_post_process_effect(post, kBackdropEffect);
    if (effect == nullptr) return;
    const auto& descriptor = gpu::texture_descriptor(state.ui_backdrop.texture);
    const std::uint32_t width = descriptor.size.width, height = descriptor.size.height;
    // The chain is built for the views' colour format; the filtered copy takes that format.
    const gpu::TextureFormat format =
        post.format != gpu::TextureFormat::Undefined ? post.format : descriptor.format;
    compile_post_process_effects(post, state.device, format);
    if (!effect->pipeline || effect->error) return;  // its build error was logged once
    if (!matches(state.ui_backdrop_filtered, width, height, post.format)) {
        auto made =
            make_texture(state.device, "UI Backdrop Filtered", width, height, post.format,
                         gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment |
                             gpu::TextureUsage::CopySrc);
        if (!made) {
            VORN_WARN("[renderer] UI backdrop filter target not made: {}", made.error());
            return;
        }
        state.ui_backdrop_filtered = *made;
    }
    auto encoder = gpu::create_command_encoder(state.device, {"UI Backdrop Filter Encoder"});
    if (auto ran = run_post_process_effect(post, state.device, state.queue, encoder, *effect,
                                           state.ui_backdrop.view, state.ui_backdrop_filtered.view,
                                           width, height);
        !ran) {
        VORN_WARN("[PostProcess] UI backdrop filter failed: {}", ran.error());
        return;
    }
    submit(state, encoder, "filter");
}

}  // namespace vorn::engine
