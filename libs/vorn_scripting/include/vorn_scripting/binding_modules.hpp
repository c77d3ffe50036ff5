#pragma once
// The script API's one registry: the namespace tables each bound area adds through its
// bind_<area>(registry), and the binding modules, named groups of namespaces that one install
// function builds into a Luau VM. register_all_globals lays the tables out in its fixed order
// and hands the registry over as the engine's (fixed after first use); plugins add run-time
// modules while the engine runs. ensure_binding_module installs one module into one VM at most
// once; install_binding_namespaces installs every known module.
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

class ApiFunctionBuilder;

// Creates, fills and publishes the module's namespaces in the VM of L.
using BindingInstallFn = Result<void> (*)(lua_State* L);

class BindingRegistry {
  public:
    using Entry = std::pair<std::string, BindingInstallFn>;
    // A table's rows, built again for every VM that registers it.
    using RowsFn = std::vector<ApiFunctionBuilder> (*)();
    struct Table {
        std::string namespace_name;
        bool internal_form = false;  // published as "__<namespace>"
        RowsFn rows = nullptr;
        // A table its area makes and publishes itself (set instead of `rows`).
        BindingInstallFn install = nullptr;
    };

    BindingRegistry() = default;
    explicit BindingRegistry(std::vector<Entry> modules);

    // The engine's registry: what install_engine_bindings received, empty before.
    static const BindingRegistry& engine();

    // Tables are found by the global they become ("__compute", "auth"); a second table under
    // one global replaces the first.
    void add_table(std::string namespace_name, bool internal_form, RowsFn rows);
    void add_table(std::string namespace_name, bool internal_form, BindingInstallFn install);
    // Rows added to a table another step publishes, under that table's global.
    void add_extension(std::string global_name, RowsFn rows);
    void add_module(std::string name, BindingInstallFn install);

    const Table* table(std::string_view global_name) const;
    RowsFn extension(std::string_view global_name) const;

    std::optional<BindingInstallFn> lookup(std::string_view name) const;
    // The module names.
    std::vector<std::string> names() const;

  private:
    std::unordered_map<std::string, BindingInstallFn> modules_;
    std::unordered_map<std::string, Table> tables_;
    std::unordered_map<std::string, RowsFn> extensions_;
};

// The engine's tables and modules live in the binding areas above this library, so the
// library that gathers them hands the registry in (register_all_globals does, before a VM asks
// for a module). The first registry installed stays.
void install_engine_bindings(BindingRegistry registry);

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
                                   const BindingRegistry& registry);

// Every module (registry names, then run-time names) in order; stops at the first failure.
Result<void> install_binding_namespaces(lua_State* L);
Result<void> install_binding_namespaces(lua_State* L, const BindingRegistry& registry);

bool binding_module_installed(lua_State* L, std::string_view name);
// Drops the VM's installed set; the VM host calls it when it closes a VM, so that a later
// state allocated at the same address starts with nothing installed.
void forget_installed_binding_modules(lua_State* L);

}  // namespace vorn::scripting
