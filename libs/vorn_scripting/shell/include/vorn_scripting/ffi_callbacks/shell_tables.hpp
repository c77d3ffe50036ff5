#pragma once
// `__shell` (command lines in the engine's embedded shell), `terminal` (pseudo-terminal
// sessions the script UI's terminal widget shows) and `__mcpLog` (the ring of MCP tool calls).
//
// The shell and the MCP server live in other subsystems; they plug in through the services
// below. Until the shell does, it answers "shell not initialized". Starting a host process or
// typing into one is trusted-only: world content never reaches the host through these tables.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> shell_functions();
std::vector<ApiFunctionBuilder> terminal_functions();
std::vector<ApiFunctionBuilder> mcp_log_functions();

// ---- The embedded shell ------------------------------------------------------------------------

struct ShellResult {
    std::string stdout_text;
    std::string stderr_text;
    int exit_code = 0;
    std::vector<int> exit_codes;  // every chained command that ran
};
// Runs one command line with the shell's own state; variables persist between calls.
using ShellService = std::function<ShellResult(const std::string& command)>;
void install_shell_service(ShellService service);
void clear_shell_service();
// Runs a command line through the installed service; nothing while none is installed.
std::optional<ShellResult> run_shell_command(const std::string& command);

struct ShellAsyncRequest {
    std::string promise;  // "shell_<n>"
    std::string command;
};
std::vector<ShellAsyncRequest> take_shell_async_requests();
// Settles every waiting runAsync promise with its JSON result; run once per frame.
void settle_shell_async_requests();

// ---- Terminals
// -----------------------------------------------------------------------------------

// What every process a terminal launches finds in its environment before the caller's own
// settings (the engine's MCP address and token, so that an agent started there reaches it).
using TerminalLaunchEnvironment = std::function<std::vector<std::pair<std::string, std::string>>()>;
void set_terminal_launch_environment(TerminalLaunchEnvironment provider);

// The process-wide terminal registry (vorn_pty), set up by the first engine world; until then
// `terminal.create` answers 0 and a spawn "registry not installed".
void install_terminal_registry();

// ---- The MCP tool-call log
// -----------------------------------------------------------------------

enum class ToolCallStatus : std::uint8_t { Pending, Ok, Err };
struct ToolCallEntry {
    std::uint64_t call_id = 0;
    std::uint64_t timestamp_ms = 0;
    std::string tool_name;
    std::optional<std::string> instance;
    std::optional<std::string> comment;
    std::string arguments_json;
    ToolCallStatus status = ToolCallStatus::Pending;
    std::optional<std::uint64_t> duration_ms;
    std::optional<std::string> result_summary;
};
inline constexpr std::size_t kMcpLogCapacity = 500;
// The MCP server records each call as it arrives and updates it as it finishes.
void record_tool_call(ToolCallEntry entry);
void finish_tool_call(std::uint64_t call_id, bool ok, std::uint64_t duration_ms,
                      std::string result_summary);
std::vector<ToolCallEntry> tool_call_entries();
void clear_tool_calls();

}  // namespace vorn::scripting
