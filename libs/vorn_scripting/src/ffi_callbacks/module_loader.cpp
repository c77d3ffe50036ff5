#include "vorn_scripting/ffi_callbacks/module_loader.hpp"

#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/require_keys.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/trusted_slots.hpp"

#include "vorn_log/log.hpp"
#include "vorn_luau/luau_vm.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace vorn::scripting {

namespace {

thread_local ModuleSourceProvider t_provider;

// Per VM, in the VM's registry: key -> module value, and the keys whose bodies are running,
// outermost first. The loading list is what turns a cycle into an error naming its chain
// instead of a recursion that runs the stack out.
constexpr const char* kLoadedKey = "_LOADED";
constexpr const char* kLoadingKey = "vorn.require_loading";
constexpr std::string_view kTrusted = "/vorn/trusted/";

void push_registry_table(lua_State* L, const char* name) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, name) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 8);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, name);
}

std::vector<std::string> loading_keys(lua_State* L) {
    std::vector<std::string> out;
    push_registry_table(L, kLoadingKey);
    const int n = lua_objlen(L, -1);
    for (int i = 1; i <= n; ++i) {
        lua_rawgeti(L, -1, i);
        if (lua_type(L, -1) == LUA_TSTRING) out.emplace_back(lua_tostring(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return out;
}

void push_loading(lua_State* L, const std::string& key) {
    push_registry_table(L, kLoadingKey);
    lua_pushlstring(L, key.data(), key.size());
    lua_rawseti(L, -2, lua_objlen(L, -2) + 1);
    lua_pop(L, 1);
}

// The key leaves the list when its body returns, failures included.
void pop_loading(lua_State* L, const std::string& key) {
    std::vector<std::string> keys = loading_keys(L);
    if (!keys.empty() && keys.back() == key) {
        keys.pop_back();
    } else {
        std::erase(keys, key);
    }
    lua_createtable(L, static_cast<int>(keys.size()), 0);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        lua_pushlstring(L, keys[i].data(), keys[i].size());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setfield(L, LUA_REGISTRYINDEX, kLoadingKey);
}

bool fail(lua_State* L, int base, const std::string& message) {
    lua_settop(L, base);
    lua_pushlstring(L, message.data(), message.size());
    return false;
}

// Trusted sources are served only to the trusted VM; any other VM finds nothing under them,
// whatever the trusted VM has.
std::optional<std::string> find_source(lua_State* L, const std::string& key) {
    if (key.starts_with(kTrusted)) {
        if (!is_trusted_state(L)) return std::nullopt;
        const std::string rest = key.substr(kTrusted.size());
        std::vector<std::string> candidates;
        if (rest.ends_with(".luau"))
            candidates = {rest};
        else
            candidates = {rest + ".luau", rest + "/init.luau"};
        for (const auto& candidate : candidates)
            if (auto source = trusted_source(L, candidate)) return source;
        return std::nullopt;
    }
    if (t_provider) {
        if (auto source = t_provider(key)) return source;
    }
    return lookup_component_source(key);
}

std::string joined(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty()) out += " -> ";
        out += key;
    }
    return out;
}

}  // namespace

void install_module_source_provider(ModuleSourceProvider provider) {
    t_provider = std::move(provider);
}
void clear_module_source_provider() {
    t_provider = nullptr;
}

bool forget_loaded_module(lua_State* L, const std::string& key) {
    for (const std::string& loading : loading_keys(L))
        if (loading == key) return false;
    if (lua_getfield(L, LUA_REGISTRYINDEX, kLoadedKey) != LUA_TTABLE) {
        lua_pop(L, 1);
        return false;
    }
    lua_getfield(L, -1, key.c_str());
    const bool cached = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (cached) {
        lua_pushnil(L);
        lua_setfield(L, -2, key.c_str());
    }
    lua_pop(L, 1);
    return cached;
}

bool require_module(lua_State* L) {
    const int base = lua_gettop(L);
    if (base < 1 || lua_isnone(L, 1)) return fail(L, base, "require expects a module path");
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        return fail(L, base, "require expects a string path");
    auto raw = pull_string_with_cap(L, 1, DEFAULT_STRING_CAP);
    if (!raw || raw->empty()) return fail(L, base, "require expects a module path");
    const std::string key = canonical_require_key(L, *raw);

    push_registry_table(L, kLoadedKey);
    const int loaded = base + 1;
    lua_getfield(L, loaded, key.c_str());
    if (!lua_isnil(L, -1)) {
        lua_replace(L, loaded);
        lua_settop(L, loaded);
        return true;
    }
    lua_pop(L, 1);

    std::vector<std::string> loading = loading_keys(L);
    if (std::find(loading.begin(), loading.end(), key) != loading.end()) {
        loading.push_back(key);
        return fail(L, base,
                    fmt::format("cyclic require detected: '{}' is already being loaded ({})", key,
                                joined(loading)));
    }

    auto source = find_source(L, key);
    if (!source) {
        if (*raw != key && !key.starts_with("@local."))
            return fail(L, base,
                        fmt::format("module '{}' not found (resolved to '{}')", *raw, key));
        return fail(L, base, fmt::format("module '{}' not found", *raw));
    }
    auto bytecode = luau::compile_source(*source, engine_compile_options());
    VORN_DEBUG("[require] Loading module: {}", key);
    if (!bytecode) {
        std::string message = bytecode.error().message;
        if (message.empty())
            return fail(L, base, fmt::format("failed to compile module '{}'", key));
        return fail(L, base, fmt::format("compile error in '{}': {}", key, message));
    }
    const std::string chunk_name = "=" + key;
    if (luau_load(L, chunk_name.c_str(), bytecode->data(), bytecode->size(), 0) != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "load error";
        return fail(L, base, message);
    }
    debugger_register_chunk(L, key);
    push_loading(L, key);
    const int status = vorn::luau::guarded_pcall(L, 0, 1, 0);
    pop_loading(L, key);
    if (status != LUA_OK) {
        // The body's own error value goes on unchanged; nothing is cached.
        lua_replace(L, loaded);
        lua_settop(L, loaded);
        return false;
    }
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, loaded, key.c_str());
    lua_replace(L, loaded);
    lua_settop(L, loaded);
    VORN_DEBUG("[require] Module loaded: {}", key);
    return true;
}

void forget_loaded_modules(lua_State* L) {
    lua_createtable(L, 0, 8);
    lua_setfield(L, LUA_REGISTRYINDEX, kLoadedKey);
}

int core_require(lua_State* L) {
    // A body's own error value (a table, say) passes through as it was raised.
    if (!require_module(L)) raise_lua_error(L);
    return 1;
}

}  // namespace vorn::scripting
