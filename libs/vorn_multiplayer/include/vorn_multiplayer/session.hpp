#pragma once
// The record of one relay connection that the sync systems share: its transport, the messages
// waiting to go out, the undo history, the sync tick and heartbeat clocks, the traffic counters
// and the local peer's id.

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vorn_multiplayer/sync_id.hpp"
#include "vorn_multiplayer/transport.hpp"
#include "vorn_multiplayer/undo.hpp"
#include "vorn_multiplayer/wire_message.hpp"

namespace vorn::multiplayer {

// The relay assigns the local peer id with its first peer announcement; until then the id
// is this value, which is also what an unowned entity's owner holds.
inline constexpr std::uint64_t kUnassignedPeerId = std::numeric_limits<std::uint64_t>::max();

// Messages in push order; the frame's flush sends them all while the transport is connected
// and keeps them otherwise. Unbounded: nothing pushed is lost while a connection comes up.
struct SyncOutbox {
    std::vector<WireMessage> messages;
};

void sync_outbox_push(SyncOutbox& outbox, WireMessage message);

struct PeerRecord {
    std::string name;
    std::uint32_t latency = 0;  // milliseconds; the relay's join notice starts it at 0
};

struct OwnershipRecord {
    std::uint64_t owner = 0;  // 0: none
    bool time_limited = false;
    std::uint64_t limit_ticks = 0;
    std::uint64_t start_tick = 0;
    std::uint8_t released = 0;  // kOwnershipReleased once the owner let go or left
};
inline constexpr std::uint8_t kOwnershipReleased = 0xFF;

struct ReceivedValue {
    WireValue value;
    std::uint64_t tick = 0;
};

// The rates and counts one diagnostics window publishes to scripts.
struct SyncDiagnostics {
    double bytes_sent_per_sec = 0.0;
    double bytes_received_per_sec = 0.0;
    std::uint64_t datagrams_sent = 0;
    std::uint64_t datagrams_received = 0;
    std::uint64_t rpcs_sent = 0;
    std::uint64_t rpcs_received = 0;
    std::uint64_t ownership_changes = 0;
};

struct MultiplayerSession {
    // Released first, so a session's end never waits on its other state.
    std::unique_ptr<SyncTransport> transport;
    // The transport's state as the frame's flush last read it (kept in step by the flush).
    TransportState transport_state = TransportState::Disconnected;

    SyncOutbox outbox;
    UndoHistory history;
    std::vector<std::vector<std::uint8_t>> loopback_reliable;
    std::vector<std::vector<std::uint8_t>> loopback_unreliable;
    std::vector<WireMessage> deferred;

    std::unordered_map<std::uint64_t, PeerRecord> peers;
    UsedSyncIds used_ids;
    std::uint64_t used_ids_low = 0;
    std::uint64_t used_ids_high = std::numeric_limits<std::uint64_t>::max();
    std::unordered_map<SyncId, OwnershipRecord> owners;
    std::uint64_t owners_peer_id = std::numeric_limits<std::uint64_t>::max();
    std::map<SyncId, std::uint64_t> pending_changes;  // declared field index mask
    static constexpr std::size_t kReceivedHistoryDepth = 5;
    std::map<std::pair<SyncId, std::uint8_t>, std::vector<ReceivedValue>> received_history;
    std::map<std::uint64_t, std::uint64_t> diag_table_drained;
    std::map<std::uint64_t, std::uint64_t> diag_table_kept;

    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t messages_sent = 0;
    std::uint64_t messages_received = 0;
    std::uint64_t rpcs_sent = 0;
    std::uint64_t rpcs_received = 0;
    std::uint64_t ownership_changes = 0;

    double diag_window = 1.0;
    double diag_elapsed = 0.0;
    std::uint64_t local_peer_id = kUnassignedPeerId;
    std::uint64_t tick = 0;
    double tick_rate = 20.0;
    double tick_elapsed = 0.0;
    double heartbeat_elapsed = 0.0;
    bool play_mode = false;
    bool loopback = false;

    bool connected() const { return transport_state == TransportState::Connected; }
    bool local_peer_assigned() const { return local_peer_id != kUnassignedPeerId; }

    // Out of line: the members' construction, moves and destruction are a lot of code that
    // every file moving a session would otherwise compile again.
    MultiplayerSession();
    MultiplayerSession(MultiplayerSession&&);
    MultiplayerSession& operator=(MultiplayerSession&&);
    ~MultiplayerSession();
};

MultiplayerSession session_new(std::unique_ptr<SyncTransport> transport, bool play_mode);

inline constexpr double kHeartbeatInterval = 2.0;

// The waits between redials of a lost relay link: doubling from `base_ms`, capped at `max_ms`,
// `max_attempts` to a cycle.
struct ReconnectBackoff {
    std::uint32_t base_ms = 500;
    std::uint32_t max_ms = 10'000;
    std::uint32_t max_attempts = 6;
    std::uint32_t attempt = 0;
};
// The next wait, counting the attempt; none once the cycle's attempts are used up.
std::optional<std::uint32_t> reconnect_backoff_next(ReconnectBackoff& backoff);

// The frame's send side: while the transport is connected, every queued message goes out on
// its own reliable stream (or into the loopback inbox), the heartbeat every 2 s as a datagram,
// and the diagnostics window advances. Returns the window's figures when it closed this frame.
std::optional<SyncDiagnostics> session_flush(MultiplayerSession& session, double dt);

// Advances the sync clock; true when a sync tick was taken this frame (at most one).
bool session_advance_tick(MultiplayerSession& session, double dt);

// Pops what the transport received, counts it and decodes it. Payloads that do not decode are
// reported on stderr and dropped.
std::vector<WireMessage> session_receive(MultiplayerSession& session);

// A joined peer: the first one a fresh session hears of is the relay telling us our own id.
void session_note_peer_joined(MultiplayerSession& session, const PeerEvent& event);

// Keeps the last few values of a received component property.
void session_record_received(MultiplayerSession& session, SyncId sync_id, std::uint8_t index,
                             WireValue value, std::uint64_t tick);

}  // namespace vorn::multiplayer
