#pragma once
// The scope every engine call into the world's script code runs in: unless a world access
// is already installed, the world's scripting context is marked as running on this thread and
// a world access bound to `world` is installed; both are put back afterwards.

#include <optional>

#include <vorn_scripting/thread_state.hpp>

namespace ecs {
class World;
}
namespace vorn::scripting {
struct WorldScriptingContext;
}

namespace vorn::engine {

class WorldScriptScope {
  public:
    WorldScriptScope(ecs::World* world, scripting::WorldScriptingContext* context);
    ~WorldScriptScope();
    WorldScriptScope(const WorldScriptScope&) = delete;
    WorldScriptScope& operator=(const WorldScriptScope&) = delete;

  private:
    bool entered_ = false;
    std::optional<scripting::ActiveContextScope> active_;
};

}  // namespace vorn::engine
