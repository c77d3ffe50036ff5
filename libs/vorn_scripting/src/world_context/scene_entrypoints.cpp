#include "vorn_scripting/scene_entrypoints.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <optional>
#include <string>

#include <luau/api.hpp>
#include <vorn_log/log.hpp>

namespace vorn::scripting {

namespace {

std::string error_text(lua_State* L) {
    std::string out = luau::error_value_text(L, -1).value_or("(error object is not a string)");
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

}  // namespace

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
    lua_getfield(L, -1, "update");
    const bool has_update = lua_isfunction(L, -1);
    lua_pop(L, 1);
    SceneEntrypoint entry{name, std::string(source), lua_ref(L, -1), has_update, true};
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
        if (!lua_checkstack(L, 3)) return;
        if (auto error = call_hook(L, entry, "onLoad", 0))
            VORN_ERROR("onLoad() error in scene entrypoint '{}': {}", entry.name, *error);
    }
}

void run_scene_entrypoint_updates(const std::vector<SceneEntrypoint>& entrypoints,
                                  WorldScriptingContext& context, double dt) {
    lua_State* L = context.main_state();
    for (const SceneEntrypoint& entry : entrypoints) {
        if (!lua_checkstack(L, 3)) return;
        lua_pushnumber(L, dt);
        if (auto error = call_hook(L, entry, "update", 1))
            VORN_ERROR("[SceneEntrypoint] update() error in '{}': {}", entry.name, *error);
    }
}

}  // namespace vorn::scripting
