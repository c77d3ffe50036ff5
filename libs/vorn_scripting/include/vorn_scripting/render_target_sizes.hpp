#pragma once
// The sizes of render targets by name, as the renderer last made them, for the scripts' texture
// queries. Per thread: the main thread's, where the render schedule and every script VM run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::scripting {

struct RenderTargetSize {
    std::uint32_t width = 0, height = 0;
    bool operator==(const RenderTargetSize&) const = default;
};

// Replaces an earlier size under the name.
void set_render_target_size(const std::string& name, std::uint32_t width, std::uint32_t height);
std::optional<RenderTargetSize> render_target_size(std::string_view name);
void forget_render_target_size(std::string_view name);

}  // namespace vorn::scripting
