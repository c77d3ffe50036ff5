#pragma once
// The codec area's part of the script API: the texture and mesh codecs and their CPU and GPU
// stores.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_codec(BindingRegistry& registry);

}  // namespace vorn::scripting
