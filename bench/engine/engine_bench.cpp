// One frame of the engine world: every schedule, every run condition and every system's
// profiling epilogue, over an empty world and over 10,000 entities with transforms.

#include <vorn_components/transform.hpp>
#include <vorn_engine/ecs_world.hpp>

#include <benchmark/benchmark.h>

namespace {

using vorn::engine::EcsWorld;
using vorn::engine::components::transform::Transform;

void BM_UpdateFrameEmptyWorld(benchmark::State& state) {
    auto world = EcsWorld::create();
    vorn::engine::update_frame(*world, 1.0f / 60);  // builds the schedules
    for (auto _ : state)
        vorn::engine::update_frame(*world, 1.0f / 60);
}
BENCHMARK(BM_UpdateFrameEmptyWorld);

void BM_UpdateFrameTransforms(benchmark::State& state) {
    auto world = EcsWorld::create();
    for (int i = 0; i < 10000; ++i) {
        Transform transform;
        transform.translation = {static_cast<float>(i), 0.0f, 0.0f};
        world->ecs().spawn(std::move(transform));
    }
    vorn::engine::update_frame(*world, 1.0f / 60);
    for (auto _ : state)
        vorn::engine::update_frame(*world, 1.0f / 60);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_UpdateFrameTransforms);

}  // namespace
