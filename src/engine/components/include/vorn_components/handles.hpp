#pragma once
// Handles of the rigid-body engine and the renderer that components keep out of
// reflection: they identify run-time objects and have no meaning in JSON or files.

#include <cstdint>

namespace vorn::engine::components {

// An index into an arena of the physics engine plus the generation of that slot.
struct ArenaHandle {
    uint32_t index = 0;
    uint32_t generation = 0;
    bool operator==(const ArenaHandle&) const = default;
};

using RigidBodyHandle = ArenaHandle;
using ColliderHandle = ArenaHandle;
using JointHandle = ArenaHandle;

}  // namespace vorn::engine::components
