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

// The chunk name a layer entrypoint's file runs under: "<scope>::<rest with dots>" for a
// file of a scoped library ("/vorn/source/libs/@scope/..."), else "@local::" and the path
// below "/vorn/" with dots for slashes.
std::string scene_entrypoint_chunk_name(std::string_view path);

// Loads a layer's entrypoint file into an environment of its own, which names the layer as
// `__scene_owner` and `self.scene`; its onLoad, onUnload and update are found in that
// environment, or in the table the chunk returns. An entrypoint already loaded for the layer
// is unloaded first (its onUnload runs). onLoad is left to the next frame's update.
Result<void> load_scene_entrypoint(WorldScriptingContext& context, const std::string& layer,
                                   const std::string& path, std::string_view source);
// Removes the layer's entrypoint after its onUnload; nothing happens when it has none.
void unload_scene_entrypoint(WorldScriptingContext& context, const std::string& layer);

// Each entrypoint's onLoad(); a failure is logged and the next one still runs.
void run_scene_entrypoint_onload(const std::vector<SceneEntrypoint>& entrypoints,
                                 WorldScriptingContext& context);
// Each entrypoint's update(dt); a failure is logged and the next one still runs. An update
// that waits is not called again until its task has ended.
void run_scene_entrypoint_updates(const std::vector<SceneEntrypoint>& entrypoints,
                                  WorldScriptingContext& context, double dt);

}  // namespace vorn::scripting
