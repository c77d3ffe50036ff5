#pragma once
// The global `entity` table: spawning (one, synced, many, from templates), despawning,
// duplication, lookup by id, name or glob, hierarchy queries and batched component-field reads
// and writes. `entity(idOrProxy)` builds an entity proxy through the table's `__call`.

#include "vorn_scripting/script_value.hpp"

#include "result/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// Builds, fills and publishes the table as the plain global `entity`.
Result<void> register_entity_table(lua_State* L);

// Spawn templates captured by entity.template (thread-local), and the thread's reset.
std::optional<ScriptValue> entity_template(std::uint32_t handle);
void reset_entity_table();

}  // namespace vorn::scripting
