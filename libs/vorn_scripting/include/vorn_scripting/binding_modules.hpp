#pragma once
// Binding modules: named groups of engine namespaces, each installed into a Luau VM by one
// install function. The engine's modules sit in BindingModuleRegistry (fixed after first use);
// plugins add run-time modules while the engine runs. ensure_binding_module installs one
// module into one VM at most once; install_binding_namespaces installs every known module.
//
// A VM is named by its main Luau state, which keys the per-VM set of installed modules.

#include "result/result.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// Creates, fills and publishes the module's namespaces in the VM of L.
using BindingInstallFn = Result<void> (*)(lua_State* L);

class BindingModuleRegistry {
  public:
    using Entry = std::pair<std::string, BindingInstallFn>;
    explicit BindingModuleRegistry(std::vector<Entry> entries);

    // The engine's modules: what install_engine_binding_modules received, empty before.
    static const BindingModuleRegistry& engine();

    std::optional<BindingInstallFn> lookup(std::string_view name) const;
    std::vector<std::string> names() const;

  private:
    std::unordered_map<std::string, BindingInstallFn> modules_;
};

// The engine's own modules live in the binding areas above this library, so the library that
// gathers them hands the list in (register_all_globals does, before a VM asks for a module).
// The first list installed stays.
void install_engine_binding_modules(std::vector<BindingModuleRegistry::Entry> entries);

// ---- Run-time modules (added by the plugin host) ----

using RuntimeModuleMap = std::unordered_map<std::string, BindingInstallFn>;
struct RuntimeModuleMapLock {
    std::unique_lock<std::mutex> lock;
    RuntimeModuleMap& map;
};
RuntimeModuleMapLock lock_runtime_module_map();
// Adds or replaces a run-time module; the plugin host passes its bridge's install function,
// which builds the namespace named by the binding-name hint.
void register_runtime_binding_module(std::string name, BindingInstallFn install);

// The module name while its install function runs (thread-local), for install functions
// shared by several modules.
std::optional<std::string> binding_name_hint();

// ---- Installing ----

// Lookup order: the engine registry, then the run-time map. A name found in neither installs
// nothing and succeeds. A failed install is not recorded, so a later request retries.
Result<void> ensure_binding_module(lua_State* L, std::string_view name);
Result<void> ensure_binding_module(lua_State* L, std::string_view name,
                                   const BindingModuleRegistry& registry);

// Every module (registry names, then run-time names) in order; stops at the first failure.
Result<void> install_binding_namespaces(lua_State* L);
Result<void> install_binding_namespaces(lua_State* L, const BindingModuleRegistry& registry);

bool binding_module_installed(lua_State* L, std::string_view name);
// Drops the VM's installed set; the VM host calls it when it closes a VM, so that a later
// state allocated at the same address starts with nothing installed.
void forget_installed_binding_modules(lua_State* L);

}  // namespace vorn::scripting
