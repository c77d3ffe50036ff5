#pragma once
// Code that agents and the shell queue for the frame (CodeExecRequest in the ToolContext) is
// run here, on the main thread, in the world's scripting context and under the execute
// watchdog. A run that yields waits across frames; a finished run's result waits its
// finalize frames (collecting what the frames log) before it is delivered to the results
// map, where the requester takes it.

#include "vorn_engine/code_exec_channel.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace ecs {
class World;
}

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

// The undo entry's description for a run: the code's first line (a carriage return before its
// line feed dropped), "execute" for code without one, and a line over 60 characters cut to 57
// and "...".
std::string exec_label(std::string_view code);

// Resumes suspended runs and starts every queued request (once a world context is active and
// its prelude has loaded). Part of the frame's process_code_exec_requests.
void process_code_exec_requests(ecs::World& world);

// Runs the script a scene left under the world setting "scene.__pending_init_source" in the
// world's context, once: the key is removed whether or not a context is there to run it.
void run_pending_init_script(ecs::World& world, const std::shared_ptr<vfs::SceneVfs>& vfs);
// Attaches this frame's script log lines to the results still waiting, counts their frames
// down and delivers the ones whose time has come.
void finalize_code_exec_results(ecs::World& world);
// Whether finished runs wait for frames before their results are delivered.
bool code_exec_results_waiting(const ecs::World& world);

}  // namespace vorn::engine
