// The targets the renderer draws into besides its output: the game-viewport and cursor sets.
// Named targets are the world's (offscreen_targets.cpp).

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

// The view is made with default settings from the new texture, and both are returned together. If
// either step fails, its error goes back to the caller and no pair is returned.
Result<TextureWithView> make_target(const gpu::Device& device, gpu::TextureDescriptor descriptor) {
    auto texture = gpu::create_texture(device, descriptor);
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    return TextureWithView{*texture, *view};
}

// Reuses the cached set while its size matches the request, and otherwise builds a new one. A size
// change replaces every texture in the set, so a view obtained before it no longer belongs to the
// current set.
Result<gpu::TextureView> ensure_set(TargetSet& set, const Renderer& renderer, std::uint32_t width,
                                    std::uint32_t height) {
    // Clamping comes before the comparison, so a 0x720 request is stored as 1x720 and repeating it
    // reuses that set.
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (set.empty() || set.width != width || set.height != height) {
        auto made = create_viewport_target_set(
            renderer.state->device, gpu_texture_format(renderer.target.format), width, height);
        if (!made) return make_error(made.error());
        // Assigned only after creation succeeds, so a failed resize leaves the previous set in
        // place.
        set = std::move(*made);
    }
    return set.color.view;
}

}  // namespace

// The third field records which case applied: 0 for an explicit target, 1 for a scaled surface, 2
// when the result equals the surface size. A 1920x1080 surface at 0.5 gives {960, 540, 1}.
RenderSize render_size(const std::optional<std::array<std::uint32_t, 2>>& target,
                       std::uint32_t surface_width, std::uint32_t surface_height, double scale) {
    auto scaled = [scale](std::uint32_t side) -> std::uint32_t {
        // The negated comparisons also catch NaN, which keeps the side unscaled like any scale at
        // or below 0 or from 1 up.
        if (!(scale < 1.0) || !(scale > 0.0)) return side;
        const double v = std::floor(double(side) * scale);
        // A small side could floor to zero: 3 * 0.25 is 0.75, which becomes 0 and is raised to 1.
        return std::uint32_t(std::clamp(v, 1.0, double(std::numeric_limits<std::uint32_t>::max())));
    };
    if (target) return {scaled((*target)[0]), scaled((*target)[1]), 0};
    const RenderSize s{scaled(surface_width), scaled(surface_height), 1};
    // Compares sizes, not the scale, so a 1x1 surface at 0.5 still lands here.
    if (s.width == surface_width && s.height == surface_height) return {s.width, s.height, 2};
    return s;
}

Result<TargetSet> create_viewport_target_set(const gpu::Device& device, gpu::TextureFormat format,
                                             std::uint32_t width, std::uint32_t height) {
    TargetSet set;
    // ensure_set compares later requests with these stored sizes.
    set.width = width;
    set.height = height;
    const gpu::Extent3D size{width, height, 1};
    const auto usage =
        TextureUsage::RenderAttachment | TextureUsage::TextureBinding | TextureUsage::CopySrc;
    // Each tuple points at a member of the set, so the loop fills it in place. An error returns
    // before the set is handed out, so callers never get a partial one.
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
    // The scene's main pass writes motion beside colour, at the same size.
    auto motion = make_target(
        device, {.label = "Motion Vector Texture",
                 .size = size,
                 .format = gpu::TextureFormat::RG16Float,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding});
    if (!motion) return make_error(motion.error());
    set.motion = std::move(*motion);
    return set;
}

Result<gpu::TextureView> ensure_game_render_target(Renderer& renderer, std::uint32_t width,
                                                   std::uint32_t height) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    return ensure_set(renderer.state->game_targets, renderer, width, height);
}

// Kept apart from the game set, so differing cursor and viewport sizes don't force each other to
// rebuild.
Result<gpu::TextureView> ensure_cursor_render_target(Renderer& renderer, std::uint32_t width,
                                                     std::uint32_t height) {
    if (!renderer.state) return make_error("the renderer has no GPU device");
    return ensure_set(renderer.state->cursor_targets, renderer, width, height);
}

}  // namespace vorn::engine
