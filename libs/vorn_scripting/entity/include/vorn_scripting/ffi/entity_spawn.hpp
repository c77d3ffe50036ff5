#pragma once
// The entity table's spawn and despawn: both become deferred world writes for the mutation
// router; spawn answers with the new entity's proxy.

#include <string>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::scripting {

// entity.spawn and entity.despawn, named so that the entity table and spawnSynced reach them
// directly.
int entity_spawn(lua_State* L);
int entity_despawn(lua_State* L);
ApiFunctionBuilder entity_spawn_function();
ApiFunctionBuilder entity_despawn_function();

// A fresh entity id, "ent_" and 16 lower-case hex digits.
std::string new_script_entity_id();

}  // namespace vorn::scripting
