#pragma once
// Scene entrypoints: a scene's own module, run once when the scene is registered, whose
// returned table may define onLoad (called once, on the frame after registration) and
// update(dt) (called every frame).

#include <string>
#include <string_view>
#include <vector>

#include "result/result.hpp"
#include "vorn_scripting/world_context.hpp"

namespace vorn::scripting {

// Runs the source in the context and keeps the table it returns under `name`, replacing an
// earlier entrypoint of that name. A chunk that fails, or returns no table, registers nothing.
Result<void> register_scene_entrypoint(WorldScriptingContext& context, const std::string& name,
                                       std::string_view source);

// Each entrypoint's onLoad(); a failure is logged and the next one still runs.
void run_scene_entrypoint_onload(const std::vector<SceneEntrypoint>& entrypoints,
                                 WorldScriptingContext& context);
// Each entrypoint's update(dt); a failure is logged and the next one still runs.
void run_scene_entrypoint_updates(const std::vector<SceneEntrypoint>& entrypoints,
                                  WorldScriptingContext& context, double dt);

}  // namespace vorn::scripting
