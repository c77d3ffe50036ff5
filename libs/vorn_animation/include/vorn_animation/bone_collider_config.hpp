#pragma once
// One generated bone collider: what the ragdoll bodies are built from and what a
// skeleton keeps of its last ragdoll.

#include <cstdint>
#include <string>

#include <glm/gtc/quaternion.hpp>

namespace vorn::animation {

enum class BoneColliderShape : uint32_t { Capsule = 0, Cuboid = 1, Ball = 2 };

struct BoneColliderConfig {
    // 0 capsule, 1 cuboid, 2 ball; readers treat any other value as a capsule.
    uint32_t shape = static_cast<uint32_t>(BoneColliderShape::Capsule);
    // Metres, unscaled. Capsule: radius, half height. Cuboid: half extents. Ball: radius.
    float size_x = 0.0f;
    float size_y = 0.0f;
    float size_z = 0.0f;
    glm::quat rotation{1, 0, 0, 0};  // relative to the bone; its local +y is the bone axis
    std::string bone_name;
    uint64_t node = 0;
    float bone_length = 0.0f;
    float end_offset = 0.0f;
    // The body centre lies at bone_length + end_offset from the bone's start instead of at
    // half the bone length.
    bool center_past_end = false;

    BoneColliderShape shape_kind() const {
        return shape <= static_cast<uint32_t>(BoneColliderShape::Ball)
                   ? static_cast<BoneColliderShape>(shape)
                   : BoneColliderShape::Capsule;
    }
};

}  // namespace vorn::animation
