#pragma once
// `__reflect`: native components read and written by their type name through the engine's
// reflect table, and the retained field and entity bindings of the substrate table.

#include "result/result.hpp"

struct lua_State;

namespace vorn::scripting {

// Builds `__reflect` (get, set, schema, components, entitiesWith, types, snapshot, patch,
// bind, bindEntities) and publishes it.
Result<void> install_reflect_module(lua_State* L);

}  // namespace vorn::scripting
