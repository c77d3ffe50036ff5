#pragma once
// What the sections of the runtime globals share: the registry keys, pushing values, the
// per-thread slots the engine fills, Lua table helpers, and each section's catalogue rows.

#include "vorn_scripting/engine_mirrors.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include "vorn_scripting/binding_support.hpp"

#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/entity_marks.hpp"
#include "vorn_scripting/ffi_callbacks/event_registry.hpp"
#include "vorn_scripting/loaded_animations.hpp"
#include "vorn_scripting/lua_pull.hpp"
#include "vorn_scripting/lua_push.hpp"
#include "vorn_scripting/promises.hpp"
#include "vorn_scripting/spawn_context.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_args.hpp"
#include "vorn_scripting/world_list_provider.hpp"

#include "vorn_log/log.hpp"
#include "vorn_log/ring.hpp"

#include <luau/api.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace vorn::scripting::runtime_globals_support {

constexpr std::size_t kValueStringCap = 65536;
// The component proxies read computed-field getters from here.
constexpr const char* kComputedRegistryKey = "__vorn_computed_registry__";
constexpr const char* kSharedTablesKey = "vorn.shared_tables";
constexpr const char* kTestCasesKey = "vorn.test_cases";

using tables::text_arg;

inline int push_value(lua_State* L, const ScriptValue& value) {
    if (auto pushed = push_script_value(L, value); !pushed) raise_lua_message(L, pushed.error());
    return 1;
}

inline int push_optional(lua_State* L, const std::optional<ScriptValue>& value) {
    if (!value) {
        lua_pushnil(L);
        return 1;
    }
    return push_value(L, *value);
}

template <class T>
T& thread_slot() {
    thread_local T value;
    return value;
}
inline RuntimeDataProviders& providers() {
    return thread_slot<RuntimeDataProviders>();
}
inline VmDataProvider& vm_data_provider_slot() {
    return thread_slot<VmDataProvider>();
}
inline ScriptViewState& view_state() {
    return thread_slot<ScriptViewState>();
}
inline BuiltinMaterializer& materializer() {
    return thread_slot<BuiltinMaterializer>();
}
inline std::unordered_map<lua_State*, LuauGcMode>& gc_modes() {
    return thread_slot<std::unordered_map<lua_State*, LuauGcMode>>();
}
// The id a script asked to have described, until the engine takes it, and the engine's last
// answer. Two distinct cell types: both are optional values of the thread.
struct EntityDetailsRequest {
    std::optional<std::string> id;
};
struct EntityDetailsCache {
    std::optional<ScriptValue> value;
};
inline EntityDetailsRequest& entity_details_request() {
    return thread_slot<EntityDetailsRequest>();
}
inline EntityDetailsCache& entity_details_cache() {
    return thread_slot<EntityDetailsCache>();
}

// The entity query result as last read and the revision it was read at. It is kept only
// when the engine tells revisions, so a reader never gets rows older than the snapshot.
struct EntityQueryCache {
    std::optional<ScriptValue> rows;
    std::uint64_t revision = 0;
};
inline EntityQueryCache& entity_query_cache() {
    return thread_slot<EntityQueryCache>();
}

template <class Value>
Value answer_or(const std::function<Value()>& provider, Value fallback) {
    return provider ? provider() : std::move(fallback);
}

// The nearest Luau frame of the caller: "source:line", and whether it is builtin library code.
struct CallerFrame {
    std::string location;
    bool builtin = false;
};
inline std::optional<CallerFrame> nearest_script_frame(lua_State* L) {
    lua_Debug ar{};
    for (int level = 0; level < 10 && lua_getinfo(L, level, "sl", &ar); ++level) {
        if (ar.what && std::string_view(ar.what) == "C") continue;
        std::string_view source = ar.source ? ar.source : "";
        if (source == "=[C]") continue;
        std::string_view bare = source;
        if (!bare.empty() && (bare.front() == '@' || bare.front() == '=')) bare.remove_prefix(1);
        CallerFrame out;
        out.location = fmt::format("{}:{}", ar.short_src ? ar.short_src : "?", ar.currentline);
        out.builtin =
            bare.starts_with("builtin::") || bare.starts_with("/vorn/source/libs/@builtin/");
        return out;
    }
    return std::nullopt;
}

inline void set_field(lua_State* L, const char* key, const std::string& text) {
    lua_pushlstring(L, text.data(), text.size());
    lua_setfield(L, -2, key);
}
inline void set_field(lua_State* L, const char* key, double number) {
    lua_pushnumber(L, number);
    lua_setfield(L, -2, key);
}
inline void set_bool_field(lua_State* L, const char* key, bool value) {
    lua_pushboolean(L, value);
    lua_setfield(L, -2, key);
}
inline void set_optional_field(lua_State* L, const char* key,
                               const std::optional<std::string>& text) {
    if (text) set_field(L, key, *text);
}

// A registry table of this VM under `key`, made on first use, pushed.
inline void push_registry_table(lua_State* L, const char* key) {
    if (lua_getfield(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE) return;
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, key);
}

inline std::optional<std::string> optional_text(lua_State* L, int idx) {
    if (lua_isnoneornil(L, idx)) return std::nullopt;
    return luau_read_string(L, idx);
}

// One catalogue row: a global's name, documentation and callback.
struct GlobalRow {
    const char* name;
    const char* signature;
    bool internal;
    std::vector<ParamSpec> params;
    const char* returns;
    const char* description;
    ApiCallback callback;
};

// The rows of each section, in the catalogue's order.
std::vector<GlobalRow> builtin_hooks_rows();
std::vector<GlobalRow> event_inspection_rows();
std::vector<GlobalRow> agent_notices_rows();
std::vector<GlobalRow> shared_tables_rows();
std::vector<GlobalRow> test_hooks_rows();
std::vector<GlobalRow> engine_data_rows();
std::vector<GlobalRow> collector_controls_rows();
std::vector<GlobalRow> entity_queries_rows();
std::vector<GlobalRow> viewport_rows();

}  // namespace vorn::scripting::runtime_globals_support
