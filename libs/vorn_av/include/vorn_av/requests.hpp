#pragma once
// What scripts ask of recording, and what they read back: requests queued by the `av` bindings
// for the per-tick pump, the recording and live flags, the current recording and its last
// error, and the encode support the bring-up published. Process-wide; the bindings and the
// pump run on the main thread, the locks only guard stray readers.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vorn::av {

struct StartRecording {
    std::optional<std::uint64_t> max_duration_ms;
    std::string path;
    std::string codec;   // empty: the device's default
    std::string chroma;  // empty: default
    std::string range;   // empty: default
    std::uint32_t frames = 60;
    std::uint32_t width = 0, height = 0;  // 0: the viewport's
    std::uint32_t fps = 30;
    std::uint32_t quality = 75;
    std::uint32_t grain = 0;
    bool audio = true;
};
struct StopRecording {};
using AvRequest = std::variant<StartRecording, StopRecording>;

void push_av_request(AvRequest request);
std::vector<AvRequest> take_av_requests();
bool av_requests_pending();

bool recording_flag();
void set_recording_flag(bool on);
bool live_flag();
std::optional<std::string> current_recording();
void set_current_recording(std::optional<std::string> path);
std::optional<std::string> recording_error();
void set_recording_error(std::optional<std::string> error);

struct EncodeSupport {
    bool probed = false;
    bool supported = false;
    std::optional<std::string> backend;
    std::vector<std::string> codecs;  // the first is the default
};
void publish_encode_support(EncodeSupport support);
EncodeSupport encode_support();

}  // namespace vorn::av
