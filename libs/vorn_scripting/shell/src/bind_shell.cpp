#include "vorn_scripting/shell/bind_shell.hpp"

#include "vorn_scripting/binding_modules.hpp"
#include "vorn_scripting/ffi_callbacks/agent_hint_tables.hpp"
#include "vorn_scripting/ffi_callbacks/auth_table.hpp"
#include "vorn_scripting/ffi_callbacks/execute_hints.hpp"
#include "vorn_scripting/ffi_callbacks/host_tables.hpp"
#include "vorn_scripting/ffi_callbacks/log_tables.hpp"
#include "vorn_scripting/ffi_callbacks/profiler_table.hpp"
#include "vorn_scripting/ffi_callbacks/shell_tables.hpp"
#include "vorn_scripting/ffi_callbacks/skill_tables.hpp"

namespace vorn::scripting {

void bind_shell(BindingRegistry& registry) {
    registry.add_table("profiler", true, profiler_functions);
    registry.add_table("auth", false, auth_functions);
    registry.add_table("authCache", false, auth_cache_functions);
    registry.add_table("errorhints", true, errorhints_functions);
    registry.add_table("notices", true, notices_functions);
    registry.add_table("skills", true, skills_functions);
    registry.add_table("pack", true, pack_functions);
    registry.add_table("hostfs", true, hostfs_functions);
    registry.add_table("process", true, process_functions);
    registry.add_table("shell", true, shell_functions);
    registry.add_table("terminal", false, terminal_functions);
    registry.add_table("mcpLog", true, mcp_log_functions);
    registry.add_table("logs", true, logs_functions);
}

}  // namespace vorn::scripting
