#pragma once
// The loaded scene layers. Spawns without a scene owner belong to the root layer.

#include <optional>
#include <string>

namespace vorn::engine {

struct SceneLayers {
  std::optional<std::string> root_layer_guid;
};

}  // namespace vorn::engine
