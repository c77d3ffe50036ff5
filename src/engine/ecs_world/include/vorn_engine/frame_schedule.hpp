#pragma once
// The five schedules of the frame and the run conditions that gate their entries.

#include <ecs/schedule.h>

#include "vorn_engine/gameplay.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace vorn::engine {

struct FrameSchedules;
struct WorldInitConfigResource;

// Adds every system of the engine to the five schedules, in their fixed order.
void build_frame_schedules(FrameSchedules& schedules);

// ---- System bodies supplied by their own areas ---------------------------------------------
//
// The fixed order names every system of the engine; the areas that own a system's body
// supply it here before the world is built, and the schedule builder puts it in its place
// with the place's run condition and ordering. Until a body is supplied the place holds a
// system that only records its profiling label.

// Where one instance of a system sits: its stage, its name and the profiling label
// "system.schedule.<stage>.<name>" that a measured system records under.
struct SystemPlace {
  std::string stage;
  std::string name;
  std::string label;
};

// Makes one instance of the system. It must be named place.name, which is how the ordering
// constraints find it; it is called once per instance (a system listed twice gets two
// instances with their own state).
using SystemFactory = std::function<ecs::Entry(const SystemPlace& place)>;

// Supplies (or replaces) the body of the named system of `stage` for worlds built from now
// on. The mutation router's body also serves the visualization pass (process_viz_mutations).
void provide_system(std::string_view stage, std::string_view name, SystemFactory factory);
void clear_provided_systems();

std::string system_label(std::string_view stage, std::string_view name);

// Open when the resource is absent or its bootstrap phase is Idle or Ready.
bool bootstrap_gate_open(const WorldInitConfigResource* init);

// Whether the world's content has been materialised. The script host installs the
// answer; until it does, content counts as materialised.
void set_materialization_gate(std::function<bool()> gate);
bool materialization_gate_open();

}  // namespace vorn::engine
