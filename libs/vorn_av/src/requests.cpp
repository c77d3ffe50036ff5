#include "vorn_av/requests.hpp"

#include <mutex>
#include <utility>

namespace vorn::av {
namespace {

struct Shared {
    std::mutex mutex;
    std::vector<AvRequest> queue;
    bool recording = false;
    bool live = false;
    std::optional<std::string> current;
    std::optional<std::string> error;
    EncodeSupport support;
};

Shared& shared() {
    static auto* state = new Shared();  // read by late threads until the process ends
    return *state;
}

}  // namespace

void push_av_request(AvRequest request) {
    std::lock_guard lock(shared().mutex);
    shared().queue.push_back(std::move(request));
}
std::vector<AvRequest> take_av_requests() {
    std::lock_guard lock(shared().mutex);
    return std::exchange(shared().queue, {});
}
bool av_requests_pending() {
    std::lock_guard lock(shared().mutex);
    return !shared().queue.empty();
}
bool recording_flag() {
    std::lock_guard lock(shared().mutex);
    return shared().recording;
}
void set_recording_flag(bool on) {
    std::lock_guard lock(shared().mutex);
    shared().recording = on;
}
bool live_flag() {
    std::lock_guard lock(shared().mutex);
    return shared().live;
}
std::optional<std::string> current_recording() {
    std::lock_guard lock(shared().mutex);
    return shared().current;
}
void set_current_recording(std::optional<std::string> path) {
    std::lock_guard lock(shared().mutex);
    shared().current = std::move(path);
}
std::optional<std::string> recording_error() {
    std::lock_guard lock(shared().mutex);
    return shared().error;
}
void set_recording_error(std::optional<std::string> error) {
    std::lock_guard lock(shared().mutex);
    shared().error = std::move(error);
}
void publish_encode_support(EncodeSupport support) {
    std::lock_guard lock(shared().mutex);
    shared().support = std::move(support);
}
EncodeSupport encode_support() {
    std::lock_guard lock(shared().mutex);
    return shared().support;
}

}  // namespace vorn::av
