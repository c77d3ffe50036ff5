#include "vorn_scripting/ffi_callbacks/global_registration.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/av_table.hpp"
#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/blob_staging.hpp"
#include "vorn_scripting/codec/codec_tables.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/engine_mode_api.hpp"
#include "vorn_scripting/ffi/entity_spawn.hpp"
#include "vorn_scripting/ffi_callbacks/agent_hint_tables.hpp"
#include "vorn_scripting/ffi_callbacks/animation_table.hpp"
#include "vorn_scripting/ffi_callbacks/asset_table.hpp"
#include "vorn_scripting/ffi_callbacks/auth_table.hpp"
#include "vorn_scripting/ffi_callbacks/camera_table.hpp"
#include "vorn_scripting/ffi_callbacks/closing_globals.hpp"
#include "vorn_scripting/ffi_callbacks/component_tables.hpp"
#include "vorn_scripting/ffi_callbacks/compute_table.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/ffi_callbacks/engine_state_tables.hpp"
#include "vorn_scripting/ffi_callbacks/entity_proxy_docs.hpp"
#include "vorn_scripting/ffi_callbacks/entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/execute_hints.hpp"
#include "vorn_scripting/ffi_callbacks/global_registration_hooks.hpp"
#include "vorn_scripting/ffi_callbacks/gpu_material_tables.hpp"
#include "vorn_scripting/ffi_callbacks/host_tables.hpp"
#include "vorn_scripting/ffi_callbacks/input_table.hpp"
#include "vorn_scripting/ffi_callbacks/jobs_table.hpp"
#include "vorn_scripting/ffi_callbacks/log_tables.hpp"
#include "vorn_scripting/ffi_callbacks/lsp_table.hpp"
#include "vorn_scripting/ffi_callbacks/model_tables.hpp"
#include "vorn_scripting/ffi_callbacks/module_loader.hpp"
#include "vorn_scripting/ffi_callbacks/multiplayer_table.hpp"
#include "vorn_scripting/ffi_callbacks/native_entity_table.hpp"
#include "vorn_scripting/ffi_callbacks/native_tables.hpp"
#include "vorn_scripting/ffi_callbacks/physics_table.hpp"
#include "vorn_scripting/ffi_callbacks/profiler_table.hpp"
#include "vorn_scripting/ffi_callbacks/reflect_module.hpp"
#include "vorn_scripting/ffi_callbacks/render_effect_tables.hpp"
#include "vorn_scripting/ffi_callbacks/rendering_table.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"
#include "vorn_scripting/ffi_callbacks/scene_tables.hpp"
#include "vorn_scripting/ffi_callbacks/shell_tables.hpp"
#include "vorn_scripting/ffi_callbacks/skeleton_table.hpp"
#include "vorn_scripting/ffi_callbacks/skill_tables.hpp"
#include "vorn_scripting/ffi_callbacks/substrate_table.hpp"
#include "vorn_scripting/ffi_callbacks/task_table.hpp"
#include "vorn_scripting/ffi_callbacks/vcs_table.hpp"
#include "vorn_scripting/ffi_callbacks/vfs_table.hpp"
#include "vorn_scripting/ffi_callbacks/world_binding_table.hpp"
#include "vorn_scripting/ffi_callbacks/world_data_tables.hpp"
#include "vorn_scripting/ffi_callbacks/world_tables.hpp"
#include "vorn_scripting/render_feature.hpp"
#include "vorn_scripting/trusted_scope.hpp"
#include "vorn_scripting/ui/ui_bindings.hpp"
#include "vorn_scripting/video_table.hpp"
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

// A namespace table: made, filled in documentation order, published.
Result<void> publish_table(lua_State* L, const std::string& name, bool prefixed,
                           std::vector<ApiFunctionBuilder> functions = {}) {
    return tables::publish_rows(L, name, prefixed, std::move(functions));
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

// A binding module's registration: the engine's install function for the module runs when the
// module is built into this engine; a module not built yet publishes nothing.
Result<void> register_binding_module(lua_State* L, const char* module) {
    auto install = BindingModuleRegistry::engine().lookup(module);
    if (!install) return {};
    return (*install)(L);
}

// The install functions of the engine's binding families, by module name. Several names may
// lead to one install function; each name is still a module of its own for the installer.
std::vector<BindingModuleRegistry::Entry> engine_binding_modules() {
    return {{"nx", install_nx_module},
            {"__nx", install_nx_module},
            {"reflect", install_reflect_module},
            {"__reflect", install_reflect_module},
            {"skeleton", install_skeleton_module},
            {"input", install_input_module},
            {"blobs", install_blobs_module},
            {"av", install_av_module},
            {"__video", install_video_module},
            {"__blobs", install_blobs_module},
            {"renderpass", install_render_feature_module},
            {"__renderpass", install_render_feature_module},
            {"renderfeature", install_render_feature_module},
            {"__renderfeature", install_render_feature_module}};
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
    install_engine_binding_modules(engine_binding_modules());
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

    // Each step runs only when the one before succeeded; the first failure is the result.
    std::vector<std::function<Result<void>()>> steps = {
        // Stage 1: core globals, core tables.
        [&] { return register_core_globals(L); },
        [&] { return register_entity_table(L); },
        [&] { return publish_table(L, "modules", false, module_watch_functions()); },
        [&] { return publish_table(L, "cursor", false, cursor_functions()); },
        [&] { return publish_table(L, "mcp", false, mcp_functions()); },
        [&] { return publish_table(L, "ws", false, ws_functions()); },
        [&] { return publish_table(L, "world", true, world_functions()); },
        [&] { return register_log_table(L); },
        [&]() -> Result<void> {
            install_script_diagnostics_log_hook();
            return {};
        },
        [&] { return publish_table(L, "task", false, task_functions()); },
        [&] { return load_task_library(L); },
        [&] { return register_binding_module(L, "crypto"); },
        [&] { return publish_table(L, "texture", true, texture_codec_functions()); },
        [&] { return publish_table(L, "texturecpu", true, texturecpu_functions()); },
        [&] { return publish_table(L, "texturegpu", true, texturegpu_functions()); },
        [&] { return register_binding_module(L, "svg"); },
        [&] { return register_binding_module(L, "blobs"); },
        [&] { return register_binding_module(L, "av"); },
        [&] { return publish_table(L, "camera", true, camera_functions()); },
        [&] { return publish_table(L, "cameraBindings", true, camera_bindings_functions()); },
        [&] { return register_binding_module(L, "input"); },
        [&] { return register_binding_module(L, "text"); },
        [&] { return publish_table(L, "mesh", true, mesh_codec_functions()); },
        [&] { return publish_table(L, "meshcpu", true, meshcpu_functions()); },
        [&] { return publish_table(L, "meshgpu", true, meshgpu_functions()); },
        [&] { return register_binding_module(L, "splat"); },
        [&] { return publish_table(L, "animation", true, animation_functions()); },
        [&] { return register_binding_module(L, "visuals"); },
        [&] { return register_binding_module(L, "instancedata"); },
        [&] { return publish_table(L, "featuretexture", true, featuretexture_functions()); },
        // Stage 2: engine, asset, rendering, world-content and session tables.
        [&] { return publish_table(L, "native", true, native_functions()); },
        [&] { return publish_table(L, "native_queue", true, native_queue_functions()); },
        [&] { return publish_table(L, "native_transform", true, native_transform_functions()); },
        [&] { return publish_table(L, "native_entity", true, native_entity_functions()); },
        [&] { return publish_table(L, "locks", true, locks_functions()); },
        [&] { return publish_table(L, "profiler", true, profiler_functions()); },
        [&] { return publish_table(L, "materialgpu", true, materialgpu_functions()); },
        [&] { return publish_table(L, "shader", true, shader_functions()); },
        [&] { return publish_table(L, "components", true, components_functions()); },
        [&] { return publish_table(L, "modules", true, module_reload_functions()); },
        [&] { return publish_table(L, "library", true, library_functions()); },
        [&]() -> Result<void> {
            if (auto done = publish_table(L, "asset", true, asset_functions()); !done) return done;
            write_asset_create_doc();
            install_create_schema_provider(asset_create_schema);
            return {};
        },
        [&] { return publish_table(L, "packages", true, packages_functions()); },
        [&] { return publish_table(L, "model", true, model_functions()); },
        [&] { return publish_table(L, "rendering", true, rendering_functions()); },
        [&] { return publish_table(L, "compute", true, compute_functions()); },
        [&] {
            return extend_table(L, "__compute", compute_texture_functions(), [](int) {
                return std::string(
                    "compute_textures::register: existing `__compute` namespace missing — register "
                    "`compute` bindings first");
            });
        },
        [&] { return publish_table(L, "vfs", true, vfs_functions()); },
        [&] { return publish_table(L, "content", true, content_functions()); },
        [&] { return publish_table(L, "auth", false, auth_functions()); },
        [&]() -> Result<void> {
            if (!trusted) return {};
            if (auto done = publish_table(L, "authCache", false, auth_cache_functions()); !done)
                return done;
            return attach_auth_cache(L);
        },
        [&] {
            return extend_table(L, "__world", world_binding_functions(), cannot_extend("__world"));
        },
        [&] { return publish_table(L, "live", false, live_functions()); },
        [&]() -> Result<void> {
            return trusted ? publish_table(L, "errorhints", true, errorhints_functions())
                           : Result<void>{};
        },
        [&]() -> Result<void> {
            return trusted ? publish_table(L, "notices", true, notices_functions())
                           : Result<void>{};
        },
        [&] { return publish_table(L, "skills", true, skills_functions()); },
        [&] {
            return publish_table(L, "engineSettings", true, engine_settings_namespace_functions());
        },
        [&] { return publish_table(L, "pause", true, pause_functions()); },
        [&] { return publish_table(L, "gameplay", true, gameplay_functions()); },
        [&] { return publish_table(L, "timescale", true, timescale_functions()); },
        [&] { return publish_table(L, "mode", true, mode_namespace_functions()); },
        [&] { return publish_table(L, "trustedBridge", true, trusted_bridge_functions()); },
        [&] { return publish_table(L, "scene_swap", true, scene_swap_functions()); },
        [&] { return publish_table(L, "scene_load", true, scene_load_functions()); },
        [&] { return publish_table(L, "save", true, save_functions()); },
        [&] { return publish_table(L, "layers", true, layers_functions()); },
        [&] { return publish_table(L, "player", true, player_functions()); },
        [&] { return publish_table(L, "connected_users", true, connected_users_functions()); },
        [&] { return publish_table(L, "spacetime_vcs", true, spacetime_vcs_functions()); },
        [&] { return publish_table(L, "sync", true, sync_functions()); },
        [&] { return publish_table(L, "vcs", true, vcs_functions()); },
        // Stage 3: host, tooling and developer tables.
        [&] { return publish_table(L, "world_data", true, world_data_functions()); },
        [&] { return publish_table(L, "pack", true, pack_functions()); },
        [&] { return publish_table(L, "hostfs", true, hostfs_functions()); },
        [&] { return publish_table(L, "process", true, process_functions()); },
        [&] { return publish_table(L, "shell", true, shell_functions()); },
        [&] { return publish_table(L, "terminal", false, terminal_functions()); },
        [&] { return publish_table(L, "mcpLog", true, mcp_log_functions()); },
        [&] { return publish_table(L, "logs", true, logs_functions()); },
        [&]() -> Result<void> {
            return vm.coverage_level != 0 ? publish_table(L, "luau_coverage", true)
                                          : Result<void>{};
        },
        [&]() -> Result<void> {
            // The most recently registered VM's profiler receives the process's samples.
            if (vm.profiler) luau::set_active_profiler(vm.profiler);
            return {};
        },
        [&] { return publish_table(L, "luau_profile", true); },
        [&] { return publish_table(L, "postprocess", true, postprocess_functions()); },
        [&] { return publish_table(L, "runtimeRes", true, runtime_res_functions()); },
        [&] { return publish_table(L, "ui", true, ui::ui_functions()); },
        [&] { return register_binding_module(L, "renderpass"); },
        [&] { return publish_table(L, "environment", true, environment_functions()); },
        [&] { return publish_table(L, "probeVolume", true, probe_volume_functions()); },
        [&] { return publish_table(L, "substrate", true, substrate_functions()); },
        [&] { return publish_table(L, "physics", true, physics_functions()); },
        [&] { return publish_table(L, "multiplayer", true, multiplayer_session_functions()); },
        [&] { return publish_table(L, "jobs", true, jobs_functions()); },
        [&] { return publish_table(L, "lsp", true, lsp_functions()); },
        [&]() -> Result<void> {
            install_lifecycle_callback_list();
            return {};
        },
        [&] { return publish_table(L, "debugger", true, debugger_functions()); },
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
