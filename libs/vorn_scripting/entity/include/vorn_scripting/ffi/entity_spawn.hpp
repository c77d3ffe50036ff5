#pragma once
// The entity table's spawn and despawn: both become deferred world writes for the mutation
// router; spawn answers with the new entity's proxy.

#include <string>
#include <string_view>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::scripting {

// entity.spawn, entity.spawnSynced (one body, the synced flag forced on) and entity.despawn,
// named so that the entity table reaches them directly.
int entity_spawn(lua_State* L);
int entity_spawn_synced(lua_State* L);
int entity_despawn(lua_State* L);

// The type and the text of the spawn options parameter, kept beside their one reader.
std::string_view spawn_options_type();
std::string_view spawn_options_text();

// A fresh entity id, "ent_" and 16 lower-case hex digits.
std::string new_script_entity_id();

}  // namespace vorn::scripting
