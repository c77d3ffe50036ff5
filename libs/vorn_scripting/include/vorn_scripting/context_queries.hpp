#pragma once
// Who is running and in which mode: the queries that decide how a script write is recorded
// (authored edit or engine-driven), how messages name the code's origin, whether deferred
// writes batch, and which multiplayer peer this engine is.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct lua_State;

namespace vorn::scripting {

// ---- Multiplayer status record (thread-local) ----
struct SyncPeer {
    std::string name;
    std::uint64_t id = 0;
    float latency = 0;  // milliseconds
};
struct SyncSession {
    std::optional<std::uint64_t> local_peer_id;
    std::vector<SyncPeer> peers;
    std::optional<std::string> last_error;
    double tick_rate = 20.0;
    double bytes_sent_per_sec = 0;
    double bytes_received_per_sec = 0;
    std::uint64_t datagrams_sent = 0;
    std::uint64_t datagrams_received = 0;
    std::uint64_t rpcs_sent = 0;
    std::uint64_t rpcs_received = 0;
    std::uint64_t ownership_changes = 0;
    float rtt_ms = 0;
    float packet_loss = 0;
    bool connected = false;
};
// Created with the defaults on a thread's first call. Copy out what you need; never hold it
// across a call into other code.
SyncSession& sync_session_tls();

// ---- Queries ----
// Nesting of queue(fn) in the world L's scripts write to.
std::uint32_t queue_scope_depth(lua_State* L);
bool in_queue_scope(lua_State* L);

struct ScriptOrigin {
    std::string label;  // "component", "entrypoint", "execute" or "engine"
    std::optional<std::string> component;
};
// What runs in the world L's scripts write to (L: any thread of the VM).
ScriptOrigin current_script_origin(lua_State* L);
// current_script_origin(L).label without building the origin: every spawn records it.
std::string_view current_script_origin_label(lua_State* L);

bool is_game_mode_edit();
std::optional<std::uint64_t> local_peer_identity();
// Whether the instance table behind the registry reference holds a function under name.
bool instance_has_function(lua_State* L, int instance_ref, std::string_view name);

}  // namespace vorn::scripting
