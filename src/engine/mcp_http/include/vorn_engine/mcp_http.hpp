#pragma once
// Start of the MCP HTTP server (and the IDE server when an IDE attachment is wanted) on the
// shared async runtime.

#include "vorn_engine/async_runtime.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/input.hpp"

#include <cstdint>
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

// Spawns the server task and returns at once. The task logs where agents reach it once it
// has bound 127.0.0.1:<port>, or an ERROR when binding fails. Port 0: nothing starts.
void start_mcp_http(const std::shared_ptr<AsyncRuntimeHandle>& runtime, EcsWorld& world,
                    std::uint16_t port, bool ide_wanted, LiveStreamSlot live_stream,
                    std::shared_ptr<InjectedInputQueue> injected_input);

// The MCP server state the IDE server reaches the tools through (set once).
std::shared_ptr<McpServerState> ide_mcp_server_state();

}  // namespace vorn::engine
