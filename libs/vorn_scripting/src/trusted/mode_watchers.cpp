#include "vorn_scripting/mode_watchers.hpp"

#include <luau/api.hpp>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>

#include "vorn_scripting/task_runner.hpp"

namespace vorn::scripting {
namespace {

thread_local std::uint64_t t_next_watcher_id = 1;

void drop_vm(std::vector<ModeWatcher>& list, lua_State* vm) {
    std::erase_if(list, [vm](const ModeWatcher& watcher) { return watcher.vm == vm; });
}

std::uint64_t add_watcher(std::vector<ModeWatcher>& list, lua_State* L, int index) {
    // The lists outlive nothing: a closing VM takes its records with it.
    luau::add_state_close_hook(&forget_mode_watchers);
    std::uint64_t id = t_next_watcher_id++;
    list.push_back({id, lua_mainthread(L), lua_ref(L, index)});
    return id;
}

// The references of L's VM, copied: a callback may subscribe further while they run.
std::vector<int> references_of(const std::vector<ModeWatcher>& list, lua_State* L) {
    std::vector<int> out;
    for (const ModeWatcher& watcher : list)
        if (watcher.vm == lua_mainthread(L)) out.push_back(watcher.callback);
    return out;
}

}  // namespace

std::vector<ModeWatcher>& world_ready_watchers() {
    thread_local std::vector<ModeWatcher> watchers;
    return watchers;
}

std::vector<ModeWatcher>& world_unloading_watchers() {
    thread_local std::vector<ModeWatcher> watchers;
    return watchers;
}

std::uint64_t add_world_ready_watcher(lua_State* L, int index) {
    return add_watcher(world_ready_watchers(), L, index);
}

std::uint64_t add_world_unloading_watcher(lua_State* L, int index) {
    return add_watcher(world_unloading_watchers(), L, index);
}

void fire_world_ready_watchers(lua_State* L) {
    const std::vector<int> references = references_of(world_ready_watchers(), L);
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
        lua_settop(L, top);
    }
}

void fire_world_unloading_watchers(lua_State* L) {
    const std::vector<int> references = references_of(world_unloading_watchers(), L);
    if (references.empty()) return;
    VORN_INFO("[engine.onWorldUnloading] firing {} subscriber(s)", references.size());
    for (int reference : references) {
        if (!lua_checkstack(L, 2)) return;
        int top = lua_gettop(L);
        lua_getref(L, reference);
        if (lua_isfunction(L, -1)) {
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

void forget_mode_watchers(lua_State* L) {
    lua_State* vm = lua_mainthread(L);
    drop_vm(mode_change_watchers(), vm);
    drop_vm(world_ready_watchers(), vm);
    drop_vm(world_unloading_watchers(), vm);
    drop_vm(pause_change_watchers(), vm);
}

std::vector<ModeWatcher>& pause_change_watchers() {
    thread_local std::vector<ModeWatcher> watchers;
    return watchers;
}

std::uint64_t add_pause_change_watcher(lua_State* L, int index) {
    return add_watcher(pause_change_watchers(), L, index);
}

std::vector<ModeWatcher>& mode_change_watchers() {
    thread_local std::vector<ModeWatcher> watchers;
    return watchers;
}

std::uint64_t add_mode_change_watcher(lua_State* L, int index) {
    return add_watcher(mode_change_watchers(), L, index);
}

void fire_mode_watchers_synthetic(lua_State* L, const std::string& mode,
                                  const std::string& old_mode) {
    // A copy: a callback may subscribe further watchers while the list is walked.
    const std::vector<ModeWatcher> watchers = mode_change_watchers();
    for (const ModeWatcher& watcher : watchers) {
        if (watcher.vm != lua_mainthread(L)) continue;
        if (!lua_checkstack(L, 3)) return;
        int top = lua_gettop(L);
        lua_getref(L, watcher.callback);
        if (!lua_isfunction(L, -1)) {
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
