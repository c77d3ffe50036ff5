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

// ---- Entity bindings ----------------------------------------------------------------------------

// A fixed list of entity ids resolved once (ecs.bindEntities), named by a handle, so that batch
// reads and writes need no per-call id resolution.
std::uint32_t bind_entity_ids(std::vector<std::string> ids);
const std::vector<std::string>* bound_entity_ids(std::uint32_t handle);
void release_entity_binding(std::uint32_t handle);

// ---- CPU substrate buffers ----------------------------------------------------------------------

// Writable bytes of a CPU-side substrate buffer by its id; none when the id names no such
// buffer.
struct CpuBufferView {
    std::byte* data = nullptr;
    std::size_t size = 0;
};
using CpuBufferResolver = std::function<std::optional<CpuBufferView>(std::uint64_t id)>;
void install_cpu_buffer_resolver(CpuBufferResolver resolver);

// Spawn templates captured by entity.template (thread-local), and the thread's reset.
std::optional<ScriptValue> entity_template(std::uint32_t handle);
void reset_entity_table();

}  // namespace vorn::scripting
