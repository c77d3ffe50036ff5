#pragma once
// The thread-local world access through which synchronous script-to-world calls reach the
// world while the router or a lifecycle call runs script code. Code that finds it cleared
// reports "no world access".

namespace ecs {
class World;
}

namespace vorn::scripting {

bool world_access_installed();
ecs::World* world_access();
// Installs `world` (replacing any previous one) and returns what was installed before.
ecs::World* install_world_access(ecs::World* world);
void clear_world_access();

// Installs a world for one scope and puts the previous content back on the way out.
class WorldAccessScope {
  public:
    explicit WorldAccessScope(ecs::World* world) : previous_(install_world_access(world)) {}
    ~WorldAccessScope() { install_world_access(previous_); }
    WorldAccessScope(const WorldAccessScope&) = delete;
    WorldAccessScope& operator=(const WorldAccessScope&) = delete;

  private:
    ecs::World* previous_;
};

}  // namespace vorn::scripting
