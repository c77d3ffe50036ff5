#include "vorn_scripting/video_delivery.hpp"

#include <vorn_av/video_player.hpp>

#include <utility>

namespace vorn::scripting {
namespace {

std::vector<VideoFileRequest>& requests() {
    thread_local std::vector<VideoFileRequest> queue;
    return queue;
}
std::vector<std::string>& released() {
    thread_local std::vector<std::string> targets;
    return targets;
}

}  // namespace

void request_video_file(const std::string& player_id, std::string path) {
    requests().push_back({"video:" + player_id, std::move(path)});
}

std::vector<VideoFileRequest> take_video_file_requests() {
    return std::exchange(requests(), {});
}

bool pending_video_autoplay(const std::string& player_id) {
    return av::video_autoplay(player_id);
}

void deliver_video_bytes(const std::string& player_id, std::vector<std::uint8_t> bytes,
                         bool autoplay) {
    av::deliver_video_bytes(player_id, std::move(bytes), autoplay);
}

void release_video_target(std::string player_id) {
    released().push_back(std::move(player_id));
}

std::vector<std::string> take_released_video_targets() {
    return std::exchange(released(), {});
}

}  // namespace vorn::scripting
