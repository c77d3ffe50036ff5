#pragma once
// The engine-mode and engine-settings namespaces (`__mode`, `__engineSettings`): reading and
// switching the edit/play mode, subscribing to mode changes, and the process-level settings
// that the trusted entrypoint seeds. The public surface is the builtin `engine` module.

#include <string>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

struct lua_State;

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> mode_namespace_functions();
std::vector<ApiFunctionBuilder> engine_settings_namespace_functions();

// The one mode switch: a mode equal to the current one changes nothing; otherwise the mode
// and the paused flag are written, the mode watchers of L's VM are called, and the change is
// queued for the world.
void set_engine_mode(lua_State* L, const std::string& mode);

}  // namespace vorn::scripting
