#pragma once
// Hierarchy. A child carries ChildOf; its parent carries Children, listing its children
// in the order they were attached. The world keeps the two sides in step: inserting or
// removing ChildOf updates the parent's Children (which disappears when it empties),
// and despawning an entity despawns its whole subtree. Children cannot be inserted
// directly.

#include <vector>

#include "ecs/entity.hpp"

namespace ecs {

struct ChildOf {
    Entity parent;
};

struct Children {
    std::vector<Entity> entities;
};

}  // namespace ecs
