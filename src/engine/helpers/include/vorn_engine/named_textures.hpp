#pragma once
// The textures a renderer-side caller names: render targets first, then cached textures.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

// For each requested name, the renderer's render target of that name, or else the texture
// cache's texture of that name, as (name, binding); names found in neither are left out.
template <class Binding, class Request>
std::vector<std::pair<std::string, Binding>> resolve_named_textures(
    const std::function<std::optional<Binding>(const std::string&)>& render_target,
    const std::function<std::optional<Binding>(const std::string&)>& cached_texture,
    const std::vector<std::pair<std::string, Request>>& requests) {
    std::vector<std::pair<std::string, Binding>> out;
    for (const auto& request : requests) {
        const std::string& name = request.first;
        std::optional<Binding> binding = render_target ? render_target(name) : std::nullopt;
        if (!binding && cached_texture) binding = cached_texture(name);
        if (binding) out.emplace_back(name, std::move(*binding));
    }
    return out;
}

}  // namespace vorn::engine
