#pragma once
// Animation clips and ragdolls: requests for the animation systems' command queue;
// neither the clip nor the entity is checked before the systems take them up.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// Requests for the animation systems' command queue; neither the clip nor the entity is
// checked before the systems take them up.
struct AnimationSet {
    static constexpr MutationKind kKind = 57;
    std::string entity;
    std::string clip;
};

struct AnimationPlay {
    static constexpr MutationKind kKind = 58;
    std::string entity;
    std::string clip;
};

struct AnimationStop {
    static constexpr MutationKind kKind = 59;
    std::string entity;
};

// Hands the entity's skeleton to the physics (building its ragdoll first when it has none).
struct AnimationRagdoll {
    static constexpr MutationKind kKind = 60;
    std::string entity;
};

}  // namespace vorn::scripting
