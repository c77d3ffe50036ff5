#pragma once
// Pairing the bones of a clip's source skeleton with those of the skeleton it is played on, and
// rewriting the clip's channels through that pairing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <result/result.hpp>

#include "vorn_animation/bone_names.hpp"
#include "vorn_animation/node_sampling.hpp"
#include "vorn_animation/skeleton_data.hpp"

namespace vorn::animation {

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

// The model-space rest position of a bone: the translation of its bind world matrix, else of
// its inverse bind matrix inverted; none for an index past those lists.
std::optional<glm::vec3> bone_rest_position(const SkeletonData& skeleton, std::size_t bone);
// The largest distance from the bone's rest position to one of its children's; 0 for a leaf.
float bone_length(const SkeletonData& skeleton, std::size_t bone);

// Enters one accepted pair: both directions, the target marked used, the score, and the length
// ratio target / source (1 when either length is at most 0.001 or the ratio is not finite,
// else clamped to 0.1..10); logs the pair at DEBUG.
void record_bone_match(BoneMapping& mapping, std::vector<bool>& target_used, std::size_t source,
                       std::size_t target, float score, const SkeletonData& source_skeleton,
                       const SkeletonData& target_skeleton);

// Pairs source bones with target bones: by canonical humanoid role first, then by equal
// normalised names, then by name similarity above 0.8 (kinds agreeing first); each target bone
// at most once. Never fails; bones without a partner stay unmapped and are reported.
BoneMapping map_bones(const SkeletonData& source, const SkeletonData& target);

// The rotation of a bone's world rest matrix (its bind world matrix, else its inverse bind
// inverted, else the identity), normalised; the identity when it is not usable.
glm::quat rest_rotation(const SkeletonData& skeleton, std::size_t bone);
// The rest rotation of the bone's parent; the identity for a root or an index past the list.
glm::quat parent_rest_rotation(const SkeletonData& skeleton, std::size_t bone);
bool is_identity_rotation(const glm::quat& q);

// The clip in the target's bone space: each channel moved to the target bone its source bone
// maps to, rotations carried from the source rest pose onto the target's, translations kept
// only for target roots and scaled by the bones' length ratio, unusable rotations and scales
// repaired. Channels of unmapped bones are dropped; a clip whose channels all drop comes back
// empty (with a warning). Fails when the clip has no channels or the mapping maps nothing.
vorn::Result<NodeAnimation> retarget_anim_asset(const NodeAnimation& clip,
                                                const BoneMapping& mapping,
                                                const SkeletonData& source,
                                                const SkeletonData& target);

}  // namespace vorn::animation
