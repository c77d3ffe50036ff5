// Speed of the fixed step with 1,000 dynamic bodies falling onto a plane and piling up: the
// whole step as the frame runs it (forces reset, engine step, body states, interpolation
// capture, read-back), and our share of it outside the engine's own simulation call (target:
// under 1 ms).

#include <benchmark/benchmark.h>

#include <chrono>

#include <ecs/world.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_engine/physics_systems.hpp>
#include <vorn_engine/physics_world.hpp>

namespace {

namespace engine = vorn::engine;
using engine::components::physics::Collider;
using engine::components::physics::ColliderShape;
using engine::components::physics::Physics;
using engine::components::physics::PhysicsBodyType;
using engine::components::transform::Transform;
using engine::components::transform::Velocity;

constexpr float kStep = 1.0f / 60.0f;

void build_scene(ecs::World& world, int bodies) {
    world.insert_resource(engine::PhysicsWorld{});
    world.insert_resource(engine::PhysicsBodyStates{});
    auto spawn = [&](glm::vec3 at, PhysicsBodyType type, glm::vec3 half) {
        Transform transform;
        transform.translation = at;
        Physics physics;
        physics.body_type = type;
        Collider collider;
        collider.shape = ColliderShape::Box;
        collider.size = half;
        collider.explicit_size = true;
        return world.spawn(transform, physics, collider, Velocity{});
    };
    spawn({0, -0.5f, 0}, PhysicsBodyType::Static, {100, 0.5f, 100});
    for (int i = 0; i < bodies; ++i)
        spawn({static_cast<float>(i % 10) * 1.5f - 7.0f, 1.0f + static_cast<float>(i / 100) * 1.2f,
               static_cast<float>((i / 10) % 10) * 1.5f - 7.0f},
              PhysicsBodyType::Dynamic, {0.5f, 0.5f, 0.5f});
    engine::create_physics_bodies(world, nullptr);
}

void BM_FixedStep(benchmark::State& state) {
    ecs::World world;
    build_scene(world, static_cast<int>(state.range(0)));
    double ours = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        engine::reset_physics_forces(world);
        engine::physics_step(world, kStep, true);
        engine::sync_physics_body_states(world);
        engine::capture_physics_interpolation(world);
        engine::sync_from_physics(world);
        const auto end = std::chrono::steady_clock::now();
        // The step's own work around the engine (queued wakes and forces, per-body gravity,
        // contact counts) is ours too: only the engine's simulation call is left out.
        ours += std::chrono::duration<double, std::milli>(end - start).count() -
                world.resource<engine::PhysicsWorld>()->last_step_metrics.pipeline_ms;
    }
    state.counters["ours_ms"] = benchmark::Counter(ours / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FixedStep)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
