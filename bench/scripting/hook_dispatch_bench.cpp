// One frame of update-hook dispatch over 10,000 component instances.

#include "vorn_luau/luau_vm.hpp"
#include "vorn_scripting/component_instances.hpp"
#include "vorn_scripting/engine_state.hpp"
#include "vorn_scripting/task_scheduler.hpp"
#include "vorn_scripting/world_context.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace vorn::scripting;

void BM_UpdateHookDispatch(benchmark::State& state) {
  auto vm = vorn::luau::LuauVm::create();
  if (!vm.ok()) {
    state.SkipWithError("no VM");
    return;
  }
  auto context = std::make_unique<WorldScriptingContext>("bench", std::move(*vm));
  // The builtin library's entity proxy; registration puts one into every instance's self.
  if (!vorn::luau::exec_string(context->vm, "__build_entity_proxy = function(id) return { id = id } end").ok()) {
    state.SkipWithError("no entity proxy builder");
    return;
  }
  const auto count = static_cast<int>(state.range(0));
  for (int i = 0; i < count; ++i) {
    auto registered = register_component_instance(*context, generate_component_instance_id(),
                                                  "ent_" + std::to_string(i), "@local::components.Spinner",
                                                  std::nullopt, "local t = 0\nfunction update(dt) t = t + dt end",
                                                  std::nullopt, "", std::nullopt);
    if (!registered.ok()) {
      state.SkipWithError(registered.error().c_str());
      return;
    }
  }
  set_script_paused(false);
  if (!call_init(*context)) state.SkipWithError("call_init failed");
  for (auto _ : state) benchmark::DoNotOptimize(call_update(*context, 1.0 / 60.0).ok());
  state.SetItemsProcessed(state.iterations() * count);
  forget_task_scheduler(context->main_state());
}
BENCHMARK(BM_UpdateHookDispatch)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
