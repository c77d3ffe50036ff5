#pragma once
// The engine-mode watchers of the main thread: registry references of the functions scripts
// subscribed with engine.onModeChange, in subscription order. Records are only appended; a
// subscription lasts as long as the thread.

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;

namespace vorn::scripting {

struct ModeWatcher {
    std::uint64_t id = 0;
    lua_State* vm = nullptr;  // main thread of the subscribing VM
    int callback = 0;         // registry reference in that VM
};
std::vector<ModeWatcher>& mode_change_watchers();
// Appends the function at `index` of L's stack; returns its watcher id.
std::uint64_t add_mode_change_watcher(lua_State* L, int index);

// A registry reference means nothing in another VM, so each VM only ever calls its own
// watchers.
//
// The boot-time fire: every watcher of L's VM that resolves to a function is called
// protected with (mode, old_mode); each failure is logged as
// "[engine.onModeChange synthetic] Callback error: <message>" and the next one still runs.
void fire_mode_watchers_synthetic(lua_State* L, const std::string& mode,
                                  const std::string& old_mode);

// engine.onWorldReady and engine.onWorldUnloading subscribers, in subscription order.
std::vector<ModeWatcher>& world_ready_watchers();
std::vector<ModeWatcher>& world_unloading_watchers();
std::uint64_t add_world_ready_watcher(lua_State* L, int index);
std::uint64_t add_world_unloading_watcher(lua_State* L, int index);

// The world VM's ready event: every subscriber of L's VM starts as a system task named
// "engine.onWorldReady" (so it may yield); no subscriber at all is worth a warning, since
// then the world's content never loads.
void fire_world_ready_watchers(lua_State* L);
// The unloading event: every subscriber of L's VM is called protected, in order.
void fire_world_unloading_watchers(lua_State* L);

// engine.onPauseChange subscribers, in subscription order; fired only by pause.set.
std::vector<ModeWatcher>& pause_change_watchers();
std::uint64_t add_pause_change_watcher(lua_State* L, int index);

// Drops every watcher of a VM that is being closed, so that a VM created later at the
// same address never calls references that are not its own.
void forget_mode_watchers(lua_State* L);

}  // namespace vorn::scripting
