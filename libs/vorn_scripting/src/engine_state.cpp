#include "vorn_scripting/engine_state.hpp"

#include <atomic>

#include <vorn_log/log.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include "vorn_scripting/edit_tracking.hpp"

namespace vorn::scripting {

namespace {

// Process-wide like the engine mode it goes with: the frame's systems may run on any worker
// thread, and a per-thread copy made alternate frames see play and edit.
std::atomic<bool> paused_flag{false};

// Read from any thread (the render and tool threads ask whether the world plays).
std::atomic<bool> playing_flag{false};
std::atomic<bool> profiling_flag{true};

}  // namespace

bool script_paused() {
    return paused_flag.load();
}

void set_script_paused(bool paused, vfs::SceneVfs* world) {
    paused_flag.store(paused);
    refresh_engine_state_flags(world);
}

void refresh_engine_state_flags(vfs::SceneVfs* world) {
    const bool playing = current_engine_mode() == "play" && !paused_flag.load();
    playing_flag.store(playing);
    // Running play locks VFS writes outside the authored tree; pausing or editing lifts it.
    if (world) world->play_write_lock.store(playing);
    // The engine setting "profile" is mirrored by the log library, which needs it first.
    profiling_flag.store(!log::runtime_profile());
}

EngineStateFlags engine_state_flags() {
    return {playing_flag.load(), profiling_flag.load()};
}

}  // namespace vorn::scripting
