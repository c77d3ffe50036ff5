#pragma once
// The local transform of an entity: where it sits relative to its parent. Only this
// header of the library uses GLM (header-only), so the rest stays free of it.

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

namespace ecs {

// Its default is the identity: no offset, no turn, unit scale.
struct Transform {
    glm::vec3 translation{0.0f};
    glm::quat rotation{1, 0, 0, 0};  // GLM takes w first; read out as (x, y, z, w)
    glm::vec3 scale{1.0f};
    bool operator==(const Transform&) const = default;
};

}  // namespace ecs
