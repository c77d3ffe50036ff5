#pragma once
// The world's registry of native component types by short name.

namespace vorn::engine {

class EcsWorld;

// Registers every native component type with the world and the reflection registry,
// publishes the names process-wide and inserts the registry as a world resource.
void build_reflect_registry(EcsWorld& world);

}  // namespace vorn::engine
