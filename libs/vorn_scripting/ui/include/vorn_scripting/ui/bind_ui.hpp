#pragma once
// The ui area's part of the script API: script-described screens.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_ui(BindingRegistry& registry);

}  // namespace vorn::scripting
