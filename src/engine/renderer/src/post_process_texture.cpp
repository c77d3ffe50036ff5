#include "vorn_engine/post_process_texture.hpp"

#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/texture_cache.hpp"

namespace vorn::engine {

std::optional<std::pair<gpu::TextureView, gpu::TextureFormat>> postprocess_texture_source(
    const std::string& name, const PostProcessTextureSources& sources) {
    if (sources.gpu_textures != nullptr) {
        if (const GpuStorageTarget* plain = sources.gpu_textures->storage_target(name))
            return std::pair{plain->view, gpu_texel_format(plain->format)};
        if (const GpuTextureHistory* history = sources.gpu_textures->history(name))
            return std::pair{history->current_view(), gpu_texel_format(history->format)};
    }
    if (sources.upload_now) (void)sources.upload_now(name);
    if (sources.cache != nullptr)
        if (const TextureCacheEntry* entry = sources.cache->get(name); entry && entry->view)
            return std::pair{entry->view, entry->format};
    if (sources.defaults != nullptr && sources.device != nullptr && sources.queue != nullptr &&
        generated_texel(name))
        if (sources.defaults->get_or_create_default(name, false, *sources.device, *sources.queue))
            if (const TextureCacheEntry* entry = sources.defaults->get(name))
                return std::pair{entry->view, entry->format};
    return std::nullopt;
}

bool set_postprocess_texture(PostProcessRenderer& post, const std::string& effect,
                             const std::string& prop, const std::string& name,
                             const PostProcessTextureSources& sources) {
    auto texture = postprocess_texture_source(name, sources);
    if (!texture) return false;
    PostProcessEffect* found = find_post_process_effect(post, effect);
    if (found != nullptr)
        if (auto bound = found->bound_textures.find(prop);
            bound != found->bound_textures.end() && bound->second.first == texture->first)
            return true;
    return set_post_process_texture(post, effect, prop, std::move(*texture));
}

}  // namespace vorn::engine
