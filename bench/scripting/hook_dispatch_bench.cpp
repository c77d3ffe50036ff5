// One frame of update-hook dispatch over 10,000 component instances, beside the same number
// of plain Luau calls: a loop in Luau, and calls made one by one from the host. The counter
// "per_call" is the time of one hook or call (target for a hook: under 0.5 us).

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_context.hpp"

#include <luau/api.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace vorn::scripting;

constexpr int kInstances = 10'000;

void count_calls(benchmark::State& state, int per_iteration) {
    state.SetItemsProcessed(state.iterations() * per_iteration);
    state.counters["per_call"] = benchmark::Counter(
        per_iteration, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

lua_State* state_with(const std::string& source) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    size_t size = 0;
    char* bytecode = luau_compile(source.data(), source.size(), nullptr, &size);
    const int loaded = luau_load(L, "=bench", bytecode, size, 0);
    std::free(bytecode);
    if (loaded != 0 || lua_pcall(L, 0, 1, 0) != 0) std::abort();
    return L;
}

// The same update body as the hooks below, each in its own closure, called from a Luau loop.
void BM_PlainLuauLoop(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    lua_State* L = state_with(R"(
    local updates = {}
    for i = 1, )" + std::to_string(count) +
                              R"( do
      local t = 0
      updates[i] = function(dt) t = t + dt end
    end
    return function(dt)
      for i = 1, #updates do updates[i](dt) end
    end)");
    const int frame = lua_ref(L, -1);
    for (auto _ : state) {
        lua_getref(L, frame);
        lua_pushnumber(L, 1.0 / 60.0);
        if (lua_pcall(L, 1, 0, 0) != 0) std::abort();
    }
    count_calls(state, count);
    lua_close(L);
}
BENCHMARK(BM_PlainLuauLoop)->Arg(kInstances)->Unit(benchmark::kMillisecond);

// The same closures called one by one from the host, as a dispatcher without bookkeeping would.
void BM_PlainHostCalls(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    lua_State* L = state_with(R"(
    local updates = {}
    for i = 1, )" + std::to_string(count) +
                              R"( do
      local t = 0
      updates[i] = function(dt) t = t + dt end
    end
    return updates)");
    std::vector<int> refs;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, -1, i);
        refs.push_back(lua_ref(L, -1));
        lua_pop(L, 1);
    }
    for (auto _ : state) {
        for (int ref : refs) {
            lua_getref(L, ref);
            lua_pushnumber(L, 1.0 / 60.0);
            if (lua_pcall(L, 1, 0, 0) != 0) std::abort();
        }
    }
    count_calls(state, count);
    lua_close(L);
}
BENCHMARK(BM_PlainHostCalls)->Arg(kInstances)->Unit(benchmark::kMillisecond);

// The engine's own path: call_update over instances registered as the world registers them.
void BM_UpdateHookDispatch(benchmark::State& state) {
    auto vm = vorn::luau::LuauVm::create();
    if (!vm.ok()) {
        state.SkipWithError("no VM");
        return;
    }
    auto context = std::make_unique<WorldScriptingContext>("bench", std::move(*vm));
    // The builtin library's entity proxy; registration puts one into every instance's self.
    if (!vorn::luau::exec_string(context->vm,
                                 "__build_entity_proxy = function(id) return { id = id } end")
             .ok()) {
        state.SkipWithError("no entity proxy builder");
        return;
    }
    const auto count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i) {
        auto registered = register_component_instance(
            *context, generate_component_instance_id(), "ent_" + std::to_string(i),
            "@local::components.Spinner", std::nullopt,
            "local t = 0\nfunction update(dt) t = t + dt end", std::nullopt, "", std::nullopt);
        if (!registered.ok()) {
            state.SkipWithError(registered.error().c_str());
            return;
        }
    }
    set_script_paused(false, nullptr);
    if (!call_init(*context)) state.SkipWithError("call_init failed");
    for (auto _ : state)
        benchmark::DoNotOptimize(call_update(*context, 1.0 / 60.0).ok());
    count_calls(state, count);
    forget_task_scheduler(context->main_state());
}
BENCHMARK(BM_UpdateHookDispatch)->Arg(kInstances)->Unit(benchmark::kMillisecond);

}  // namespace
