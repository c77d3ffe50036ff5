#pragma once
// The engine-state flags that scripts read without calling into the world, and the main
// thread's script paused flag they derive from.

namespace vorn::scripting {

struct EngineStateFlags {
    bool playing = false;   // the mode is "play" and scripts are not paused
    bool profiling = true;  // the engine setting "profile" is not "runtime"
};

// Main-thread flag: true while component scripts are paused (edit mode).
bool script_paused();
// Sets the flag and refreshes the engine-state flags.
void set_script_paused(bool paused);

// Recomputes the flags from the engine mode, the script paused flag and the profile setting.
void refresh_engine_state_flags();
EngineStateFlags engine_state_flags();

}  // namespace vorn::scripting
