// What the entity bindings cost a script, measured in a whole engine world: 10,000 entities
// spawned and despawned from a script, with the frames that apply those writes (once with a
// frame between the two loops, so every entity is published, once in one run), and 100,000
// transform reads and writes of one entity. Each comes with the same Luau loop making no
// engine call, so the difference is the bindings' cost per call.
// Targets: spawn + despawn of 10,000 entities under 20 ms; 100,000 transform reads and writes
// under 30 ms.

#include <luau/api.hpp>
#include <vorn_engine/ecs_world.hpp>
#include <vorn_luau/luau_vm.hpp>
#include <vorn_scripting/component_runtime.hpp>
#include <vorn_scripting/world_context.hpp>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

using vorn::engine::EcsWorld;

constexpr float kFrame = 1.0f / 60;

// VORN_BENCH_ITERATIONS=n runs each benchmark once, n iterations in one world, instead of the
// library's growing trial runs: two such runs under an instruction or cache counter differ by
// whole steady-state iterations, with the world's set-up and first growth in both.
void fixed_iterations(benchmark::internal::Benchmark* b) {
    const char* text = std::getenv("VORN_BENCH_ITERATIONS");
    const long n = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    if (n > 0) b->Iterations(n);
}

struct ScriptWorld {
    std::unique_ptr<EcsWorld> world;
    vorn::scripting::WorldScriptingContext* context = nullptr;
};

ScriptWorld script_world(benchmark::State& state) {
    ScriptWorld out{EcsWorld::create(), nullptr};
    // The first frames build the schedules and start scripting.
    for (int i = 0; i < 3; ++i)
        vorn::engine::update_frame(*out.world, kFrame);
    auto* scripting = out.world->ecs().resource<vorn::scripting::ScriptingResource>();
    out.context = scripting != nullptr ? scripting->context() : nullptr;
    if (out.context == nullptr) state.SkipWithError("the world has no scripting context");
    return out;
}

bool run(benchmark::State& state, ScriptWorld& w, const std::string& code) {
    auto done = vorn::luau::exec_string(w.context->vm, code);
    if (!done.ok()) {
        state.SkipWithError(done.error().display().c_str());
        return false;
    }
    return true;
}

constexpr const char* kProxyBuilder =
    "if not __build_entity_proxy then\n"
    "  __build_entity_proxy = function(id) return { id = id } end\n"
    "end\n";

// Each iteration runs `create`, lets a frame apply it, runs `destroy` (when given) and lets a
// frame apply that.
void spawn_cycle(benchmark::State& state, const std::string& setup, const char* create,
                 const char* destroy) {
    auto w = script_world(state);
    if (w.context == nullptr || !run(state, w, setup)) return;
    for (auto _ : state) {
        if (!run(state, w, create)) return;
        vorn::engine::update_frame(*w.world, kFrame);
        if (destroy == nullptr) continue;
        if (!run(state, w, destroy)) return;
        vorn::engine::update_frame(*w.world, kFrame);
    }
    state.SetItemsProcessed(state.iterations() * 10'000);
}

// Each iteration runs `body`: 50,000 reads and 50,000 writes.
void read_write_loop(benchmark::State& state, const std::string& setup, const char* body) {
    auto w = script_world(state);
    if (w.context == nullptr || !run(state, w, setup)) return;
    vorn::engine::update_frame(*w.world, kFrame);
    for (auto _ : state)
        if (!run(state, w, body)) return;
    state.SetItemsProcessed(state.iterations() * 100'000);
}

void BM_SpawnDespawn10k(benchmark::State& state) {
    spawn_cycle(state, std::string(kProxyBuilder) + "__bench_ids = {}",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do ids[i] = entity.spawn('b').id end",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do entity.despawn(ids[i]) end");
}
BENCHMARK(BM_SpawnDespawn10k)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

// The frame form with the scripts' entity rows loaded: a lookup before the despawns fetches
// every spawned entity's row, and each despawn then takes its row out again.
void BM_SpawnDespawn10kRowsLoaded(benchmark::State& state) {
    spawn_cycle(state, std::string(kProxyBuilder) + "__bench_ids = {}",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do ids[i] = entity.spawn('b').id end",
                "local ids = __bench_ids\n"
                "entity.find('nobody')\n"
                "for i = 1, 10000 do entity.despawn(ids[i]) end");
}
BENCHMARK(BM_SpawnDespawn10kRowsLoaded)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

// Spawn and despawn in one script run, then the frame that applies what is left: the entities
// never reach a publication, so this is the bindings' and the world's own cost.
void BM_SpawnDespawn10kOneRun(benchmark::State& state) {
    spawn_cycle(state, std::string(kProxyBuilder) + "__bench_ids = {}",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do ids[i] = entity.spawn('b').id end\n"
                "for i = 1, 10000 do entity.despawn(ids[i]) end",
                nullptr);
}
BENCHMARK(BM_SpawnDespawn10kOneRun)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

void BM_SpawnDespawn10kOneRunNoEngineCalls(benchmark::State& state) {
    spawn_cycle(state, "__bench_ids = {}",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do ids[i] = ({ id = 'b' }).id end\n"
                "for i = 1, 10000 do ids[i] = nil end",
                nullptr);
}
BENCHMARK(BM_SpawnDespawn10kOneRunNoEngineCalls)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

// The same two loops and frames with tables in place of the engine calls.
void BM_SpawnDespawn10kNoEngineCalls(benchmark::State& state) {
    spawn_cycle(state, "__bench_ids = {}",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do ids[i] = ({ id = 'b' }).id end",
                "local ids = __bench_ids\n"
                "for i = 1, 10000 do ids[i] = nil end");
}
BENCHMARK(BM_SpawnDespawn10kNoEngineCalls)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

// Reads and writes of one live entity's position.
void BM_TransformReadWrite100k(benchmark::State& state) {
    read_write_loop(state, std::string(kProxyBuilder) + "__bench_id = entity.spawn('mover').id",
                    "local T, id = __native_transform, __bench_id\n"
                    "for i = 1, 50000 do\n"
                    "  local x, y, z = T.position(id)\n"
                    "  T.position(id, x + 1, y, z)\n"
                    "end");
}
BENCHMARK(BM_TransformReadWrite100k)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

void BM_TransformReadWrite100kNoEngineCalls(benchmark::State& state) {
    read_write_loop(state,
                    "local p = { 0, 0, 0 }\n"
                    "__bench_get = function(id) return p[1], p[2], p[3] end\n"
                    "__bench_set = function(id, x, y, z) p[1], p[2], p[3] = x, y, z end",
                    "local get, set, id = __bench_get, __bench_set, 'mover'\n"
                    "for i = 1, 50000 do\n"
                    "  local x, y, z = get(id)\n"
                    "  set(id, x + 1, y, z)\n"
                    "end");
}
BENCHMARK(BM_TransformReadWrite100kNoEngineCalls)->Unit(benchmark::kMillisecond)->Apply(fixed_iterations);

}  // namespace
