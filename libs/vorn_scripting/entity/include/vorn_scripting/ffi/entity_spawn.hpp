#pragma once
// The entity table's spawn and despawn: both become deferred world writes for the mutation
// router; spawn answers with the new entity's proxy.

#include <string>
#include <vector>

#include "vorn_scripting/api_binding/api_function.hpp"

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> entity_spawn_functions();

// A fresh entity id, "ent_" and 16 lower-case hex digits.
std::string new_script_entity_id();

}  // namespace vorn::scripting
