// Script UI drawn off the window: window captures, each window drawn alone into a texture of
// its own, read back and kept as a PNG for the scripts to read under the runtime tree; and
// screens or windows drawn into the render targets the scripts name.

#include "ui_paint_state.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/ui_frame.hpp"

#include <stb/stb_image_write.h>
#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>
#include <vorn_ui/game_ui.hpp>

#include <cmath>

namespace vorn::engine {

namespace {

Result<std::vector<std::uint8_t>> encode_png(const std::vector<std::uint8_t>& rgba,
                                             std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
        return make_error("the read-back pixels do not match the capture's size");
    std::vector<std::uint8_t> png;
    auto sink = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(context);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (stbi_write_png_to_func(sink, &png, int(width), int(height), 4, rgba.data(),
                               int(width) * 4) == 0)
        return make_error("the PNG encoder failed");
    return png;
}

}  // namespace

void capture_ui_windows(UIResource& ui, RendererState* renderer,
                        std::vector<scripting::ui::CaptureWindowRequest> requests,
                        const StoreCapturedWindow& store) {
    if (requests.empty()) return;
    if (renderer == nullptr) {
        for (const scripting::ui::CaptureWindowRequest& request : requests)
            VORN_WARN("[ui_window_capture] no renderer to draw '{}': the capture is dropped",
                      request.handle);
        return;
    }
    RendererState& state = *renderer;
    ui::GameUI& game = game_ui_of(ui);
    if (!ui.paint) ui.paint = std::make_shared<UiPaintState>();
    for (const scripting::ui::CaptureWindowRequest& request : requests) {
        auto texture = gpu::create_texture(
            state.device,
            {.label = request.handle.c_str(),
             .size = {request.width, request.height, 1},
             .format = gpu::TextureFormat::RGBA8Unorm,
             .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::CopySrc});
        Result<gpu::TextureView> view =
            texture ? gpu::create_texture_view(*texture) : make_error(texture.error());
        if (!view) {
            VORN_WARN("[ui_window_capture] could not create offscreen target '{}': {}",
                      request.handle, view.error());
            continue;
        }
        const ui::WindowTarget target{request.screen,
                                      request.window,
                                      &*view,
                                      gpu::TextureFormat::RGBA8Unorm,
                                      request.width,
                                      request.height,
                                      1.0f,
                                      {0, 0},
                                      true};
        if (!ui.paint->overlay.render_window_to_target(game, state.device, state.queue, target))
            continue;
        auto pixels = read_texture_pixels(state, *texture);
        auto png = pixels ? encode_png(*pixels, request.width, request.height)
                          : Result<std::vector<std::uint8_t>>(make_error(pixels.error()));
        if (!png) {
            VORN_WARN("[ui_window_capture] '{}' was drawn but not kept: {}", request.handle,
                      png.error());
            continue;
        }
        store(request.handle, std::move(*png));
    }
}

void process_ui_window_captures(UIResource& ui, RendererState* state,
                                const StoreCapturedWindow& store) {
    capture_ui_windows(ui, state, scripting::ui::take_capture_window_requests(), store);
}

void render_ui_targets(UIResource& ui, RendererState* state, TextureCacheResource* textures,
                       std::vector<UiTargetRequest> requests) {
    if (requests.empty() || state == nullptr) return;
    ui::GameUI& game = game_ui_of(ui);
    if (!ui.paint) ui.paint = std::make_shared<UiPaintState>();
    ui::UiOverlay& overlay = ui.paint->overlay;
    for (const UiTargetRequest& request : requests) {
        const OffscreenTarget* target = nullptr;
        if (textures != nullptr)
            if (auto found = textures->offscreen_targets.find(request.target);
                found != textures->offscreen_targets.end() && found->second.color_view)
                target = &found->second;
        if (target == nullptr) {
            VORN_WARN("[camera] UI render target '{}' not found", request.target);
            continue;
        }
        if (request.window.empty()) {
            (void)overlay.render_screen_to_target(game, state->device, state->queue,
                                                  {request.screen, &target->color_view,
                                                   target->format, target->width, target->height});
            continue;
        }
        const float scale =
            request.scale > 0 && std::isfinite(request.scale) ? request.scale : 1.0f;
        const ui::WindowTarget window{request.screen,
                                      request.window,
                                      &target->color_view,
                                      target->format,
                                      target->width,
                                      target->height,
                                      scale,
                                      {request.origin[0] / scale, request.origin[1] / scale},
                                      request.clear};
        (void)overlay.render_window_to_target(game, state->device, state->queue, window);
    }
}

}  // namespace vorn::engine
