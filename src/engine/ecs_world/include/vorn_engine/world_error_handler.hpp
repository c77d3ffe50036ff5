#pragma once
// The handler the entity-component framework calls for every failed system, run
// condition, command and observer. It logs and never ends the process.

#include <ecs/world.hpp>

#include <string_view>

namespace vorn::engine {

// A command that addressed an entity which has since gone: expected, logged at DEBUG.
bool is_vanished_entity_error(ecs::ErrorKind kind, std::string_view message);

void handle_world_error(const ecs::Error& error, const ecs::ErrorContext& context);

}  // namespace vorn::engine
