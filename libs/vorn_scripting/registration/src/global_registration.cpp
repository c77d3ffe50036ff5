#include "vorn_scripting/ffi_callbacks/global_registration.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/bind_core.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/codec/bind_codec.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/entity/bind_entity.hpp"
#include "vorn_scripting/ffi_callbacks/asset_table.hpp"
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/ffi_callbacks/entity_proxy_docs.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration_hooks.hpp"
#include "vorn_scripting/ffi_callbacks/lsp_table.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/ffi_callbacks/task_table.hpp"
#include "vorn_scripting/physics/bind_physics.hpp"
#include "vorn_scripting/render/bind_render.hpp"
#include "vorn_scripting/shell/bind_shell.hpp"
#include "vorn_scripting/substrate/bind_substrate.hpp"
#include "vorn_scripting/trusted_scope.hpp"
#include "vorn_scripting/ui/bind_ui.hpp"
#include "vorn_scripting/vfs/bind_vfs.hpp"
#include "vorn_scripting/world/bind_world.hpp"
#include "vorn_scripting/world_lifecycle_api.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_luau/profiler.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace vorn::scripting {

namespace {

std::atomic<bool> g_core_api_registered{false};

// Luau keeps a closure's debug name by address, so each name is kept for the process.
const char* interned_name(const std::string& name) {
    static std::mutex mutex;
    static std::set<std::string>* names = new std::set<std::string>();
    std::lock_guard lock(mutex);
    return names->insert(name).first->c_str();
}

Result<void> register_core_globals(lua_State* L) {
    tables::BindingRows globals("globals");
    globals
        .fn("print", console_info, "print(...)",
            "Prints the values to the engine console, joined with tabs.")
        .param("...", "...", "values to print")
        .returns("nil", "");
    globals
        .fn("warn", console_warn, "warn(...)",
            "Emits the values as a warning at the WARN log level; the "
            "counterpart of `print`.")
        .param("...", "...", "values to emit")
        .returns("nil", "");
    globals
        .fn("typeof", core_typeof, "typeof(v) -> string",
            "Type discriminator: the string `__type` field of the value's "
            "metatable when there is "
            "one (engine proxies set it), else the Luau type name.")
        .param("v", "any", "the value")
        .returns("string", "the type name");
    globals
        .fn("declare", core_declare, "declare(spec)",
            "Declares the component's top-level metadata: executionOrder, role, bindings, "
            "syncedFunctions and initKeys; called at top level only.")
        .param("spec", "table", "the declaration");
    globals.fn("getTime", core_get_time, "getTime() -> number", "Seconds since the engine started.")
        .returns("number", "seconds");
    globals
        .fn("require", core_require, "require(path) -> module",
            "Load a Lua module by VFS path. Cached after first load. Use for "
            "shared libraries.")
        .param("path", "string", "VFS module path (e.g. '@libs/mylib')")
        .returns("any", "The module's return value");
    globals
        .fn("loadstring", core_loadstring,
            "loadstring(code, chunkname?) -> function | (nil, error)",
            "Compiles a Luau source string into a callable function, or returns nil "
            "and the error "
            "message; default chunk name '=(loadstring)'.")
        .param("code", "string", "Luau source")
        .optional_param("chunkname", "string", "chunk name")
        .returns("function | (nil, string)", "the function, or nil and the message");
    globals.append(runtime_global_functions());
    for (auto& function : globals.take()) {
        if (auto done = register_global(std::move(function.descriptor), L); !done) return done;
    }
    return {};
}

Result<void> register_log_table(lua_State* L) {
    struct Level {
        const char* name;
        ApiCallback callback;
        const char* level;
    };
    tables::BindingRows log("log");
    for (const Level& entry :
         {Level{"info", console_info, "INFO"}, Level{"warn", console_warn, "WARN"},
          Level{"error", console_error, "ERROR"}, Level{"debug", console_debug, "DEBUG"}})
        log.fn(entry.name, entry.callback, "(...args)", fmt::format("Logs at {}.", entry.level))
            .param("...", "...", "values to log");
    return tables::publish_rows(L, std::move(log), false);
}

// Adds functions to a table an earlier step published; nothing is published again.
Result<void> extend_table(lua_State* L, const char* global_name,
                          std::vector<ApiFunctionBuilder> functions,
                          const std::function<std::string(int)>& not_a_table) {
    int type = lua_getglobal(L, global_name);
    if (type != LUA_TTABLE) {
        lua_pop(L, 1);
        return make_error(not_a_table(type));
    }
    for (auto& function : functions) {
        if (auto done = function.register_in(L); !done) {
            lua_pop(L, 1);
            return done;
        }
    }
    lua_pop(L, 1);
    return {};
}

// auth.cache is the authCache table, reachable from both names.
Result<void> attach_auth_cache(lua_State* L) {
    if (lua_getglobal(L, "auth") != LUA_TTABLE) {
        lua_pop(L, 1);
        return make_error("auth.cache.* re-parent: `auth` global is missing");
    }
    if (lua_getglobal(L, "authCache") != LUA_TTABLE) {
        lua_pop(L, 2);
        return make_error("auth.cache.* re-parent: `authCache` global is missing");
    }
    lua_setfield(L, -2, "cache");
    lua_pop(L, 1);
    return {};
}

// Every area's tables and binding modules, gathered once for the process and installed as the
// engine's registry, which binding modules are also looked up in later.
const BindingRegistry& engine_bindings() {
    static const bool installed = [] {
        BindingRegistry registry;
        bind_core(registry);
        bind_codec(registry);
        bind_entity(registry);
        bind_physics(registry);
        bind_render(registry);
        bind_shell(registry);
        bind_substrate(registry);
        bind_ui(registry);
        bind_vfs(registry);
        bind_world(registry);
        install_engine_bindings(std::move(registry));
        return true;
    }();
    (void)installed;
    return BindingRegistry::engine();
}

}  // namespace

Result<void> register_global(ApiFunctionDescriptor d, lua_State* L) {
    if (d.trusted_only && !trusted_registration_scope()) return {};
    if (!d.callback) return make_error(fmt::format("globals/{}: missing handler", d.name));
    if (!d.signature) return make_error(fmt::format("globals/{}: missing sig", d.name));
    if (!d.description) return make_error(fmt::format("globals/{}: missing desc", d.name));

    std::uint32_t id = register_runtime_binding(d.callback, d.params, *d.signature);
    std::string name = cstring_strip_nuls(d.name);
    push_dispatch_trampoline(L, id, interned_name(name));
    lua_setglobal(L, name.c_str());
    if (d.trusted_only) return {};

    register_api_doc(api_doc_kind::Binding{},
                     ApiDocRecord{fmt::format("globals/{}", d.name), std::move(*d.signature),
                                  std::move(*d.description), std::move(d.params),
                                  std::move(d.examples), std::move(d.returns), d.internal});
    return {};
}

Result<void> register_all_globals(luau::LuauVm& vm) {
    const BindingRegistry& bindings = engine_bindings();
    lua_State* L = vm.main_state();
    const bool trusted = trusted_registration_scope();
    auto cannot_extend = [](const char* name) {
        return [name](int type) {
            return fmt::format(
                "Cannot extend namespace '{}': global is not a table (type={}). Likely the base "
                "register_*_api fn "
                "hasn't run yet.",
                name, type);
        };
    };

    // A table an area binds, under the global it becomes.
    auto table = [&](std::string_view global) -> Result<void> {
        const BindingRegistry::Table* found = bindings.table(global);
        if (!found) return make_error(fmt::format("no bound area publishes `{}`", global));
        if (found->install) return found->install(L);
        return tables::publish_rows(L, found->namespace_name, found->internal_form, found->rows());
    };
    // Rows an area adds to a table an earlier step published; nothing is published again.
    auto extension = [&](const char* global,
                         const std::function<std::string(int)>& not_a_table) -> Result<void> {
        BindingRegistry::RowsFn rows = bindings.extension(global);
        if (!rows) return make_error(fmt::format("no bound area extends `{}`", global));
        return extend_table(L, global, rows(), not_a_table);
    };
    // A binding module: the install function an area registered under the module's name runs;
    // a module no area builds yet publishes nothing.
    auto module = [&](const char* name) -> Result<void> {
        auto install = bindings.lookup(name);
        if (!install) return {};
        return (*install)(L);
    };

    // Each step runs only when the one before succeeded; the first failure is the result.
    //
    // The order is the one the script API documents: the order in which the globals are made
    // and their documentation is recorded, the same in every VM. Beyond that, some steps need
    // an earlier one; each says why where it stands.
    std::vector<std::function<Result<void>()>> steps = {
        // Stage 1: core globals, core tables and the media and codec modules.
        [&] { return register_core_globals(L); },
        [&] { return table("entity"); },
        [&] { return table("modules"); },
        [&] { return table("cursor"); },
        [&] { return table("mcp"); },
        [&] { return table("ws"); },
        [&] { return table("__world"); },
        [&] { return register_log_table(L); },
        [&]() -> Result<void> {
            install_script_diagnostics_log_hook();
            return {};
        },
        // The task table before its library chunk, which reads task.spawn and task.callerInfo
        // as it loads and adds its Luau functions to the table.
        [&] { return table("task"); },
        [&] { return load_task_library(L); },
        [&] { return module("crypto"); },
        [&] { return table("__texture"); },
        [&] { return table("__texturecpu"); },
        [&] { return table("__texturegpu"); },
        [&] { return module("svg"); },
        [&] { return module("blobs"); },
        [&] { return module("av"); },
        [&] { return table("__camera"); },
        [&] { return table("__cameraBindings"); },
        [&] { return module("input"); },
        [&] { return module("text"); },
        [&] { return table("__mesh"); },
        [&] { return table("__meshcpu"); },
        [&] { return table("__meshgpu"); },
        [&] { return module("splat"); },
        [&] { return table("__animation"); },
        [&] { return module("visuals"); },
        [&] { return module("instancedata"); },
        [&] { return table("__featuretexture"); },
        // Stage 2: engine, asset, rendering, world-content and session tables.
        [&] { return table("__native"); },
        [&] { return table("__native_queue"); },
        [&] { return table("__native_transform"); },
        [&] { return table("__native_entity"); },
        [&] { return table("__locks"); },
        [&] { return table("__profiler"); },
        [&] { return table("__materialgpu"); },
        [&] { return table("__shader"); },
        [&] { return table("__components"); },
        [&] { return table("__modules"); },
        [&] { return table("__library"); },
        // asset.create's documentation-only record after the table: publishing `__asset` sets
        // the internal level on every "asset/" record there is by then.
        [&]() -> Result<void> {
            if (auto done = table("__asset"); !done) return done;
            write_asset_create_doc();
            install_create_schema_provider(asset_create_schema);
            return {};
        },
        [&] { return table("__packages"); },
        [&] { return table("__model"); },
        [&] { return table("__rendering"); },
        // compute before its storage-texture functions, which extend the table it publishes.
        [&] { return table("__compute"); },
        [&] {
            return extension("__compute", [](int) {
                return std::string(
                    "compute_textures::register: existing `__compute` namespace missing — register "
                    "`compute` bindings first");
            });
        },
        [&] { return table("__vfs"); },
        [&] { return table("__content"); },
        // auth before authCache, which becomes its `cache` field.
        [&] { return table("auth"); },
        [&]() -> Result<void> {
            if (!trusted) return {};
            if (auto done = table("authCache"); !done) return done;
            return attach_auth_cache(L);
        },
        // The world lifecycle extends the __world table stage 1 published.
        [&] { return extension("__world", cannot_extend("__world")); },
        [&] { return table("live"); },
        [&]() -> Result<void> { return trusted ? table("__errorhints") : Result<void>{}; },
        [&]() -> Result<void> { return trusted ? table("__notices") : Result<void>{}; },
        [&] { return table("__skills"); },
        [&] { return table("__engineSettings"); },
        [&] { return table("__pause"); },
        [&] { return table("__gameplay"); },
        [&] { return table("__timescale"); },
        [&] { return table("__mode"); },
        [&] { return table("__trustedBridge"); },
        [&] { return table("__scene_swap"); },
        [&] { return table("__scene_load"); },
        [&] { return table("__save"); },
        [&] { return table("__layers"); },
        [&] { return table("__player"); },
        [&] { return table("__connected_users"); },
        [&] { return table("__spacetime_vcs"); },
        [&] { return table("__sync"); },
        [&] { return table("__vcs"); },
        // Stage 3: host, tooling and developer tables.
        [&] { return table("__world_data"); },
        [&] { return table("__pack"); },
        [&] { return table("__hostfs"); },
        [&] { return table("__process"); },
        [&] { return table("__shell"); },
        [&] { return table("terminal"); },
        [&] { return table("__mcpLog"); },
        [&] { return table("__logs"); },
        [&]() -> Result<void> {
            return vm.coverage_level != 0 ? tables::publish_rows(L, "luau_coverage", true, {})
                                          : Result<void>{};
        },
        [&]() -> Result<void> {
            // The most recently registered VM's profiler receives the process's samples.
            if (vm.profiler) luau::set_active_profiler(vm.profiler);
            return {};
        },
        [&] { return tables::publish_rows(L, "luau_profile", true, {}); },
        [&] { return table("__postprocess"); },
        [&] { return table("__runtimeRes"); },
        [&] { return table("__ui"); },
        [&] { return module("renderpass"); },
        [&] { return table("__environment"); },
        [&] { return table("__probeVolume"); },
        [&] { return table("__substrate"); },
        [&] { return table("__physics"); },
        [&] { return table("__multiplayer"); },
        [&] { return table("__jobs"); },
        [&] { return table("__lsp"); },
        [&]() -> Result<void> {
            install_lifecycle_callback_list();
            return {};
        },
        [&] { return table("__debugger"); },
        [&]() -> Result<void> {
            install_debugger_hooks(L);
            return {};
        },
        [&]() -> Result<void> {
            for (auto& function : visualization_global_functions()) {
                if (auto done = register_global(std::move(function.descriptor), L); !done)
                    return done;
            }
            return {};
        },
        [&]() -> Result<void> {
            forget_installed_binding_modules(L);
            return {};
        },
        [&]() -> Result<void> {
            for (auto& function : closing_global_functions()) {
                if (auto done = register_global(std::move(function.descriptor), L); !done)
                    return done;
            }
            return {};
        },
        [&] { return define_await(L); },
        // The documentation-only records describe globals the steps above made.
        [&]() -> Result<void> {
            write_builtin_docs();
            write_entity_proxy_docs();
            install_iterating_pairs(L);
            return {};
        },
    };
    for (auto& step : steps) {
        if (auto done = step(); !done) return done;
    }
    g_core_api_registered.store(true);
    VORN_INFO("[FFI] Registered core callbacks");
    return {};
}

bool core_api_registered() {
    return g_core_api_registered.load();
}

}  // namespace vorn::scripting
