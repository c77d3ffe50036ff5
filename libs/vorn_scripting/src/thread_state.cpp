#include "vorn_scripting/thread_state.hpp"

#include "luau/api.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/mutation_queue.hpp"

namespace vorn::scripting {
namespace {

thread_local std::optional<CurrentInstance> t_current_instance;
// The buffers of the last instance cleared, for assign_current_instance to fill again.
thread_local CurrentInstance t_spare_instance;
thread_local WorldScriptingContext* t_active_context = nullptr;

}  // namespace

const std::optional<CurrentInstance>& current_instance() {
    return t_current_instance;
}

void set_current_instance(std::string instance_id, std::string entity_id, lua_State* main_state) {
    t_current_instance = CurrentInstance{std::move(instance_id), std::move(entity_id), main_state};
    script_call_state().has_current_instance = true;
}

void assign_current_instance(std::string_view instance_id, std::string_view entity_id,
                             lua_State* main_state) {
    if (!t_current_instance) t_current_instance.emplace(std::move(t_spare_instance));
    t_current_instance->instance_id.assign(instance_id);
    t_current_instance->entity_id.assign(entity_id);
    t_current_instance->main_state = main_state;
    script_call_state().has_current_instance = true;
}

void clear_current_instance() {
    if (t_current_instance) t_spare_instance = std::move(*t_current_instance);
    t_current_instance.reset();
    script_call_state().has_current_instance = false;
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
    if (depth > 0) --depth;
}

WorldScriptingContext* active_context() {
    return t_active_context;
}
void set_active_context(WorldScriptingContext* context) {
    t_active_context = context;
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
