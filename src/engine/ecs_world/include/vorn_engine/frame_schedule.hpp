#pragma once
// The five schedules of the frame and the run conditions that gate their entries.

#include <functional>

namespace vorn::engine {

struct FrameSchedules;
struct WorldInitConfigResource;

// Marker resource: gameplay is paused (the logic group and gameplay systems skip).
struct GameplayPaused {};

// Present while a multiplayer relay connection exists.
struct MultiplayerConnection {};

// Adds every system of the engine to the five schedules, in their fixed order.
void build_frame_schedules(FrameSchedules& schedules);

// Open when the resource is absent or its bootstrap phase is Idle or Ready.
bool bootstrap_gate_open(const WorldInitConfigResource* init);

// Whether the world's content has been materialised. The script host installs the
// answer; until it does, content counts as materialised.
void set_materialization_gate(std::function<bool()> gate);
bool materialization_gate_open();

}  // namespace vorn::engine
