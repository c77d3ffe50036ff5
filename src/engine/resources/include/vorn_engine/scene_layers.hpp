#pragma once
// The loaded scene layers. Spawns without a scene owner belong to the root layer.

#include <map>
#include <optional>
#include <string>

namespace vorn::engine {

struct SceneLayerInfo {
  std::string name;
};

struct SceneLayers {
  std::optional<std::string> root_layer_guid;
  std::map<std::string, SceneLayerInfo> layers;  // by scene GUID
};

// The layer's name, or none when the GUID is not registered.
std::optional<std::string> scene_layer_name(const SceneLayers& layers, const std::string& guid);

}  // namespace vorn::engine
