#pragma once
// The engine's WebSocket client behind the scripts' `ws` table (see script_websocket.cpp).

#include <string>

namespace ecs {
class Entry;
}

namespace vorn::engine {

void install_engine_websocket_service();
// Hands the outcomes that arrived since the last call to their promises (main thread).
void deliver_websocket_outcomes();
ecs::Entry process_ws_requests_entry(std::string label);

}  // namespace vorn::engine
