#pragma once
// Tools a world adds or removes while the engine runs: the world's toolbox registry changes,
// and the catalogue text its scripting contexts are given is made anew.

#include <string_view>

namespace ecs {
class World;
}

namespace vorn::engine {

// From the definition's JSON form (a tool bundle the world wrote); a definition that does not
// parse changes nothing.
void apply_runtime_tool_registration(ecs::World& world, std::string_view definition_json);
// An unknown name changes nothing.
void apply_runtime_tool_removal(ecs::World& world, std::string_view name);

}  // namespace vorn::engine
