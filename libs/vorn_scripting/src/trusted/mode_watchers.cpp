/*
 * Keeps four lists of Luau callbacks per VM, for world ready, world unloading, pause change and
 * mode change, and fires all but the pause list from here. Adding a callback stores a reference to
 * the function under a fresh id. Firing walks a copy of the list and fetches each function back
 * through its reference. World-ready subscribers are started as tasks, while the others are called
 * to completion before the firing function returns.
 */
#include "vorn_scripting/mode_watchers.hpp"

#include <luau/api.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>

#include "vorn_scripting/task_runner.hpp"
#include "vorn_scripting/vm_context.hpp"

namespace vorn::scripting {
namespace {

// Goes through the main thread, so a subscription made inside a coroutine lands in the same lists
// as one made outside.
VmContext::Watchers& watchers_of(lua_State* L) {
    return vm_context(lua_mainthread(L)).watchers;
}

// The lists belong to the VM's context, so a closing VM takes its records with it.
std::uint64_t add_watcher(std::vector<ModeWatcher> VmContext::Watchers::*list, lua_State* L,
                          int index) {
    VmContext::Watchers& watchers = watchers_of(L);
    // One counter serves all four lists, so an id is unique within its VM but can occur again in
    // another VM. The reference stored with it keeps the function from being garbage collected.
    std::uint64_t id = watchers.next_id++;
    (watchers.*list).push_back({id, lua_mainthread(L), lua_ref(L, index)});
    return id;
}

// The references, copied: a callback may subscribe further while they run.
std::vector<int> references_of(const std::vector<ModeWatcher>& list) {
    std::vector<int> out;
    for (const ModeWatcher& watcher : list)
        out.push_back(watcher.callback);
    return out;
}

}  // namespace

std::vector<ModeWatcher>& world_ready_watchers(lua_State* L) {
    return watchers_of(L).world_ready;
}

std::vector<ModeWatcher>& world_unloading_watchers(lua_State* L) {
    return watchers_of(L).world_unloading;
}

std::uint64_t add_world_ready_watcher(lua_State* L, int index) {
    return add_watcher(&VmContext::Watchers::world_ready, L, index);
}

std::uint64_t add_world_unloading_watcher(lua_State* L, int index) {
    return add_watcher(&VmContext::Watchers::world_unloading, L, index);
}

// Subscribers are spawned as tasks instead of being called through lua_pcall, so their work need
// not be finished when this returns. A failed spawn is logged and the next subscriber still gets
// its turn.
void fire_world_ready_watchers(lua_State* L) {
    const std::vector<int> references = references_of(world_ready_watchers(L));
    if (references.empty()) {
        VORN_WARN(
            "[engine.onWorldReady] fired but no subscribers \u2014 the world entrypoint loader did "
            "not register; world "
            "content will not load");
        return;
    }
    VORN_INFO("[engine.onWorldReady] firing {} subscriber(s)", references.size());
    for (int reference : references) {
        if (!lua_checkstack(L, 1)) return;
        int top = lua_gettop(L);
        lua_getref(L, reference);
        if (lua_isfunction(L, -1)) {
            auto spawned = spawn_task(L, "engine.onWorldReady", std::nullopt, true);
            if (!spawned)
                VORN_ERROR("[engine.onWorldReady] subscriber spawn failed: {}", spawned.error());
        }
        // Brings the stack back to its old height whatever the spawn left on it, and drops a
        // reference that did not yield a function.
        lua_settop(L, top);
    }
}

// Having no subscriber is normal here and passes silently, unlike in the ready case. Callbacks run
// under lua_pcall, so they cannot yield and have all ended when this returns.
void fire_world_unloading_watchers(lua_State* L) {
    const std::vector<int> references = references_of(world_unloading_watchers(L));
    if (references.empty()) return;
    VORN_INFO("[engine.onWorldUnloading] firing {} subscriber(s)", references.size());
    for (int reference : references) {
        if (!lua_checkstack(L, 2)) return;
        int top = lua_gettop(L);
        lua_getref(L, reference);
        if (lua_isfunction(L, -1)) {
            // Declared inside the loop, so each callback runs under a watchdog scope of its own.
            luau::ExecuteWatchdogScope watchdog;
            if (lua_pcall(L, 0, 0, 0) != LUA_OK) {
                const char* message = lua_tostring(L, -1);
                VORN_ERROR("[engine.onWorldUnloading] Callback error: {}",
                           message ? message : "(non-string error)");
            }
        }
        lua_settop(L, top);
    }
}

std::vector<ModeWatcher>& pause_change_watchers(lua_State* L) {
    return watchers_of(L).pause_change;
}

std::uint64_t add_pause_change_watcher(lua_State* L, int index) {
    return add_watcher(&VmContext::Watchers::pause_change, L, index);
}

std::vector<ModeWatcher>& mode_change_watchers(lua_State* L) {
    return watchers_of(L).mode_change;
}

std::uint64_t add_mode_change_watcher(lua_State* L, int index) {
    return add_watcher(&VmContext::Watchers::mode_change, L, index);
}

// Only calls the watchers: the stored mode, the pause state and the mutation queue stay untouched,
// and both names are handed over as given.
void fire_mode_watchers_synthetic(lua_State* L, const std::string& mode,
                                  const std::string& old_mode) {
    // A copy: a callback may subscribe further watchers while the list is walked.
    const std::vector<ModeWatcher> watchers = mode_change_watchers(L);
    for (const ModeWatcher& watcher : watchers) {
        if (!lua_checkstack(L, 3)) return;
        int top = lua_gettop(L);
        lua_getref(L, watcher.callback);
        if (!lua_isfunction(L, -1)) {
            // Takes the non-function value off again, as the continue bypasses the settop at the
            // end of the loop.
            lua_settop(L, top);
            continue;
        }
        lua_pushlstring(L, mode.data(), mode.size());
        lua_pushlstring(L, old_mode.data(), old_mode.size());
        luau::ExecuteWatchdogScope watchdog;
        if (lua_pcall(L, 2, 0, 0) != LUA_OK) {
            const char* message = lua_tostring(L, -1);
            VORN_ERROR("[engine.onModeChange synthetic] Callback error: {}",
                       message ? message : "(non-string error)");
        }
        lua_settop(L, top);
    }
}

}  // namespace vorn::scripting
