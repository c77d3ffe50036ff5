#include "vorn_scripting/ffi_callbacks/module_loader.hpp"

#include "vorn_scripting/ffi_callbacks/component_source.hpp"
#include "vorn_scripting/ffi_callbacks/core_globals.hpp"
#include "vorn_scripting/ffi_callbacks/debugger.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/ffi_callbacks/require_keys.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/trusted_slots.hpp"

#include "vorn_scripting/api_binding/argument_check.hpp"
#include "vorn_scripting/api_binding/typed_function.hpp"

#include "vorn_log/log.hpp"
#include "vorn_lsp/typed_source.hpp"
#include "vorn_luau/luau_vm.hpp"
#include "vorn_vfs/module_docs.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vorn::scripting {

namespace {

thread_local ModuleSourceProvider t_provider;
thread_local ModuleLayout t_layout;

// What hot reload needs, shared by every VM of the thread: the fingerprint of the source each
// module was last loaded from (a stale module whose source is unchanged is not run again), the
// keys marked stale, and which modules required which (a changed module's dependents reload
// after it, so values they captured from it at load time are rebuilt).
thread_local std::unordered_map<std::string, std::uint64_t> t_source_hashes;
thread_local std::unordered_set<std::string> t_stale;
thread_local std::unordered_map<std::string, std::set<std::string>> t_dependents;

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

std::uint64_t fingerprint(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool take_stale_mark(const std::string& key) {
    return t_stale.erase(key) > 0;
}

// The chunk name is what tracebacks, the debugger and caller-relative names see of a module: a
// folder module's entry file is named "<key>.__init", so ".x" written in it names a module
// inside the folder rather than beside it.
std::string chunk_name_for(const std::string& key) {
    const std::string plain = "=" + key;
    if (!t_layout.has_submodules || !t_layout.has_submodules(key)) return plain;
    std::string stripped = key;
    if (stripped.ends_with(".__init")) stripped.resize(stripped.size() - 7);
    if (t_layout.is_library_path && t_layout.is_library_path(stripped)) return plain;
    if (t_layout.in_tool_folder) {
        std::vector<std::string> candidates{stripped};
        auto scope = stripped.find("::");
        candidates.push_back(scope == std::string::npos ? stripped : stripped.substr(scope + 2));
        for (const auto& candidate : candidates) {
            if (auto tool = t_layout.in_tool_folder(candidate))
                return *tool ? plain : plain + ".__init";
        }
    }
    return plain + ".__init";
}

luau::CompileOptions require_compile_options(bool reload) {
    luau::CompileOptions options = engine_compile_options();
    options.optimization_level = 1;
    options.debug_level = reload ? 1 : 2;
    options.coverage_level = 0;
    return options;
}

// Every world's VM requires the same library modules, and lowering the engine dialect and
// compiling each anew took a tenth of a world's start under the sanitizers. A module's bytecode
// is kept with the source it came from for the next VM that requires that same source; a
// failure compiles again, so that its message is made where it is raised.
struct ModuleLoaderCompiled {
    std::string source;
    std::string bytecode;
};
constexpr std::size_t kModuleLoaderCompiledKept = 512;

std::mutex module_loader_compiled_mutex;
std::unordered_map<std::string, ModuleLoaderCompiled>& module_loader_compiled() {
    static std::unordered_map<std::string, ModuleLoaderCompiled> compiled;
    return compiled;
}

luau::LuauResult<std::string> compile_required_module(const std::string& key,
                                                      const std::string& source) {
    {
        std::lock_guard lock(module_loader_compiled_mutex);
        auto& compiled = module_loader_compiled();
        if (auto found = compiled.find(key);
            found != compiled.end() && found->second.source == source)
            return found->second.bytecode;
    }
    // The engine's dialect (`typed function`, `--!` directives) becomes plain Luau first.
    auto bytecode = luau::compile_source(lsp::parse_typed_source(source, key).source,
                                         require_compile_options(false));
    if (bytecode) {
        std::lock_guard lock(module_loader_compiled_mutex);
        auto& compiled = module_loader_compiled();
        // Past the bound (sources that keep changing) everything compiles afresh once more.
        if (compiled.size() >= kModuleLoaderCompiledKept) compiled.clear();
        compiled[key] = {source, *bytecode};
    }
    return bytecode;
}

// The module that is running `require`, as a key: its chunk name less ".__init".
std::optional<std::string> caller_module_key(lua_State* L) {
    auto caller = caller_chunk_identity(L);
    if (!caller) return std::nullopt;
    std::string text = *caller;
    if (text.ends_with(".__init")) text.resize(text.size() - 7);
    std::string key = canonical_require_key(std::nullopt, text);
    if (key.empty()) return std::nullopt;
    return key;
}

void record_dependent(lua_State* L, const std::string& key) {
    auto caller = caller_module_key(L);
    if (caller && *caller != key) t_dependents[key].insert(*caller);
}

// The new body's table, on top, patched into the cached table below it: fields are assigned
// through the old table's metamethods, and keys the new body no longer defines become nil, so
// code holding the old table sees the new module.
void patch_cached_table(lua_State* L, int cached) {
    const int fresh = lua_gettop(L);
    lua_checkstack(L, 6);
    lua_pushnil(L);
    while (lua_next(L, fresh) != 0) {
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_settable(L, cached);
    }
    std::vector<int> removed;
    lua_pushnil(L);
    while (lua_next(L, cached) != 0) {
        lua_pop(L, 1);
        lua_pushvalue(L, -1);
        lua_rawget(L, fresh);
        const bool gone = lua_isnil(L, -1);
        lua_pop(L, 1);
        if (gone) {
            lua_pushvalue(L, -1);
            removed.push_back(lua_ref(L, -1));
            lua_pop(L, 1);
        }
    }
    for (int ref : removed) {
        lua_getref(L, ref);
        lua_pushnil(L);
        lua_settable(L, cached);
        lua_unref(L, ref);
    }
}

// Documented functions of the module table on top that take asset references check them on
// every call, so a wrong name fails at the call that passed it.
void wrap_typed_exports(lua_State* L, const std::string& key, std::string_view source) {
    if (!lua_istable(L, -1)) return;
    auto doc = vfs::parse_module_doc_comments(source);
    if (!doc) return;
    const int table = lua_gettop(L);
    lua_checkstack(L, 4);
    for (const vfs::MethodDoc& method : doc->methods) {
        if (std::none_of(method.params.begin(), method.params.end(),
                         [](const vfs::ParamDoc& p) { return is_asset_ref_type(p.type); }))
            continue;
        if (method.name.find('\0') != std::string::npos) {
            VORN_WARN("[require] Failed to wrap typed exports for '{}': {}", key,
                      fmt::format("Invalid export name '{}'", method.name));
            return;
        }
        lua_getfield(L, table, method.name.c_str());
        if (lua_type(L, -1) != LUA_TFUNCTION) {
            lua_settop(L, table);
            continue;
        }
        std::vector<ParamSpec> params;
        for (const vfs::ParamDoc& param : method.params) {
            // "ref: AssetRef?" declares the parameter optional as much as "ref?: AssetRef".
            std::string_view type = param.type;
            while (!type.empty() && (type.back() == ' ' || type.back() == '\t'))
                type.remove_suffix(1);
            const bool optional = param.optional || type.ends_with('?');
            params.push_back({param.name, param.type, param.description, optional});
        }
        push_typed_function_wrapper(
            L, register_typed_function(std::move(params), false, key, false, {}));
        lua_setfield(L, table, method.name.c_str());
        lua_settop(L, table);
    }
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

void bind_module_chunk(lua_State* L, const std::string& key) {
    if (lua_isLfunction(L, -1)) debugger_register_chunk(L, key);
}

void install_module_source_provider(ModuleSourceProvider provider) {
    t_provider = std::move(provider);
}
void clear_module_source_provider() {
    t_provider = nullptr;
}

bool forget_loaded_module(lua_State* L, const std::string& key) {
    // A dropped module loads afresh; an old mark must not patch the fresh value later.
    take_stale_mark(key);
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

namespace {

// With the cached table at `cached`: runs the changed source and patches the table. Every
// failure keeps the cached table as it was; only a body that raised is worth a log line, since
// the running code now differs from the source on disk.
void reload_table_in_place(lua_State* L, int cached, const std::string& key,
                           const std::string& source) {
    auto bytecode = luau::compile_source(lsp::parse_typed_source(source, key).source,
                                         require_compile_options(true));
    if (!bytecode) return;
    const std::string chunk_name = "=" + key;
    if (luau_load(L, chunk_name.c_str(), bytecode->data(), bytecode->size(), 0) != 0) {
        lua_settop(L, cached);
        return;
    }
    // The new chunk has none of the old one's breakpoints until they are written into it.
    bind_module_chunk(L, key);
    if (vorn::luau::guarded_pcall(L, 0, 1, 0) != LUA_OK) {
        const char* error = lua_tostring(L, -1);
        VORN_ERROR(
            "[require] Hot-reload of '{}' failed at load: {} — keeping the "
            "previously-loaded module, so the running code now diverges from the "
            "source on disk",
            key, error != nullptr ? error : "<unknown error>");
        lua_settop(L, cached);
        return;
    }
    wrap_typed_exports(L, key, source);
    if (!lua_istable(L, -1)) {
        lua_settop(L, cached);
        return;
    }
    patch_cached_table(L, cached);
    lua_settop(L, cached);
    t_source_hashes[key] = fingerprint(source);
    VORN_INFO("[require] Hot-reloaded '{}' in place (captured refs preserved)", key);
}

}  // namespace

bool require_module(lua_State* L) {
    const int base = lua_gettop(L);
    if (base < 1 || lua_isnone(L, 1)) return fail(L, base, "require expects a module path");
    if (lua_type(L, 1) != LUA_TSTRING && lua_type(L, 1) != LUA_TNUMBER)
        return fail(L, base, "require expects a string path");
    auto raw = pull_string_with_cap(L, 1, DEFAULT_STRING_CAP);
    if (!raw || raw->empty()) return fail(L, base, "require expects a module path");
    const std::string key = canonical_require_key(L, *raw);
    // Recorded before the lookup, so a dependent that failed to load still reloads when the
    // module it needed changes.
    record_dependent(L, key);

    push_registry_table(L, kLoadedKey);
    const int loaded = base + 1;
    lua_getfield(L, loaded, key.c_str());
    if (!lua_isnil(L, -1)) {
        if (take_stale_mark(key) && lua_istable(L, -1)) {
            if (auto source = find_source(L, key)) {
                auto stored = t_source_hashes.find(key);
                if (stored == t_source_hashes.end() || stored->second != fingerprint(*source))
                    reload_table_in_place(L, lua_gettop(L), key, *source);
            }
        }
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
        if (t_layout.explain_ambiguity) {
            for (const std::string& name : {*raw, key})
                if (auto why = t_layout.explain_ambiguity(name))
                    return fail(L, base, fmt::format("module {}", *why));
        }
        if (*raw != key && !key.starts_with("@local."))
            return fail(L, base,
                        fmt::format("module '{}' not found (resolved to '{}')", *raw, key));
        return fail(L, base, fmt::format("module '{}' not found", *raw));
    }
    auto bytecode = compile_required_module(key, *source);
    VORN_DEBUG("[require] Loading module: {}", key);
    if (!bytecode) {
        std::string message = bytecode.error().message;
        if (message.empty())
            return fail(L, base, fmt::format("failed to compile module '{}'", key));
        return fail(L, base, fmt::format("compile error in '{}': {}", key, message));
    }
    const std::string chunk_name = chunk_name_for(key);
    if (luau_load(L, chunk_name.c_str(), bytecode->data(), bytecode->size(), 0) != 0) {
        std::string message = lua_isstring(L, -1) ? lua_tostring(L, -1) : "load error";
        return fail(L, base, message);
    }
    bind_module_chunk(L, key);
    push_loading(L, key);
    const int status = vorn::luau::guarded_pcall(L, 0, 1, 0);
    pop_loading(L, key);
    if (status != LUA_OK) {
        // The body's own error value goes on unchanged; nothing is cached.
        lua_replace(L, loaded);
        lua_settop(L, loaded);
        return false;
    }
    wrap_typed_exports(L, key, *source);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        lua_pushboolean(L, 1);
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, loaded, key.c_str());
    lua_replace(L, loaded);
    lua_settop(L, loaded);
    t_source_hashes[key] = fingerprint(*source);
    VORN_DEBUG("[require] Module loaded: {}", key);
    return true;
}

void mark_module_stale(const std::string& key) {
    t_stale.insert(key);
}

void reload_module_in_place(lua_State* L, const std::string& key) {
    const int top = lua_gettop(L);
    lua_checkstack(L, 6);
    if (lua_getfield(L, LUA_REGISTRYINDEX, kLoadedKey) != LUA_TTABLE) {
        lua_settop(L, top);
        return;
    }
    lua_getfield(L, -1, key.c_str());
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);
        return;
    }
    if (!lua_istable(L, -1)) {
        // Only a table can be patched where others hold it; anything else loads afresh.
        lua_pushnil(L);
        lua_setfield(L, -3, key.c_str());
        lua_settop(L, top);
        return;
    }
    lua_settop(L, top);
    lua_getglobal(L, "require");
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        lua_settop(L, top);
        return;
    }
    lua_pushlstring(L, key.data(), key.size());
    if (lua_pcall(L, 1, 1, 0) != LUA_OK) {
        if (lua_isstring(L, -1))
            VORN_ERROR("[invalidate_require_cache] hot-reload failed for '{}': {}", key,
                       lua_tostring(L, -1));
    }
    lua_settop(L, top);
}

void invalidate_require_cache(lua_State* L, const std::string& key) {
    if (L == nullptr) return;
    auto source = find_source(L, key);
    mark_module_stale(key);
    if (!source) {
        reload_module_in_place(L, key);
        return;
    }
    auto stored = t_source_hashes.find(key);
    const bool unchanged =
        stored != t_source_hashes.end() && stored->second == fingerprint(*source);
    reload_module_in_place(L, key);
    if (unchanged) return;
    // Breadth first, each dependent once, however many paths lead to it.
    std::vector<std::string> order;
    std::unordered_set<std::string> visited{key};
    std::deque<std::string> queue{key};
    while (!queue.empty()) {
        const std::string next = std::move(queue.front());
        queue.pop_front();
        auto found = t_dependents.find(next);
        if (found == t_dependents.end()) continue;
        for (const std::string& dependent : found->second) {
            if (!visited.insert(dependent).second) continue;
            order.push_back(dependent);
            queue.push_back(dependent);
        }
    }
    for (const std::string& dependent : order) {
        // Its own source is unchanged, but what it built from the module is not.
        t_source_hashes.erase(dependent);
        mark_module_stale(dependent);
        reload_module_in_place(L, dependent);
    }
}

void forget_module_load_records() {
    t_source_hashes.clear();
}

void install_module_layout(ModuleLayout layout) {
    t_layout = std::move(layout);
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
