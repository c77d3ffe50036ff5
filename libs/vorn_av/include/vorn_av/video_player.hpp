#pragma once
// Video players that scripts drive onto render targets. A player is created for a file, its
// bytes arrive later as a pending load, and once per render step the tick opens what arrived,
// advances every playing clock and decodes one frame per playing player for the upload. All of
// it is per thread (the main thread's render schedule), so nothing here takes a lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_av/video_decoder.hpp"

namespace vorn::av {

enum class VideoPlayerState : std::uint8_t { Loading, Ready, Playing, Paused, Ended, Error };

// "loading", "ready", "playing", "paused", "ended" or "error".
std::string_view video_state_name(VideoPlayerState state);

struct VideoPlayer {
    std::optional<VideoInfo> info;
    std::optional<std::string> error;
    std::unique_ptr<VideoDecoder> decoder;
    double position = 0.0;
    float rate = 1.0f;
    bool loop = false;
    bool autoplay = false;
    VideoPlayerState state = VideoPlayerState::Loading;
};

// One decoded frame on its way to the render target named by the player id.
struct VideoFrame {
    std::string render_target;
    std::vector<std::uint8_t> y;   // width x height
    std::vector<std::uint8_t> uv;  // width x (height / 2), U and V interleaved
    std::uint32_t width = 0, height = 0;
};

// A decoded frame as RGBA8 rows for its render target: BT.709, limited range, opaque. The last
// column and row of an odd size take the chroma of their neighbours.
std::vector<std::uint8_t> nv12_to_rgba(const VideoFrame& frame);

struct VideoPlayerReport {
    VideoPlayerState state = VideoPlayerState::Loading;
    double current_time = 0.0;
    float rate = 1.0f;
    bool loop = false;
    std::optional<VideoInfo> info;
    std::optional<std::string> error;
};

// Registers a player under "video_N" (a per-thread counter from 0) and returns the id. A rate
// not above 0 (or not a number) is 0.
std::string create_video_player(float rate, bool loop, bool autoplay);
bool play_video(std::string_view id);
bool pause_video(std::string_view id);
bool stop_video(std::string_view id);
bool seek_video(std::string_view id, double seconds);
bool set_video_rate(std::string_view id, float rate);
bool set_video_loop(std::string_view id, bool loop);
std::optional<VideoPlayerReport> video_info(std::string_view id);
// Removes the player and releases its decoder; the caller releases the render target.
bool destroy_video_player(std::string_view id);
// The player's own autoplay flag, false for an unknown id.
bool video_autoplay(std::string_view id);

// Keeps the file's bytes for the next tick, replacing a load still waiting for the same id.
void deliver_video_bytes(std::string id, std::vector<std::uint8_t> bytes, bool autoplay);

struct PendingVideoLoadView {
    std::size_t bytes = 0;
    bool autoplay = false;
};
// The load waiting for the next tick under this id, if any.
std::optional<PendingVideoLoadView> pending_video_load(std::string_view id);

// Told the frame size of each video that opens (the render target's size).
using VideoTargetSizeSink =
    std::function<void(const std::string& id, std::uint32_t width, std::uint32_t height)>;

// Once per render step: opens the pending loads, advances the playing clocks by `dt` seconds
// and queues one decoded frame per playing player.
void tick_video_players(double dt, const VideoTargetSizeSink& on_size = {});

// Empties the list of frames decoded since the last call.
std::vector<VideoFrame> take_video_frames();

// Drops every player, load and frame of this thread (a world's end).
void reset_video_players();

}  // namespace vorn::av
