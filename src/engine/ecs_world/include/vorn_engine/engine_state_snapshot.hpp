#pragma once
// The engine-state snapshot and performance summary published once per frame for the agent
// tools, which read them from their own threads.

#include "vorn_profiling/profiling.hpp"

#include <vorn_mcp/engine_state.hpp>

#include <ecs/schedule.hpp>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::engine {

// The heaviest systems by smoothed time (at most 8, "system.schedule." removed) and the sum
// over every system label; frame_ms is left to the caller.
mcp::PerfSummary summarize_systems(const std::vector<std::pair<std::string, ProfileStat>>& stats);
// The smoothed frame time: d the first time, then previous x 0.9 + d x 0.1.
double next_frame_ms(std::optional<double> previous, double frame_ms);

ecs::Entry publish_engine_state_snapshot_entry(std::string label);

}  // namespace vorn::engine
