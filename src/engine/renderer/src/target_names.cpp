/*
 * Gathers render target names from the texture cache and the renderer's GPU textures into one
 * list.
 */
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/texture_cache.hpp"

#include "vorn_engine/renderer.hpp"

namespace vorn::engine {

// A null `textures` or a renderer without state just adds nothing. Offscreen names come first, and
// a name present in both sources is listed twice.
std::vector<std::string> list_target_names(const Renderer& renderer,
                                           const TextureCacheResource* textures) {
    std::vector<std::string> names;
    if (textures != nullptr)
        for (const auto& [name, target] : textures->offscreen_targets)
            names.push_back(name);
    if (renderer.state) {
        std::vector<std::string> storage = renderer.state->gpu_textures.storage_target_names();
        names.insert(names.end(), storage.begin(), storage.end());
    }
    return names;
}

}  // namespace vorn::engine
