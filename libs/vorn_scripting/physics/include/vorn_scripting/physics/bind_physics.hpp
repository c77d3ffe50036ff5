#pragma once
// The physics area's part of the script API: cameras, animation, physics, and the skeleton and
// input modules.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_physics(BindingRegistry& registry);

}  // namespace vorn::scripting
