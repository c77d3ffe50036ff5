/*
 * Remembers the last size set for each render target name, separately on each thread, so a size
 * set on one thread is not found on another.
 */
#include "vorn_scripting/render_target_sizes.hpp"

#include <functional>
#include <map>

namespace vorn::scripting {
namespace {

std::map<std::string, RenderTargetSize, std::less<>>& sizes() {
    thread_local std::map<std::string, RenderTargetSize, std::less<>> map;
    return map;
}

}  // namespace

void set_render_target_size(const std::string& name, std::uint32_t width, std::uint32_t height) {
    sizes()[name] = RenderTargetSize{width, height};
}

std::optional<RenderTargetSize> render_target_size(std::string_view name) {
    auto found = sizes().find(name);
    // A name that was not set, or was forgotten, gives nullopt rather than a zero size.
    if (found == sizes().end()) return std::nullopt;
    return found->second;
}

void forget_render_target_size(std::string_view name) {
    if (auto found = sizes().find(name); found != sizes().end()) sizes().erase(found);
}

}  // namespace vorn::scripting
