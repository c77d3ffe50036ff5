// The world's "render.anisotropy" and the scripts' level into the one the material samplers
// take.

#include "vorn_engine/texture_uploads.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vorn::engine {

namespace {

// As the other counts of the world settings: a number, negative read as 0, fraction truncated;
// anything else is the default.
std::uint32_t world_anisotropy(const std::optional<std::string>& text) {
    constexpr std::uint32_t kDefault = 16;
    if (!text) return kDefault;
    double value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size() || std::isnan(value))
        return kDefault;
    return static_cast<std::uint32_t>(std::clamp(value, 0.0, 4294967295.0));
}

}  // namespace

std::optional<std::uint32_t> apply_anisotropy_settings(AnisotropyMemo& memo,
                                                       const std::optional<std::string>& world_text,
                                                       int script_level) {
    std::lock_guard lock(memo.mutex);
    // A script's change stands until the world setting changes; checked first so that a world
    // change in the same frame wins.
    if (memo.script != script_level) {
        const bool first = !memo.script.has_value();
        memo.script = script_level;
        if (!first)
            set_requested_anisotropy(static_cast<std::uint32_t>(std::clamp(script_level, 1, 16)));
    }
    const std::uint32_t world = world_anisotropy(world_text);
    if (memo.world == world) return std::nullopt;
    memo.world = world;
    const std::uint32_t level = std::clamp<std::uint32_t>(world, 1, 16);
    set_requested_anisotropy(level);
    return level;
}

}  // namespace vorn::engine
