#pragma once
// The animation step of the per-frame script update: animation names that scripts asked for
// become loads of their models, finished loads give each name its clip and skeleton in the
// skeleton cache, and the scripts learn which animations are ready.

#include <optional>
#include <string>

#include <vorn_animation/loaded_model.hpp>
#include <vorn_animation/skeleton_data.hpp>

#include "vorn_engine/engine_services.hpp"

namespace ecs {
class World;
}

namespace vorn::engine {

// The animation loads in flight, animation name -> model path: the map the engine world gives
// the script update.
using PendingAnimationLoads = LuaUpdateMap;

// "static/animations2/<name>.glb"
std::string animation_model_path(const std::string& name);

// The skeleton of a loaded animation model: from its first skin; else, when it has
// animations, from every node a channel drives plus their ancestors, in node order; else none.
std::optional<vorn::animation::SkeletonData> derive_animation_skeleton(
    const vorn::animation::LoadedModel& model);

// Takes the requested names, starts their loads and finishes at most two loads (failed or
// loaded) per call. Needs PendingAnimationLoads; everything else is optional.
void run_animation_loads(ecs::World& world);

}  // namespace vorn::engine
