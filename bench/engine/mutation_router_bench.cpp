// 10,000 transform writes per frame through the mutation router: the cost of one router run
// that applies a frame's worth of queued position, rotation and scale writes to live entities.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <ecs/world.hpp>
#include <vorn_engine/entity_id_index.hpp>
#include <vorn_engine/physics_world.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/mutation_queue.hpp>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/transform.hpp>

namespace {

namespace sc = vorn::scripting;

void TransformWritesThroughTheRouter(benchmark::State& state) {
    const int writes = static_cast<int>(state.range(0));
    sc::reset_mutation_queues();
    ecs::World world;
    world.insert_resource(vorn::engine::EntityIdIndex{});
    world.insert_resource(vorn::engine::PhysicsWorld{});
    std::vector<std::string> ids;
    for (int i = 0; i < writes; ++i) {
        ids.push_back("ent_" + std::to_string(i));
        sc::EntitySpawn spawn;
        spawn.id = ids.back();
        spawn.name = ids.back();
        vorn::engine::apply_script_mutation(world, spawn);
    }
    float t = 0.0f;
    for (auto _ : state) {
        state.PauseTiming();
        t += 1.0f;
        for (int i = 0; i < writes; ++i) {
            switch (i % 3) {
                case 0:
                    sc::queue_script_mutation(sc::TransformSetPosition{ids[i], {t, 0, 0}});
                    break;
                case 1:
                    sc::queue_script_mutation(sc::TransformSetRotation{ids[i], {0, 0, 0, 1}});
                    break;
                default:
                    sc::queue_script_mutation(sc::TransformSetScale{ids[i], {1, t, 1}});
                    break;
            }
        }
        state.ResumeTiming();
        vorn::engine::process_script_mutations_router(world);
    }
    state.SetItemsProcessed(state.iterations() * writes);
    sc::reset_mutation_queues();
}
BENCHMARK(TransformWritesThroughTheRouter)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
