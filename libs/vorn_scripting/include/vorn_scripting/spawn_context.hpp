#pragma once
// Slots that the runtime bindings fill for the next spawned task and that the scheduler copies
// into a task or swaps around each of its resumes. Each lives in the run state of the world the
// VM of L writes to (script_run_state.hpp); L is any thread of that VM.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vorn_scripting/script_run_state.hpp"

struct lua_State;

namespace vorn::scripting {

// Other than 0 while world-entrypoint code runs.
std::int32_t& entrypoint_depth(lua_State* L);
// The layer whose scene entrypoint is running (its chunk, onLoad, update or onUnload); empty
// outside them. `layers.active()` answers it when no call on the stack names a scene owner.
std::string& running_entrypoint_scene(lua_State* L);
// Names the layer for as long as it lives, then restores what was running before.
class RunningEntrypointScene {
  public:
    RunningEntrypointScene(lua_State* L, const std::string& layer)
        : L_(L), previous_(running_entrypoint_scene(L)) {
        running_entrypoint_scene(L) = layer;
    }
    ~RunningEntrypointScene() { running_entrypoint_scene(L_) = std::move(previous_); }
    RunningEntrypointScene(const RunningEntrypointScene&) = delete;
    RunningEntrypointScene& operator=(const RunningEntrypointScene&) = delete;

  private:
    lua_State* L_;
    std::string previous_;
};
// Other than 0 while agent-executed code runs.
std::int32_t& execute_depth(lua_State* L);
// Raises the execute depth of the run state for one start or resume of agent-executed code and
// lowers it on every way out (finished, yielded, failed, stopped). Tasks the code spawns keep
// the depth they were spawned at.
class ExecuteScope {
  public:
    explicit ExecuteScope(ScriptRunState& run) : run_(run) { ++run_.execute_depth; }
    ~ExecuteScope() {
        if (run_.execute_depth > 0) --run_.execute_depth;
    }
    ExecuteScope(const ExecuteScope&) = delete;
    ExecuteScope& operator=(const ExecuteScope&) = delete;

  private:
    ScriptRunState& run_;
};

// Caller info left for the next spawned task; taking it empties it.
std::optional<std::string>& caller_info_slot(lua_State* L);

// An opaque value copied into the next task spawned in `vm`.
std::optional<DispatchContext>& dispatch_context_slot(lua_State* L);

// Registry references of the `engine.onWorldReady` subscribers, in subscription order.
std::vector<int>& world_ready_subscribers(lua_State* L);

}  // namespace vorn::scripting
