#include "vorn_scripting/ffi_callbacks/module_loader.hpp"

#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/lua_pull.hpp"

#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

namespace vorn::scripting {

namespace {

thread_local ModuleSourceProvider t_provider;

// Registry key of the per-VM table path -> module value. While a module runs, its entry holds
// the loading marker, so a module that requires itself (directly or through others) fails
// instead of recursing until the stack runs out.
constexpr const char* kLoadedKey = "vorn.loaded_modules";
constexpr const char* kLoadingMarker = "vorn.module_loading";

void push_loaded_table(lua_State* L) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, kLoadedKey) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kLoadedKey);
}

bool fail(lua_State* L, int loaded_index, const std::string& path, const std::string& message,
          bool clear_marker) {
    if (clear_marker) {
        lua_pushnil(L);
        lua_setfield(L, loaded_index, path.c_str());
    }
    lua_settop(L, loaded_index - 1);
    lua_pushlstring(L, message.data(), message.size());
    return false;
}

std::optional<std::string> find_source(std::string_view path) {
    if (t_provider) {
        if (auto source = t_provider(path)) return source;
    }
    return lookup_component_source(path);
}

}  // namespace

void install_module_source_provider(ModuleSourceProvider provider) {
    t_provider = std::move(provider);
}
void clear_module_source_provider() {
    t_provider = nullptr;
}

bool forget_loaded_module(lua_State* L, const std::string& path) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, kLoadedKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, path.c_str());
    const bool loading =
        lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_tolightuserdata(L, -1) == kLoadingMarker;
    const bool cached = !lua_isnil(L, -1) && !loading;
    lua_pop(L, 1);
    if (cached) {
        lua_pushnil(L);
        lua_setfield(L, -2, path.c_str());
    }
    lua_pop(L, 1);
    return cached;
}

bool require_module(lua_State* L) {
    auto path = pull_string_with_cap(L, 1, DEFAULT_STRING_CAP);
    if (!path || path->empty()) {
        lua_pushstring(L, "require: path must be a non-empty string");
        return false;
    }
    const int base = lua_gettop(L);
    push_loaded_table(L);
    const int loaded = base + 1;
    lua_getfield(L, loaded, path->c_str());
    if (lua_type(L, -1) == LUA_TLIGHTUSERDATA && lua_tolightuserdata(L, -1) == kLoadingMarker) {
        return fail(L, loaded, *path,
                    fmt::format("require: module '{}' requires itself while it loads", *path),
                    false);
    }
    if (!lua_isnil(L, -1)) {
        lua_replace(L, loaded);
        lua_settop(L, loaded);
        return true;
    }
    lua_pop(L, 1);

    auto source = find_source(*path);
    if (!source)
        return fail(L, loaded, *path, fmt::format("require: module '{}' not found", *path), false);
    auto bytecode = luau::compile_source(*source, engine_compile_options());
    if (!bytecode) return fail(L, loaded, *path, bytecode.error().display(), false);
    const std::string chunk_name = "@" + *path;
    if (luau_load(L, chunk_name.c_str(), bytecode->data(), bytecode->size(), 0) != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "load error";
        return fail(L, loaded, *path, message, false);
    }
    lua_pushlightuserdata(L, const_cast<char*>(kLoadingMarker));
    lua_setfield(L, loaded, path->c_str());
    if (vorn::luau::guarded_pcall(L, 0, 1, 0) != LUA_OK) {
        std::string message =
            lua_isstring(L, -1) ? lua_tostring(L, -1) : "module raised a non-string error";
        return fail(L, loaded, *path, message, true);
    }
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, loaded, path->c_str());
    lua_replace(L, loaded);
    lua_settop(L, loaded);
    return true;
}

void forget_loaded_modules(lua_State* L) {
    lua_newtable(L);
    lua_setfield(L, LUA_REGISTRYINDEX, kLoadedKey);
}

int core_require(lua_State* L) {
    if (!require_module(L)) raise_lua_error(L);
    return 1;
}

}  // namespace vorn::scripting
