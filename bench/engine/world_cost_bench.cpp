// What an idle world costs per frame: an empty world, and N entities as a world holds them
// (id, name, scene, transform) and nothing changing, through the engine's whole frame (every
// schedule and the publication of the runtime views). bench/engine/real_run_bench.py prints
// these beside what the same worlds cost the main thread of a real headless run. Then the same with a script component instance with an
// `update` hook on each of 10,000 entities. Targets: 10,000 idle entities under 1 ms a frame,
// 10,000 entities with an `update` hook under 8 ms a frame; the plain Luau loop that the hooks
// compare with is in bench/scripting/hook_dispatch_bench.cpp.

#include <luau/api.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/ecs_world.hpp>
#include <vorn_engine/gameplay.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/component_instances.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/world_context.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using vorn::engine::EcsWorld;
namespace identity = vorn::engine::components::identity;
using vorn::engine::components::transform::Transform;

constexpr float kFrame = 1.0f / 60;

std::unique_ptr<EcsWorld> world_of(int count) {
    auto world = EcsWorld::create();
    for (int i = 0; i < count; ++i) {
        Transform transform;
        transform.translation = {static_cast<float>(i), 0.0f, 0.0f};
        const std::string id = "ent_" + std::to_string(i);
        world->ecs().spawn(identity::EntityId{id}, identity::Name{"Crate " + std::to_string(i)},
                           identity::SceneOwner{"main"}, std::move(transform));
    }
    // The first frames build the schedules, start scripting and publish the whole world once.
    for (int i = 0; i < 3; ++i)
        vorn::engine::update_frame(*world, kFrame);
    return world;
}

void per_frame(benchmark::State& state, int entities) {
    state.SetItemsProcessed(state.iterations() * entities);
    state.counters["per_entity"] = benchmark::Counter(
        entities, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_IdleEntities(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto world = world_of(count);
    for (auto _ : state)
        vorn::engine::update_frame(*world, kFrame);
    per_frame(state, count);
}
BENCHMARK(BM_IdleEntities)->Arg(1'000)->Arg(3'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The hook counts its calls in a global table (a hook's own global writes stay in its
// environment), so that the benchmark can tell that every hook ran.
void BM_EntitiesWithUpdateHook(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto world = world_of(count);
    auto* scripting = world->ecs().resource<vorn::scripting::ScriptingResource>();
    auto* context = scripting != nullptr ? scripting->context() : nullptr;
    if (context == nullptr) {
        state.SkipWithError("the world has no scripting context");
        return;
    }
    if (!vorn::luau::exec_string(context->vm,
                                 "__hook_calls = { n = 0 }\n"
                                 "if not __build_entity_proxy then\n"
                                 "  __build_entity_proxy = function(id) return { id = id } end\n"
                                 "end")
             .ok()) {
        state.SkipWithError("cannot prepare the context");
        return;
    }
    for (int i = 0; i < count; ++i) {
        auto registered = vorn::scripting::register_component_instance(
            *context, vorn::scripting::generate_component_instance_id(), "ent_" + std::to_string(i),
            "@local::components.Spinner", std::nullopt,
            "local t = 0\nfunction update(dt) t = t + dt; __hook_calls.n += 1 end", std::nullopt,
            "main", std::nullopt);
        if (!registered.ok()) {
            state.SkipWithError(registered.error().c_str());
            return;
        }
    }
    // The first frame seeds the boot mode (edit: hooks of gameplay paused); the hooks measured
    // are those of a world in play.
    vorn::engine::update_frame(*world, kFrame);
    vorn::scripting::set_current_engine_mode("play");
    vorn::scripting::set_script_paused(false);
    world->ecs().remove_resource<vorn::engine::GameplayPaused>();
    lua_State* L = context->main_state();
    const auto calls = [L] {
        lua_getglobal(L, "__hook_calls");
        lua_getfield(L, -1, "n");
        const double n = lua_tonumber(L, -1);
        lua_pop(L, 2);
        return n;
    };
    const double before = calls();
    vorn::engine::update_frame(*world, kFrame);
    if (calls() - before != count) {
        state.SkipWithError(
            ("hooks called per frame: " + std::to_string(calls() - before)).c_str());
        return;
    }
    for (auto _ : state)
        vorn::engine::update_frame(*world, kFrame);
    per_frame(state, count);
}
BENCHMARK(BM_EntitiesWithUpdateHook)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A world with nothing in it: what the frame's schedules cost by themselves.
void BM_EmptyWorld(benchmark::State& state) {
    auto world = world_of(0);
    for (auto _ : state)
        vorn::engine::update_frame(*world, kFrame);
}
BENCHMARK(BM_EmptyWorld)->Unit(benchmark::kMillisecond);

}  // namespace
