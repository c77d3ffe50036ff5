#pragma once
// A post-process effect's texture property bound by name: the scripts' GPU textures come
// first, then the texture cache (which makes "default:" and "color:" textures on demand).

#include <gpu/gpu.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace ecs {
class World;
}  // namespace ecs

namespace vorn::engine {

class GpuTextureManager;
class TextureCache;
struct PostProcessRenderer;

struct PostProcessTextureSources {
    const GpuTextureManager* gpu_textures = nullptr;
    const TextureCache* cache = nullptr;
    // Where "default:" and "color:" names are made when the cache has none yet.
    TextureCache* defaults = nullptr;
    const gpu::Device* device = nullptr;
    const gpu::Queue* queue = nullptr;
    // Uploads at once a script texture of that name whose pixels still wait for their turn
    // behind the upload budget; false when none waits. An effect bound to it then samples the
    // script's pixels from this frame on rather than white.
    std::function<bool(const std::string& name)> upload_now;
};

// Held in the world by the render side that queues the scripts' texture uploads, so the
// frame's post-process changes can reach an upload still waiting there.
struct WaitingTextureUploads {
    bool (*upload_now)(ecs::World& world, const std::string& name) = nullptr;
};

// The view and format a name stands for: a plain GPU texture of the scripts, else the current
// side of a history pair of that name, else the texture cache's entry (a script texture still
// waiting for its upload is made first).
std::optional<std::pair<gpu::TextureView, gpu::TextureFormat>> postprocess_texture_source(
    const std::string& name, const PostProcessTextureSources& sources);

// Binds the texture `name` stands for to the effect's property; false when no source knows
// the name or the effect does not declare the property.
bool set_postprocess_texture(PostProcessRenderer& post, const std::string& effect,
                             const std::string& prop, const std::string& name,
                             const PostProcessTextureSources& sources);

// Takes the scripts' post-process changes and applies them to the chain as
// `apply_script_post_process` (post_process.hpp) does, binding textures by name from these
// sources; a set-texture that none of them can serve logs its failure.
std::size_t apply_script_post_process(PostProcessRenderer& post,
                                      const PostProcessTextureSources& sources);

}  // namespace vorn::engine
