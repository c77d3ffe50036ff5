// Engine data tables: worlds, animations, configuration, launch arguments and the engine's data
// providers.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/config_tables.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

#include <vorn_asset_loader/processed_assets.hpp>

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

int g_getWorldsTable(lua_State* L) {
    return push_value(L, list_saved_worlds().value_or(ScriptValue(ScriptArray{})));
}
int g_getLoadedAnimationIds(lua_State* L) {
    if (providers().animation_ids) return push_value(L, providers().animation_ids());
    // The set is ordered byte-wise, which is the order the ids are listed in.
    ScriptArray ids;
    for (const std::string& name : loaded_animations())
        ids.emplace_back(name);
    return push_value(L, ScriptValue(std::move(ids)));
}
// The configuration document a data request delivered for the key, by the key the delivery
// stored it under ("./a//b.json" and "a/b.json" name one document).
int g_getConfigTable(lua_State* L) {
    if (lua_type(L, 1) != LUA_TSTRING) {
        lua_pushnil(L);
        return 1;
    }
    std::size_t size = 0;
    const char* text = lua_tolstring(L, 1, &size);
    const std::string_view key(text, size);
    if (!is_valid_utf8(key)) {
        lua_pushnil(L);
        return 1;
    }
    return push_optional(L, config_table_store_get(asset_loader::config_key_for_url(key)));
}

int g_getWorldArg(lua_State* L) {
    auto value = world_arg(text_arg(L, 1));
    if (!value) {
        lua_pushnil(L);
    } else {
        lua_pushlstring(L, value->data(), value->size());
    }
    return 1;
}

int g_getProfilingDataTable(lua_State* L) {
    return push_value(L, answer_or(providers().profiling, ScriptValue(ScriptObject{})));
}
int g_getLuauVmDataTable(lua_State* L) {
    const auto& provider = vm_data_provider_slot();
    return push_optional(L, provider ? std::optional<ScriptValue>(provider()) : std::nullopt);
}
int g_getMemoryDataTable(lua_State* L) {
    return push_optional(L, answer_or(providers().memory, std::optional<ScriptValue>()));
}
int g_getPhysicsDataTable(lua_State* L) {
    return push_optional(L, answer_or(providers().physics, std::optional<ScriptValue>()));
}
int g_getAssetsDataTable(lua_State* L) {
    return push_optional(L, answer_or(providers().assets, std::optional<ScriptValue>()));
}

}  // namespace

void install_runtime_data_providers(RuntimeDataProviders value) {
    // Revisions of another world's snapshot say nothing about this one.
    invalidate_entity_query_cache();
    providers() = std::move(value);
}

void clear_runtime_data_providers() {
    invalidate_entity_query_cache();
    providers() = RuntimeDataProviders{};
    entity_details_request().id.reset();
    entity_details_cache().value.reset();
}

void install_profiling_provider(std::function<ScriptValue()> provider) {
    providers().profiling = std::move(provider);
}

bool profiling_provider_installed() {
    return static_cast<bool>(providers().profiling);
}

void set_vm_data_provider(VmDataProvider provider) {
    vm_data_provider_slot() = std::move(provider);
}

void clear_vm_data_provider() {
    vm_data_provider_slot() = nullptr;
}

bool has_vm_data_provider() {
    return static_cast<bool>(vm_data_provider_slot());
}

std::vector<GlobalRow> runtime_globals_support::engine_data_rows() {
    return {
        {"getWorldsTable",
         "getWorldsTable() -> table",
         true,
         {},
         "table",
         "The available worlds as an array of world descriptors.",
         g_getWorldsTable},
        {"getLoadedAnimationIds",
         "getLoadedAnimationIds() -> table",
         true,
         {},
         "table",
         "The ids of all loaded animation clips.",
         g_getLoadedAnimationIds},
        {"getConfigTable",
         "getConfigTable() -> table",
         true,
         // Any value is taken: what is not a key of valid UTF-8 answers nil.
         {{"path", "any", "", true}},
         "table",
         "The engine configuration as key-value pairs.",
         g_getConfigTable},
        {"getWorldArg",
         "getWorldArg(key) -> string | nil",
         true,
         {{"key", "string", "", false}},
         "string | nil",
         "The world launch argument of that key (e.g. 'player_entity_id'), or nil.",
         g_getWorldArg},
        {"getProfilingDataTable",
         "getProfilingDataTable() -> table",
         true,
         {},
         "table",
         "Engine profiling data: frame times and system durations.",
         g_getProfilingDataTable},
        {"getLuauVmDataTable",
         "getLuauVmDataTable() -> table | nil",
         true,
         {},
         "table | nil",
         "Luau VM introspection (memory, GC state, script health, per-script timing), built by the "
         "VM-data provider that `ScriptingEngine` installs after registering a world VM; nil when "
         "not yet populated.",
         g_getLuauVmDataTable},
        {"getMemoryDataTable",
         "getMemoryDataTable() -> table | nil",
         true,
         {},
         "table | nil",
         "Engine memory use (caches, GPU buffers, ECS statistics), or nil when not yet populated.",
         g_getMemoryDataTable},
        {"getPhysicsDataTable",
         "getPhysicsDataTable() -> table | nil",
         true,
         {},
         "table | nil",
         "Physics world data (body and collider counts, gravity, contacts), or nil when not yet "
         "populated.",
         g_getPhysicsDataTable},
        {"getAssetsDataTable",
         "getAssetsDataTable() -> table | nil",
         true,
         {},
         "table | nil",
         "The asset library manifest by type, or nil when not yet populated.",
         g_getAssetsDataTable},
    };
}

}  // namespace vorn::scripting
