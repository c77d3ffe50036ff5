#pragma once
// The entity area's part of the script API: entities, their native components and locks, and
// reflection.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_entity(BindingRegistry& registry);

}  // namespace vorn::scripting
