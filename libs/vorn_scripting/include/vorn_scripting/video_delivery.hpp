#pragma once
// The video binding's per-thread tables: the autoplay flag chosen when a player's video was
// requested, and the bytes delivered for each player, from which the player is loaded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vorn::scripting {

struct DeliveredVideo {
    std::vector<std::uint8_t> bytes;
    bool autoplay = false;
};

void set_pending_video_player(const std::string& handle, bool autoplay);
// False for a handle that has no entry.
bool pending_video_autoplay(const std::string& handle);
// Replaces an earlier delivery for the handle.
void deliver_video_bytes(const std::string& handle, std::vector<std::uint8_t> bytes, bool autoplay);
// Hands the delivery over to the player and forgets it.
std::optional<DeliveredVideo> take_delivered_video(const std::string& handle);

}  // namespace vorn::scripting
