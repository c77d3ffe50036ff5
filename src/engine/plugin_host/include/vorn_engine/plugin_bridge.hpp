#pragma once
// Plugin namespaces as Luau globals: each declared method is a function that returns a promise
// id at once; the plugin's answer (JSON text, or {"__plugin_error": text}) settles it.

#include "result/result.hpp"

#include <string>

struct lua_State;

namespace vorn::engine {

// The install function of a plugin namespace; the binding framework runs it with the
// namespace's name as its hint. A namespace whose name is already a global in the VM is left
// out of that VM (with a warning) rather than replacing it.
Result<void> register_plugin_namespace(lua_State* L);
// Makes the namespace known to every VM's binding set-up.
void register_plugin_namespace_module(const std::string& name);
// From now on calls go to the plugins' drivers; before, they settle at once with
// "plugin system not initialized".
void mark_plugin_dispatcher_ready();

}  // namespace vorn::engine
