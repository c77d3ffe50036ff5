#pragma once
// What ties the script runtime's per-thread services to a running world. The runtime keeps
// its services in thread-local slots of the main thread; a world fills them while it lives
// and empties them when it goes, so no slot ever calls into a world that is gone.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ecs {
class World;
}
namespace vorn::vfs {
class SceneVfs;
}
namespace vorn::scripting {
struct WorldScriptingContext;
struct ScriptValue;
}  // namespace vorn::scripting

namespace vorn::engine {

// The code-execution pass's settling: every `delay` promise due on the script clock, then
// every `queue()` drain whose writes the world applied, then every `shell.runAsync` request
// queued since the last frame.
void settle_script_promises(ecs::World& world);

// End of frame: the world's VM and the trusted VM are collected when their scripts chose the
// deferred collector; other modes are left alone.
void collect_deferred_script_vms(ecs::World& world);

// The world files `require` reads when no registered module source answers. The candidates of
// a require text, in the order they are tried; none for a text that could leave the world's
// source tree or names trusted sources.
std::vector<std::string> world_module_candidates(std::string_view path);

// The diagnostics snapshot behind getLuauVmDataTable for a context.
scripting::ScriptValue script_diagnostics(const scripting::WorldScriptingContext& context);
// Installs the snapshot provider for the context, or empties the slot for null; the scripting
// engine calls it when it creates or drops a world's context.
void install_script_diagnostics(scripting::WorldScriptingContext* context);

// The assets table behind getAssetsDataTable: nil until the script update publishes it, and
// again once the world that published it is gone.
void publish_assets_table(scripting::ScriptValue table);
// The memory and physics tables behind getMemoryDataTable and getPhysicsDataTable, with the
// same lifetime as the assets table.
void publish_memory_table(scripting::ScriptValue table);
void publish_physics_table(scripting::ScriptValue table);

// World resource: while it lives, `require` reads the world's files and the runtime's entity
// tables answer from this world. Dropping it (world teardown) empties the slots it filled.
class ScriptRuntimeWiring {
  public:
    ScriptRuntimeWiring() = default;
    ScriptRuntimeWiring(ScriptRuntimeWiring&& other) noexcept;
    ScriptRuntimeWiring& operator=(ScriptRuntimeWiring&& other) noexcept;
    ~ScriptRuntimeWiring();

    ecs::World* world = nullptr;

  private:
    void release();
};

// Fills the slots for `world` and inserts ScriptRuntimeWiring; `vfs` may be null (no files).
void wire_script_runtime(ecs::World& world, std::shared_ptr<vfs::SceneVfs> vfs);

}  // namespace vorn::engine
