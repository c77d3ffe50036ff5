// What an idle world costs per frame: an empty world, and N entities spawned the way a world's
// script spawns them (`entity.batchSpawn`, so each carries what a script spawn gives it: id, name, scene, the
// transform and its previous-frame copy, visibility, the object and global transforms, the
// scene-object marker) and nothing changing, through the engine's whole frame (every schedule
// and the publication of the runtime views). Then 10,000 entities instantiated by a script from
// a template carrying a script component type with an `update` hook, registered the way the VFS
// registers a component file. Targets: 10,000 idle entities under 1 ms a frame, 10,000 entities
// with an `update` hook under 8 ms a frame; the plain Luau loop that the hooks compare with is in
// bench/scripting/hook_dispatch_bench.cpp. bench/engine/real_run_bench.py prints these beside
// what the same worlds cost the main thread of a real headless run.

#include <luau/api.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/scene_membership.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/ecs_world.hpp>
#include <vorn_engine/gameplay.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/engine_state.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using vorn::engine::EcsWorld;
namespace identity = vorn::engine::components::identity;
namespace transform = vorn::engine::components::transform;
namespace scene = vorn::engine::components::scene;

constexpr float kFrame = 1.0f / 60;

vorn::scripting::WorldScriptingContext* context_of(EcsWorld& world) {
    auto* scripting = world.ecs().resource<vorn::scripting::ScriptingResource>();
    return scripting != nullptr ? scripting->context() : nullptr;
}

// Runs a chunk in the world's scripting context; the error text, or empty.
std::string run(EcsWorld& world, const std::string& code) {
    auto* context = context_of(world);
    if (context == nullptr) return "the world has no scripting context";
    auto done = vorn::luau::exec_string(context->vm, code);
    return done.ok() ? std::string() : "script failed: " + done.error().message;
}

// The spawned entities as a script spawn leaves them; the error text, or empty.
std::string check_spawned(EcsWorld& world, int count) {
    int spawned = 0;
    world.ecs()
        .query<ecs::Read<identity::EntityId>, ecs::Read<transform::PreviousTransform>,
               ecs::Read<transform::ObjectTransform>, ecs::Read<scene::SceneObject>>()
        .each([&](const auto&...) { ++spawned; });
    return spawned >= count ? std::string()
                            : "entities as a script spawns them: " + std::to_string(spawned);
}

// After the script that spawned them, the spawn's own frames (the transforms settle, the views
// take the new entities); false, with the benchmark skipped, when the spawn went wrong.
bool settled(benchmark::State& state, EcsWorld& world, std::string error, int count) {
    for (int i = 0; i < 3 && error.empty(); ++i)
        vorn::engine::update_frame(world, kFrame);
    if (error.empty()) error = check_spawned(world, count);
    if (error.empty()) return true;
    state.SkipWithError(error.c_str());
    return false;
}

// The first frames build the schedules, start scripting and publish the whole world once.
std::unique_ptr<EcsWorld> started_world() {
    auto world = EcsWorld::create();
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
    auto world = started_world();
    if (!settled(state, *world,
                 run(*world, "entity.batchSpawn(" + std::to_string(count) + ", \"bench\")"), count))
        return;
    for (auto _ : state)
        vorn::engine::update_frame(*world, kFrame);
    per_frame(state, count);
}
BENCHMARK(BM_IdleEntities)->Arg(1'000)->Arg(3'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The hook counts its calls in a global table (a hook's own global writes stay in its
// environment), so that the benchmark can tell that every hook ran.
void BM_EntitiesWithUpdateHook(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    auto world = started_world();
    auto* vfs = vorn::engine::get_vfs_resource(*world);
    if (vfs == nullptr || !vfs->vfs) {
        state.SkipWithError("the world has no VFS");
        return;
    }
    vfs->vfs->register_component("Ticker",
                                 "local Ticker = {}\n"
                                 "local t = 0\n"
                                 "function Ticker.update(dt) t = t + dt; __hook_calls.n += 1 end\n"
                                 "return Ticker\n",
                                 "/vorn/source/components/Ticker.component/init.luau");
    vorn::engine::update_frame(*world, kFrame);  // applies the registration
    std::string error =
        run(*world,
            "__hook_calls = { n = 0 }\n"
            "local ticker = entity.template({ components = { [\"components.Ticker\"] = {} } })\n"
            "entity.instantiate(ticker, " +
                std::to_string(count) + ", function(i) return { name = \"bench\" .. i } end)");
    // The first of the instantiation's frames seeds the boot mode (edit: hooks of gameplay
    // paused); the hooks measured are those of a world in play.
    if (!settled(state, *world, std::move(error), count)) return;
    vorn::scripting::set_current_engine_mode("play");
    vorn::scripting::set_script_paused(false, nullptr);
    world->ecs().remove_resource<vorn::engine::GameplayPaused>();
    vorn::engine::update_frame(*world, kFrame);
    lua_State* L = context_of(*world)->main_state();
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
    auto world = started_world();
    for (auto _ : state)
        vorn::engine::update_frame(*world, kFrame);
}
BENCHMARK(BM_EmptyWorld)->Unit(benchmark::kMillisecond);

}  // namespace
