#pragma once
// What one world's scripts are running right now: the component instance, the task, whether
// entrypoint or agent-executed code is on the stack, and the slots a binding fills for the next
// spawned task. It sits on the world's script host (script_host.hpp), so two worlds whose
// scripts interleave on one thread each read their own. Nothing here may be held across a call
// into Luau: script code re-enters the runtime.

#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// The component instance whose code runs: task creation, logging and mutation queueing read it.
struct CurrentInstance {
    std::string instance_id;  // "sc_" + 16 hex digits
    std::string entity_id;    // entity ids are text ("ent_1"), never numbers
    lua_State* main_state = nullptr;
};

// The task whose code runs.
struct CurrentTask {
    lua_State* vm = nullptr;  // the VM's main state
    std::int32_t task = 0;
};

// A `delay(seconds)` promise and when it is due.
struct PendingDelay {
    std::string promise;
    double due = 0.0;  // seconds on the script clock
};

// An opaque value copied into the next task spawned in `vm`.
struct DispatchContext {
    std::uint64_t value = 0;
    lua_State* vm = nullptr;
};

struct ScriptRunState {
    std::optional<CurrentInstance> current_instance;
    // The buffers of the last instance cleared, for assign_current_instance to fill again.
    CurrentInstance spare_instance;
    // Set right before every resume of a task, restored right after.
    std::optional<CurrentTask> current_task;
    std::int32_t entrypoint_depth = 0;  // other than 0 while world-entrypoint code runs
    std::int32_t execute_depth = 0;     // other than 0 while agent-executed code runs
    // The layer whose scene entrypoint is running; empty outside them.
    std::string running_entrypoint_scene;
    // Caller info left for the next spawned task; taking it empties it.
    std::optional<std::string> caller_info;
    std::optional<DispatchContext> dispatch_context;
    // Registry references of the `engine.onWorldReady` subscribers, in subscription order.
    std::vector<int> world_ready_subscribers;
    // The world's `delay` promises not yet due, in the order they were made.
    std::vector<PendingDelay> pending_delays;
    // The thread the world's script work is running on (ActiveContextScope), and how deep.
    std::thread::id active_thread;
    std::uint32_t active_scopes = 0;
};

// The run state of the world L's scripts write to (any thread of the VM).
ScriptRunState& script_run_state(lua_State* L);

}  // namespace vorn::scripting
