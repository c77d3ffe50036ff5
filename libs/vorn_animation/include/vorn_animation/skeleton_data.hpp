#pragma once
// The runtime skeleton baked from a rig's bones: what the skinning, bone and retargeting
// systems index bones by. The `Skeleton` component owns one, kept out of reflection.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

namespace vorn::animation {

// Its empty value has every list empty, both optional lists absent and both maps empty.
struct SkeletonData {
    std::vector<std::string> bone_names;           // in bone order
    std::vector<unsigned long long> node_indices;  // one per bone
    std::vector<int32_t> parent_indices;           // one per bone, -1 for a root
    std::vector<glm::mat4> inverse_binds;
    std::optional<std::vector<glm::mat4>> rest_locals;
    std::optional<std::vector<glm::mat4>> bind_globals;
    std::map<std::string, size_t> bone_by_name;
    std::map<unsigned long long, size_t> bone_by_node;
};

}  // namespace vorn::animation
