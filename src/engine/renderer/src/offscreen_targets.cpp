// Named offscreen render targets: a colour texture in the texture cache under the target's
// name, with the depth texture and uniform block a view rendered into it needs.

#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace vorn::engine {

// Keeps two stores in step under one name: the colour texture in `textures.cache` and the record
// of views, depth, motion and uniforms in `textures.offscreen_targets`. A target is made or remade
// here when its size or format no longer fits, and the result is true only then. Screen-sized
// targets come through the same path when the screen changes, with their sides worked out from a
// scale, and releasing a name clears both stores. The interface motion textures live in the same
// cache, where one is copied over the other to carry a frame's values forward.
Result<bool> ensure_offscreen_target(TextureCacheResource& textures, const gpu::Device& device,
                                     const std::string& name, std::uint32_t width,
                                     std::uint32_t height,
                                     const std::optional<std::string>& format_name,
                                     gpu::TextureFormat surface_format,
                                     MaterialRegistry* materials) {
    // Stays empty when the caller names no format. An existing target of the right size is then
    // kept whatever its format, and only a new one falls back to the surface format.
    std::optional<gpu::TextureFormat> asked;
    if (format_name) asked = render_target_format_or_rgba8(*format_name);
    // Zero sides are raised to 1 before the comparison below, so a repeated request for 0 by 0
    // matches the 1 by 1 target it made the first time.
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    if (auto found = textures.offscreen_targets.find(name);
        found != textures.offscreen_targets.end() && found->second.width == width &&
        found->second.height == height && (!asked || found->second.format == *asked))
        return false;
    const gpu::TextureFormat format = asked.value_or(surface_format);
    if (auto made = textures.cache.create_empty(device, name, width, height, format); !made)
        return make_error(made.error());
    const TextureCacheEntry* entry = textures.cache.get(name);
    if (entry == nullptr) return make_error("create_empty just inserted this handle");

    OffscreenTarget target;
    target.color_view = entry->view;
    target.format = format;
    target.width = width;
    target.height = height;
    using gpu::TextureUsage;
    auto depth = gpu::create_texture(
        device, {.label = "Offscreen Depth [" + name + "]",
                 .size = {width, height, 1},
                 .format = gpu::TextureFormat::Depth32Float,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding});
    if (!depth) return make_error(depth.error());
    target.depth = *depth;
    auto depth_view = gpu::create_texture_view(*depth);
    auto depth_only = gpu::create_texture_view(*depth, {.aspect = gpu::TextureAspect::DepthOnly});
    if (!depth_view || !depth_only) return make_error("offscreen depth views not made");
    target.depth_view = *depth_view;
    target.depth_only_view = *depth_only;
    auto motion = gpu::create_texture(
        device, {.label = "Offscreen Motion Vectors [" + name + "]",
                 .size = {width, height, 1},
                 .format = gpu::TextureFormat::RG16Float,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding});
    if (!motion) return make_error(motion.error());
    auto motion_view = gpu::create_texture_view(*motion);
    if (!motion_view) return make_error(motion_view.error());
    target.motion = *motion;
    target.motion_view = *motion_view;
    auto uniforms = gpu::create_buffer(
        device, {.label = "Offscreen Uniforms [" + name + "]",
                 .size = 480,
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!uniforms) return make_error(uniforms.error());
    target.uniforms = *uniforms;

    // Materials sampling the target by name take the new texture at their next preparation.
    if (materials != nullptr)
        for (const auto& [key, definition] : materials->materials()) {
            // One matching slot is enough to mark the material, and slots holding something other
            // than a string are passed over. The registry is walked through const references, so
            // the definition is fetched again by key to be changed.
            bool samples = false;
            for (const auto& [slot, source] : definition.textures)
                if (const auto* texture = std::get_if<std::string>(&source.value))
                    samples = samples || *texture == name;
            if (samples)
                if (MaterialDefinition* held = materials->lookup(key)) held->structure_dirty = true;
        }
    // Stored last, when each part has been made, so the map never holds a half-filled record. An
    // older record under the name is replaced.
    textures.offscreen_targets[name] = std::move(target);
    return true;
}

// Turns a scale of the screen into a whole side of at least 1. A scale of 0.5 on 1081 gives 540.5,
// floored to 540; a zero, negative or NaN scale gives 1.
std::uint32_t screen_sized_side(float scale, std::uint32_t size) {
    const double side = std::floor(static_cast<double>(scale) * size);
    if (std::isnan(side) || side < 1.0) return 1;
    // Converting a double beyond the integer's range is undefined in C++, so large values are
    // capped before the cast.
    if (side >= static_cast<double>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(side);
}

// Brings the screen-sized targets that currently exist to the new screen size. The loop walks
// `screen_sized` while the call inside writes `offscreen_targets`, so the iteration is not
// disturbed. A failure is logged and the remaining targets still get their turn.
void resize_screen_sized_targets(TextureCacheResource& textures, const gpu::Device& device,
                                 gpu::TextureFormat surface_format, MaterialRegistry* materials,
                                 std::uint32_t width, std::uint32_t height,
                                 std::string_view drawn) {
    for (const auto& [name, entry] : textures.screen_sized) {
        // The target named by `drawn` is left alone, and so is a registered name with no record
        // yet: this pass resizes targets and never makes the first one.
        if (name == drawn || !textures.offscreen_targets.contains(name)) continue;
        if (auto made = ensure_offscreen_target(
                textures, device, name, screen_sized_side(entry.scale, width),
                screen_sized_side(entry.scale, height), entry.format, surface_format, materials);
            !made)
            VORN_ERROR("[renderer] render target '{}' not resized: {}", name, made.error());
    }
}

// Forgets a name in all three places and tells whether a texture or a target record was there. A
// bare `screen_sized` entry does not count. The name is copied first, so it stays usable even if
// the view points into an entry erased here.
bool release_render_target(TextureCacheResource& textures, std::string_view name) {
    const std::string key(name);
    textures.screen_sized.erase(key);
    const bool held = textures.offscreen_targets.erase(key) > 0;
    // The cache release stands on the left of the `||` so that it runs even when a record was
    // already erased.
    return textures.cache.release(key) || held;
}

// Copies the current interface motion texture over the previous one. With either texture absent
// there is nothing to carry, and that counts as success.
Result<void> carry_ui_motion(TextureCacheResource& textures, const gpu::Device& device,
                             const gpu::Queue& queue) {
    const TextureCacheEntry* current = textures.cache.get("__ui_motion_current");
    const TextureCacheEntry* previous = textures.cache.get("__ui_motion_previous");
    if (current == nullptr || previous == nullptr) return {};
    auto encoder = gpu::create_command_encoder(device, {"ui_motion carry"});
    // The two textures may differ in size, and a copy must stay inside both. From 1920 by 1080 to
    // 1280 by 720, the top left 1280 by 720 texels are copied.
    gpu::copy_texture_to_texture(encoder, {current->texture}, {previous->texture},
                                 {std::min(current->width, previous->width),
                                  std::min(current->height, previous->height), 1});
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(queue, *commands); !submitted)
        return make_error(submitted.error());
    return {};
}

}  // namespace vorn::engine
