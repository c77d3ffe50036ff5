#pragma once
// The synced calls scripts made since the last router run (calls of synced component methods,
// meant to run on every peer). The router takes them every run: with a relay session they wait
// for the session's broadcast of the same frame, without one nobody would send them, so they
// are dropped, counted in one DEBUG record per run, instead of piling up.

#include <ecs/world.hpp>

#include <cstddef>

namespace vorn::engine {

// Takes this thread's outgoing synced calls, channel messages and synced events (the last two
// are dropped silently without a session); answers how many calls were taken.
std::size_t take_outgoing_synced_calls_for_broadcast(ecs::World& world);

}  // namespace vorn::engine
