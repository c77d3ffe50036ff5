#pragma once
// The per-frame render-feature tick: `__renderfeature.setTick(fn)` keeps one function of a VM,
// and the world's scripting system runs it every frame, in every mode, right after the task
// scheduler's step. The `__renderpass` readers answer from the router's published mirror.
//
//   double tick_ms = run_render_feature_tick(dt, paused, context);

#include "result/result.hpp"

struct lua_State;

namespace vorn::scripting {

struct WorldScriptingContext;

// Publishes `__renderpass` and `__renderfeature` into the VM of L.
Result<void> install_render_feature_module(lua_State* L);

// Stores the function at `index` as the tick, releasing the one stored before; a tick belongs
// to the VM it was set in and is dropped when that VM closes.
void set_render_feature_tick(lua_State* L, int index);
bool render_feature_tick_installed(lua_State* vm);

// Ticks the context's task scheduler, then calls the tick of the context's VM if it has one.
// Returns the milliseconds spent in the tick alone; a failing tick is logged and stays set.
double run_render_feature_tick(double dt, bool paused, WorldScriptingContext& context);

}  // namespace vorn::scripting
