#include "vorn_scripting/thread_state.hpp"

#include "luau/api.h"

namespace vorn::scripting {
namespace {

thread_local std::optional<CurrentInstance> t_current_instance;
thread_local std::uint32_t t_instance_call_depth = 0;
thread_local WorldScriptingContext* t_active_context = nullptr;

}  // namespace

const std::optional<CurrentInstance>& current_instance() { return t_current_instance; }

void set_current_instance(std::string instance_id, std::uint64_t entity_id, lua_State* main_state) {
  t_current_instance = CurrentInstance{std::move(instance_id), entity_id, main_state};
}

void clear_current_instance() { t_current_instance.reset(); }

std::uint32_t instance_call_depth() { return t_instance_call_depth; }
void raise_instance_call_depth() { ++t_instance_call_depth; }
void lower_instance_call_depth() {
  if (t_instance_call_depth > 0) --t_instance_call_depth;
}

WorldScriptingContext* active_context() { return t_active_context; }
void set_active_context(WorldScriptingContext* context) { t_active_context = context; }

std::string coroutine_error_text(lua_State* coroutine) {
  std::string text = "unknown error";
  if (lua_type(coroutine, -1) == LUA_TSTRING) {
    size_t length = 0;
    const char* message = lua_tolstring(coroutine, -1, &length);
    text.assign(message, length);
  }
  const char* trace = lua_debugtrace(coroutine);
  if (trace && *trace) {
    text += "\nStack trace:\n";
    text += trace;
  }
  return text;
}

}  // namespace vorn::scripting
