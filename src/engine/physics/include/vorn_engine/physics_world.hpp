#pragma once
// The physics resource. It holds what the engine world sets and reads today; bodies,
// colliders and joints join it with the rigid-body systems.

#include <array>
#include <cstdint>

namespace vorn::engine {

struct PhysicsWorld {
  PhysicsWorld();
  std::array<float, 3> gravity{0.0f, -9.81f, 0.0f};
  std::uint64_t solver_iterations = 4;  // at least 1; rewritten from physics.solver_iterations
};

}  // namespace vorn::engine
