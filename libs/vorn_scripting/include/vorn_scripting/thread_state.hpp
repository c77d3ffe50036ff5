#pragma once
// What the scripting runtime reads while script code runs. The current instance and the active
// scope belong to the world the code writes to (its host's run state); the instance call depth
// describes this thread's call stack. Each value is borrowed only for one bookkeeping step:
// script code re-enters the runtime, so nothing here may be held across a call into Luau.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vorn_scripting/script_run_state.hpp"

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;

// The instance running in the world L writes to (L: any thread of its VM).
const std::optional<CurrentInstance>& current_instance(lua_State* L);
void set_current_instance(std::string instance_id, std::string entity_id, lua_State* main_state);
// The same, copying into the buffers the previous instance left: the per-frame hook pass names
// one instance per call and should not allocate for it.
void assign_current_instance(std::string_view instance_id, std::string_view entity_id,
                             lua_State* main_state);
void clear_current_instance(lua_State* L);
// The instance whose code this thread's call stack is inside, for code that has no lua_State
// (a log observer); null outside component code.
const CurrentInstance* instance_running_on_this_thread();

// Component-instance calls in progress on this thread.
std::uint32_t instance_call_depth();
void raise_instance_call_depth();
void lower_instance_call_depth();  // never below 0

// Raises the depth for one call into component code and lowers it on every way out.
class InstanceCallScope {
  public:
    InstanceCallScope() { raise_instance_call_depth(); }
    ~InstanceCallScope() { lower_instance_call_depth(); }
    InstanceCallScope(const InstanceCallScope&) = delete;
    InstanceCallScope& operator=(const InstanceCallScope&) = delete;
};

// Marks the context's script work as running on this thread for a scope (set by the scripting
// system around the world's script work); nests. A null context marks nothing.
class ActiveContextScope {
  public:
    explicit ActiveContextScope(WorldScriptingContext* context);
    ~ActiveContextScope();
    ActiveContextScope(const ActiveContextScope&) = delete;
    ActiveContextScope& operator=(const ActiveContextScope&) = delete;

  private:
    ScriptRunState* run_ = nullptr;
    std::thread::id previous_thread_;
};
// Whether the script work of the world whose run state this is runs on the calling thread.
bool scripts_active_on_this_thread(const ScriptRunState& run);

// The error text of a failed coroutine: its top value ("unknown error" when that is not a
// string), then "\nStack trace:\n" and the Luau debug trace when there is one.
std::string coroutine_error_text(lua_State* coroutine);

}  // namespace vorn::scripting
