#pragma once
// The scene-layer requests that the scripts' `__layers` table queues (unload, hide, show),
// applied to the world's SceneLayers after the frame's logic. Every request is taken each time,
// so a script repeating one every frame leaves nothing queued behind it.

#include <ecs/world.hpp>

#include <cstddef>

namespace vorn::engine {

// Takes this thread's queued layer requests and applies them in order; answers how many were
// taken. A request for a layer the world has not loaded changes nothing and is logged.
std::size_t apply_script_layer_commands(ecs::World& world);

}  // namespace vorn::engine
