#pragma once
// Transform writes and transform constraints.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

struct TransformSetPosition {
    static constexpr MutationKind kKind = 14;
    std::string entity;
    MutationVec3 position;
};

struct TransformAddPosition {
    static constexpr MutationKind kKind = 15;
    std::string entity;
    MutationVec3 delta;
};

struct TransformSetRotation {
    static constexpr MutationKind kKind = 16;
    std::string entity;
    MutationQuat rotation;
};

struct TransformRotateAxisAngle {
    static constexpr MutationKind kKind = 17;
    std::string entity;
    MutationVec3 axis;
    float angle = 0.0f;  // radians
};

struct TransformSetScale {
    static constexpr MutationKind kKind = 18;
    std::string entity;
    MutationVec3 scale{1.0f, 1.0f, 1.0f};
};

// One entry for the entity's TransformConstraints list; empty texts mean none.
struct AddTransformConstraint {
    static constexpr MutationKind kKind = 41;
    std::string entity;
    std::string constraint_type;
    std::string target_entity_id;
    std::string tag;
    std::optional<MutationVec3> target_position;
    std::optional<MutationVec3> target_scale;
    std::optional<MutationVec3> offset;
    std::optional<MutationQuat> target_rotation;
    float weight = 1.0f;
    bool axis_x = true, axis_y = true, axis_z = true;
};

// An empty tag with index 0 removes every constraint; a tag removes the entries carrying it.
struct RemoveTransformConstraint {
    static constexpr MutationKind kKind = 42;
    std::string entity;
    std::string tag;
    std::uint64_t index = 0;
};

struct SetTransformConstraintEnabled {
    static constexpr MutationKind kKind = 43;
    std::string entity;
    std::string tag;
    bool enabled = false;
};

}  // namespace vorn::scripting
