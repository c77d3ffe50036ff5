#pragma once
// The core area's part of the script API: the task table, the queue scopes, the engine mode and
// settings, the language service and the debugger, and the blob, recording and video modules.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_core(BindingRegistry& registry);

}  // namespace vorn::scripting
