#include "vorn_scripting/ffi_callbacks/shell_tables.hpp"

#include "vorn_scripting/binding_support.hpp"
#include "vorn_scripting/cstr.hpp"
#include "vorn_scripting/ffi_callbacks/raise_error.hpp"
#include "vorn_scripting/promises.hpp"

#include "vorn_pty/pty_session.hpp"
#include "vorn_startup/world_init_config.hpp"

#include <luau/api.hpp>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>

namespace vorn::scripting {

namespace {

// ---- Shared argument readers -----------------------------------------------------------------

// Byte-exact: terminal input and shell text may hold NUL bytes and any encoding, and a number
// argument is copied rather than converted in place.
std::optional<std::string> exact_text_arg(lua_State* L, int index) {
    const int type = lua_type(L, index);
    if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
    lua_pushvalue(L, index);
    size_t length = 0;
    const char* bytes = lua_tolstring(L, -1, &length);
    std::string text(bytes, length);
    lua_pop(L, 1);
    return text;
}

// Text handed back to Luau: a NUL would cut it silently, so such text arrives empty.
void shell_tables_push_text(lua_State* L, const std::string& text) {
    const std::string clean = cstring_or_empty_logged(text);
    lua_pushlstring(L, clean.data(), clean.size());
}

void shell_tables_set_text(lua_State* L, const char* field, const std::string& text) {
    shell_tables_push_text(L, text);
    lua_setfield(L, -2, field);
}

// ---- Shell -----------------------------------------------------------------------------------

struct ShellState {
    std::mutex mutex;
    ShellService service;
    std::deque<ShellAsyncRequest> requests;
};
ShellState& shell() {
    static auto* state = new ShellState();
    return *state;
}
std::atomic<std::uint64_t> g_next_shell_promise{0};

std::optional<ShellResult> run_shell(const std::string& command) {
    ShellService service;
    {
        auto& state = shell();
        std::lock_guard lock(state.mutex);
        service = state.service;
    }
    if (!service) return std::nullopt;
    return service(command);
}

int shell_run(lua_State* L) {
    auto command = exact_text_arg(L, 1);
    ShellResult result;
    if (!command) {
        result = ShellResult{"", "command argument is required", -1, {}};
    } else if (auto ran = run_shell(*command)) {
        result = std::move(*ran);
    } else {
        result = ShellResult{"", "shell not initialized", -1, {}};
    }
    lua_createtable(L, 0, 4);
    shell_tables_set_text(L, "stdout", result.stdout_text);
    shell_tables_set_text(L, "stderr", result.stderr_text);
    lua_pushnumber(L, result.exit_code);
    lua_setfield(L, -2, "exitCode");
    lua_pushboolean(L, result.exit_code == 0);
    lua_setfield(L, -2, "ok");
    return 1;
}

int shell_run_async(lua_State* L) {
    auto command = exact_text_arg(L, 1);
    if (!command) {
        lua_pushnil(L);
        return 1;
    }
    std::string promise = fmt::format("shell_{}", g_next_shell_promise.fetch_add(1));
    register_pending_promise(promise);
    {
        auto& state = shell();
        std::lock_guard lock(state.mutex);
        state.requests.push_back(ShellAsyncRequest{promise, *command});
    }
    shell_tables_push_text(L, promise);
    return 1;
}

std::string shell_result_json(const ShellResult& result) {
    nlohmann::json json = {{"stdout", utf8_lossy(result.stdout_text)},
                           {"stderr", utf8_lossy(result.stderr_text)},
                           {"exitCode", result.exit_code},
                           {"exitCodes", result.exit_codes},
                           {"ok", result.exit_code == 0}};
    return json.dump();
}

// ---- Terminals -------------------------------------------------------------------------------

std::uint64_t terminal_id(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TNUMBER) return 0;
    const double value = std::trunc(lua_tonumber(L, index));
    if (!(value >= 1)) return 0;
    if (value >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

std::vector<std::string> string_list(lua_State* L, int table, const char* field) {
    std::vector<std::string> out;
    lua_getfield(L, table, field);
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int list = lua_gettop(L);
        const int count = lua_objlen(L, list);
        for (int i = 1; i <= count; ++i) {
            lua_rawgeti(L, list, i);
            if (lua_type(L, -1) == LUA_TSTRING) {
                size_t length = 0;
                const char* bytes = lua_tolstring(L, -1, &length);
                out.emplace_back(bytes, length);
            }
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    return out;
}

int terminal_create(lua_State* L) {
    std::string title = "Terminal";
    if (auto text = exact_text_arg(L, 1); text && is_valid_utf8(*text)) title = *text;
    pty::TerminalRegistry* registry = pty::terminal_registry();
    lua_pushnumber(L, registry ? static_cast<double>(pty::pty_create(*registry, title)) : 0.0);
    return 1;
}

std::mutex g_launch_environment_lock;
TerminalLaunchEnvironment& launch_environment_provider() {
    static TerminalLaunchEnvironment provider;
    return provider;
}

std::vector<std::pair<std::string, std::string>> terminal_launch_environment() {
    std::lock_guard guard(g_launch_environment_lock);
    const TerminalLaunchEnvironment& provider = launch_environment_provider();
    return provider ? provider() : std::vector<std::pair<std::string, std::string>>{};
}

int terminal_spawn(lua_State* L) {
    if (engine::engine_setting("profile") == "runtime")
        raise_lua_message(
            L, "terminal.spawn: host processes can only be launched in the editor profile");
    const std::uint64_t id = terminal_id(L, 1);
    if (lua_type(L, 2) != LUA_TTABLE)
        raise_lua_message(L, "terminal.spawn(id, opts): opts must be a table");
    pty::PtySpawnOptions options;
    lua_getfield(L, 2, "cmd");
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        options.cmd.assign(bytes, length);
    }
    lua_pop(L, 1);
    // A NUL would cut the program name or an argument where the system reads it.
    if (options.cmd.empty()) raise_lua_message(L, "terminal.spawn: opts.cmd is required");
    if (options.cmd.find('\0') != std::string::npos)
        raise_lua_message(L, "terminal.spawn: opts.cmd holds a NUL byte");
    options.args = string_list(L, 2, "args");
    for (const std::string& arg : options.args)
        if (arg.find('\0') != std::string::npos)
            raise_lua_message(L, "terminal.spawn: opts.args holds a NUL byte");
    lua_getfield(L, 2, "cwd");
    if (lua_type(L, -1) == LUA_TSTRING) {
        size_t length = 0;
        const char* bytes = lua_tolstring(L, -1, &length);
        options.cwd = std::string(bytes, length);
    }
    lua_pop(L, 1);
    if (options.cwd && options.cwd->find('\0') != std::string::npos)
        raise_lua_message(L, "terminal.spawn: opts.cwd holds a NUL byte");
    options.env = terminal_launch_environment();
    lua_getfield(L, 2, "env");
    if (lua_type(L, -1) == LUA_TTABLE) {
        const int env = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, env) != 0) {
            if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING)
                options.env.emplace_back(lua_tostring(L, -2), lua_tostring(L, -1));
            lua_pop(L, 1);
        }
    }
    lua_pop(L, 1);
    options.env_remove = string_list(L, 2, "envRemove");

    pty::TerminalRegistry* registry = pty::terminal_registry();
    std::optional<std::string> failure =
        registry ? pty::pty_spawn_session(*registry, id, options) : "registry not installed";
    if (failure) raise_lua_message(L, "terminal.spawn: " + *failure);
    lua_pushboolean(L, 1);
    return 1;
}

int terminal_write(lua_State* L) {
    const std::uint64_t id = terminal_id(L, 1);
    auto bytes = exact_text_arg(L, 2);
    if (!bytes) return 0;
    if (pty::TerminalRegistry* registry = pty::terminal_registry())
        pty::pty_write(*registry, id, *bytes);
    return 0;
}

std::uint16_t clamp_size(lua_State* L, int index) {
    const double value =
        lua_type(L, index) == LUA_TNUMBER ? std::trunc(lua_tonumber(L, index)) : 0.0;
    if (!(value >= 1)) return 1;
    return static_cast<std::uint16_t>(std::min(value, 1000.0));
}

int terminal_resize(lua_State* L) {
    const std::uint64_t id = terminal_id(L, 1);
    const auto rows = clamp_size(L, 2);
    const auto cols = clamp_size(L, 3);
    if (pty::TerminalRegistry* registry = pty::terminal_registry())
        pty::pty_resize(*registry, id, rows, cols);
    return 0;
}

int terminal_kill(lua_State* L) {
    const std::uint64_t id = terminal_id(L, 1);
    pty::TerminalRegistry* registry = pty::terminal_registry();
    if (!registry) return 0;
    auto session = pty::pty_get_session(*registry, id);
    if (!session)
        raise_lua_message(L, fmt::format("terminal.kill: terminal {} does not exist", id));
    pty::pty_kill_session(*session);
    return 0;
}

int terminal_destroy(lua_State* L) {
    const std::uint64_t id = terminal_id(L, 1);
    if (pty::TerminalRegistry* registry = pty::terminal_registry()) pty::pty_destroy(*registry, id);
    return 0;
}

int terminal_list(lua_State* L) {
    pty::TerminalRegistry* registry = pty::terminal_registry();
    const auto listed = registry ? pty::pty_list(*registry) : std::vector<pty::TerminalListing>{};
    lua_createtable(L, static_cast<int>(listed.size()), 0);
    int index = 1;
    for (const auto& terminal : listed) {
        lua_createtable(L, 0, 3);
        lua_pushnumber(L, static_cast<double>(terminal.id));
        lua_setfield(L, -2, "id");
        shell_tables_set_text(L, "title", terminal.title);
        lua_pushboolean(L, terminal.running);
        lua_setfield(L, -2, "running");
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int terminal_poll(lua_State* L) {
    pty::TerminalRegistry* registry = pty::terminal_registry();
    const auto events = registry ? pty::pty_poll(*registry) : std::vector<pty::TerminalEvent>{};
    lua_createtable(L, static_cast<int>(events.size()), 0);
    int index = 1;
    for (const auto& event : events) {
        lua_createtable(L, 0, 3);
        lua_pushnumber(L, static_cast<double>(event.id));
        lua_setfield(L, -2, "id");
        lua_pushstring(L, "exited");
        lua_setfield(L, -2, "event");
        shell_tables_set_text(L, "note", event.note);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

// ---- MCP tool-call log -----------------------------------------------------------------------

struct McpLogState {
    std::mutex mutex;
    std::deque<ToolCallEntry> entries;
};
McpLogState& mcp_log() {
    static auto* state = new McpLogState();
    return *state;
}

const char* status_text(ToolCallStatus status) {
    switch (status) {
        case ToolCallStatus::Ok:
            return "ok";
        case ToolCallStatus::Err:
            return "err";
        case ToolCallStatus::Pending:
            break;
    }
    return "pending";
}

int mcp_log_query(lua_State* L) {
    std::size_t limit = 0;
    if (lua_type(L, 1) == LUA_TNUMBER) {
        const double value = std::trunc(lua_tonumber(L, 1));
        if (value > 0) limit = value >= 1e18 ? SIZE_MAX : static_cast<std::size_t>(value);
    }
    auto entries = tool_call_entries();
    if (limit > 0 && limit < entries.size())
        entries.erase(entries.begin(), entries.end() - static_cast<long>(limit));
    lua_createtable(L, static_cast<int>(entries.size()), 0);
    int index = 1;
    for (const auto& entry : entries) {
        lua_createtable(L, 0, 12);
        lua_pushnumber(L, static_cast<double>(entry.call_id));
        lua_setfield(L, -2, "call_id");
        lua_pushnumber(L, static_cast<double>(entry.timestamp_ms));
        lua_setfield(L, -2, "timestamp_ms");
        shell_tables_set_text(L, "tool_name", entry.tool_name);
        shell_tables_set_text(L, "arguments_json", entry.arguments_json);
        lua_pushstring(L, status_text(entry.status));
        lua_setfield(L, -2, "status");
        lua_pushboolean(L, entry.status == ToolCallStatus::Ok);
        lua_setfield(L, -2, "is_ok");
        lua_pushboolean(L, entry.status == ToolCallStatus::Err);
        lua_setfield(L, -2, "is_err");
        lua_pushboolean(L, entry.status == ToolCallStatus::Pending);
        lua_setfield(L, -2, "is_pending");
        if (entry.instance) shell_tables_set_text(L, "instance", *entry.instance);
        if (entry.comment) shell_tables_set_text(L, "comment", *entry.comment);
        if (entry.duration_ms) {
            lua_pushnumber(L, static_cast<double>(*entry.duration_ms));
            lua_setfield(L, -2, "duration_ms");
        }
        if (entry.result_summary) shell_tables_set_text(L, "result_summary", *entry.result_summary);
        lua_rawseti(L, -2, index++);
    }
    return 1;
}

int mcp_log_clear(lua_State* L) {
    clear_tool_calls();
    lua_pushboolean(L, 1);
    return 1;
}

}  // namespace

void install_shell_service(ShellService service) {
    auto& state = shell();
    std::lock_guard lock(state.mutex);
    state.service = std::move(service);
}

std::optional<ShellResult> run_shell_command(const std::string& command) {
    return run_shell(command);
}

void clear_shell_service() {
    install_shell_service(nullptr);
}

std::vector<ShellAsyncRequest> take_shell_async_requests() {
    auto& state = shell();
    std::lock_guard lock(state.mutex);
    std::vector<ShellAsyncRequest> out(std::make_move_iterator(state.requests.begin()),
                                       std::make_move_iterator(state.requests.end()));
    state.requests.clear();
    return out;
}

void settle_shell_async_requests() {
    for (const auto& request : take_shell_async_requests()) {
        auto result = run_shell(request.command);
        resolve_promise(request.promise,
                        ScriptValue(shell_result_json(
                            result ? *result : ShellResult{"", "shell not initialized", -1, {}})));
    }
}

void set_terminal_launch_environment(TerminalLaunchEnvironment provider) {
    std::lock_guard guard(g_launch_environment_lock);
    launch_environment_provider() = std::move(provider);
}

void install_terminal_registry() {
    pty::install_terminal_registry();
}

void record_tool_call(ToolCallEntry entry) {
    auto& state = mcp_log();
    std::lock_guard lock(state.mutex);
    state.entries.push_back(std::move(entry));
    while (state.entries.size() > kMcpLogCapacity)
        state.entries.pop_front();
}

void finish_tool_call(std::uint64_t call_id, bool ok, std::uint64_t duration_ms,
                      std::string result_summary) {
    auto& state = mcp_log();
    std::lock_guard lock(state.mutex);
    for (auto& entry : state.entries) {
        if (entry.call_id != call_id) continue;
        entry.status = ok ? ToolCallStatus::Ok : ToolCallStatus::Err;
        entry.duration_ms = duration_ms;
        entry.result_summary = std::move(result_summary);
    }
}

std::vector<ToolCallEntry> tool_call_entries() {
    auto& state = mcp_log();
    std::lock_guard lock(state.mutex);
    return {state.entries.begin(), state.entries.end()};
}

void clear_tool_calls() {
    auto& state = mcp_log();
    std::lock_guard lock(state.mutex);
    state.entries.clear();
}

std::vector<ApiFunctionBuilder> shell_functions() {
    tables::BindingRows rows("shell");
    rows.fn("run", shell_run, "(command)",
            "Runs a command in the engine's emulated Unix shell, the same shell as the MCP bash "
            "tool (builtins over the virtual scene file system; pipes, redirects, variables and "
            "control flow work); blocks until the command completes.")
        .param("command", "string", "Shell command to execute")
        .returns("{stdout: string, stderr: string, exitCode: number, ok: boolean}",
                 "Command result table");
    rows.fn("runAsync", shell_run_async, "(command)",
            "Asynchronous form of run: the promise resolves to a JSON-encoded table {stdout, "
            "stderr, exitCode, exitCodes, ok}, where exitCodes lists the exit code of every "
            "chained command (;, &&, ||) that ran. Used as local json = "
            "task.await(shell.runAsync(command)).")
        .param("command", "string", "Shell command to execute")
        .returns("string", "Promise ID \u2014 pass to task.await() to get JSON result string");
    return rows.take();
}

std::vector<ApiFunctionBuilder> terminal_functions() {
    tables::BindingRows rows("terminal");
    rows.fn("create", terminal_create, "(title)",
            "Allocates a terminal (an empty vt100 grid, no process yet) and returns its id. The "
            "V.terminal(id) widget renders it; terminal.spawn runs a process in it.")
        .param("title", "string", "Display title")
        .returns("number", "Terminal id");
    rows.fn("spawn", terminal_spawn, "(id, opts)",
            "Opens a pseudo-terminal and runs a process in terminal `id`. `opts` is the full "
            "process spec; the engine has no knowledge of what runs. Editor profile only: a "
            "shipped runtime never spawns host processes. Raises when the terminal does not exist "
            "or the program cannot start.")
        .param("id", "number", "Terminal id from terminal.create")
        .param("opts", "table",
               "{cmd: string, args: {string}?, cwd: string?, env: {[string]: string}?, "
               "envRemove: {string}?}")
        .returns("boolean", "true on success")
        .trusted_only();
    rows.fn("write", terminal_write, "(id, bytes)",
            "Queues keystroke bytes to the terminal's pseudo-terminal (routine typing flows "
            "through the focused V.terminal widget); a new process starts without what was "
            "queued before it.")
        .param("id", "number", "Terminal id")
        .param("bytes", "string", "Bytes to send")
        .trusted_only();
    rows.fn("resize", terminal_resize, "(id, rows, cols)",
            "Requests a pseudo-terminal resize for programmatic sizing; the widget resizes by "
            "itself.")
        .param("id", "number", "Terminal id")
        .param("rows", "number", "Rows")
        .param("cols", "number", "Columns");
    // Ending a host process is as much the trusted VM's alone as starting one.
    rows.fn("kill", terminal_kill, "(id)", "Terminates the terminal's child process if it runs.")
        .param("id", "number", "Terminal id")
        .trusted_only();
    rows.fn("destroy", terminal_destroy, "(id)",
            "Kills the child (if any) and removes the terminal from the registry.")
        .param("id", "number", "Terminal id")
        .trusted_only();
    rows.fn("list", terminal_list, "()", "The live terminals.")
        .returns("{ {id: number, title: string, running: boolean} }", "Live terminals");
    rows.fn("poll", terminal_poll, "()",
            "Drains the one-shot lifecycle events; `event` is \"exited\" when a child ends (the "
            "Agents tab reads this to offer a relaunch).")
        .returns("{ {id: number, event: string, note: string} }", "Lifecycle events");
    return rows.take();
}

std::vector<ApiFunctionBuilder> mcp_log_functions() {
    tables::BindingRows rows("mcpLog");
    rows.fn("query", mcp_log_query, "(limit?) -> table",
            "The most recent MCP tool-call entries of the engine's MCP log ring, newest last: "
            "call_id, timestamp_ms, tool_name, instance, comment, arguments_json, status "
            "(\"pending\", \"ok\" or \"err\"), duration_ms and result_summary. Without `limit` "
            "the whole ring (up to 500 entries).")
        .optional_param("limit", "number", "Maximum number of entries to return")
        .returns("table", "Array of tool-call entry tables");
    rows.fn("clear", mcp_log_clear, "()", "Clears every entry of the MCP log ring.");
    return rows.take();
}

}  // namespace vorn::scripting
