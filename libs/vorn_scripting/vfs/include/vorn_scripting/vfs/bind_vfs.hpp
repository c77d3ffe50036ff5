#pragma once
// The vfs area's part of the script API: the VFS and content, assets, packages and models.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_vfs(BindingRegistry& registry);

}  // namespace vorn::scripting
