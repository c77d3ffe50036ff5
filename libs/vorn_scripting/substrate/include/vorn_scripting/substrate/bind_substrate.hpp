#pragma once
// The substrate area's part of the script API: substrate buffers, jobs and the nx module.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_substrate(BindingRegistry& registry);

}  // namespace vorn::scripting
