// From a compiled component to a plugin with its five exports bound, and the typed calls of
// those exports under their deadlines.

#include "host_types.hpp"
#include "vorn_plugin/host.hpp"
#include "watchdog.hpp"

#include <fmt/format.h>

namespace vorn::plugin {
namespace {

using detail::kPluginInterface;
using detail::world_types;
using wasm::CType;
using wasm::CTypeRef;
using wasm::Val;

// Pairs an export's name with the type the host expects it to have. The names are string literals,
// so the bare pointers stay valid for the life of the process.
struct ExportType {
    const char* name;
    CTypeRef type;
};

// The order here is a contract with `slots` in instantiate_plugin: entry i is bound to slot i, so
// "tick" at index 3 must stay in step with `exports.tick`. Reordering one list alone would bind
// exports to the wrong members.
std::vector<ExportType> export_types() {
    const auto& t = world_types();
    return {{"manifest", CType::func({}, t.manifest)},
            {"init", CType::func({{"config", t.string}}, CType::result(nullptr, t.string))},
            {"call", CType::func({{"request", t.call_request}}, t.call_response)},
            {"tick", CType::func({{"dt", t.f32}}, t.tick_result)},
            {"shutdown", CType::func({}, nullptr)}};
}

std::string instantiate_error(const std::string& reason) {
    return "Failed to instantiate plugin: " + reason;
}

// A call into the plugin under a deadline; a call the deadline ended says so.
Result<std::vector<Val>> guarded_call(PluginInstance& plugin, wasm::ComponentFunc* func,
                                      std::vector<Val> args, std::chrono::milliseconds deadline) {
    // The guard must stay in scope until the checks below have run, since they ask it why the call
    // ended. Its destructor disarms the deadline and clears the store's interrupt flag.
    detail::DeadlineGuard guard(plugin.store->interrupt_flag(), deadline,
                                plugin.limits.host_wait_cap);
    auto r = wasm::call(*func, std::move(args));
    // When the cap fires, `expired()` is true as well, so the cap has to be tested first or its
    // message would never appear. A call that succeeded keeps its result even if the deadline
    // passed just as it finished.
    if (!r && guard.capped())
        return make_error(fmt::format("{} (the call waited longer than {} ms in all)", r.error(),
                                      plugin.limits.host_wait_cap.count()));
    if (!r && guard.expired())
        return make_error(
            fmt::format("{} (the call ran longer than {} ms)", r.error(), deadline.count()));
    return r;
}

// Record fields are read by position, so this must follow the field order of the world's argument
// type. The fourth is a boolean, carried in `num`.
ArgDecl arg_of(const Val& v) {
    return {v.items[0].str, v.items[1].str, v.items[2].str, v.items[3].num != 0};
}

MethodDecl method_of(const Val& v) {
    MethodDecl m{v.items[0].str, v.items[1].str, v.items[2].str, {}, std::nullopt};
    for (const Val& a : v.items[3].items)
        m.args.push_back(arg_of(a));
    // An option holds a nonzero `num` and its payload in `items[0]` when present; otherwise
    // `returns` stays empty and `items` is not touched.
    if (v.items[4].num) {
        const Val& r = v.items[4].items[0];
        m.returns = ReturnDecl{r.items[0].str, r.items[1].str};
    }
    return m;
}

}  // namespace

Result<PluginInstance> instantiate_plugin(const wasm::Component& component, std::string name,
                                          const PluginHostServices& services,
                                          const PluginLimits& limits) {
    PluginInstance plugin;
    plugin.limits = limits;
    // State and store live on the heap because the linked imports keep references to the state and
    // to the store's interrupt flag. Moving the PluginInstance out to the caller then leaves those
    // addresses unchanged.
    plugin.state = std::make_unique<PluginHostState>();
    plugin.state->name = std::move(name);
    plugin.state->services = services;
    plugin.store = std::make_unique<wasm::Store>(limits.store);

    wasm::Linker linker;
    if (auto linked = link_plugin_imports(linker, *plugin.state, &plugin.store->interrupt_flag());
        !linked)
        return make_error(linked.error());

    // The exports are looked up before anything of the plugin runs.
    auto instance = wasm::instantiate(*plugin.store, linker, component);
    if (!instance) return make_error(instantiate_error(instance.error().text()));
    plugin.instance = *instance;
    plugin.state->instance = *instance;

    wasm::ComponentFunc** slots[] = {&plugin.exports.manifest, &plugin.exports.init,
                                     &plugin.exports.call, &plugin.exports.tick,
                                     &plugin.exports.shutdown};
    auto types = export_types();
    // A first pass without expected types, so that a missing export is reported before a mistyped
    // one: a plugin lacking `tick` whose `manifest` also has the wrong type is refused for `tick`.
    for (size_t i = 0; i < types.size(); i++) {
        auto found = wasm::exported_func(*plugin.instance, kPluginInterface, types[i].name);
        if (!found) return make_error(instantiate_error(found.error().text()));
    }
    for (size_t i = 0; i < types.size(); i++) {
        // how the plugin lifts an export (sync or async) is its own matter
        CType expected = *types[i].type;
        // The lookup is dereferenced unchecked because the first pass has already found this name.
        // The flag goes into a copy of the type, which leaves the shared world type as it was.
        expected.async = wasm::func_type(**wasm::exported_func(*plugin.instance, kPluginInterface,
                                                               types[i].name))
                             .async;
        auto bound =
            wasm::exported_func(*plugin.instance, kPluginInterface, types[i].name, &expected);
        if (!bound) return make_error(instantiate_error(bound.error().text()));
        *slots[i] = *bound;
    }
    return plugin;
}

Result<PluginManifest> call_manifest(PluginInstance& plugin) {
    auto r = guarded_call(plugin, plugin.exports.manifest, {}, plugin.limits.load_deadline);
    if (!r) return make_error(r.error());
    const Val& m = (*r)[0];
    PluginManifest manifest{m.items[0].str, m.items[1].str, m.items[2].str, {}};
    for (const Val& ns : m.items[3].items) {
        NamespaceDecl decl{ns.items[0].str, {}};
        for (const Val& method : ns.items[1].items)
            decl.methods.push_back(method_of(method));
        manifest.namespaces.push_back(std::move(decl));
    }
    return manifest;
}

// There are two levels of failure. An error Result means the call itself failed, by trap or
// deadline; a set optional is the plugin's own refusal, and an empty one means init succeeded.
Result<std::optional<std::string>> call_init(PluginInstance& plugin, const std::string& config) {
    auto r = guarded_call(plugin, plugin.exports.init, {Val::string(config)},
                          plugin.limits.load_deadline);
    if (!r) return make_error(r.error());
    const Val& result = (*r)[0];
    if (result.num == 0) return std::optional<std::string>();
    // A refusal without a payload becomes an empty string, so it still counts as a refusal.
    return std::optional<std::string>(result.items.empty() ? "" : result.items[0].str);
}

// The three strings travel as one record, since the export takes a single request. An error the
// plugin reports comes back inside a successful Result as `error`; only a call that failed to
// complete gives an error Result.
Result<CallResponse> call_plugin(PluginInstance& plugin, const std::string& ns,
                                 const std::string& method, const std::string& args_json) {
    auto r =
        guarded_call(plugin, plugin.exports.call,
                     {Val::record({Val::string(ns), Val::string(method), Val::string(args_json)})},
                     plugin.limits.call_deadline);
    if (!r) return make_error(r.error());
    const Val& response = (*r)[0];
    CallResponse out{response.items[0].str, std::nullopt};
    if (response.items[1].num) out.error = response.items[1].items[0].str;
    return out;
}

// The value tick returns is dropped; callers learn only whether the call completed in time.
Result<void> call_tick(PluginInstance& plugin, float dt) {
    auto r = guarded_call(plugin, plugin.exports.tick, {Val::f32(dt)}, plugin.limits.tick_deadline);
    if (!r) return make_error(r.error());
    return {};
}

}  // namespace vorn::plugin
