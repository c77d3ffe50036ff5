#pragma once
// The shell area's part of the script API: the profiler, sign-in, agent hints and skills, the host,
// the shell and terminal, and the log tables.

namespace vorn::scripting {

class BindingRegistry;

// Adds the area's namespace tables and binding modules to the registry.
void bind_shell(BindingRegistry& registry);

}  // namespace vorn::scripting
