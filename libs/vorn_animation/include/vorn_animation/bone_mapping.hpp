#pragma once
// Pairing the bones of a clip's source skeleton with those of the skeleton it is played on, and
// rewriting the clip's channels through that pairing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <result/result.hpp>

#include "vorn_animation/node_sampling.hpp"
#include "vorn_animation/skeleton_data.hpp"

namespace vorn::animation {

// The form in which bone names are compared: lower case, one known armature prefix removed
// ("mixamorig:", "bip01_", ...), a side or suffix marker joined to the name ("hand_l" gives
// "handl", "root.x" gives "rootx"), and every "_", " " and "-" removed. Letters outside ASCII
// keep their case.
std::string normalize_bone_name(std::string_view name);

struct BoneMapping {
    std::vector<std::optional<std::size_t>> source_to_target;  // per source bone
    std::vector<std::optional<std::size_t>> target_to_source;  // per target bone
    std::vector<float> scales;                                 // per source bone, 1 by default
    std::vector<float> scores;                                 // per source bone, 0 by default
    std::uint64_t source_hash = 0;
    std::uint64_t target_hash = 0;
};

// A hash over the bone count, the normalised bone names and the parents: equal skeletons hash equal
// in every run of the program, and any change of names or parents changes it.
std::uint64_t skeleton_hash(const SkeletonData& skeleton);

// Pairs source and target bones of equal normalised names, each target bone at most once, first
// come first served. Never fails; bones without a partner stay unmapped.
BoneMapping map_bones(const SkeletonData& source, const SkeletonData& target);

// The clip with each channel moved from its source bone's node to the mapped target bone's
// node; channels of unmapped bones are dropped. Fails when the clip has no channels or no
// channel's bone is mapped.
vorn::Result<NodeAnimation> retarget_clip(const NodeAnimation& clip, const BoneMapping& mapping,
                                          const SkeletonData& source, const SkeletonData& target);

}  // namespace vorn::animation
