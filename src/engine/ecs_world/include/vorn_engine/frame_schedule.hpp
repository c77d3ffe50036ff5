#pragma once
// The five schedules of the frame and the run conditions that gate their entries.

#include <ecs/schedule.hpp>

#include "vorn_engine/gameplay.hpp"

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::engine {

struct FrameSchedules;
struct WorldInitConfigResource;

// Adds every system of the engine to the five schedules, in their fixed order. A place whose
// system has no body yet gets `unbuilt_body` of its stage and name when one is given (tests put
// probes there), else a system that does nothing.
using UnbuiltBody = std::function<ecs::Entry(std::string_view stage, std::string_view name)>;
void build_frame_schedules(FrameSchedules& schedules, const UnbuiltBody& unbuilt_body = {});

// A place of the frame whose system has no body yet.
struct UnbuiltSystem {
    std::string_view stage;
    std::string_view name;
};
// Every such place, in schedule order (a name placed twice is listed once).
std::span<const UnbuiltSystem> unbuilt_systems();
// Logs the list at debug level, once per process.
void log_unbuilt_systems();

std::string system_label(std::string_view stage, std::string_view name);

// Open when the resource is absent or its bootstrap phase is Idle or Ready.
bool bootstrap_gate_open(const WorldInitConfigResource* init);

// Whether the world's content has been materialised. The script host installs the
// answer; until it does, content counts as materialised.
void set_materialization_gate(std::function<bool()> gate);
bool materialization_gate_open();

}  // namespace vorn::engine
