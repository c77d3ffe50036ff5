#pragma once
// A character's ragdoll: one rigid body per bone, joined by joints, which follow the animated
// pose until the ragdoll is made active and the physics takes them over. Run-time state of the
// physics systems, kept out of reflection.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>

#include "vorn_components/handles.hpp"

namespace vorn::engine::components::physics {

// Asks the ragdoll systems to build the entity's ragdoll; taken away once they have.
struct NeedsRagdoll {};

// Present and true: the physics owns the ragdoll's bodies; otherwise the animation does.
struct RagdollActive {
    bool active = false;
};

struct RagdollBone {
    glm::quat rotation_offset{1.0f, 0.0f, 0.0f, 0.0f};
    std::string name;
    std::vector<std::uint64_t> driven_nodes;
    std::uint64_t node = 0;
    RigidBodyHandle body;
    ColliderHandle collider;
    float length = 0.0f;
    float end_offset = 0.0f;
    bool center_past_end = false;
    bool spine_segment = false;
};

struct Ragdoll {
    std::vector<JointHandle> joints;
    std::map<std::uint64_t, RagdollBone> bones;  // by skeleton node
    std::map<std::uint64_t, bool> simulated_bones;
    std::uint64_t root_node = 0;
    std::size_t bone_count = 0;
    bool fully_simulated = false;
};

}  // namespace vorn::engine::components::physics
