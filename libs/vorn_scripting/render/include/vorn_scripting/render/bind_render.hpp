#pragma once
// The render area's part of the script API: rendering settings, compute, GPU materials and shaders,
// post effects, environment probes and the render-feature module.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_render(BindingRegistry& registry);

}  // namespace vorn::scripting
