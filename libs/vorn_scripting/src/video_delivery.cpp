#include "vorn_scripting/video_delivery.hpp"

#include <vorn_log/log.hpp>

#include <map>

namespace vorn::scripting {
namespace {

std::map<std::string, bool>& pending() {
    thread_local std::map<std::string, bool> players;
    return players;
}
std::map<std::string, DeliveredVideo>& delivered() {
    thread_local std::map<std::string, DeliveredVideo> videos;
    return videos;
}

}  // namespace

void set_pending_video_player(const std::string& handle, bool autoplay) {
    pending()[handle] = autoplay;
}

bool pending_video_autoplay(const std::string& handle) {
    auto it = pending().find(handle);
    return it != pending().end() && it->second;
}

void deliver_video_bytes(const std::string& handle, std::vector<std::uint8_t> bytes,
                         bool autoplay) {
    VORN_INFO("[video] deliver_video_bytes: rt_handle={}, {} bytes, autoplay={}", handle,
              bytes.size(), autoplay);
    delivered().insert_or_assign(handle, DeliveredVideo{std::move(bytes), autoplay});
}

std::optional<DeliveredVideo> take_delivered_video(const std::string& handle) {
    auto it = delivered().find(handle);
    if (it == delivered().end()) return std::nullopt;
    DeliveredVideo video = std::move(it->second);
    delivered().erase(it);
    return video;
}

}  // namespace vorn::scripting
