#pragma once
// The synced calls scripts made since the last router run (calls of synced component methods,
// meant to run on every peer). The router takes them every run. No session broadcasts synced
// calls yet, so none would ever be sent: they are dropped, counted in one DEBUG record per run,
// instead of piling up for as long as the process runs.

#include <ecs/world.hpp>

#include <cstddef>

namespace vorn::engine {

// Takes this thread's outgoing synced calls; answers how many were taken.
std::size_t take_outgoing_synced_calls_for_broadcast(ecs::World& world);

}  // namespace vorn::engine
