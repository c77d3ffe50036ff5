/*
 * Finds a scene layer's name by its guid, or gives nullopt when the guid is not among the layers.
 */
#include "vorn_engine/scene_layers.hpp"

namespace vorn::engine {

std::optional<std::string> scene_layer_name(const SceneLayers& layers, const std::string& guid) {
    auto it = layers.layers.find(guid);
    if (it == layers.layers.end()) return std::nullopt;
    return it->second.name;
}

}  // namespace vorn::engine
