#pragma once
// Start of the MCP HTTP server (and the IDE server when an IDE attachment is wanted) on the
// shared async runtime.

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/input.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vorn::engine {

// The live-stream session the MCP live-stream route reads; empty while none is active.
struct LiveStreamState {
    std::mutex mutex;
    std::optional<std::string> session_id;
};
using LiveStreamSlot = std::shared_ptr<LiveStreamState>;
LiveStreamSlot new_live_stream_slot();

// Starts the server on 127.0.0.1:<port> and returns at once; requests are served on the
// server's own threads. Logs where agents reach it, then an ERROR when binding fails. Every
// request but the engine status needs this run's bearer token, which is written to
// `mcp_token_file_path(port)` first (no server without it). Port 0: nothing starts.
void start_mcp_http(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                    std::uint16_t port, bool ide_wanted, LiveStreamSlot live_stream,
                    std::shared_ptr<InjectedInputQueue> injected_input);

// Where the bearer token of the server on `port` is kept: "mcp-token-<port>" in the data
// folder; none when there is no per-user data folder.
std::optional<std::filesystem::path> mcp_token_file_path(std::uint16_t port);

// The MCP server state the IDE server reaches the tools through (set once).
std::shared_ptr<McpServerState> ide_mcp_server_state();

}  // namespace vorn::engine
