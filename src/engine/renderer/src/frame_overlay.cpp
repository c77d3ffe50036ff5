// The overlay drawn over each finished frame: its own command buffer, after the scene's and
// before the frame is read back or presented.

#include "renderer_internal.hpp"

#include "vorn_engine/texture_cache.hpp"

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

void draw_layer_overlay(Renderer& renderer, const gpu::TextureView& view, gpu::TextureFormat format,
                        std::uint32_t width, std::uint32_t height, std::uint32_t layer_mask) {
    if (!renderer.layer_overlay) {
        draw_frame_overlay(renderer, view, format, width, height);
        return;
    }
    if (!renderer.state || !view) return;
    RendererState& state = *renderer.state;
    renderer.layer_overlay(state.device, state.queue, view, format, width, height, layer_mask);
}

void draw_ui_motion(Renderer& renderer, TextureCacheResource& targets, std::uint32_t width,
                    std::uint32_t height) {
    // Render layer 5 holds what the motion buffer must not show.
    constexpr std::uint32_t kMotionLayers = 0xFFFFFFDFu;
    if (!renderer.state || !renderer.layer_overlay) return;
    RendererState& state = *renderer.state;
    const gpu::TextureFormat surface = state.surface_config.format;
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    bool remade = false;
    for (const char* name : {"__ui_motion_current", "__ui_motion_previous"}) {
        auto made = ensure_offscreen_target(targets, state.device, name, width, height,
                                            std::nullopt, surface, nullptr);
        if (!made) {
            VORN_ERROR("[renderer] UI motion target '{}' not made: {}", name, made.error());
            return;
        }
        if (*made && std::string_view(name) == "__ui_motion_current") remade = true;
    }
    if (!remade) {
        if (auto carried = carry_ui_motion(targets, state.device, state.queue); !carried)
            VORN_ERROR("[renderer] UI motion not carried: {}", carried.error());
    }
    const TextureCacheEntry* current = targets.cache.get("__ui_motion_current");
    if (current == nullptr || !current->view) return;
    auto encoder = gpu::create_command_encoder(state.device, {"ui_motion clear current"});
    gpu::RenderPassDescriptor pass;
    pass.label = "ui_motion clear current";
    pass.color_attachments = {
        {current->view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 1}}};
    gpu::begin_render_pass(encoder, pass).end();
    if (auto submitted = submit_encoder(state, encoder); !submitted) {
        VORN_ERROR("[renderer] UI motion target not cleared: {}", submitted.error());
        return;
    }
    renderer.layer_overlay(state.device, state.queue, current->view, current->format,
                           current->width, current->height, kMotionLayers);
    // A new buffer starts equal to the previous one, so the first frame shows no motion.
    if (remade) {
        if (auto carried = carry_ui_motion(targets, state.device, state.queue); !carried)
            VORN_ERROR("[renderer] UI motion not carried: {}", carried.error());
    }
}

void release_ui_motion(TextureCacheResource& targets) {
    for (const char* name : {"__ui_motion_current", "__ui_motion_previous"})
        if (targets.cache.contains(name)) release_render_target(targets, name);
}

}  // namespace vorn::engine::detail
