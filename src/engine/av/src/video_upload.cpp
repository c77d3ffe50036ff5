#include "vorn_engine/video_upload.hpp"

#include <gpu/gpu.hpp>
#include <vorn_av/video_player.hpp>
#include <vorn_engine/renderer.hpp>
#include <vorn_engine/renderer_state.hpp>
#include <vorn_engine/texture_cache.hpp>
#include <vorn_log/log.hpp>
#include <vorn_scripting/render_target_sizes.hpp>
#include <vorn_scripting/video_delivery.hpp>

#include <cstddef>
#include <span>

namespace vorn::engine {

void upload_video_frames(double dt, Renderer* renderer, TextureCacheResource* textures,
                         MaterialRegistry* materials) {
    for (const std::string& id : scripting::take_released_video_targets()) {
        scripting::forget_render_target_size(id);
        if (textures != nullptr) release_render_target(*textures, id);
    }
    // A video's target takes the size of its frames from the moment the file opens.
    av::tick_video_players(dt,
                           [](const std::string& id, std::uint32_t width, std::uint32_t height) {
                               scripting::set_render_target_size(id, width, height);
                           });
    std::vector<av::VideoFrame> frames = av::take_video_frames();
    if (renderer == nullptr || textures == nullptr || !renderer->state) return;
    const gpu::Device& device = renderer->state->device;
    const gpu::Queue& queue = renderer->state->queue;
    for (const av::VideoFrame& frame : frames) {
        auto made = ensure_offscreen_target(*textures, device, frame.render_target, frame.width,
                                            frame.height, std::string("rgba8unorm"),
                                            gpu::TextureFormat::RGBA8Unorm, materials);
        if (!made) {
            VORN_WARN("[video] render target {} not made: {}", frame.render_target, made.error());
            continue;
        }
        const TextureCacheEntry* entry = textures->cache.get(frame.render_target);
        if (entry == nullptr) continue;
        const std::vector<std::uint8_t> rgba = av::nv12_to_rgba(frame);
        if (auto written = gpu::queue_write_texture(
                queue, gpu::TexelCopyTextureInfo{entry->texture},
                std::as_bytes(std::span<const std::uint8_t>(rgba)),
                gpu::TexelCopyBufferLayout{0, frame.width * 4, frame.height},
                gpu::Extent3D{frame.width, frame.height, 1});
            !written)
            VORN_WARN("[video] frame upload to {} failed: {}", frame.render_target,
                      written.error());
    }
}

}  // namespace vorn::engine
