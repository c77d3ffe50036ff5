#pragma once
// The boot-mode seed: once the launch configuration exists, the engine starts in edit or
// play mode, with gameplay paused and component scripts paused in edit mode.

#include <string>

namespace ecs {
class Commands;
class Entry;
}  // namespace ecs

namespace vorn::vfs {
class SceneVfs;
}

namespace vorn::engine {

struct WorldInitConfig;
struct WorldInitConfigResource;

// "edit" or "play": the launch mode when given, else "play" for a passthrough to a
// published commit and "edit" for the latest sources. A runtime (`runtime_profile`) only ever
// plays: its entrypoint has already switched to play, and seeding edit after that would leave
// the mode reading "edit" while the queued switch runs gameplay.
std::string resolve_boot_mode(const WorldInitConfig& config, bool runtime_profile = false);

// The INFO record's text, "[seed_boot_mode] ENGINE_MODE seeded from URL mode=... -> ...".
std::string boot_mode_seed_record(const WorldInitConfig& config, bool runtime_profile = false);

// The system's own state: true once the mode was seeded.
struct SeedBootModeState {
    bool done = false;
};

// Writes the engine mode, queues the insertion (edit) or removal (play) of GameplayPaused
// and sets the script paused flag (and the world VFS's play write lock). Without the
// configuration it waits for a later frame.
void seed_boot_mode(const WorldInitConfigResource* init, SeedBootModeState& state,
                    ecs::Commands& commands, vfs::SceneVfs* world_vfs);

// The pre_update system, holding its own state.
ecs::Entry seed_boot_mode_system();

}  // namespace vorn::engine
