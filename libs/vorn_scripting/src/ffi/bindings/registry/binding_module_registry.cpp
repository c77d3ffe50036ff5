/*
 * Keeps catalogues of binding modules and installs them into Luau VMs. A module name leads to an
 * install function, sought first in the registry passed in and then in a process-wide runtime map
 * guarded by a mutex. ensure_binding_module handles one name and records success in the VM's
 * context, so later requests skip it; install_binding_namespaces runs it over the names from both
 * sources. Without an explicit registry they use the engine one, which reads as empty until
 * install_engine_bindings has published it.
 */
#include "vorn_scripting/binding_modules.hpp"

#include "vorn_scripting/vm_context.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <atomic>
#include <unordered_set>

namespace vorn::scripting {

namespace {

// The engine's registry as installed by the library that binds every area; empty until then.
std::atomic<const BindingRegistry*> g_engine_bindings{nullptr};

const BindingRegistry& empty_registry() {
    static const auto* registry = new BindingRegistry();
    return *registry;
}

struct RuntimeModules {
    std::mutex mutex;
    RuntimeModuleMap map;
};
RuntimeModules& runtime_modules() {
    static auto* state = new RuntimeModules();
    return *state;
}

thread_local std::optional<std::string> t_binding_name_hint;

// Sets the hint for one install call and clears it on every exit path.
struct HintScope {
    explicit HintScope(std::string_view name) { t_binding_name_hint = std::string(name); }
    ~HintScope() { t_binding_name_hint.reset(); }
};

// The registry wins when a name is in both places. The function is returned by value, so the mutex
// is already released when the caller runs it.
std::optional<BindingInstallFn> lookup_module(const BindingRegistry& registry,
                                              std::string_view name) {
    if (auto install = registry.lookup(name)) return install;
    auto locked = lock_runtime_module_map();
    auto found = locked.map.find(std::string(name));
    if (found == locked.map.end()) return std::nullopt;
    return found->second;
}

}  // namespace

BindingRegistry::BindingRegistry(std::vector<Entry> modules) {
    // emplace keeps the first entry when a name is repeated, whereas add_module overwrites.
    for (auto& [name, install] : modules)
        modules_.emplace(std::move(name), install);
}

const BindingRegistry& BindingRegistry::engine() {
    // Acquire pairs with the releasing exchange in install_engine_bindings, so a thread that sees
    // the pointer also sees the finished registry.
    const auto* installed = g_engine_bindings.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : empty_registry();
}

void install_engine_bindings(BindingRegistry registry) {
    if (g_engine_bindings.load(std::memory_order_acquire) != nullptr) return;
    // Published once and never freed: VMs on other threads may hold the reference.
    const auto* fresh = new BindingRegistry(std::move(registry));
    const BindingRegistry* expected = nullptr;
    // If two threads pass the early check, the exchange lets one publish; the loser deletes its
    // own copy, which no other thread has seen.
    if (!g_engine_bindings.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel))
        delete fresh;
}

namespace {

std::string global_of(const std::string& namespace_name, bool internal_form) {
    return internal_form ? "__" + namespace_name : namespace_name;
}

}  // namespace

void BindingRegistry::add_table(std::string namespace_name, bool internal_form, RowsFn rows) {
    // Built before namespace_name is moved from. For "mesh" the key is "__mesh" in internal form
    // and "mesh" otherwise, so both can coexist; adding the same key again replaces the table.
    std::string global = global_of(namespace_name, internal_form);
    tables_[std::move(global)] = Table{std::move(namespace_name), internal_form, rows, nullptr};
}

void BindingRegistry::add_table(std::string namespace_name, bool internal_form,
                                BindingInstallFn install) {
    std::string global = global_of(namespace_name, internal_form);
    tables_[std::move(global)] = Table{std::move(namespace_name), internal_form, nullptr, install};
}

void BindingRegistry::add_extension(std::string global_name, RowsFn rows) {
    extensions_[std::move(global_name)] = rows;
}

void BindingRegistry::add_module(std::string name, BindingInstallFn install) {
    modules_[std::move(name)] = install;
}

const BindingRegistry::Table* BindingRegistry::table(std::string_view global_name) const {
    auto found = tables_.find(std::string(global_name));
    return found == tables_.end() ? nullptr : &found->second;
}

BindingRegistry::RowsFn BindingRegistry::extension(std::string_view global_name) const {
    auto found = extensions_.find(std::string(global_name));
    return found == extensions_.end() ? nullptr : found->second;
}

std::optional<BindingInstallFn> BindingRegistry::lookup(std::string_view name) const {
    auto found = modules_.find(std::string(name));
    if (found == modules_.end()) return std::nullopt;
    return found->second;
}

std::vector<std::string> BindingRegistry::names() const {
    std::vector<std::string> names;
    names.reserve(modules_.size());
    for (const auto& [name, install] : modules_)
        names.push_back(name);
    return names;
}

// The mutex stays held while the returned object lives. It is not recursive, so calling
// ensure_binding_module meanwhile can deadlock.
RuntimeModuleMapLock lock_runtime_module_map() {
    auto& state = runtime_modules();
    return RuntimeModuleMapLock{std::unique_lock<std::mutex>(state.mutex), state.map};
}

void register_runtime_binding_module(std::string name, BindingInstallFn install) {
    auto locked = lock_runtime_module_map();
    // The last registration wins, but a VM that has already recorded this name keeps what it
    // installed.
    locked.map[std::move(name)] = install;
}

std::optional<std::string> binding_name_hint() {
    return t_binding_name_hint;
}

Result<void> ensure_binding_module(lua_State* L, std::string_view name,
                                   const BindingRegistry& registry) {
    // Coroutines share one main thread, so the check, the install and the record all refer to the
    // same VM.
    lua_State* vm = lua_mainthread(L);
    if (VmContext* context = find_vm_context(vm);
        context && context->installed_binding_modules.count(std::string(name)))
        return {};
    auto install = lookup_module(registry, name);
    // An unknown name counts as success but is not recorded, so a module registered later under it
    // can still be installed.
    if (!install) return {};
    Result<void> result;
    {
        HintScope hint(name);
        result = (*install)(vm);
    }
    // Returning before the record is made lets the next request try a failed install again.
    if (!result) return result;
    // The set lives in the VM's context: a VM made later at the same address installs its own.
    vm_context(vm).installed_binding_modules.insert(std::string(name));
    return {};
}

Result<void> ensure_binding_module(lua_State* L, std::string_view name) {
    return ensure_binding_module(L, name, BindingRegistry::engine());
}

Result<void> install_binding_namespaces(lua_State* L, const BindingRegistry& registry) {
    std::vector<std::string> names = registry.names();
    {
        auto locked = lock_runtime_module_map();
        for (const auto& [name, install] : locked.map)
            names.push_back(name);
    }
    // The lock is dropped by now because ensure_binding_module may take it again. A name from both
    // sources appears twice, and the second pass finds it recorded. The first failure ends the
    // loop, leaving earlier modules installed.
    for (const auto& name : names) {
        if (auto done = ensure_binding_module(L, name, registry); !done) return done;
    }
    return {};
}

Result<void> install_binding_namespaces(lua_State* L) {
    return install_binding_namespaces(L, BindingRegistry::engine());
}

bool binding_module_installed(lua_State* L, std::string_view name) {
    const VmContext* context = find_vm_context(lua_mainthread(L));
    return context && context->installed_binding_modules.count(std::string(name)) > 0;
}

// Clears only the record, not what the installers put into the VM; the next ensure call runs them
// again.
void forget_installed_binding_modules(lua_State* L) {
    if (VmContext* context = find_vm_context(lua_mainthread(L)))
        context->installed_binding_modules.clear();
}

}  // namespace vorn::scripting
