#pragma once
// Component proxies: the Luau face of a script component instance. Every metamethod is a C
// closure whose upvalue 1 is the instance's backing table (field values plus `__label`,
// `__type_name`, `__entity_id`, `__instance_id`, `__env`, `__schema`, `__asset_fields`,
// `__field_kinds`, `__data`, `__events_facade`, `__notifying`).
//
//   component proxy   __index = component_proxy_index_entry, __newindex =
//   component_proxy_newindex_entry sealed proxy      (private state) sealed_proxy_index /
//   sealed_proxy_newindex / sealed_proxy_iter
//
// Refusals raise a Luau error (logged with its traceback first); nothing is stored then.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <result/result.hpp>

struct lua_State;

namespace vorn::scripting {

// ---- Metamethods ----
int component_proxy_index_entry(lua_State* L);
int component_proxy_newindex_entry(lua_State* L);
int sealed_proxy_index(lua_State* L);
int sealed_proxy_newindex(lua_State* L);
int sealed_proxy_iter(lua_State* L);

// "{label} has no {wording} '{key}'[. Did you mean '{name}'?]{suffix}", the suggestion being a
// declared name of `__schema` within a case-insensitive edit distance below 4.
std::string undeclared_field_error(lua_State* L, int backing_idx, std::string_view key,
                                   std::string_view wording, std::string_view suffix);
std::size_t edit_distance_ignoring_case(std::string_view a, std::string_view b);

// Pushes the entity proxy built by the library's `__build_entity_proxy(id)`; on failure the
// stack is as before and the error says why.
Result<void> push_entity_proxy(lua_State* L, std::string_view entity_id);
// The same for the id held by the Luau string at `id_index`, which the proxy then holds itself.
Result<void> push_entity_proxy_at(lua_State* L, int id_index);

// ---- Write records ----
// Process-wide (instance id, field) pairs written since the multiplayer delta step last drained,
// each pair once, in the order of its first write.
void record_synced_field_write(std::string_view instance_id, std::string_view field);
std::vector<std::pair<std::string, std::string>> take_synced_field_writes();
// Per instance (thread-local): field names written since the instance was created.
void record_instance_field_write(std::string_view instance_id, std::string_view field);
std::set<std::string> instance_written_fields(std::string_view instance_id);
// Also drops the instance's pairs from the process-wide list.
void forget_instance_written_fields(std::string_view instance_id);

// Entities whose component fields an `execute` run wrote outside edit mode.
std::vector<std::string> play_authored_entities();
void clear_play_authored_entities();
void note_play_authored_entity(const std::string& entity_id);

// ---- Deferred starts waiting for asset fields (thread-local) ----
void set_pending_asset_field_waits(const std::string& instance_id, std::vector<std::string> fields);
bool instance_waits_for_asset_fields(std::string_view instance_id);
// Removes the field from the instance's waits; true when the instance now waits for nothing.
bool release_asset_field_wait(std::string_view instance_id, std::string_view field);
// Instances whose deferred start may now run.
void note_asset_ready_instance(std::string_view instance_id);
std::vector<std::string> take_asset_ready_instances();

// The multiplayer sync record of an entity, when it has one.
struct SyncedEntityInfo {
    std::uint64_t owner_peer_id = 0;
    std::uint64_t sync_id = 0;
    std::uint8_t flags = 0;
};
std::optional<SyncedEntityInfo> synced_entity_info(std::string_view entity_id);

}  // namespace vorn::scripting
