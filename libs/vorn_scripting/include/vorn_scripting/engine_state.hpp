#pragma once
// The engine-state flags that scripts read without calling into the world, and the main
// thread's script paused flag they derive from. The mode is the process's; the write lock that
// play puts on a world's VFS is that world's, so the world being switched is named.

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::scripting {

struct EngineStateFlags {
    bool playing = false;   // the mode is "play" and scripts are not paused
    bool profiling = true;  // the engine setting "profile" is not "runtime"
};

// Main-thread flag: true while component scripts are paused (edit mode).
bool script_paused();
// Sets the flag and refreshes the engine-state flags (and the world's play write lock).
void set_script_paused(bool paused, vfs::SceneVfs* world);

// Recomputes the flags from the engine mode, the script paused flag and the profile setting;
// a world VFS given is locked for writes outside the authored tree while playing.
void refresh_engine_state_flags(vfs::SceneVfs* world);
EngineStateFlags engine_state_flags();

}  // namespace vorn::scripting
