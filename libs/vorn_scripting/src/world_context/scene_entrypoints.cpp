#include "vorn_scripting/scene_entrypoints.hpp"

#include "component_environment.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/task_scheduler_log.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <luau/api.hpp>
#include <vorn_log/log.hpp>

namespace vorn::scripting {

namespace {

std::string error_text(lua_State* L) {
    std::string out = luau::error_value_text(L, -1);
    lua_pop(L, 1);
    return out;
}

// Calls entry.<hook>(args...) with the arguments already pushed; empty on success or when the
// entrypoint has no such function.
std::optional<std::string> call_hook(lua_State* L, const SceneEntrypoint& entry, const char* hook,
                                     int nargs) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, entry.callback_ref);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1 + nargs);
        return std::nullopt;
    }
    lua_getfield(L, -1, hook);
    lua_remove(L, -2);
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 1 + nargs);
        return std::nullopt;
    }
    lua_insert(L, -(nargs + 1));
    if (vorn::luau::guarded_pcall(L, nargs, 0, 0) != LUA_OK) return error_text(L);
    return std::nullopt;
}

bool has_function(lua_State* L, int table, const char* name) {
    lua_getfield(L, table, name);
    const bool found = lua_isfunction(L, -1);
    lua_pop(L, 1);
    return found;
}

std::string without_leading(std::string_view text, std::string_view prefix) {
    while (!prefix.empty() && text.starts_with(prefix))
        text.remove_prefix(prefix.size());
    return std::string(text);
}

std::string dotted(std::string text) {
    std::replace(text.begin(), text.end(), '/', '.');
    return text;
}

}  // namespace

std::string scene_entrypoint_chunk_name(std::string_view path) {
    constexpr std::string_view kLibs = "/vorn/source/libs/";
    if (path.find("/source/libs/@") != std::string_view::npos) {
        std::string_view rest = path.starts_with(kLibs) ? path.substr(kLibs.size()) : path;
        const auto slash = rest.find('/');
        if (slash == std::string_view::npos) return std::string(rest);
        return std::string(rest.substr(0, slash)) +
               "::" + dotted(std::string(rest.substr(slash + 1)));
    }
    return "@local::" + dotted(without_leading(without_leading(path, kLibs), "/vorn/"));
}

Result<void> load_scene_entrypoint(WorldScriptingContext& context, const std::string& layer,
                                   const std::string& path, std::string_view source) {
    if (context.scene_entrypoints.count(layer)) unload_scene_entrypoint(context, layer);
    const RunningEntrypointScene running(context.main_state(), layer);
    auto env = load_component_environment(context, scene_entrypoint_chunk_name(path), source);
    if (!env)
        return make_error(fmt::format("Scene entrypoint load error for layer '{}' ({}): {}", layer,
                                      path, env.error()));
    lua_State* L = context.main_state();
    if (!lua_checkstack(L, 4)) {
        lua_unref(L, *env);
        return make_error("Failed to set __scene_owner: stack overflow");
    }
    const int top = lua_gettop(L);
    lua_getref(L, *env);
    const int table = lua_gettop(L);
    lua_pushlstring(L, layer.data(), layer.size());
    lua_setfield(L, table, "__scene_owner");
    lua_createtable(L, 0, 1);
    lua_pushlstring(L, layer.data(), layer.size());
    lua_setfield(L, -2, "scene");
    lua_setfield(L, table, "self");
    SceneEntrypoint entry;
    entry.name = layer;
    entry.source = std::string(source);
    entry.path = path;
    entry.callback_ref = *env;
    entry.has_onload = has_function(L, table, "onLoad");
    entry.has_onunload = has_function(L, table, "onUnload");
    entry.has_update = has_function(L, table, "update");
    lua_settop(L, top);
    if (!entry.has_onload && !entry.has_onunload && !entry.has_update) {
        const std::string message = fmt::format(
            "Scene entrypoint '{}' defines none of onLoad, onUnload, or update — not a valid "
            "entrypoint script",
            path);
        VORN_ERROR("[SceneEntrypoint] {}", message);
        emit_script_log(&context.host, "error", message, path);
        lua_unref(L, *env);
        return make_error(message);
    }
    VORN_INFO("[SceneEntrypoint] Loaded '{}' for layer '{}' (onLoad={}{}, onUnload={}, update={})",
              path, layer, entry.has_onload, entry.has_onload ? " [deferred]" : "",
              entry.has_onunload, entry.has_update);
    context.scene_entrypoints[layer] = std::move(entry);
    return {};
}

void unload_scene_entrypoint(WorldScriptingContext& context, const std::string& layer) {
    auto it = context.scene_entrypoints.find(layer);
    if (it == context.scene_entrypoints.end()) return;
    SceneEntrypoint entry = std::move(it->second);
    context.scene_entrypoints.erase(it);
    lua_State* L = context.main_state();
    if (entry.has_onunload && lua_checkstack(L, 3)) {
        const RunningEntrypointScene running(context.main_state(), layer);
        if (auto error = call_hook(L, entry, "onUnload", 0)) {
            const std::string message =
                fmt::format("onUnload() error in scene entrypoint '{}' (layer '{}'): {}",
                            entry.path, layer, *error);
            VORN_ERROR("[SceneEntrypoint] {}", message);
            emit_script_log(&context.host, "error", message, entry.path);
        }
    }
    // A waiting update of the entrypoint must not come back for a reference given away.
    context.suspended_hooks.erase({entry.callback_ref, "update"});
    lua_unref(L, entry.callback_ref);
    VORN_INFO("[SceneEntrypoint] Unloaded '{}' for layer '{}'", entry.path, layer);
}

Result<void> register_scene_entrypoint(WorldScriptingContext& context, const std::string& name,
                                       std::string_view source) {
    const std::string chunk = "@scene_entrypoint::" + name;
    auto bytecode = compile_chunk_cached(context, chunk, source);
    if (!bytecode) return make_error(bytecode.error());
    lua_State* L = context.main_state();
    if (!lua_checkstack(L, 2)) return make_error("stack overflow");
    const int top = lua_gettop(L);
    if (auto loaded = luau::load_bytecode(context.vm.state, chunk, *bytecode); !loaded)
        return make_error(loaded.error().display());
    if (vorn::luau::guarded_pcall(L, 0, 1, 0) != LUA_OK) {
        std::string error = error_text(L);
        lua_settop(L, top);
        return make_error(std::move(error));
    }
    if (!lua_istable(L, -1)) {
        lua_settop(L, top);
        return make_error("scene entrypoint '" + name + "' did not return a table");
    }
    SceneEntrypoint entry;
    entry.name = entry.path = name;
    entry.source = std::string(source);
    entry.has_update = has_function(L, -1, "update");
    entry.has_onload = has_function(L, -1, "onLoad");
    entry.has_onunload = has_function(L, -1, "onUnload");
    entry.callback_ref = lua_ref(L, -1);
    lua_settop(L, top);
    auto [it, inserted] = context.scene_entrypoints.try_emplace(name, entry);
    if (!inserted) {
        lua_unref(L, it->second.callback_ref);
        it->second = std::move(entry);
    }
    return {};
}

void run_scene_entrypoint_onload(const std::vector<SceneEntrypoint>& entrypoints,
                                 WorldScriptingContext& context) {
    lua_State* L = context.main_state();
    for (const SceneEntrypoint& entry : entrypoints) {
        if (!entry.has_onload) continue;
        // onLoad may wait: it runs as a task of its own, which the scheduler goes on serving.
        const RunningEntrypointScene running(context.main_state(), entry.name);
        auto outcome =
            dispatch_function_yieldable(L, entry.callback_ref, "onLoad", {}, std::nullopt);
        std::optional<std::string> error;
        if (!outcome)
            error = outcome.error();
        else if (outcome->kind == DispatchOutcome::Kind::Failed)
            error = outcome->error;
        if (!error) continue;
        const std::string message =
            fmt::format("onLoad() error in scene entrypoint '{}' (layer '{}'): {}", entry.path,
                        entry.name, *error);
        VORN_ERROR("[SceneEntrypoint] {}", message);
        emit_script_log(&context.host, "error", message, entry.path);
    }
}

void run_scene_entrypoint_updates(const std::vector<SceneEntrypoint>& entrypoints,
                                  WorldScriptingContext& context, double dt) {
    purge_finished_suspended_hooks(context);
    const std::string update = "update";
    for (const SceneEntrypoint& entry : entrypoints) {
        if (is_hook_suspended(context, entry.callback_ref, update)) continue;
        // The hook runs on the context's hook coroutine under the watchdog; one that waits is
        // filed as suspended and left alone until its task has ended.
        const RunningEntrypointScene running(context.main_state(), entry.name);
        auto called = call_hook_coroutine(context, entry.callback_ref, update, dt, 0);
        if (!called)
            VORN_ERROR("[SceneEntrypoint] update() error in '{}' (layer '{}'): {}", entry.path,
                       entry.name, called.error());
    }
}

}  // namespace vorn::scripting
