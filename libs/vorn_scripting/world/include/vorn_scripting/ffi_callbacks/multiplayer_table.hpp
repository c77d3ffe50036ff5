#pragma once
// The session half of `__multiplayer`: connecting to a relay, joining and leaving rooms,
// reading peers and link diagnostics, switching the sync mode. Reads answer from the session
// record and the room-role table that the multiplayer systems refresh; session changes are
// requests the frame applies in call order.

#include "vorn_scripting/api_binding/api_function.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::scripting {

std::vector<ApiFunctionBuilder> multiplayer_session_functions();

struct MultiplayerConnect {
    std::string relay_url;
    std::string world_id;
};
struct MultiplayerDisconnect {};
struct MultiplayerJoinRoom {
    std::string room_key;
};
struct MultiplayerLeaveRoom {
    std::string room_key;
};
using MultiplayerSessionRequest = std::variant<MultiplayerConnect, MultiplayerDisconnect,
                                               MultiplayerJoinRoom, MultiplayerLeaveRoom>;
void queue_multiplayer_session_request(MultiplayerSessionRequest request);
std::vector<MultiplayerSessionRequest> take_multiplayer_session_requests();

// `multiplayer.loopback()` commands and the totals of the last flush the frame handled.
enum class LoopbackCommand : std::uint8_t { Enable = 0, Disable = 1, Flush = 2, Receive = 3 };
void queue_loopback_command(LoopbackCommand command);
std::vector<LoopbackCommand> take_loopback_commands();
struct LoopbackStats {
    std::uint64_t total_bytes = 0;
    std::uint64_t dirty_count = 0;
};
LoopbackStats& loopback_stats();

// `claimOwnership` and `releaseOwnership`, applied by the frame while the link is up.
struct OwnershipRequest {
    enum class Kind : std::uint8_t { Claim = 0, Release = 1 };
    Kind kind = Kind::Claim;
    std::string entity_id;
};
void queue_ownership_request(OwnershipRequest request);
std::vector<OwnershipRequest> take_ownership_requests();

// The world id the engine connects under; empty until a world is bound or a connect falls
// back to "ephemeral".
std::string& sync_world_id();

// The relay's report of this peer's role in a room, one entry per report.
struct RoomRole {
    std::string room_key;
    bool creator = false;
};
void record_room_role(RoomRole role);
std::optional<bool> room_creator(const std::string& room_key);
void clear_room_roles();

}  // namespace vorn::scripting
