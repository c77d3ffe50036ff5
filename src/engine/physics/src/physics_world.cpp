#include "vorn_engine/physics_world.hpp"

namespace vorn::engine {

PhysicsWorld::PhysicsWorld() = default;

}  // namespace vorn::engine
