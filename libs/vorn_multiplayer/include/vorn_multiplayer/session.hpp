#pragma once
// The record of one relay connection that the sync systems share: the state of its transport,
// the local peer's id and the messages waiting to go out this frame.

#include <cstdint>
#include <limits>
#include <vector>

#include "vorn_multiplayer/wire_message.hpp"

namespace vorn::multiplayer {

enum class TransportState : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

// The relay assigns the local peer id with its first peer announcement; until then the id
// is this value, which is also what an unowned entity's owner holds.
inline constexpr std::uint64_t kUnassignedPeerId = std::numeric_limits<std::uint64_t>::max();

// Messages in push order; the frame's flush sends them all while the transport is connected
// and keeps them otherwise.
struct SyncOutbox {
    std::vector<WireMessage> messages;
};

void sync_outbox_push(SyncOutbox& outbox, WireMessage message);

struct MultiplayerSession {
    TransportState transport_state = TransportState::Disconnected;
    std::uint64_t local_peer_id = kUnassignedPeerId;
    SyncOutbox outbox;

    bool connected() const { return transport_state == TransportState::Connected; }
};

}  // namespace vorn::multiplayer
