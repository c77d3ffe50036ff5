#pragma once
// Animation components: playback state, rig bones and roles, skeletons and retarget
// profiles, clip players, bone attachments and blends.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <vorn_animation/bone_collider_config.hpp>
#include <vorn_animation/skeleton_data.hpp>
#include <vorn_reflect/record.hpp>

namespace vorn::engine::components::animation {

// The runtime skeleton of the animation library.
using SkeletonData = vorn::animation::SkeletonData;

// The per-bone collider configuration of the bone-collider library.
using BoneColliderConfig = vorn::animation::BoneColliderConfig;

enum class AnimationState : uint8_t { Playing, Paused, Stopped };

struct ActiveAnimation {
    std::string animation_id;
};

struct CachedBoneTransforms {
    std::vector<glm::mat4> transforms;  // one per bone index
    vorn::reflect::u64 version = 0;     // grows by 1 with every refresh
};

struct BoneColliders {
    std::vector<BoneColliderConfig> configs;  // kept out of reflection
};

struct RigBone {
    std::string name;
    int32_t parent = 0;  // -1 marks a root
    uint32_t node = 0;
    glm::vec3 t{0.0f};
    glm::quat r{1, 0, 0, 0};
    glm::vec3 s{0.0f};
    std::vector<float> inverse_bind;  // 16 floats column-major, or empty for the rest pose
};

struct RigRole {
    std::string role;
    std::string bone;
};

struct Skeleton {
    std::string root_entity_id;
    std::vector<RigBone> bones;
    std::optional<vorn::reflect::usize> root_bone_index;
    std::optional<float> root_bone_reference_y;
    CachedBoneTransforms cached_transforms;
    SkeletonData data;                                              // kept out of reflection
    std::optional<std::vector<BoneColliderConfig>> bone_colliders;  // kept out

    // One identity matrix per node: the larger of the bone count and one past the
    // largest node index.
    static Skeleton from_skeleton_data(SkeletonData data);
};

struct RetargetProfile {
    std::string base;
    std::vector<RigRole> roles;
};

struct AnimationPlayerComponent {
    vorn::reflect::usize current_animation = 0;
    float time = 0.0f;
    float speed = 1.0f;
    bool looping = false;
    AnimationState state = AnimationState::Stopped;
    std::optional<std::string> animation_name;
    std::optional<std::string> previous_animation_name;
};

struct BoneAttachment {
    std::string parent_id;
    std::string bone_name;
    glm::vec3 local_offset{0.0f};
    glm::quat local_rotation{1, 0, 0, 0};
    glm::vec3 local_scale{1.0f};
    std::optional<vorn::reflect::usize> resolved_node_index;
    std::optional<vorn::reflect::u64> resolved_skeleton_hash;
};

struct AnimationBlend {
    float prev_time = 0.0f;
    float blend_factor = 0.0f;
    float blend_duration = 0.0f;
};

// The bone mapping between two rigs; nothing in the engine fills it yet.
struct RetargetMapping {
    std::vector<uint32_t> source_to_target;
    std::vector<uint32_t> target_to_source;
    std::optional<SkeletonData> target_skeleton;
};

struct AnimationRetarget {
    vorn::reflect::u64 source_skeleton_hash = 0;
    vorn::reflect::u64 target_skeleton_hash = 0;
    RetargetMapping mapping;  // kept out of reflection
};

struct BoneClassificationEntry {
    uint32_t bone_index = 0;
    uint32_t category = 0;
};

struct BoneClassification {
    std::vector<BoneClassificationEntry> classifications;  // kept out of reflection
};

}  // namespace vorn::engine::components::animation

VORN_REFLECT_DECLARE(vorn::engine::components::animation::AnimationState);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::ActiveAnimation);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::CachedBoneTransforms);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::BoneColliders);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::RigBone);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::RigRole);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::Skeleton);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::RetargetProfile);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::AnimationPlayerComponent);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::BoneAttachment);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::AnimationBlend);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::AnimationRetarget);
VORN_REFLECT_DECLARE(vorn::engine::components::animation::BoneClassification);
