/*
 * Keeps track of which script instance is running and on which thread scripts are active. The
 * instance record lives in the host's run state, while the call state holds a flag and a pointer
 * to that host, so a caller without a lua_State can still find the record. Setting and clearing
 * therefore touch both places and must stay paired.
 */
#include "vorn_scripting/thread_state.hpp"

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/mutation_queue.hpp"
#include "vorn_scripting/script_host.hpp"
#include "vorn_scripting/world_context.hpp"

namespace vorn::scripting {

const std::optional<CurrentInstance>& current_instance(lua_State* L) {
    return script_run_state(L).current_instance;
}

void set_current_instance(std::string instance_id, std::string entity_id, lua_State* main_state) {
    ScriptHost& host = script_host(main_state);
    host.run().current_instance =
        CurrentInstance{std::move(instance_id), std::move(entity_id), main_state};
    script_call_state().has_current_instance = true;
    script_call_state().instance_host = &host;
}

// Gives the same result as set_current_instance but reuses string buffers: an empty slot is
// refilled from spare_instance, and assign() then writes into the capacity already there.
void assign_current_instance(std::string_view instance_id, std::string_view entity_id,
                             lua_State* main_state) {
    ScriptHost& host = script_host(main_state);
    ScriptRunState& run = host.run();
    if (!run.current_instance) run.current_instance.emplace(std::move(run.spare_instance));
    run.current_instance->instance_id.assign(instance_id);
    run.current_instance->entity_id.assign(entity_id);
    run.current_instance->main_state = main_state;
    script_call_state().has_current_instance = true;
    script_call_state().instance_host = &host;
}

void clear_current_instance(lua_State* L) {
    ScriptRunState& run = script_run_state(L);
    // Parked before the reset, which would otherwise destroy the strings whose buffers
    // assign_current_instance wants back.
    if (run.current_instance) run.spare_instance = std::move(*run.current_instance);
    run.current_instance.reset();
    script_call_state().has_current_instance = false;
    script_call_state().instance_host = nullptr;
}

const CurrentInstance* instance_running_on_this_thread() {
    ScriptHost* host = script_call_state().instance_host;
    // The result points into the run state, so it must not be kept past the next clear.
    if (host == nullptr || !host->run().current_instance) return nullptr;
    return &*host->run().current_instance;
}

// The mutation routing keeps the one copy of the depth: it decides where a write goes by it.
std::uint32_t instance_call_depth() {
    return script_call_state().instance_call_depth;
}
void raise_instance_call_depth() {
    ++script_call_state().instance_call_depth;
}
void lower_instance_call_depth() {
    auto& depth = script_call_state().instance_call_depth;
    // The depth is unsigned: an unmatched lower at 0 would wrap to 4294967295.
    if (depth > 0) --depth;
}

ActiveContextScope::ActiveContextScope(WorldScriptingContext* context) {
    if (context == nullptr) return;
    run_ = &context->host.run();
    previous_thread_ = run_->active_thread;
    run_->active_thread = std::this_thread::get_id();
    ++run_->active_scopes;
}

// Puts back the thread seen on entry, so scopes must end in reverse order. With two nested scopes
// the count goes 1, 2, 1, 0.
ActiveContextScope::~ActiveContextScope() {
    if (run_ == nullptr) return;
    --run_->active_scopes;
    run_->active_thread = previous_thread_;
}

// Both tests matter: the count alone would also answer true on other threads.
bool scripts_active_on_this_thread(const ScriptRunState& run) {
    return run.active_scopes > 0 && run.active_thread == std::this_thread::get_id();
}

std::string coroutine_error_text(lua_State* coroutine) {
    std::string text = "unknown error";
    if (lua_gettop(coroutine) > 0) text = luau::error_value_text(coroutine, -1);
    const char* trace = lua_debugtrace(coroutine);
    if (trace && *trace) {
        text += "\nStack trace:\n";
        text += trace;
    }
    return text;
}

}  // namespace vorn::scripting
