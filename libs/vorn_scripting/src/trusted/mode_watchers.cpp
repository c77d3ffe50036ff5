#include "vorn_scripting/mode_watchers.hpp"

#include <luau/api.h>
#include <vorn_log/log.hpp>
#include <vorn_luau/luau_vm.hpp>

namespace vorn::scripting {
namespace {

thread_local std::uint64_t t_next_watcher_id = 1;

}  // namespace

std::vector<ModeWatcher>& mode_change_watchers() {
  thread_local std::vector<ModeWatcher> watchers;
  return watchers;
}

std::uint64_t add_mode_change_watcher(lua_State* L, int index) {
  std::uint64_t id = t_next_watcher_id++;
  mode_change_watchers().push_back({id, lua_mainthread(L), lua_ref(L, index)});
  return id;
}

void fire_mode_watchers_synthetic(lua_State* L, const std::string& mode, const std::string& old_mode) {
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
      VORN_ERROR("[engine.onModeChange synthetic] Callback error: {}", message ? message : "(non-string error)");
    }
    lua_settop(L, top);
  }
}

}  // namespace vorn::scripting
