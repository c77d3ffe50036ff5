#include "vorn_components/animation.hpp"

#include <algorithm>

#include <vorn_reflect/registry.hpp>

using namespace vorn::engine::components::animation;
using vorn::reflect::EnumBuilder;
using vorn::reflect::StructBuilder;
using vorn::reflect::TypeInfo;

#define ANIMATION_PATH "vorn::engine::components::animation::"

Skeleton Skeleton::from_skeleton_data(SkeletonData data) {
    size_t count = data.bone_names.size();
    if (!data.node_indices.empty()) {
        auto largest = *std::max_element(data.node_indices.begin(), data.node_indices.end());
        count = std::max<size_t>(count, static_cast<size_t>(largest) + 1);
    }
    Skeleton skeleton;
    skeleton.cached_transforms.transforms.assign(count, glm::mat4(1.0f));
    skeleton.data = std::move(data);
    return skeleton;
}

const TypeInfo& vorn::reflect::Reflect<AnimationState>::info() {
    static const TypeInfo info = EnumBuilder<AnimationState>(ANIMATION_PATH "AnimationState")
                                     .variant("Playing")
                                     .variant("Paused")
                                     .variant("Stopped")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<ActiveAnimation>::info() {
    static const TypeInfo info = StructBuilder<ActiveAnimation>(ANIMATION_PATH "ActiveAnimation")
                                     .field<&ActiveAnimation::animation_id>("animation_id")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<CachedBoneTransforms>::info() {
    static const TypeInfo info =
        StructBuilder<CachedBoneTransforms>(ANIMATION_PATH "CachedBoneTransforms")
            .field<&CachedBoneTransforms::transforms>("transforms")
            .field<&CachedBoneTransforms::version>("version")
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<BoneColliders>::info() {
    static const TypeInfo info = StructBuilder<BoneColliders>(ANIMATION_PATH "BoneColliders")
                                     .runtime_only<&BoneColliders::configs>("configs")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<RigBone>::info() {
    static const TypeInfo info = StructBuilder<RigBone>(ANIMATION_PATH "RigBone")
                                     .field<&RigBone::name>("name")
                                     .field<&RigBone::parent>("parent")
                                     .field<&RigBone::node>("node")
                                     .field<&RigBone::t>("t")
                                     .field<&RigBone::r>("r")
                                     .field<&RigBone::s>("s")
                                     .field<&RigBone::inverse_bind>("inverse_bind")
                                     .with_default()
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<RigRole>::info() {
    static const TypeInfo info = StructBuilder<RigRole>(ANIMATION_PATH "RigRole")
                                     .field<&RigRole::role>("role")
                                     .field<&RigRole::bone>("bone")
                                     .with_default()
                                     .build();
    return info;
}

// The runtime skeleton cannot be rebuilt from reflected fields, so a skeleton is never
// built from a reflected value.
const TypeInfo& vorn::reflect::Reflect<Skeleton>::info() {
    static const TypeInfo info =
        StructBuilder<Skeleton>(ANIMATION_PATH "Skeleton")
            .field<&Skeleton::root_entity_id>("root_entity_id")
            .field<&Skeleton::bones>("bones")
            .field<&Skeleton::root_bone_index>("root_bone_index")
            .field<&Skeleton::root_bone_reference_y>("root_bone_reference_y")
            .field<&Skeleton::cached_transforms>("cached_transforms")
            .runtime_only<&Skeleton::data>("data")
            .runtime_only<&Skeleton::bone_colliders>("bone_colliders")
            .without_construction()
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<RetargetProfile>::info() {
    static const TypeInfo info = StructBuilder<RetargetProfile>(ANIMATION_PATH "RetargetProfile")
                                     .field<&RetargetProfile::base>("base")
                                     .field<&RetargetProfile::roles>("roles")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AnimationPlayerComponent>::info() {
    using P = AnimationPlayerComponent;
    static const TypeInfo info = StructBuilder<P>(ANIMATION_PATH "AnimationPlayerComponent")
                                     .field<&P::current_animation>("current_animation")
                                     .field<&P::time>("time")
                                     .field<&P::speed>("speed")
                                     .field<&P::looping>("looping")
                                     .field<&P::state>("state")
                                     .field<&P::animation_name>("animation_name")
                                     .field<&P::previous_animation_name>("previous_animation_name")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<BoneAttachment>::info() {
    using B = BoneAttachment;
    static const TypeInfo info = StructBuilder<B>(ANIMATION_PATH "BoneAttachment")
                                     .field<&B::parent_id>("parent_id")
                                     .field<&B::bone_name>("bone_name")
                                     .field<&B::local_offset>("local_offset")
                                     .field<&B::local_rotation>("local_rotation")
                                     .field<&B::local_scale>("local_scale")
                                     .field<&B::resolved_node_index>("resolved_node_index")
                                     .field<&B::resolved_skeleton_hash>("resolved_skeleton_hash")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AnimationBlend>::info() {
    static const TypeInfo info = StructBuilder<AnimationBlend>(ANIMATION_PATH "AnimationBlend")
                                     .field<&AnimationBlend::prev_time>("prev_time")
                                     .field<&AnimationBlend::blend_factor>("blend_factor")
                                     .field<&AnimationBlend::blend_duration>("blend_duration")
                                     .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<AnimationRetarget>::info() {
    static const TypeInfo info =
        StructBuilder<AnimationRetarget>(ANIMATION_PATH "AnimationRetarget")
            .field<&AnimationRetarget::source_skeleton_hash>("source_skeleton_hash")
            .field<&AnimationRetarget::target_skeleton_hash>("target_skeleton_hash")
            .runtime_only<&AnimationRetarget::mapping>("mapping")
            .without_construction()
            .build();
    return info;
}

const TypeInfo& vorn::reflect::Reflect<BoneClassification>::info() {
    static const TypeInfo info =
        StructBuilder<BoneClassification>(ANIMATION_PATH "BoneClassification")
            .runtime_only<&BoneClassification::classifications>("classifications")
            .build();
    return info;
}

VORN_REFLECT_AUTO_REGISTER(AnimationState, AnimationState)
VORN_REFLECT_AUTO_REGISTER(ActiveAnimation, ActiveAnimation)
VORN_REFLECT_AUTO_REGISTER(CachedBoneTransforms, CachedBoneTransforms)
VORN_REFLECT_AUTO_REGISTER(BoneColliders, BoneColliders)
VORN_REFLECT_AUTO_REGISTER(RigBone, RigBone)
VORN_REFLECT_AUTO_REGISTER(RigRole, RigRole)
VORN_REFLECT_AUTO_REGISTER(Skeleton, Skeleton)
VORN_REFLECT_AUTO_REGISTER(RetargetProfile, RetargetProfile)
VORN_REFLECT_AUTO_REGISTER(AnimationPlayerComponent, AnimationPlayerComponent)
VORN_REFLECT_AUTO_REGISTER(BoneAttachment, BoneAttachment)
VORN_REFLECT_AUTO_REGISTER(AnimationBlend, AnimationBlend)
VORN_REFLECT_AUTO_REGISTER(AnimationRetarget, AnimationRetarget)
VORN_REFLECT_AUTO_REGISTER(BoneClassification, BoneClassification)
