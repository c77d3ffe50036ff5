#pragma once
// The engine-event watchers of a VM: registry references of the functions its scripts
// subscribed with engine.onModeChange (and the other events below), in subscription order.
// The lists sit in the VM's context (vm_context.hpp): records are only appended, and a
// subscription lasts as long as the VM.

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
std::vector<ModeWatcher>& mode_change_watchers(lua_State* L);
// Appends the function at `index` of L's stack; returns its watcher id.
std::uint64_t add_mode_change_watcher(lua_State* L, int index);

// A registry reference means nothing in another VM, so each VM only ever calls its own
// watchers: every list below is the list of L's VM.
//
// The boot-time fire: every watcher of L's VM that resolves to a function is called
// protected with (mode, old_mode); each failure is logged as
// "[engine.onModeChange synthetic] Callback error: <message>" and the next one still runs.
void fire_mode_watchers_synthetic(lua_State* L, const std::string& mode,
                                  const std::string& old_mode);

// engine.onWorldReady and engine.onWorldUnloading subscribers, in subscription order.
std::vector<ModeWatcher>& world_ready_watchers(lua_State* L);
std::vector<ModeWatcher>& world_unloading_watchers(lua_State* L);
std::uint64_t add_world_ready_watcher(lua_State* L, int index);
std::uint64_t add_world_unloading_watcher(lua_State* L, int index);

// The world VM's ready event: every subscriber of L's VM starts as a system task named
// "engine.onWorldReady" (so it may yield); no subscriber at all is worth a warning, since
// then the world's content never loads.
void fire_world_ready_watchers(lua_State* L);
// The unloading event: every subscriber of L's VM is called protected, in order.
void fire_world_unloading_watchers(lua_State* L);

// engine.onPauseChange subscribers, in subscription order; fired only by pause.set.
std::vector<ModeWatcher>& pause_change_watchers(lua_State* L);
std::uint64_t add_pause_change_watcher(lua_State* L, int index);

}  // namespace vorn::scripting
