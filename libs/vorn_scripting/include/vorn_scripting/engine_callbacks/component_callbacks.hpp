#pragma once
// The component table: enabling and disabling a component of an entity.
// The engine installs its tables on the main thread every frame with a fresh world context; a
// table that is absent means the caller queues a deferred command instead. Every slot takes the
// table's context first; entity ids cross as views over the id's bytes. Reading slots answer a
// record whose first field says whether the entity was found; no slot lets a failure through.

#include "result/result.hpp"
#include "vorn_scripting/engine_callbacks/callback_records.hpp"

#include <optional>
#include <string>
#include <string_view>

struct lua_State;

namespace vorn::scripting {

class ScriptHost;

// add, remove, set_enabled, then the context. Only set_enabled is used by the runtime so far;
// each callback reports failure as an error text and never throws.
struct ComponentCallbackTable {
    Result<void> (*set_enabled)(void* context, std::string_view entity_id,
                                std::string_view component_type,
                                std::optional<std::string_view> instance_name,
                                bool enabled) = nullptr;
    void* context = nullptr;
};

// Each world's script host holds its own table (script_host.hpp); null when not installed.
void install_component_callbacks(ScriptHost& host, const ComponentCallbackTable& table);
void clear_component_callbacks(ScriptHost& host);
const ComponentCallbackTable* component_callbacks(ScriptHost& host);
const ComponentCallbackTable* component_callbacks(
    lua_State* L);  // the table of the world L writes to

Result<void> vtable_component_set_enabled(lua_State* L, std::string_view entity_id,
                                          std::string_view component_type,
                                          std::optional<std::string_view> instance_name,
                                          bool enabled);

}  // namespace vorn::scripting
