#include "vorn_engine/av_pump.hpp"

namespace vorn::engine {

std::optional<std::string> av_capture_target_name(const AvPumpState& state) {
    if (state.recording) return state.recording;
    return state.live_stream;
}

void pump_av_sessions(AvPumpState& state, const std::optional<AvFrame>&) {
    if (!state.active()) return;
    // Encoding and muxing arrive with the recording subsystem.
}

bool av_commands_pending() {
    return false;
}

}  // namespace vorn::engine
