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

// With a module's loaded chunk on top (left there): the debugger keeps the chunk under the key
// and writes into it every breakpoint it holds for the module, so breakpoints survive reloads
// and reach every VM that loads the module.
void bind_module_chunk(lua_State* L, const std::string& key);

// Drops L's VM's cached value of the module, so the next `require` runs it again; false when
// nothing was cached (or the module is loading right now, which is left alone).
bool forget_loaded_module(lua_State* L, const std::string& path);
// Drops every cached module value of the VM.
void forget_loaded_modules(lua_State* L);

// How the world lays its modules out, for the chunk name of a folder module's entry file and for
// the not-found report. Each question may be left unanswered.
struct ModuleLayout {
    // Some registered module key begins with the key and ".".
    std::function<bool(std::string_view key)> has_submodules;
    // The key names a library asset folder.
    std::function<bool(std::string_view key)> is_library_path;
    // None when the name resolves to no module; else whether its source lies in a ".tool" folder.
    std::function<std::optional<bool>(std::string_view name)> in_tool_folder;
    // Why a package reference names no single module, when that is why it was not found.
    std::function<std::optional<std::string>(std::string_view name)> explain_ambiguity;
};
void install_module_layout(ModuleLayout layout);

// Hot reload. A stale module is checked again at its next `require`: a table module whose
// source changed is re-run and its new fields patched into the cached table, so code holding
// the table sees the new functions.
void mark_module_stale(const std::string& key);
// Reloads a cached table module now (through the VM's `require`); any other cached value is
// dropped so it loads afresh at its next `require`.
void reload_module_in_place(lua_State* L, const std::string& key);
// The module's source changed (or may have): marks and reloads it and, when its source really
// differs from what was loaded, every module that required it, directly or through others.
void invalidate_require_cache(lua_State* L, const std::string& key);
// A new world's VMs have loaded nothing yet.
void forget_module_load_records();

// The `require(path)` global.
int core_require(lua_State* L);

}  // namespace vorn::scripting
