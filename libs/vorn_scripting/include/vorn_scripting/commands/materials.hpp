#pragma once
// Materials of entities.
// What a command is, and how its kind number and name are fixed: vorn_scripting/mutation.hpp.

#include <optional>
#include <string>

#include "vorn_scripting/mutation.hpp"

namespace vorn::scripting {

// The entity's own material "__entity_<id>" with the properties given.
struct EntityMaterialSet {
    static constexpr MutationKind kKind = 101;
    std::string entity;
    std::optional<MutationVec3> color;
    std::optional<float> alpha;  // 1 when the colour comes without one
    std::optional<float> roughness;
    std::optional<float> metallic;
    std::optional<float> emissive;
};

struct MaterialApply {
    static constexpr MutationKind kKind = 105;
    std::string material;
    std::string entity;
};

}  // namespace vorn::scripting
