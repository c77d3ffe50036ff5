#pragma once
// Between the video binding and the engine: the files that players asked for (the engine turns
// them into "video:"-keyed data requests), the bytes that arrive for them, and the render
// targets of destroyed players, to be released. All per thread: the main thread's.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::scripting {

struct VideoFileRequest {
    std::string key;  // "video:" and the player id
    std::string path;
};

void request_video_file(const std::string& player_id, std::string path);
std::vector<VideoFileRequest> take_video_file_requests();

// The player's autoplay flag; false when the player no longer exists.
bool pending_video_autoplay(const std::string& player_id);
// Hands the bytes to the player's next tick, replacing a load still waiting.
void deliver_video_bytes(const std::string& player_id, std::vector<std::uint8_t> bytes,
                         bool autoplay);

void release_video_target(std::string player_id);
std::vector<std::string> take_released_video_targets();

}  // namespace vorn::scripting
