/*
 * Checks how PhysicsWorld changes its bodies: mass, forces, impulses, velocities, teleports,
 * handles, solver iterations and joints. A typical test creates a body, attaches a collider,
 * writes something through its handle, steps the world where time matters, and reads the state
 * back. Expected values come from simple mechanics on a one-kilogram, one-metre box, with
 * tolerances where the solver has a say.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>

#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {
namespace {

class PhysicsWorldTest : public ::testing::Test {
  protected:
    // A default body description gives a dynamic body. The box has a volume of 1, so its mass in
    // kilograms equals the density passed in.
    RigidBodyHandle dynamic_box(float density = 1.0f) {
        auto body = world.create_body(RigidBodyDesc{});
        ColliderDesc box;
        box.half_extents = glm::vec3(0.5f);  // 1 m³
        box.density = density;
        EXPECT_TRUE(world.attach_collider(body, box));
        return body;
    }
    PhysicsWorld world;
};

TEST_F(PhysicsWorldTest, MassComesFromColliderDensityAndVolume) {
    auto body = dynamic_box(3.0f);
    EXPECT_FLOAT_EQ(*world.mass(body), 3.0f);
}

TEST_F(PhysicsWorldTest, SetMassReplacesDensityAndFallsBackToOneKilogram) {
    auto body = dynamic_box(2.0f);
    world.set_body_mass(body, 5.0f, glm::vec3(1.0f));
    EXPECT_FLOAT_EQ(*world.mass(body), 5.0f);
    // The density goes to zero so that the colliders add nothing to the 5 kg that was set.
    EXPECT_FLOAT_EQ(*world.collider_density(body, 0), 0.0f);

    // Mass 0: the colliders' density 1 gives the mass back.
    world.set_body_mass(body, 0.0f, glm::vec3(1.0f));
    // The density comes back as 1, not as the 2 the box was made with, so the mass is 1 as well.
    EXPECT_FLOAT_EQ(*world.collider_density(body, 0), 1.0f);
    EXPECT_FLOAT_EQ(*world.additional_mass(body), 0.0f);
    EXPECT_FLOAT_EQ(*world.mass(body), 1.0f);

    // A body whose colliders give nothing gets 1 kg.
    auto bare = world.create_body(RigidBodyDesc{});
    world.set_body_mass(bare, 0.0f, glm::vec3(1.0f));
    EXPECT_FLOAT_EQ(*world.mass(bare), 1.0f);
}

TEST_F(PhysicsWorldTest, ANewDynamicBodyFallsWithoutBeingWoken) {
    world.gravity = {0, -9.81f, 0};
    auto body = dynamic_box();
    EXPECT_FALSE(*world.is_sleeping(body));
    // One second of free fall covers nearly 5 m; the check asks for just 1 m, which leaves room
    // for the step size and still fails for a body that never moved.
    for (int i = 0; i < 10; ++i)
        world.step(0.1f);
    EXPECT_LT(world.translation(body)->y, -1.0f);
}

TEST_F(PhysicsWorldTest, QueuedForceActsForOneStepAndWakesTheBody) {
    world.gravity = {0, 0, 0};
    auto body = dynamic_box();
    // The body is put to sleep first, so the push also has to wake it.
    world.sleep_body(body);
    world.queue_force(body, glm::vec3(10, 0, 0));
    world.step(0.1f);
    // Empties the queue after the step, so the second step must leave the velocity unchanged.
    world.reset_forces();
    EXPECT_FALSE(*world.is_sleeping(body));
    const float after_one = world.linear_velocity(body)->x;
    EXPECT_NEAR(after_one, 1.0f, 1e-3f);  // a = F/m = 10, dt = 0.1
    world.step(0.1f);
    EXPECT_NEAR(world.linear_velocity(body)->x, after_one, 1e-4f);
}

TEST_F(PhysicsWorldTest, ImpulseChangesVelocityByInverseMass) {
    auto body = dynamic_box(2.0f);
    world.apply_impulse(body, glm::vec3(0, 4, 0));
    // The change is 4 / 2 = 2 and shows at once, without a step. The wake is recorded in
    // pending_wakes.
    EXPECT_NEAR(world.linear_velocity(body)->y, 2.0f, 1e-5f);
    EXPECT_TRUE(world.pending_wakes.count(body));
}

TEST_F(PhysicsWorldTest, MadeFixedAMovingBodyStops) {
    auto body = dynamic_box();
    world.set_linear_velocity(body, glm::vec3(3, 0, 0));
    world.set_angular_velocity(body, glm::vec3(0, 1, 0));
    world.set_body_type(body, RigidBodyType::Fixed);
    EXPECT_EQ(*world.linear_velocity(body), glm::vec3(0.0f));
    EXPECT_EQ(*world.angular_velocity(body), glm::vec3(0.0f));
    world.set_linear_velocity(body, glm::vec3(1, 0, 0));  // ignored by a fixed body
    EXPECT_EQ(*world.linear_velocity(body), glm::vec3(0.0f));
}

TEST_F(PhysicsWorldTest, VelocityDrivenKinematicBodyMovesByItsVelocity) {
    // The body has no collider and so no mass of its own; 2 m/s over 0.5 s moves it 1 m purely by
    // its velocity.
    auto body = world.create_body(RigidBodyDesc{RigidBodyType::KinematicVelocityBased});
    world.set_linear_velocity(body, glm::vec3(2, 0, 0));
    world.step(0.5f);
    EXPECT_NEAR(world.translation(body)->x, 1.0f, 1e-5f);
}

TEST_F(PhysicsWorldTest, TeleportStopsADynamicBody) {
    auto body = dynamic_box();
    world.set_linear_velocity(body, glm::vec3(3, 0, 0));
    world.teleport_body(body, glm::vec3(1, 2, 3), glm::quat(1, 0, 0, 0));
    EXPECT_EQ(*world.translation(body), glm::vec3(1, 2, 3));
    // The old speed of 3 must not carry on from the new place.
    EXPECT_EQ(*world.linear_velocity(body), glm::vec3(0.0f));
}

TEST_F(PhysicsWorldTest, StaleHandlesDoNothing) {
    auto body = dynamic_box();
    ASSERT_TRUE(world.remove_body(body));
    auto reused = world.create_body(RigidBodyDesc{});
    // The freed slot is handed out again, so both handles share an index. The old one must still
    // be told apart, or the calls below would push the new body.
    EXPECT_EQ(reused.index, body.index);
    EXPECT_FALSE(world.contains_body(body));
    world.apply_impulse(body, glm::vec3(1, 0, 0));
    world.queue_force(body, glm::vec3(1, 0, 0));
    EXPECT_TRUE(world.pending_forces.empty());
    EXPECT_FALSE(world.mass(body));
    // A default handle names no body.
    EXPECT_FALSE(world.contains_body(RigidBodyHandle{}));
}

// Whatever the setting holds, a step ends and solves contacts: a crate dropped on a slab comes
// to rest on it. Counts beyond the int range once wrapped (the largest to -1: no contact was
// solved and the crate fell through), and counts near it never finished a step.
TEST(PhysicsSolverIterations, EveryCountEndsTheStepAndHoldsTheCrateOnTheSlab) {
    // Pairs a setting with the count a step really uses: 0 is raised to 1, values up to the cap
    // stay as they are, and larger ones are cut to the cap. 4294967296 is 2^32, which would turn
    // into 0 if merely truncated to 32 bits.
    const std::pair<std::uint64_t, int> cases[] = {
        {0, 1},
        {1, 1},
        {4, 4},
        {PhysicsWorld::kMaxStepSolverIterations, int(PhysicsWorld::kMaxStepSolverIterations)},
        {2147483647ull, int(PhysicsWorld::kMaxStepSolverIterations)},
        {4294967296ull, int(PhysicsWorld::kMaxStepSolverIterations)},
        {~std::uint64_t{0}, int(PhysicsWorld::kMaxStepSolverIterations)},
    };
    for (const auto& [count, used] : cases) {
        PhysicsWorld world;
        RigidBodyDesc slab_desc;
        slab_desc.type = RigidBodyType::Fixed;
        auto slab = world.create_body(slab_desc);
        ColliderDesc slab_box;
        slab_box.half_extents = glm::vec3(5, 0.5f, 5);  // top face at y = 0.5
        ASSERT_TRUE(world.attach_collider(slab, slab_box));
        RigidBodyDesc crate_desc;
        // The crate's underside starts at 1.5 and has 1 m to fall. At rest its centre is at 0.5 +
        // 0.5 = 1, the height checked below.
        crate_desc.position = glm::vec3(0, 2, 0);
        auto crate = world.create_body(crate_desc);
        ColliderDesc crate_box;
        crate_box.half_extents = glm::vec3(0.5f);
        ASSERT_TRUE(world.attach_collider(crate, crate_box));

        world.solver_iterations = count;
        EXPECT_EQ(world.step_solver_iterations(), used) << count;
        // Two seconds are enough for the fall, which takes under half a second, and for settling.
        for (int i = 0; i < 120; ++i)
            world.step(1.0f / 60);
        EXPECT_NEAR(world.translation(crate)->y, 1.0f, 0.05f) << count;
    }
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// One NaN or infinity handed to a body would spread through the solver to everything it
// touches; every write that carries one is refused and leaves the body as it was.
TEST_F(PhysicsWorldTest, NonFiniteWritesNeverReachABody) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const glm::vec3 bad(0.0f, nan, 0.0f);
    // Each entry makes one bad write on the world and body it is given, so the loop below can
    // start from a fresh world and one case cannot spoil the next.
    const std::pair<const char*, std::function<void(PhysicsWorld&, RigidBodyHandle)>> writes[] = {
        {"linear velocity",
         [&](PhysicsWorld& w, RigidBodyHandle b) { w.set_linear_velocity(b, bad); }},
        {"angular velocity",
         [&](PhysicsWorld& w, RigidBodyHandle b) {
             w.set_angular_velocity(b, {inf, 0, 0});
         }},
        {"gravity scale", [&](PhysicsWorld& w, RigidBodyHandle b) { w.set_gravity_scale(b, nan); }},
        {"damping", [&](PhysicsWorld& w, RigidBodyHandle b) { w.set_linear_damping(b, inf); }},
        {"mass",
         [&](PhysicsWorld& w, RigidBodyHandle b) { w.set_body_mass(b, nan, glm::vec3(1)); }},
        {"pose",
         [&](PhysicsWorld& w, RigidBodyHandle b) {
             w.teleport_body(b, {0, 0, 0}, glm::quat(nan, 0, 0, 0));
         }},
        {"impulse", [&](PhysicsWorld& w, RigidBodyHandle b) { w.apply_impulse(b, bad); }},
        {"force", [&](PhysicsWorld& w, RigidBodyHandle b) { w.queue_force(b, bad); }},
        {"torque",
         [&](PhysicsWorld& w, RigidBodyHandle b) {
             w.queue_torque(b, {0, 0, -inf});
         }},
        {"force at a point",
         [&](PhysicsWorld& w, RigidBodyHandle b) {
             // The force itself is finite here and the point is not, so both arguments have to be
             // checked.
             w.queue_force_at_point(b, {1, 0, 0}, bad);
         }},
    };
    for (const auto& [label, write] : writes) {
        PhysicsWorld physics;
        auto body = physics.create_body(RigidBodyDesc{});
        ASSERT_TRUE(physics.attach_collider(body, ColliderDesc{}));
        // Read before the write, because a refused one must leave exactly this value.
        const float mass = *physics.mass(body);
        write(physics, body);
        EXPECT_TRUE(physics.pending_forces.empty()) << label;
        EXPECT_FLOAT_EQ(*physics.mass(body), mass) << label;
        EXPECT_FLOAT_EQ(*physics.gravity_scale(body), 1.0f) << label;
        // Steps let a bad value that did get stored spread into position, rotation and velocities,
        // where the checks below would find it.
        for (int i = 0; i < 3; ++i)
            physics.step(1.0f / 60.0f);
        const glm::vec3 at = *physics.translation(body);
        const glm::vec3 moving = *physics.linear_velocity(body);
        const glm::vec3 turning = *physics.angular_velocity(body);
        const glm::quat facing = *physics.rotation(body);
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_TRUE(std::isfinite(at[axis])) << label;
            EXPECT_TRUE(std::isfinite(moving[axis])) << label;
            EXPECT_TRUE(std::isfinite(turning[axis])) << label;
        }
        EXPECT_TRUE(std::isfinite(facing.w)) << label;
        EXPECT_LT(moving.y, 0.0f) << label;  // still falling under gravity
    }
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

// Joints: what refuses one, what goes with a body, and how the rope, the spring and a break
// force act in a step.
TEST_F(PhysicsWorldTest, JointsHoldTheirBodiesAndGoWithThem) {
    world.gravity = {0.0f, -10.0f, 0.0f};
    RigidBodyDesc fixed_desc;
    fixed_desc.type = RigidBodyType::Fixed;
    const auto post = world.create_body(fixed_desc);
    const auto crate = dynamic_box();
    // Hangs the crate 2 m below the post, the same as the rope's length, so the rope is taut from
    // the start.
    world.teleport_body(crate, {0, -2, 0}, glm::quat(1, 0, 0, 0));

    JointDesc same;
    same.first = same.second = crate;
    EXPECT_FALSE(world.create_joint(same)) << "a body cannot be joined to itself";
    JointDesc stale;
    stale.first = crate;
    // No body was made at index 99, so the handle matches nothing and the joint is refused.
    stale.second = RigidBodyHandle{99, 1};
    EXPECT_FALSE(world.create_joint(stale));

    JointDesc rope;
    rope.kind = JointKind::Rope;
    rope.first = crate;
    rope.second = post;
    rope.length = 2.0f;
    const auto rope_joint = world.create_joint(rope);
    ASSERT_TRUE(rope_joint);
    for (int i = 0; i < 120; ++i)
        world.step(1.0f / 60.0f);
    EXPECT_NEAR(world.translation(crate)->y, -2.0f, 0.05f) << "the rope holds it";
    // The two refused joints must not be counted.
    EXPECT_EQ(world.joint_count(), 1u);

    // A break force below the crate's weight: the rope lets go and the crate falls.
    ASSERT_TRUE(world.remove_joint(*rope_joint));
    EXPECT_FALSE(world.contains_joint(*rope_joint));
    // The crate weighs 1 kg x 10 = 10 N, ten times what this rope can carry.
    rope.break_force = 1.0f;
    const auto weak = world.create_joint(rope);
    ASSERT_TRUE(weak);
    for (int i = 0; i < 30; ++i)
        world.step(1.0f / 60.0f);
    EXPECT_TRUE(world.joint_broken(*weak));
    // Half a second of free fall is about 1.25 m, so passing -2.5 leaves a wide margin.
    EXPECT_LT(world.translation(crate)->y, -2.5f);
    // A broken joint keeps its handle until it is removed, so the break can still be asked about.
    ASSERT_TRUE(world.remove_joint(*weak));

    // A spring without a rest length keeps the distance it was made at.
    JointDesc spring;
    spring.kind = JointKind::Spring;
    spring.first = crate;
    spring.second = post;
    // rest_length is left at its default so that create_joint has to fill it in.
    spring.stiffness = 50.0f;
    const auto spring_joint = world.create_joint(spring);
    ASSERT_TRUE(spring_joint);
    // The crate has just fallen below y = -2.5 with the post at the origin, so the measured
    // distance must be larger than 2.5.
    EXPECT_GT(world.joint_desc(*spring_joint)->rest_length, 2.5f);

    // Removing a body removes its joints with it.
    ASSERT_TRUE(world.remove_body(crate));
    EXPECT_FALSE(world.contains_joint(*spring_joint));
    EXPECT_EQ(world.joint_count(), 0u);
    // A step after the removal must run without reaching for the joint or the body that are gone.
    world.step(1.0f / 60.0f);
}

}  // namespace
}  // namespace vorn::engine
