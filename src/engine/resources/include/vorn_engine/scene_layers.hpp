#pragma once
// The loaded scene layers, keyed by the scene asset's guid, and the active one. Spawns
// without a scene owner belong to the root layer.

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vorn::engine {

struct SceneLayerInfo {
    std::string name;
    bool visible = true;
    std::optional<std::string> scene;  // the layer's scene reference, when it has one
    bool additive = false;
    bool persistent = false;
    std::array<float, 3> origin{0, 0, 0};
    std::optional<std::string> entrypoint;  // the layer's entrypoint file, once named
};
using SceneLayer = SceneLayerInfo;

struct SceneLayers {
    std::optional<std::string> root_layer_guid;
    // By scene GUID; found by any text of one without building a key (a spawn names its
    // layer's GUID every time).
    std::map<std::string, SceneLayerInfo, std::less<>> layers;
    std::optional<std::string> active;

    const SceneLayerInfo* find(std::string_view guid) const {
        auto it = layers.find(guid);
        return it == layers.end() ? nullptr : &it->second;
    }
};

// The layer's name, or none when the GUID is not registered.
std::optional<std::string> scene_layer_name(const SceneLayers& layers, const std::string& guid);

}  // namespace vorn::engine
