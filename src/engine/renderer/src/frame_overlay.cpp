// The overlay drawn over each finished frame: its own command buffer, after the scene's and
// before the frame is read back or presented.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine::detail {

void draw_frame_overlay(Renderer& renderer, const gpu::Texture& output,
                        const gpu::TextureView& view) {
    if (!output) return;
    const auto& descriptor = gpu::texture_descriptor(output);
    draw_frame_overlay(renderer, view, descriptor.format, descriptor.size.width,
                       descriptor.size.height);
}

void draw_frame_overlay(Renderer& renderer, const gpu::TextureView& view, gpu::TextureFormat format,
                        std::uint32_t width, std::uint32_t height) {
    if (!renderer.frame_overlay || !renderer.state || !view) return;
    RendererState& state = *renderer.state;
    auto encoder = gpu::create_command_encoder(state.device, {"Frame Overlay"});
    auto drawn = renderer.frame_overlay(state.device, encoder, view, format, width, height);
    if (!drawn) {
        // The frame goes on without its overlay.
        VORN_ERROR("[renderer] overlay skipped this frame: {}", drawn.error());
        return;
    }
    auto commands = gpu::finish(encoder);
    if (!commands) {
        VORN_ERROR("[renderer] overlay skipped this frame: {}", commands.error());
        return;
    }
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted)
        VORN_ERROR("[renderer] overlay skipped this frame: {}", submitted.error());
}

}  // namespace vorn::engine::detail
