#pragma once
// What the engine world does with the component records while it is built: registers
// every record in the reflection registry, enters the component kinds by short name with
// their removers (and inserters where they can be created by name), and publishes the
// names to the process-wide sets of native component names and of insertable ones.

#include <ecs/world.hpp>
#include <vorn_reflect/component_registry.hpp>

namespace vorn::engine::components {

void register_engine_components(ecs::World& world, vorn::reflect::ReflectRegistry& registry);

}  // namespace vorn::engine::components
