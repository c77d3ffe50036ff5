#pragma once
// The per-tick audio/video pump that feeds recordings and live streams.

#include <cstdint>
#include <optional>
#include <string>

namespace vorn::engine {

struct AvPumpState {
    std::optional<std::string> recording;    // target name of an active recording
    std::optional<std::string> live_stream;  // target name of an active live stream
    bool active() const { return recording.has_value() || live_stream.has_value(); }
};

struct AvFrame {
    std::uint32_t width = 0, height = 0;
    bool bgra = false;
};

// The render target the active recording or stream captures, if it names one.
std::optional<std::string> av_capture_target_name(const AvPumpState& state);
// Advances the active sessions by one frame; nothing to do while none is active.
void pump_av_sessions(AvPumpState& state, const std::optional<AvFrame>& frame);
// Whether recording or streaming commands wait in the process-wide queue.
bool av_commands_pending();

}  // namespace vorn::engine
