#pragma once
// The post-process chain as the renderer runs it, in chain order (priority ascending). The
// router's post-process arms change it; the router publishes it for scripts after its passes,
// and only while the renderer keeps one.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

struct PostProcessEffectState {
    std::string name;
    bool scene_layer = false;           // drawn over the scene layer only, else over every layer
    std::optional<std::string> error;   // the shader's compile error
    std::optional<std::string> shader;  // the .shader asset the effect renders
    std::uint32_t priority = 100;
    bool enabled = true;
};

struct PostProcessChain {
    std::vector<PostProcessEffectState> effects;
};

}  // namespace vorn::engine
