#pragma once
// Loading a module's source into a fresh environment, shared by component instances and
// behaviours.

#include <cstdint>
#include <string>
#include <string_view>

#include "result/result.hpp"

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;
struct ComponentInstanceRecord;

// Runs the source as a chunk in a new environment and copies the string keys of a returned
// table into it; the environment's registry reference, or "Load error in '<identity>': ...".
Result<std::int32_t> load_component_environment(WorldScriptingContext& context,
                                                const std::string& identity,
                                                std::string_view source);

// Records which of the lifecycle hooks every script kind may define (awake, start, init,
// update, fixedUpdate, editorUpdate, onDestroy) the environment has.
void note_lifecycle_hooks(lua_State* L, int env_ref, ComponentInstanceRecord& record);

}  // namespace vorn::scripting
