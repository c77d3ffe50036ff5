// The targets the renderer draws into besides its output: the game-viewport and cursor sets,
// the named targets of script passes and those whose size follows the view.

#include "renderer_internal.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

namespace vorn::engine {
namespace {

using gpu::TextureUsage;

Result<TextureWithView> make_target(const gpu::Device& device, gpu::TextureDescriptor descriptor) {
    auto texture = gpu::create_texture(device, descriptor);
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    return TextureWithView{*texture, *view};
}

Result<gpu::TextureView> ensure_set(TargetSet& set, const Renderer& renderer, std::uint32_t width,
                                    std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (set.empty() || set.width != width || set.height != height) {
        auto made = create_viewport_target_set(
            renderer.state->device, gpu_texture_format(renderer.target.format), width, height);
        if (!made) return make_error(made.error());
        set = std::move(*made);
    }
    return set.color.view;
}

// floor(scale x size), at least 1, saturating; a result that is not a number is 1.
std::uint32_t scaled_side(float scale, std::uint32_t size) {
    const double side = std::floor(static_cast<double>(scale) * size);
    if (std::isnan(side) || side < 1.0) return 1;
    if (side >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(side);
}

}  // namespace

Result<TargetSet> create_viewport_target_set(const gpu::Device& device, gpu::TextureFormat format,
                                             std::uint32_t width, std::uint32_t height) {
    TargetSet set;
    set.width = width;
    set.height = height;
    const gpu::Extent3D size{width, height, 1};
    const auto usage =
        TextureUsage::RenderAttachment | TextureUsage::TextureBinding | TextureUsage::CopySrc;
    for (auto [target, label, texture_format] :
         {std::tuple{&set.color, "Game Viewport Color Texture", format},
          std::tuple{&set.msaa, "Game Viewport MSAA Texture", format},
          std::tuple{&set.depth, "Game Viewport Depth Texture",
                     gpu::TextureFormat::Depth32Float}}) {
        auto made = make_target(
            device, {.label = label, .size = size, .format = texture_format, .usage = usage});
        if (!made) return make_error(made.error());
        *target = std::move(*made);
    }
    return set;
}

Result<gpu::TextureView> ensure_game_render_target(Renderer& renderer, std::uint32_t width,
                                                   std::uint32_t height) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    return ensure_set(renderer.state->game_targets, renderer, width, height);
}

Result<gpu::TextureView> ensure_cursor_render_target(Renderer& renderer, std::uint32_t width,
                                                     std::uint32_t height) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    return ensure_set(renderer.state->cursor_targets, renderer, width, height);
}

Result<bool> ensure_named_render_target(RendererState& state, const std::string& name,
                                        std::uint32_t width, std::uint32_t height,
                                        gpu::TextureFormat format) {
    if (auto found = state.render_targets.find(name); found != state.render_targets.end() &&
                                                      found->second.width == width &&
                                                      found->second.height == height)
        return false;
    auto usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding |
                 TextureUsage::RenderAttachment;
    if (format == gpu::TextureFormat::R32Float || format == gpu::TextureFormat::RGBA8Unorm ||
        format == gpu::TextureFormat::RGBA16Float || format == gpu::TextureFormat::RGBA32Float)
        usage = usage | TextureUsage::StorageBinding;
    auto made =
        make_target(state.device,
                    {.label = name, .size = {width, height, 1}, .format = format, .usage = usage});
    if (!made) return make_error(made.error());
    state.render_targets[name] = {std::move(*made), width, height};
    return true;
}

void ensure_render_target_by_format(Renderer& renderer, const std::string& name,
                                    std::uint32_t width, std::uint32_t height,
                                    const std::optional<std::string>& format) {
    if (!renderer.state) return;
    gpu::TextureFormat chosen = gpu_texture_format(renderer.target.format);
    if (format) chosen = render_target_format_or_rgba8(*format);
    if (auto made = ensure_named_render_target(*renderer.state, name, width, height, chosen); !made)
        VORN_ERROR("[renderer] render target '{}' not created: {}", name, made.error());
}

void resize_scaled_render_targets(Renderer& renderer, std::uint32_t width, std::uint32_t height) {
    if (!renderer.state || renderer.state->scaled_render_targets.empty()) return;
    // Copied first: creating a target may touch the tables.
    const std::vector<std::pair<std::string, ScaledRenderTarget>> entries(
        renderer.state->scaled_render_targets.begin(), renderer.state->scaled_render_targets.end());
    for (const auto& [name, entry] : entries)
        ensure_render_target_by_format(renderer, name, scaled_side(entry.scale, width),
                                       scaled_side(entry.scale, height), entry.format);
}

Result<void> carry_ui_motion(RendererState& state) {
    auto current = state.render_targets.find("__ui_motion_current");
    auto previous = state.render_targets.find("__ui_motion_previous");
    if (current == state.render_targets.end() || previous == state.render_targets.end()) return {};
    auto encoder = gpu::create_command_encoder(state.device, {"ui_motion carry"});
    gpu::copy_texture_to_texture(encoder, {current->second.target.texture},
                                 {previous->second.target.texture},
                                 {std::min(current->second.width, previous->second.width),
                                  std::min(current->second.height, previous->second.height), 1});
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(state.queue, *commands); !submitted)
        return make_error(submitted.error());
    return {};
}

}  // namespace vorn::engine
