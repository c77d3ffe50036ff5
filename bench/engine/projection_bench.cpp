// The publication of the runtime entity views (WorldViewPublisher::publish) once a frame over
// N entities as a world holds them (id, name, scene, transform): with nothing changing, and
// with 100 of 10,000 entities moving every frame.

#include <ecs/transform.hpp>
#include <ecs/world.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/registration.hpp>
#include <vorn_engine/world_views.hpp>
#include <vorn_reflect/component_registry.hpp>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

namespace identity = vorn::engine::components::identity;

// Times WorldViewPublisher::publish on a world filled once per benchmark run. The constructor
// registers the components, spawns the entities and publishes them once, so both benchmarks start
// from a world the publisher has already seen. Each loop then calls publish again with the same
// world and registry, one with nothing touched and the other after moving some transforms.
struct World {
    ecs::World ecs;
    vorn::reflect::ReflectRegistry registry;
    std::shared_ptr<vorn::vfs::SceneVfs> vfs = std::make_shared<vorn::vfs::SceneVfs>();
    std::vector<ecs::Entity> entities;
    std::unique_ptr<vorn::engine::WorldViewPublisher> publisher;

    explicit World(int count) {
        vorn::engine::components::register_engine_components(ecs, registry);
        for (int i = 0; i < count; ++i) {
            ecs::Transform transform;
            transform.translation = {static_cast<float>(i), 0.0f, 0.0f};
            entities.push_back(ecs.spawn(identity::EntityId{"ent_" + std::to_string(i)},
                                         identity::Name{"Crate " + std::to_string(i)},
                                         identity::SceneOwner{"main"}, std::move(transform)));
        }
        publisher = std::make_unique<vorn::engine::WorldViewPublisher>(vfs);
        // Takes in all the new entities before any timing starts; without it the first timed
        // iteration would carry the cost of the whole world.
        publisher->publish(ecs, registry);
    }
};

void per_frame(benchmark::State& state, int entities) {
    state.SetItemsProcessed(state.iterations() * entities);
    // The two flags together give seconds per entity, not entities per second: 10,000 entities at
    // 1 ms a frame show as 100 ns.
    state.counters["per_entity"] = benchmark::Counter(
        entities, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_PublishIdleWorld(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    World world(count);
    for (auto _ : state)
        world.publisher->publish(world.ecs, world.registry);
    per_frame(state, count);
}
BENCHMARK(BM_PublishIdleWorld)->Arg(1'000)->Arg(3'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

void BM_PublishHundredMoving(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    World world(count);
    std::size_t next = 0;
    for (auto _ : state) {
        // next carries over between frames, so the moves wander through the whole world: the first
        // frame touches 0, 7, up to 693, the second starts at 700. As 7 shares no factor with
        // 10,000, no entity repeats within a frame. The moves are inside the timed loop, so their
        // cost counts too.
        for (int i = 0; i < 100; ++i, next = (next + 7) % world.entities.size())
            world.ecs.get_mut<ecs::Transform>(world.entities[next])->translation.y += 1.0f;
        world.publisher->publish(world.ecs, world.registry);
    }
    per_frame(state, count);
}
BENCHMARK(BM_PublishHundredMoving)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
