// The physics systems driven by the engine's own frame step: bodies built from components,
// stepped at the fixed rate and read back into transforms.

#include "vorn_engine/collider_shape.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/hierarchy.hpp"
#include "vorn_engine/physics_systems.hpp"
#include "vorn_engine/physics_world.hpp"
#include "vorn_profiling/profiling.hpp"
#include "vorn_scripting/edit_tracking.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <vorn_components/animation.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::engine {
namespace {

using components::physics::Collider;
using components::physics::ColliderShape;
using components::physics::Grounded;
using components::physics::Physics;
using components::physics::PhysicsBodyType;
using components::physics::PhysicsInterpolation;
using components::transform::LocalBounds;
using components::transform::ObjectTransform;
using components::transform::PreviousTransform;
using components::transform::Transform;
using components::transform::Velocity;

Collider box(glm::vec3 half_extents) {
    Collider collider;
    collider.shape = ColliderShape::Box;
    collider.size = half_extents;
    collider.explicit_size = true;
    return collider;
}

Transform at(glm::vec3 position) {
    Transform transform;
    transform.translation = position;
    return transform;
}

Physics body(PhysicsBodyType type) {
    Physics physics;
    physics.body_type = type;
    return physics;
}

class PhysicsFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // The engine mode is process-wide: back to its start, or an earlier world's mode leaks
        // in and the new world never steps.
        scripting::set_current_engine_mode("edit");
        world_ = EcsWorld::create();
        // Launched in play mode, the boot seed leaves gameplay (and with it the fixed step)
        // running.
        world_->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
        // A ground slab whose top face is the plane y = 0.5.
        ground_ =
            world_->ecs().spawn(at({0, 0, 0}), body(PhysicsBodyType::Static), box({10, 0.5f, 10}));
    }

    ecs::Entity drop_crate(glm::vec3 from) {
        return world_->ecs().spawn(at(from), body(PhysicsBodyType::Dynamic),
                                   box({0.5f, 0.5f, 0.5f}), Velocity{});
    }
    void run_frames(int count) {
        for (int i = 0; i < count; ++i)
            update_frame(*world_, kFrame);
    }
    const Transform& transform_of(ecs::Entity entity) {
        return *world_->ecs().get<Transform>(entity);
    }

    std::unique_ptr<EcsWorld> world_;
    ecs::Entity ground_;
};

TEST_F(PhysicsFrame, ADynamicBodyFallsOntoTheGroundAndRestsThere) {
    ecs::Entity crate = drop_crate({0, 5, 0});
    run_frames(1);
    ASSERT_TRUE(world_->ecs().get<Physics>(crate)->handle.has_value());
    ASSERT_TRUE(world_->ecs().get<Physics>(ground_)->handle.has_value());
    EXPECT_TRUE(world_->ecs().get<Collider>(crate)->handle.has_value());

    run_frames(30);
    const float falling = transform_of(crate).translation.y;
    EXPECT_LT(falling, 4.5f);
    EXPECT_LT(world_->ecs().get<Velocity>(crate)->linear.y, -1.0f);

    // Three seconds: long enough to land and settle. The crate's bottom face rests on the
    // ground's top face, so its centre sits half its height above y = 0.5.
    run_frames(180);
    EXPECT_NEAR(transform_of(crate).translation.y, 1.0f, 0.05f);
    EXPECT_NEAR(world_->ecs().get<Velocity>(crate)->linear.y, 0.0f, 0.05f);
    // A static body is never read back.
    EXPECT_EQ(transform_of(ground_).translation, glm::vec3(0.0f));
}

// What one scene records at the fixed rate: a ball dropped onto a static plane, and a crate
// resting on it that is pushed sideways for half a second and then left to friction.
struct DropAndPushLog {
    std::vector<glm::vec3> ball;
    std::vector<glm::vec3> crate;
};

// `frame` runs one fixed step of whatever drives the world.
template <class Frame>
DropAndPushLog drop_ball_and_push_crate(ecs::World& world, Frame frame) {
    // The plane: a static slab whose top face is y = 0.
    (void)world.spawn(at({0, -0.5f, 0}), body(PhysicsBodyType::Static), box({50, 0.5f, 50}));
    Collider sphere;
    sphere.shape = ColliderShape::Sphere;
    sphere.size = {0.5f, 0.5f, 0.5f};
    sphere.explicit_size = true;
    ecs::Entity ball =
        world.spawn(at({0, 4, 0}), body(PhysicsBodyType::Dynamic), sphere, Velocity{});
    ecs::Entity crate = world.spawn(at({5, 0.5f, 0}), body(PhysicsBodyType::Dynamic),
                                    box({0.5f, 0.5f, 0.5f}), Velocity{});
    DropAndPushLog log;
    for (int step = 0; step < 240; ++step) {
        if (step >= 60 && step < 90) {
            auto* physics = world.resource_mut<PhysicsWorld>();
            const RigidBodyHandle handle = *world.get<Physics>(crate)->handle;
            physics->queue_force(handle, {*physics->mass(handle) * 12.0f, 0, 0});
        }
        frame();
        log.ball.push_back(world.get<Transform>(ball)->translation);
        log.crate.push_back(world.get<Transform>(crate)->translation);
    }
    return log;
}

DropAndPushLog drop_and_push_in_a_new_world() {
    scripting::set_current_engine_mode("edit");
    auto world = EcsWorld::create();
    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    return drop_ball_and_push_crate(world->ecs(), [&] { update_frame(*world, kFrame); });
}

TEST(PhysicsScene, ABallComesToRestOnThePlaneAndAPushedCrateSlides) {
    const DropAndPushLog log = drop_and_push_in_a_new_world();
    // It falls, lands and stays: its centre one radius above the plane, give or take the
    // engine's contact margin.
    EXPECT_LT(log.ball[30].y, 3.0f);
    for (std::size_t step = 180; step < log.ball.size(); ++step)
        EXPECT_NEAR(log.ball[step].y, 0.5f, 0.04f) << step;
    EXPECT_NEAR(log.ball.back().x, 0.0f, 1e-3f);

    // Before the push the crate rests where it was put; pushed, it slides along +x on the plane
    // and friction brings it to a stop again.
    EXPECT_NEAR(log.crate[59].x, 5.0f, 1e-3f);
    EXPECT_GT(log.crate[120].x, 5.5f);
    for (std::size_t step = 60; step < log.crate.size(); ++step)
        EXPECT_NEAR(log.crate[step].y, 0.5f, 0.04f) << step;
    EXPECT_NEAR(log.crate[239].x, log.crate[230].x, 1e-3f);
}

// Stepping is deterministic: the same scene built twice, each time in a new world driven by the
// engine's own frame, records the very same positions at every fixed step.
TEST(PhysicsScene, TheSameRunTwiceGivesTheSamePositions) {
    const DropAndPushLog first = drop_and_push_in_a_new_world();
    const DropAndPushLog second = drop_and_push_in_a_new_world();
    ASSERT_EQ(first.ball.size(), second.ball.size());
    EXPECT_LT(first.ball.back().y, 0.6f);
    EXPECT_GT(first.crate.back().x, 5.5f);
    EXPECT_NE(first.ball.front(), first.ball.back());  // something moved
    for (std::size_t step = 0; step < first.ball.size(); ++step) {
        ASSERT_EQ(first.ball[step], second.ball[step]) << step;
        ASSERT_EQ(first.crate[step], second.crate[step]) << step;
    }
}

// The same with the physics systems alone, driven in the fixed step's order on bare worlds, so
// nothing but the stepping itself can tell the two runs apart.
TEST(PhysicsScene, TheSameRunTwiceOnBareWorldsGivesTheSamePositions) {
    auto run = [] {
        ecs::World world;
        world.insert_resource(PhysicsWorld{});
        world.insert_resource(PhysicsBodyStates{});
        return drop_ball_and_push_crate(world, [&] {
            create_physics_bodies(world, nullptr);
            reset_physics_forces(world);
            physics_step(world, kFrame, true);
            sync_physics_body_states(world);
            sync_from_physics(world);
        });
    };
    const DropAndPushLog first = run();
    const DropAndPushLog second = run();
    ASSERT_EQ(first.ball.size(), second.ball.size());
    EXPECT_LT(first.ball.back().y, 0.6f);
    EXPECT_GT(first.crate.back().x, 5.5f);
    for (std::size_t step = 0; step < first.ball.size(); ++step) {
        ASSERT_EQ(first.ball[step], second.ball[step]) << step;
        ASSERT_EQ(first.crate[step], second.crate[step]) << step;
    }
}

// A crate whose model is still loading gets a placeholder box at once; once the model is there
// and the renderables moved on, the body is rebuilt from the model's size, still moving.
TEST(PendingColliderGeometry, TheBodyIsRebuiltOnceTheModelArrives) {
    ecs::World world;
    world.insert_resource(PhysicsWorld{});
    auto loaded = std::make_shared<bool>(false);
    ColliderModelSource source;
    source.model_name = [](std::string_view id) -> std::optional<std::string> {
        if (id == "crate" || id == "wall") return std::string("models/crate.glb");
        return std::nullopt;
    };
    source.model = [loaded](
                       std::string_view,
                       const components::scripting::Attributes*) -> std::optional<ColliderModel> {
        if (!*loaded) return std::nullopt;
        ColliderModel model;
        model.meshes.push_back({{{-1, -2, -1}, {1, 2, 1}, {1, -2, -1}, {-1, 2, 1}}, {0, 1, 2}, 5});
        return model;
    };
    world.insert_resource(std::move(source));
    ecs::Entity crate = world.spawn(components::identity::EntityId{"crate"}, at({0, 10, 0}),
                                    body(PhysicsBodyType::Dynamic));
    ASSERT_EQ(create_physics_bodies(world, nullptr), 1u);
    const Collider placeholder = *world.get<Collider>(crate);
    EXPECT_TRUE(placeholder.geometry_pending);
    EXPECT_EQ(placeholder.size, glm::vec3(0.5f));
    EXPECT_FALSE(world.has<LocalBounds>(crate));
    auto& physics = *world.resource_mut<PhysicsWorld>();
    const RigidBodyHandle first = *world.get<Physics>(crate)->handle;
    physics.set_linear_velocity(first, {3, 0, 0});

    // A standalone collider waiting for the same model.
    Collider standalone_collider;
    standalone_collider.geometry_pending = true;
    standalone_collider.handle = physics.create_collider(ColliderDesc{});
    ASSERT_TRUE(standalone_collider.handle);
    ecs::Entity wall =
        world.spawn(components::identity::EntityId{"wall"}, at({4, 0, 0}), standalone_collider);

    std::uint64_t seen = 0;
    EXPECT_EQ(resolve_pending_collider_geometry(world, 1, seen), 0u);  // the model still loads
    EXPECT_EQ(seen, 1u);
    *loaded = true;
    // The renderables kept their version: nothing is looked at.
    EXPECT_EQ(resolve_pending_collider_geometry(world, 1, seen), 0u);
    EXPECT_TRUE(world.get<Collider>(crate)->geometry_pending);

    EXPECT_EQ(resolve_pending_collider_geometry(world, 2, seen), 2u);
    const Collider& rebuilt = *world.get<Collider>(crate);
    EXPECT_FALSE(rebuilt.geometry_pending);
    EXPECT_EQ(rebuilt.size, glm::vec3(1, 2, 1));
    const RigidBodyHandle second = *world.get<Physics>(crate)->handle;
    EXPECT_NE(second, first);
    EXPECT_FALSE(physics.contains_body(first));
    EXPECT_EQ(physics.body_count(), 1u);
    EXPECT_EQ(physics.linear_velocity(second), glm::vec3(3, 0, 0));
    ASSERT_TRUE(world.has<LocalBounds>(crate));
    EXPECT_EQ(world.get<LocalBounds>(crate)->max, glm::vec3(1, 2, 1));

    // The standalone collider is gone and stays pending, for its own system to build again.
    EXPECT_FALSE(world.get<Collider>(wall)->handle);
    EXPECT_TRUE(world.get<Collider>(wall)->geometry_pending);
    EXPECT_FALSE(physics.contains_collider(*standalone_collider.handle));
    // Nothing is left pending with a handle: a later version finds nothing to do.
    EXPECT_EQ(resolve_pending_collider_geometry(world, 3, seen), 0u);
}

// The setting reaches the step as a count the solver can finish: the largest values once
// wrapped to no iteration at all, and the crate fell through the ground.
TEST_F(PhysicsFrame, AHugeSolverIterationCountStillHoldsTheCrateOnTheGround) {
    float x = -4.0f;
    for (const char* count : {"4294967296", "1e30"}) {
        set_world_setting(*world_, "physics.solver_iterations", count);
        ecs::Entity crate = drop_crate({x += 3.0f, 2, 0});
        run_frames(90);
        EXPECT_NEAR(transform_of(crate).translation.y, 1.0f, 0.05f) << count;
    }
}

// Every step reports its phases and what it worked on to the profiler; a crate resting on the
// ground is one pair of colliders in contact, touching at up to the four corners of its face.
TEST_F(PhysicsFrame, EachStepRecordsItsPhasesAndCounts) {
    drop_crate({0, 1.0f, 0});
    run_frames(30);
    std::unordered_map<std::string, vorn::engine::ProfileStat> stats;
    for (auto& [label, stat] : world_->resource<SystemProfiler>()->snapshot())
        stats.emplace(label, stat);
    for (const char* phase : {"pipeline", "integration", "collision_detection", "broad_phase",
                              "narrow_phase", "island_construction", "solver", "solver.assembly",
                              "solver.resolution", "solver.writeback", "ccd", "user_changes"}) {
        auto found = stats.find(std::string("system.schedule.logic.physics_step.") + phase);
        ASSERT_NE(found, stats.end()) << phase;
        EXPECT_GT(found->second.count, 0u) << phase;
        EXPECT_GE(found->second.last_ms, 0.0f) << phase;
    }
    EXPECT_FLOAT_EQ(stats.at("physics.contact_pairs").last_ms, 1.0f);
    EXPECT_GE(stats.at("physics.contacts").last_ms, 1.0f);
    EXPECT_LE(stats.at("physics.contacts").last_ms, 4.0f);
    EXPECT_FLOAT_EQ(stats.at("physics.constraints").last_ms, 0.0f);
}

TEST_F(PhysicsFrame, TheStepFollowsTheFixedRateNotTheFrameRate) {
    // Ten frames of 0.05 s at 10 steps a second: the first frame builds the body and carries
    // half a step, then every second frame runs one step of 0.1 s. Five steps of free fall
    // (semi-implicit Euler) leave the crate 9.81 x 0.1^2 x (1 + 2 + ... + 5) lower; ten steps of
    // the frame's 0.05 s would leave it 9.81 x 0.05^2 x 55 lower instead.
    set_world_setting(*world_, "physics.tick_rate", "10");
    ecs::Entity crate = drop_crate({-30, 20, 0});
    for (int i = 0; i < 10; ++i)
        update_frame(*world_, 0.05f);
    EXPECT_NEAR(transform_of(crate).translation.y, 20.0f - 9.81f * 0.01f * 15.0f, 0.02f);
}

TEST_F(PhysicsFrame, AQueuedForceActsForExactlyOneStep) {
    // What a script's physics call queues: the next step applies it, the one after clears it.
    set_world_setting(*world_, "physics.tick_rate", "10");
    world_->resource<PhysicsWorld>()->gravity = {0, 0, 0};
    ecs::Entity crate = drop_crate({0, 10, 0});
    update_frame(*world_, 0.0f);  // builds the body without stepping
    const RigidBodyHandle handle = *world_->ecs().get<Physics>(crate)->handle;
    const float mass = *world_->resource<PhysicsWorld>()->mass(handle);
    world_->resource<PhysicsWorld>()->queue_force(handle, {mass * 10.0f, 0, 0});
    update_frame(*world_, 0.1f);
    EXPECT_NEAR(world_->ecs().get<Velocity>(crate)->linear.x, 1.0f, 1e-4f);
    update_frame(*world_, 0.1f);
    EXPECT_NEAR(world_->ecs().get<Velocity>(crate)->linear.x, 1.0f, 1e-4f);
}

TEST_F(PhysicsFrame, GroundedFollowsTheBodyOntoTheGround) {
    // Grounding is judged against the plane y = 0, so the slab's top face is put there.
    world_->ecs().get_mut<Transform>(ground_)->translation.y = -0.5f;
    ecs::Entity crate = drop_crate({0, 3, 0});
    ASSERT_TRUE(world_->ecs().insert(crate, Grounded{true, glm::vec3(0, 1, 0)}));
    run_frames(20);
    EXPECT_FALSE(world_->ecs().get<Grounded>(crate)->is_grounded);
    EXPECT_FALSE(world_->ecs().get<Grounded>(crate)->ground_normal.has_value());
    run_frames(180);
    EXPECT_TRUE(world_->ecs().get<Grounded>(crate)->is_grounded);
    EXPECT_EQ(world_->ecs().get<Grounded>(crate)->ground_normal, glm::vec3(0, 1, 0));
}

TEST_F(PhysicsFrame, EachStepShiftsTheCapturedPoses) {
    set_world_setting(*world_, "physics.tick_rate", "10");
    ecs::Entity crate = drop_crate({0, 20, 0});
    update_frame(*world_, 0.1f);  // built and stepped once: captured unprimed
    const auto* captured = world_->ecs().get<PhysicsInterpolation>(crate);
    ASSERT_NE(captured, nullptr);
    EXPECT_FALSE(captured->primed);
    EXPECT_EQ(captured->previous_position, captured->current_position);
    const glm::vec3 first = captured->current_position;
    update_frame(*world_, 0.1f);
    captured = world_->ecs().get<PhysicsInterpolation>(crate);
    EXPECT_TRUE(captured->primed);
    EXPECT_EQ(captured->previous_position, first);
    EXPECT_EQ(captured->current_position, transform_of(crate).translation);
    EXPECT_LT(captured->current_position.y, first.y);
    // Static bodies are not interpolated.
    EXPECT_FALSE(world_->ecs().has<PhysicsInterpolation>(ground_));
}

// Once a body has come to rest, the step gives it the same pose every time: the per-step and
// per-frame records of that pose stay unwritten, so nothing that follows changes sees the body
// move.
TEST_F(PhysicsFrame, ABodyAtRestLeavesItsPoseRecordsUnwritten) {
    ecs::Entity crate = drop_crate({0, 1, 0});
    ASSERT_TRUE(world_->ecs().insert(crate, PreviousTransform{}));
    ASSERT_TRUE(world_->ecs().insert(crate, ObjectTransform{}));
    ASSERT_TRUE(world_->ecs().insert(crate, Grounded{}));
    run_frames(400);
    ASSERT_NE(world_->ecs().get<PhysicsInterpolation>(crate), nullptr);
    const auto changed = [&](auto component) -> ecs::Tick {
        using T = decltype(component);
        const auto id = world_->ecs().component_id<T>();
        return id ? world_->ecs()
                        .component_ticks(crate, *id)
                        .value_or(ecs::ComponentTicks{})
                        .changed
                  : 0;
    };
    const auto ticks = [&] {
        return std::vector<ecs::Tick>{changed(Transform{}),
                                      changed(Velocity{}),
                                      changed(PhysicsInterpolation{}),
                                      changed(PreviousTransform{}),
                                      changed(ObjectTransform{}),
                                      changed(Grounded{})};
    };
    const auto at_rest = ticks();
    run_frames(30);
    EXPECT_EQ(ticks(), at_rest)
        << "transform, velocity, captured poses, previous transform, object matrix, grounded";
}

TEST(PhysicsInterpolationBlend, DrawsPrimedDynamicBodiesBetweenTheirPoses) {
    struct Case {
        PhysicsBodyType type;
        bool interpolation;
        bool primed;
        bool enabled;
        float alpha;
        float drawn_y;  // of ObjectTransform; 7 when left alone
    };
    const Case cases[] = {
        {PhysicsBodyType::Dynamic, true, true, true, 0.25f, 1.5f},
        {PhysicsBodyType::Dynamic, true, true, true, 3.0f, 3.0f},  // alpha clamped to 1
        {PhysicsBodyType::Dynamic, true, false, true, 0.5f, 7.0f},
        {PhysicsBodyType::Dynamic, false, true, true, 0.5f, 7.0f},
        {PhysicsBodyType::Dynamic, true, true, false, 0.5f, 7.0f},
        {PhysicsBodyType::Kinematic, true, true, true, 0.5f, 7.0f},
    };
    for (const Case& c : cases) {
        ecs::World world;
        Physics settings = body(c.type);
        settings.interpolation = c.interpolation;
        PhysicsInterpolation poses{{0, 1, 0}, {1, 0, 0, 0}, {0, 3, 0}, {1, 0, 0, 0}, c.primed};
        ObjectTransform object;
        object.matrix[3] = glm::vec4(0, 7, 0, 1);
        GlobalTransform global;
        global.matrix[0][0] = 2.0f;  // the drawn matrix keeps the global scale
        ecs::Entity entity = world.spawn(settings, poses, object, global);
        interpolate_physics_transforms(world, c.alpha, c.enabled);
        const glm::mat4& drawn = world.get<ObjectTransform>(entity)->matrix;
        EXPECT_FLOAT_EQ(drawn[3][1], c.drawn_y)
            << "case alpha " << c.alpha << " type " << int(c.type);
        if (c.drawn_y != 7.0f) {
            EXPECT_FLOAT_EQ(drawn[0][0], 2.0f);
        }
    }
}

TEST_F(PhysicsFrame, PausedGameplayHoldsBodiesWhereTheyAre) {
    ecs::Entity crate = drop_crate({0, 5, 0});
    run_frames(10);
    const float before = transform_of(crate).translation.y;
    world_->insert_resource(GameplayPaused{});
    run_frames(30);
    EXPECT_EQ(transform_of(crate).translation.y, before);
}

TEST_F(PhysicsFrame, AZeroScaledParentLeavesTheChildsTransformFinite) {
    // The parent's space cannot express the body's pose; writing the inverted matrix would fill
    // the child's transform with NaN for good.
    Transform flat = at({0, 3, 0});
    flat.scale = {1, 0, 1};
    ecs::Entity parent = world_->ecs().spawn(flat);
    ecs::Entity child = drop_crate({0, 2, 0});
    ASSERT_TRUE(world_->ecs().set_parent(child, parent));
    run_frames(20);
    const Transform& t = transform_of(child);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(std::isfinite(t.translation[i])) << i;
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(std::isfinite(t.rotation[i])) << i;
}

TEST_F(PhysicsFrame, BodyStatesAreRefilledEveryStep) {
    ecs::Entity crate = drop_crate({0, 5, 0});
    run_frames(2);
    const auto& states = world_->resource<PhysicsBodyStates>()->bodies;
    EXPECT_EQ(states.size(), 2u);
    const RigidBodyHandle handle = *world_->ecs().get<Physics>(crate)->handle;
    ASSERT_TRUE(states.count(handle));
    EXPECT_EQ(states.at(handle).translation, transform_of(crate).translation);

    (void)world_->ecs().despawn(crate);
    world_->resource<PhysicsWorld>()->remove_body(handle);
    run_frames(2);
    EXPECT_EQ(world_->resource<PhysicsBodyStates>()->bodies.size(), 1u);
}

TEST(ApplyVelocity, MovesAndTurnsByTheStepAndIgnoresAnAlmostStillSpin) {
    const float half_pi = 1.57079633f;
    const glm::quat quarter_x = glm::angleAxis(half_pi, glm::vec3(1, 0, 0));
    struct Case {
        const char* what;
        glm::vec3 linear, angular;
        glm::quat start;
        float dt;
        glm::vec3 position;
        glm::quat rotation;
    };
    const Case cases[] = {
        {"linear only", {1, 2, -3}, {0, 0, 0}, glm::quat(1, 0, 0, 0), 0.5f, {0.5f, 1, -1.5f},
         glm::quat(1, 0, 0, 0)},
        {"a quarter turn about y", {0, 0, 0}, {0, half_pi, 0}, glm::quat(1, 0, 0, 0), 1.0f,
         {0, 0, 0}, glm::angleAxis(half_pi, glm::vec3(0, 1, 0))},
        {"the turn goes on the left", {0, 0, 0}, {0, half_pi, 0}, quarter_x, 1.0f, {0, 0, 0},
         glm::angleAxis(half_pi, glm::vec3(0, 1, 0)) * quarter_x},
        {"below 0.01 rad/s is no turn", {0, 0, 0}, {0, 0.0099f, 0}, quarter_x, 1.0f, {0, 0, 0},
         quarter_x},
    };
    for (const Case& c : cases) {
        ecs::World world;
        Transform start;
        start.rotation = c.start;
        ecs::Entity e = world.spawn(start, Velocity{c.linear, c.angular});
        ecs::Entity still = world.spawn(Transform{});
        apply_velocity(world, c.dt);
        const Transform& t = *world.get<Transform>(e);
        EXPECT_NEAR(glm::length(t.translation - c.position), 0.0f, 1e-5f) << c.what;
        EXPECT_NEAR(std::abs(glm::dot(t.rotation, c.rotation)), 1.0f, 1e-5f) << c.what;
        EXPECT_NEAR(glm::length(t.rotation), 1.0f, 1e-5f) << c.what;
        EXPECT_EQ(world.get<Transform>(still)->translation, glm::vec3(0.0f)) << c.what;
    }
}

// The bone colliders a ragdoll was built from reach its skeleton in the same pre_update pass:
// a new list replaces the old one whole, a list for an entity without a Skeleton goes.
TEST(BoneColliders, TheCachedListsBecomeTheSkeletonsOwn) {
    auto world = EcsWorld::create();
    using components::animation::Skeleton;
    auto config = [](const char* bone) {
        vorn::animation::BoneColliderConfig c;
        c.bone_name = bone;
        return c;
    };
    Skeleton old;
    old.bone_colliders = std::vector{config("old")};
    const ecs::Entity hero = world->ecs().spawn(old);
    const ecs::Entity bare = world->ecs().spawn(Transform{});
    auto& cache = world->ecs().resource_mut<BoneColliderConfigCache>()->lists;
    cache[hero] = {config("hips"), config("spine")};
    cache[bare] = {config("lost")};
    update_frame(*world, 1.0f / 60.0f);
    const auto& colliders = world->ecs().get<Skeleton>(hero)->bone_colliders;
    ASSERT_TRUE(colliders);
    ASSERT_EQ(colliders->size(), 2u);
    EXPECT_EQ((*colliders)[0].bone_name, "hips");
    EXPECT_EQ((*colliders)[1].bone_name, "spine");
    EXPECT_TRUE(world->ecs().resource<BoneColliderConfigCache>()->lists.empty());
    EXPECT_FALSE(world->ecs().has<Skeleton>(bare));
}

}  // namespace
}  // namespace vorn::engine
