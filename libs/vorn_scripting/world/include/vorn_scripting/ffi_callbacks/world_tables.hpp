#pragma once
// The small plain tables of every VM and the internal `__world` table: module source
// watchers (`modules`), the cursor (`cursor`), calls into the engine's own MCP tools
// (`mcp`), the WebSocket client (`ws`) and the bound world's session (`__world`). The
// engine's services are installed per thread; without one each call gives the answer of an
// engine that lacks the facility (no cursor, no tools, no connection, no world session).

#include "vorn_scripting/api_binding/api_function.hpp"
#include "vorn_scripting/script_value.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// The `modules` namespace: the public watchers and the trusted reload (published as `__modules`).
std::vector<ApiFunctionBuilder> module_watch_functions();
std::vector<ApiFunctionBuilder> module_reload_functions();
std::vector<ApiFunctionBuilder> cursor_functions();
std::vector<ApiFunctionBuilder> mcp_functions();
std::vector<ApiFunctionBuilder> ws_functions();

// ---- Module watchers --------------------------------------------------------------------------

// Calls every watcher of L's VM registered for the module path, protected, with (path); a
// failure is logged and the next watcher still runs. Returns how many were called.
std::size_t fire_module_watchers(lua_State* L, const std::string& path);

// ---- Cursor -----------------------------------------------------------------------------------

// Each is handed the calling script's state, whose world the cursor write goes to.
struct CursorService {
    std::function<bool(lua_State* L, const ScriptObject& spec)> set;
    std::function<void(lua_State* L)> clear;
};
void install_cursor_service(CursorService service);

// ---- MCP tools --------------------------------------------------------------------------------

struct McpService {
    // Starts the call; the engine answers later through complete_mcp_call with the same id.
    std::function<void(const std::string& request_id, const std::string& tool,
                       const std::string& args_json)>
        call;
    std::function<std::vector<std::string>()> list_tools;
};
void install_mcp_service(McpService service);
// Files the result for mcp.poll and settles the request's promise with the content.
void complete_mcp_call(const std::string& request_id, bool is_error, const std::string& content);

// ---- WebSocket client -------------------------------------------------------------------------

struct WebSocketService {
    // Each asynchronous step is answered through settle_ws_promise with the promise it got.
    std::function<void(const std::string& promise, const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& headers)>
        connect;
    std::function<void(const std::string& promise, std::int64_t handle)> recv;
    std::function<void(std::int64_t handle, const std::string& text)> send;
    std::function<void(std::int64_t handle)> close;
};
void install_websocket_service(WebSocketService service);
// The outcome table ({kind = ..., ...}) of a connect or recv promise.
void settle_ws_promise(const std::string& promise, ScriptObject outcome);

// ---- World session ----------------------------------------------------------------------------

struct WorldParticipant {
    std::uint64_t peer_id = 0;
    std::string name;
    double latency = 0.0;  // milliseconds
};
struct WorldSessionService {
    std::function<std::optional<std::string>()> name;
    std::function<std::optional<std::string>()> guid;
    std::function<std::optional<std::string>()> branch;
    std::function<std::vector<WorldParticipant>()> participants;
};
void install_world_session_service(WorldSessionService service);
// What world.guid() and world.branch() answer from now on when the installed service has no
// answer of its own; none makes them answer nil. The engine sets them every frame.
void set_ffi_world_guid(std::optional<std::string> guid);
void set_ffi_world_branch(std::optional<std::string> branch);
// world.name, world.guid, world.branch, world.on and world.participants over that service (their
// rows are the world table's).
int world_name(lua_State* L);
int world_guid(lua_State* L);
int world_branch(lua_State* L);
int world_on(lua_State* L);
int world_participants(lua_State* L);
// Calls the `__world.on` callbacks of L's VM registered for the event ("player_join",
// "player_leave") with the event table; returns how many were called.
std::size_t fire_world_event(lua_State* L, const std::string& event, const ScriptObject& payload);

// Drops this thread's services, watchers and results (world unload, tests).
void reset_world_tables();

}  // namespace vorn::scripting
