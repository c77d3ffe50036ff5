#pragma once
// Main-thread state that the scripting runtime reads while script code runs. Each value is
// borrowed only for one bookkeeping step: script code re-enters the runtime, so nothing here
// may be held across a call into Luau.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;

// The component instance whose code runs: task creation, logging and mutation queueing read it.
struct CurrentInstance {
    std::string instance_id;  // "sc_" + 16 hex digits
    std::string entity_id;    // entity ids are text ("ent_1"), never numbers
    lua_State* main_state = nullptr;
};

const std::optional<CurrentInstance>& current_instance();
void set_current_instance(std::string instance_id, std::string entity_id, lua_State* main_state);
// The same, copying into the buffers the previous instance left: the per-frame hook pass names
// one instance per call and should not allocate for it.
void assign_current_instance(std::string_view instance_id, std::string_view entity_id,
                             lua_State* main_state);
void clear_current_instance();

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

// The world scripting context whose code runs, set by the scripting system around the world's
// script work; null outside it.
WorldScriptingContext* active_context();
void set_active_context(WorldScriptingContext* context);

// Sets the active context for a scope and restores the previous one afterwards.
class ActiveContextScope {
  public:
    explicit ActiveContextScope(WorldScriptingContext* context) : previous_(active_context()) {
        set_active_context(context);
    }
    ~ActiveContextScope() { set_active_context(previous_); }
    ActiveContextScope(const ActiveContextScope&) = delete;
    ActiveContextScope& operator=(const ActiveContextScope&) = delete;

  private:
    WorldScriptingContext* previous_;
};

// The error text of a failed coroutine: its top value ("unknown error" when that is not a
// string), then "\nStack trace:\n" and the Luau debug trace when there is one.
std::string coroutine_error_text(lua_State* coroutine);

}  // namespace vorn::scripting
