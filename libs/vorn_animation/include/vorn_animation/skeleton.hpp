#pragma once
// Building the runtime skeleton from a model's skin, or from bone lists that a caller derived
// some other way.

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>

#include "vorn_animation/loaded_model.hpp"
#include "vorn_animation/skeleton_data.hpp"

namespace vorn::animation {

// The name a bone takes from its node: the node's name, or "node_<index>" without one.
std::string bone_name_for_node(const LoadedModel& model, std::size_t node);

// The skin's joints in joint order; each joint's parent is its nearest ancestor that is also a
// joint (-1 when none), its rest pose the joint node's global rest matrix.
SkeletonData skeleton_from_skin(const LoadedModel& model, const ModelSkin& skin);

// Lists of equal length, one entry per bone; parents index the bone lists (-1 for a root).
// The first bone of a name is the one the name finds.
SkeletonData skeleton_new(std::vector<std::string> names, std::vector<std::int32_t> parents,
                          std::vector<glm::mat4> rest_globals,
                          std::vector<glm::mat4> inverse_binds);

}  // namespace vorn::animation
