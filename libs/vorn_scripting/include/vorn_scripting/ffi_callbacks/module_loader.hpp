#pragma once
// The loader behind the global `require`: resolves a module path to its source, runs the
// module once per VM and caches its value, so every later `require` of the path in that VM
// gets the same value.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

// Where module sources come from (the engine installs its VFS reader here, per thread). Without
// one, only the registered module sources are found.
using ModuleSourceProvider = std::function<std::optional<std::string>(std::string_view path)>;
void install_module_source_provider(ModuleSourceProvider provider);
void clear_module_source_provider();

// With the path at stack index 1: pushes the module's value and returns true, or pushes the
// error message and returns false.
bool require_module(lua_State* L);

// Drops L's VM's cached value of the module, so the next `require` runs it again; false when
// nothing was cached (or the module is loading right now, which is left alone).
bool forget_loaded_module(lua_State* L, const std::string& path);
// Drops every cached module value of the VM.
void forget_loaded_modules(lua_State* L);

// The `require(path)` global.
int core_require(lua_State* L);

}  // namespace vorn::scripting
