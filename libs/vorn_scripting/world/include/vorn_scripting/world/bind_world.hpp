#pragma once
// The world area's part of the script API: the world and its lifecycle, module watchers and
// reloads, the cursor, MCP and websocket tables, components and the library, engine state, scenes,
// saves and layers, version control, world data and the multiplayer session.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_world(BindingRegistry& registry);

}  // namespace vorn::scripting
