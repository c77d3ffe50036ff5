/*
 * Moves messages between a session and its transport and keeps the session's clocks and counters.
 * Outgoing messages wait in the outbox until session_flush encodes and sends them; session_receive
 * drains and decodes what arrived. Both add to the counters that session_flush turns into
 * diagnostics and resets once per window. The remaining functions advance the tick, pace
 * reconnects, and record peers and received values.
 */
#include "vorn_multiplayer/session.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "vorn_log/log.hpp"
#include "vorn_multiplayer/wire.hpp"

namespace vorn::multiplayer {

MultiplayerSession::MultiplayerSession() = default;
MultiplayerSession::MultiplayerSession(MultiplayerSession&&) = default;
MultiplayerSession& MultiplayerSession::operator=(MultiplayerSession&&) = default;
MultiplayerSession::~MultiplayerSession() = default;

void sync_outbox_push(SyncOutbox& outbox, WireMessage message) {
    outbox.messages.push_back(std::move(message));
}

MultiplayerSession session_new(std::unique_ptr<SyncTransport> transport, bool play_mode) {
    MultiplayerSession session;
    // Has to read the state before the next line moves the pointer away.
    if (transport) session.transport_state = transport->state();
    session.transport = std::move(transport);
    session.play_mode = play_mode;
    return session;
}

std::optional<SyncDiagnostics> session_flush(MultiplayerSession& session, double dt) {
    // While not connected, the flush ends before touching the outbox or the timers, so queued
    // messages wait for the connection.
    if (session.transport) session.transport_state = session.transport->state();
    if (!session.connected()) return std::nullopt;

    // Emptying the outbox first means each message is taken once, and the loop runs over a vector
    // that later pushes cannot change.
    auto messages = std::exchange(session.outbox.messages, {});
    if (!messages.empty())
        std::fprintf(stderr, "[sync] Flushing %zu reliable message(s)\n", messages.size());
    for (const auto& message : messages) {
        auto bytes = wire_encode(message);
        std::fprintf(stderr, "[sync] Sending reliable message: %zu bytes (type: %02x)\n",
                     bytes.size(), wire_tag(message));
        session.bytes_sent += bytes.size();
        session.messages_sent += 1;
        if (session.loopback)
            session.loopback_reliable.push_back(std::move(bytes));
        else if (session.transport)
            session.transport->send_reliable(bytes);
    }

    if (!session.loopback) {
        session.heartbeat_elapsed += dt;
        // Resets to zero instead of subtracting the interval, so a long frame yields one
        // heartbeat, not a burst.
        if (session.heartbeat_elapsed >= kHeartbeatInterval) {
            session.heartbeat_elapsed = 0.0;
            auto bytes = wire_encode(Heartbeat{});
            session.bytes_sent += bytes.size();
            session.messages_sent += 1;
            if (session.transport) session.transport->send_unreliable(bytes);
        }
    }

    session.diag_elapsed += dt;
    if (session.diag_elapsed < session.diag_window) return std::nullopt;
    SyncDiagnostics out;
    // Divides by the time really elapsed, not the nominal window: 3000 bytes in 1.5 s give 2000
    // per second. The other figures are plain totals for the window.
    out.bytes_sent_per_sec = static_cast<double>(session.bytes_sent) / session.diag_elapsed;
    out.bytes_received_per_sec = static_cast<double>(session.bytes_received) / session.diag_elapsed;
    out.datagrams_sent = session.messages_sent;
    out.datagrams_received = session.messages_received;
    out.rpcs_sent = session.rpcs_sent;
    out.rpcs_received = session.rpcs_received;
    out.ownership_changes = session.ownership_changes;
    session.diag_table_drained.clear();
    session.bytes_sent = session.bytes_received = session.messages_sent = 0;
    session.messages_received = session.rpcs_sent = session.rpcs_received = 0;
    session.ownership_changes = 0;
    session.diag_elapsed = 0.0;
    return out;
}

// Doubles the delay per attempt up to max_ms: base 500 and maximum 10000 give 500, 1000, 2000,
// 4000, 8000, then 10000.
std::optional<std::uint32_t> reconnect_backoff_next(ReconnectBackoff& backoff) {
    if (backoff.attempt >= backoff.max_attempts) return std::nullopt;
    // Bounds the shift, which is undefined from 64 on, and keeps the product of two 32-bit values
    // within 64 bits.
    const std::uint64_t factor =
        backoff.attempt >= 32 ? 0xFFFF'FFFFull : (std::uint64_t{1} << backoff.attempt);
    const std::uint64_t product = std::uint64_t{backoff.base_ms} * factor;
    // The range check must precede the narrowing cast: a product of 2^32 would otherwise become a
    // delay of 0.
    const std::uint32_t delay = product > 0xFFFF'FFFFull
                                    ? backoff.max_ms
                                    : std::min(static_cast<std::uint32_t>(product), backoff.max_ms);
    backoff.attempt += 1;
    return delay;
}

bool session_advance_tick(MultiplayerSession& session, double dt) {
    session.tick_elapsed += dt;
    const double period = 1.0 / session.tick_rate;
    if (session.tick_elapsed < period) return false;
    // Keeps the remainder, so at 20 ticks per second a dt of 0.12 gives one tick now and leaves
    // 0.07, enough for another on the next call.
    session.tick_elapsed -= period;
    session.tick += 1;
    return true;
}

std::vector<WireMessage> session_receive(MultiplayerSession& session) {
    std::vector<WireMessage> out;
    if (!session.transport) return out;
    while (auto payload = session.transport->try_recv()) {
        session.bytes_received += payload->bytes.size();
        session.messages_received += 1;
        auto message = wire_decode(payload->bytes);
        // An undecodable payload is already counted as received; it is logged and skipped so that
        // those behind it still get through.
        if (!message) {
            std::fprintf(stderr, "Failed to decode sync message (%s): %s\n",
                         channel_kind_text(payload->channel), message.error().text().c_str());
            continue;
        }
        out.push_back(std::move(*message));
    }
    return out;
}

void session_note_peer_joined(MultiplayerSession& session, const PeerEvent& event) {
    if (!event.joined) return;
    // The first join seen without an id or known peers is taken as our own. This must run before
    // the insertion below, which makes `peers` non-empty.
    if (!session.local_peer_assigned() && session.peers.empty()) {
        session.local_peer_id = event.peer_id;
        session.owners.clear();
        session.owners_peer_id = event.peer_id;
        VORN_INFO("[sync] Assigned peer_id={} by relay (was unassigned)", event.peer_id);
    }
    session.peers[event.peer_id] = PeerRecord{event.name, 0};
}

void session_record_received(MultiplayerSession& session, SyncId sync_id, std::uint8_t index,
                             WireValue value, std::uint64_t tick) {
    auto& kept = session.received_history[{sync_id, index}];
    // Drops the oldest value before appending, so the history stays within its depth, in order of
    // arrival rather than of tick.
    if (kept.size() >= MultiplayerSession::kReceivedHistoryDepth) kept.erase(kept.begin());
    kept.push_back({std::move(value), tick});
}

}  // namespace vorn::multiplayer
