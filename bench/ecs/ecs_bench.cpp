// Speed of the entity-component-system library against the targets it is held to:
// iteration within 1.1x of a plain loop over two vectors, a spawn and a despawn of an entity
// with two components within 30 ns together (per_pair_ns), adding or removing one component
// within 20 ns (per_operation_ns), and scheduling overhead under 5 microseconds per system
// per frame.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "ecs/ecs.hpp"
#include "ecs/transform.hpp"

namespace {

struct Position {
    float x = 0, y = 0, z = 0;
};
struct Velocity {
    float x = 0, y = 0, z = 0;
};
struct FrameTime {
    float delta = 1.0f / 60.0f;
};

constexpr int kIterated = 1'000'000;
constexpr int kChurned = 100'000;

void plain_vectors(benchmark::State& state) {
    std::vector<Position> positions(kIterated);
    std::vector<Velocity> velocities(kIterated, Velocity{1, 2, 3});
    for (auto _ : state) {
        for (size_t i = 0; i < positions.size(); ++i) {
            positions[i].x += velocities[i].x;
            positions[i].y += velocities[i].y;
            positions[i].z += velocities[i].z;
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kIterated);
}
BENCHMARK(plain_vectors)->Unit(benchmark::kMillisecond);

// The plain loop plus the one thing change detection adds: a tick stored per written
// value. The difference between this and plain_vectors is the price of change ticks.
void plain_vectors_with_change_ticks(benchmark::State& state) {
    std::vector<Position> positions(kIterated);
    std::vector<Velocity> velocities(kIterated, Velocity{1, 2, 3});
    std::vector<ecs::Tick> changed(kIterated);
    ecs::Tick now = 0;
    for (auto _ : state) {
        ++now;
        for (size_t i = 0; i < positions.size(); ++i) {
            positions[i].x += velocities[i].x;
            positions[i].y += velocities[i].y;
            positions[i].z += velocities[i].z;
            changed[i] = now;
        }
        benchmark::DoNotOptimize(positions.data());
        benchmark::DoNotOptimize(changed.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kIterated);
}
BENCHMARK(plain_vectors_with_change_ticks)->Unit(benchmark::kMillisecond);

void query_two_components(benchmark::State& state) {
    ecs::World world;
    for (int i = 0; i < kIterated; ++i)
        world.spawn(Position{}, Velocity{1, 2, 3});
    auto query = world.query<ecs::Write<Position>, ecs::Read<Velocity>>();
    for (auto _ : state) {
        query.each([](Position& p, const Velocity& v) {
            p.x += v.x;
            p.y += v.y;
            p.z += v.z;
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kIterated);
}
BENCHMARK(query_two_components)->Unit(benchmark::kMillisecond);

// The same data, but the second component was added in the opposite order, so the two
// arrays do not line up and every entity costs a lookup: the fallback path.
void query_two_components_scattered(benchmark::State& state) {
    ecs::World world;
    std::vector<ecs::Entity> entities;
    for (int i = 0; i < kIterated; ++i)
        entities.push_back(world.spawn(Position{}));
    for (auto it = entities.rbegin(); it != entities.rend(); ++it)
        (void)world.insert(*it, Velocity{1, 2, 3});
    auto query = world.query<ecs::Write<Position>, ecs::Read<Velocity>>();
    for (auto _ : state) {
        query.each([](Position& p, const Velocity& v) {
            p.x += v.x;
            p.y += v.y;
            p.z += v.z;
        });
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kIterated);
}
BENCHMARK(query_two_components_scattered)->Unit(benchmark::kMillisecond);

// The same query run as a system, as the engine does, through a schedule.
void system_two_components(benchmark::State& state) {
    ecs::World world;
    world.insert_resource(FrameTime{});
    for (int i = 0; i < kIterated; ++i)
        world.spawn(Position{}, Velocity{1, 2, 3});
    ecs::Schedule schedule("logic");
    schedule.add(ecs::system(
        "apply_velocity",
        [](ecs::Query<ecs::Write<Position>, ecs::Read<Velocity>> q, ecs::Res<FrameTime> t) {
            float dt = t->delta;
            q.each([dt](Position& p, const Velocity& v) {
                p.x += v.x * dt;
                p.y += v.y * dt;
                p.z += v.z * dt;
            });
        }));
    for (auto _ : state) {
        if (!schedule.run(world)) state.SkipWithError("schedule failed");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kIterated);
}
BENCHMARK(system_two_components)->Unit(benchmark::kMillisecond);

void add_remove_component(benchmark::State& state) {
    ecs::World world;
    std::vector<ecs::Entity> entities;
    for (int i = 0; i < kChurned; ++i)
        entities.push_back(world.spawn(Position{}));
    for (auto _ : state) {
        for (ecs::Entity e : entities)
            (void)world.insert(e, Velocity{1, 2, 3});
        for (ecs::Entity e : entities)
            world.remove<Velocity>(e);
    }
    state.SetItemsProcessed(state.iterations() * kChurned);
    state.counters["per_operation_ns"] =
        benchmark::Counter(2.0 * kChurned * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(add_remove_component)->Unit(benchmark::kMillisecond);

void spawn_despawn(benchmark::State& state) {
    ecs::World world;
    std::vector<ecs::Entity> entities(kChurned);
    for (auto _ : state) {
        for (auto& e : entities)
            e = world.spawn(Position{}, Velocity{});
        for (ecs::Entity e : entities)
            (void)world.despawn(e);
    }
    state.SetItemsProcessed(state.iterations() * kChurned);
    state.counters["per_pair_ns"] =
        benchmark::Counter(double{kChurned} * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(spawn_despawn)->Unit(benchmark::kMillisecond);

// An engine entity's bundle: nine components of mixed sizes, three of them holding strings
// (two long enough to live on the heap), as a script's spawn makes them.
struct MixedId {
    std::string id;
};
struct MixedName {
    std::string name;
};
struct MixedPrevious {
    ecs::Transform transform;
};
struct MixedVisible {
    bool visible = true;
};
struct MixedObject {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
struct MixedGlobal {
    float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};
struct MixedMarker {};
struct MixedOwner {
    std::string scene;
};

constexpr int kMixed = 10'000;

// 10,000 such entities spawned, then despawned in spawn order, with a removal reader on one
// type as the engine's world views keep them. The values are built per entity (the strings
// copied) as the engine builds them before handing them over.
void spawn_despawn_nine_mixed(benchmark::State& state) {
    ecs::World world;
    const ecs::ComponentValue probe[] = {
        {world.register_component<MixedId>(), nullptr},
        {world.register_component<MixedName>(), nullptr},
        {world.register_component<ecs::Transform>(), nullptr},
        {world.register_component<MixedPrevious>(), nullptr},
        {world.register_component<MixedVisible>(), nullptr},
        {world.register_component<MixedObject>(), nullptr},
        {world.register_component<MixedGlobal>(), nullptr},
        {world.register_component<MixedMarker>(), nullptr},
        {world.register_component<MixedOwner>(), nullptr}};
    ecs::detail::RemovalReader reader(world.removal_log(probe[2].id), world.next_reader_id());
    std::vector<std::string> ids(kMixed);
    for (int i = 0; i < kMixed; ++i)
        ids[i] = "b-" + std::to_string(1'000'000'000'000'000 + i);  // 21 characters
    const std::string name = "b";
    const std::string owner = "3f2b8c1e-6d4a-4e59-9b7f-0a1c2d3e4f50";
    std::vector<ecs::Entity> entities(kMixed);
    // One round before the timed ones, so that they measure the steady state: arrays at their
    // size, slots reused.
    auto round = [&] {
        for (int i = 0; i < kMixed; ++i) {
            MixedId id{ids[i]};
            MixedName label{name};
            ecs::Transform pose;
            MixedPrevious previous{};
            MixedVisible visible;
            MixedObject object;
            MixedGlobal global;
            MixedMarker marker;
            MixedOwner scene{owner};
            void* values[] = {&id, &label, &pose, &previous, &visible,
                              &object, &global, &marker, &scene};
            ecs::ComponentValue bundle[9];
            for (int k = 0; k < 9; ++k)
                bundle[k] = {probe[k].id, values[k]};
            entities[i] = world.spawn_with(bundle);
        }
        for (ecs::Entity e : entities)
            (void)world.despawn(e);
        auto& log = *reader.log;
        log.cursors[reader.reader] = log.end();
        log.purge();
    };
    round();
    for (auto _ : state)
        round();
    state.SetItemsProcessed(state.iterations() * kMixed);
}
BENCHMARK(spawn_despawn_nine_mixed)->Unit(benchmark::kMillisecond);

// 200 typical systems (a query and a resource each), in chained groups of ten under a
// run condition, over an empty world: what one frame costs before any real work.
void schedule_200_systems(benchmark::State& state) {
    ecs::World world;
    world.insert_resource(FrameTime{});
    ecs::Schedule schedule("post_logic");
    for (int g = 0; g < 20; ++g) {
        auto step = [](int i) {
            return ecs::system(
                "system_" + std::to_string(i),
                [](ecs::Query<ecs::Write<Position>, ecs::Read<Velocity>> q, ecs::Res<FrameTime> t) {
                    float dt = t->delta;
                    q.each([dt](Position& p, const Velocity& v) { p.x += v.x * dt; });
                });
        };
        int b = g * 10;
        schedule.add(ecs::chain(step(b), step(b + 1), step(b + 2), step(b + 3), step(b + 4),
                                step(b + 5), step(b + 6), step(b + 7), step(b + 8), step(b + 9))
                         .run_if(ecs::condition(
                             "gate", [](ecs::OptionalRes<FrameTime> t) { return bool(t); })));
    }
    for (auto _ : state) {
        if (!schedule.run(world)) state.SkipWithError("schedule failed");
    }
    state.counters["per_system_ns"] =
        benchmark::Counter(200.0 * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(schedule_200_systems)->Unit(benchmark::kMicrosecond);

}  // namespace
