#pragma once
// `__shell` (command lines in the engine's embedded shell), `terminal` (pseudo-terminal
// sessions the script UI's terminal widget shows) and `__mcpLog` (the ring of MCP tool calls).
//
// The shell, the pseudo-terminal back end and the MCP server live in other subsystems; they
// plug in through the services below. Until they do, the shell answers "shell not
// initialized" and a terminal cannot run a process. Starting a host process or typing into
// one is trusted-only: world content never reaches the host through these tables.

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

struct TerminalProcessSpec {
    std::string cmd;
    std::vector<std::string> args;
    std::optional<std::string> cwd;
    std::vector<std::pair<std::string, std::string>> env;  // set after env_remove
    std::vector<std::string> env_remove;
};
// The pseudo-terminal back end: spawn answers nothing on success or its error text.
struct PtyBackend {
    std::function<std::optional<std::string>(std::uint64_t id, const TerminalProcessSpec& spec,
                                             std::uint16_t rows, std::uint16_t cols)>
        spawn;
    std::function<void(std::uint64_t id)> kill;
};
void install_pty_backend(PtyBackend backend);
// What every process a terminal launches finds in its environment before the caller's own
// settings (the engine's MCP address and token, so that an agent started there reaches it).
using TerminalLaunchEnvironment = std::function<std::vector<std::pair<std::string, std::string>>()>;
void set_terminal_launch_environment(TerminalLaunchEnvironment provider);

struct TerminalSnapshot {
    std::uint64_t id = 0;
    std::string title;
    bool running = false;
    std::string pending_input;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> pending_resize;  // rows, cols
};
// The registry exists once the engine world is built; before that terminals answer empty.
void install_terminal_registry();
void remove_terminal_registry();
std::vector<TerminalSnapshot> terminal_snapshots();
// The back end reports a child's end with its note ("Session ended", "Exited (code 3)").
void note_terminal_exit(std::uint64_t id, const std::string& note);
// The pump takes the keystrokes waiting for a session.
std::string take_terminal_input(std::uint64_t id);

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
