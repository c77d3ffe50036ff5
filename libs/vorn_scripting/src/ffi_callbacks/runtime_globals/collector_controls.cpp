// Collector controls: the Luau garbage collector's runs, tuning and per-VM mode.
#include "ffi_callbacks/runtime_globals/support.hpp"
#include "vorn_scripting/ffi_callbacks/runtime_globals.hpp"

namespace vorn::scripting {

using namespace runtime_globals_support;

namespace {

int g_luauGcCollect(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

int g_luauGcToggle(lua_State* L) {
    const bool running = lua_gc(L, LUA_GCISRUNNING, 0) != 0;
    lua_gc(L, running ? LUA_GCSTOP : LUA_GCRESTART, 0);
    lua_pushboolean(L, !running);
    return 1;
}

int g_luauGcSetTuning(lua_State* L) {
    constexpr int options[] = {LUA_GCSETGOAL, LUA_GCSETSTEPMUL, LUA_GCSETSTEPSIZE};
    double values[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        values[i] = lua_isnoneornil(L, i + 1) ? 0.0 : lua_tonumber(L, i + 1);
        if (!std::isfinite(values[i]) || values[i] < 0 || values[i] > 1e9)
            raise_lua_message(
                L, "luauGcSetTuning: goal, stepMul and stepSize must be numbers from 0 to 1e9");
    }
    for (int i = 0; i < 3; ++i) {
        if (values[i] != 0) lua_gc(L, options[i], static_cast<int>(values[i]));
    }
    return 0;
}

int g_luauGcSetMode(lua_State* L) {
    const double mode = lua_tonumber(L, 1);
    if (mode != 0 && mode != 1 && mode != 2)
        raise_lua_message(L, "luauGcSetMode: mode must be 0, 1 or 2");
    lua_State* vm = lua_mainthread(L);
    const auto chosen = static_cast<LuauGcMode>(static_cast<int>(mode));
    gc_modes()[vm] = chosen;
    lua_gc(L, chosen == LuauGcMode::Incremental ? LUA_GCRESTART : LUA_GCSTOP, 0);
    return 0;
}

}  // namespace

LuauGcMode luau_gc_mode(lua_State* vm) {
    auto found = gc_modes().find(vm);
    return found == gc_modes().end() ? LuauGcMode::Incremental : found->second;
}

void collect_deferred_vm(lua_State* vm) {
    if (luau_gc_mode(vm) == LuauGcMode::Deferred) lua_gc(vm, LUA_GCCOLLECT, 0);
}

void forget_luau_gc_mode(lua_State* vm) {
    gc_modes().erase(vm);
}

std::vector<GlobalRow> runtime_globals_support::collector_controls_rows() {
    return {
        {"luauGcCollect",
         "luauGcCollect() -> nil",
         true,
         {},
         nullptr,
         "Runs a full Luau garbage-collection cycle.",
         g_luauGcCollect},
        {"luauGcToggle",
         "luauGcToggle() -> boolean",
         true,
         {},
         "boolean",
         "Stops the collector when it runs, restarts it when stopped; returns true when it now "
         "runs.",
         g_luauGcToggle},
        {"luauGcSetTuning",
         "luauGcSetTuning(goal: number, stepMul: number, stepSize: number) -> nil",
         true,
         {{"goal", "number", "", true},
          {"stepMul", "number", "", true},
          {"stepSize", "number", "", true}},
         nullptr,
         "Sets the collector's goal, step multiplier and step size; 0 leaves a value unchanged.",
         g_luauGcSetTuning},
        {"luauGcSetMode",
         "luauGcSetMode(mode: number) -> nil",
         true,
         {{"mode", "number", "", false}},
         nullptr,
         "Collector scheduling mode: 0 incremental (default), 1 deferred (collect at the end of "
         "the frame), 2 manual.",
         g_luauGcSetMode},
    };
}

}  // namespace vorn::scripting
