#pragma once
// Thread-local slots that the runtime bindings fill for the next spawned task and that the
// scheduler copies into a task or swaps around each of its resumes.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// Other than 0 while world-entrypoint code runs.
std::int32_t& entrypoint_depth();
// The layer whose scene entrypoint is running (its chunk, onLoad, update or onUnload); empty
// outside them. `layers.active()` answers it when no call on the stack names a scene owner.
std::string& running_entrypoint_scene();
// Names the layer for as long as it lives, then restores what was running before.
class RunningEntrypointScene {
  public:
    explicit RunningEntrypointScene(const std::string& layer)
        : previous_(running_entrypoint_scene()) {
        running_entrypoint_scene() = layer;
    }
    ~RunningEntrypointScene() { running_entrypoint_scene() = std::move(previous_); }
    RunningEntrypointScene(const RunningEntrypointScene&) = delete;
    RunningEntrypointScene& operator=(const RunningEntrypointScene&) = delete;

  private:
    std::string previous_;
};
// Other than 0 while agent-executed code runs.
std::int32_t& execute_depth();

// Caller info left for the next spawned task; taking it empties it.
std::optional<std::string>& caller_info_slot();

// An opaque value copied into the next task spawned in `vm`.
struct DispatchContext {
    std::uint64_t value = 0;
    lua_State* vm = nullptr;
};
std::optional<DispatchContext>& dispatch_context_slot();

// Registry references of the `engine.onWorldReady` subscribers, in subscription order.
std::vector<int>& world_ready_subscribers();

}  // namespace vorn::scripting
