// Ray, overlap and sweep queries over a small scene: a floor box, a ball above it and a box
// turned by 45 degrees off to the side.

#include <gtest/gtest.h>

#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <vorn_engine/physics_world.hpp>

namespace vorn::engine {
namespace {

// Gives each test its own world. The floor's top is at y = 0, the ball spans y = 2 to 4, and the
// turned box stands at x = 10 from y = 0 to 2. The bodies are made in the order floor, ball,
// turned box, and the overlap test depends on that. The world is not stepped here, so queries must
// see colliders as soon as they are attached.
class PhysicsQueryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        floor = body_with(ColliderDesc{ColliderShapeKind::Box, glm::vec3(5, 0.5f, 5)},
                          glm::vec3(0, -0.5f, 0));
        ColliderDesc ball;
        ball.shape = ColliderShapeKind::Sphere;
        ball.radius = 1.0f;
        sphere = body_with(ball, glm::vec3(0, 3, 0));
        turned = body_with(ColliderDesc{ColliderShapeKind::Box, glm::vec3(1)}, glm::vec3(10, 1, 0),
                           glm::angleAxis(glm::radians(45.0f), glm::vec3(0, 1, 0)));
    }
    // The default rotation is the identity, as glm's quaternion constructor takes w first.
    RigidBodyHandle body_with(ColliderDesc collider, glm::vec3 at,
                              glm::quat rotation = {1, 0, 0, 0}) {
        RigidBodyDesc desc;
        desc.type = RigidBodyType::Fixed;
        desc.position = at;
        desc.rotation = rotation;
        auto body = world.create_body(desc);
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(world.attach_collider(body, collider));
        return body;
    }
    PhysicsWorld world;
    RigidBodyHandle floor, sphere, turned;
};

TEST_F(PhysicsQueryTest, RayHitsAreSortedNearestFirstWithSurfaceNormals) {
    // From y = 10 the ball's top at 4 is 6 away and the floor's top is 10 away.
    auto hits = world.cast_ray(glm::vec3(0, 10, 0), glm::vec3(0, -1, 0), 100.0f, 8);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].collider, (ColliderRef{sphere, 0}));
    EXPECT_NEAR(hits[0].distance, 6.0f, 1e-5f);
    EXPECT_NEAR(hits[0].normal.y, 1.0f, 1e-5f);
    EXPECT_EQ(hits[1].collider, (ColliderRef{floor, 0}));
    EXPECT_NEAR(hits[1].distance, 10.0f, 1e-5f);
    EXPECT_NEAR(hits[1].normal.y, 1.0f, 1e-5f);

    EXPECT_EQ(world.cast_ray(glm::vec3(0, 10, 0), glm::vec3(0, -1, 0), 100.0f, 1).size(), 1u);
    // A range of 5 ends at y = 5, one unit above the ball.
    EXPECT_EQ(world.cast_ray(glm::vec3(0, 10, 0), glm::vec3(0, -1, 0), 5.0f, 8).size(),
              0u);  // short of the ball
    EXPECT_TRUE(world.cast_ray(glm::vec3(0, 10, 0), glm::vec3(0, 1, 0), 100.0f, 8)
                    .empty());  // pointing away
}

TEST_F(PhysicsQueryTest, RayStartingInsideAShapeHitsItAtDistanceZero) {
    // The start is 0.2 from the ball's centre, well inside its radius of 1.
    auto hits = world.cast_ray(glm::vec3(0, 3.2f, 0), glm::vec3(1, 0, 0), 100.0f, 1);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].collider.body, sphere);
    EXPECT_EQ(hits[0].distance, 0.0f);
    // There is no surface point to take a normal from, so it is zero; callers must not normalise
    // it or use it as a direction.
    EXPECT_EQ(hits[0].normal, glm::vec3(0.0f));
}

TEST_F(PhysicsQueryTest, RayMeetsARotatedBoxAtItsCorner) {
    // The turned box reaches sqrt(2) towards the ray along x.
    auto hits = world.cast_ray(glm::vec3(0, 1, 0), glm::vec3(1, 0, 0), 100.0f, 4);
    // At y = 1 the ray passes below the ball and above the floor, leaving the turned box as its
    // one target.
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].collider.body, turned);
    EXPECT_NEAR(hits[0].distance, 10.0f - std::sqrt(2.0f), 1e-4f);
}

TEST_F(PhysicsQueryTest, OverlapListsTouchedCollidersInStorageOrder) {
    auto both = world.overlap_sphere(glm::vec3(0, 1.5f, 0), 0.6f);
    ASSERT_EQ(both.size(), 1u);  // reaches the ball (bottom at 2) but not the floor (top at 0)
    EXPECT_EQ(both[0].body, sphere);
    // This sphere spans y = 0 to 2 and just touches both shapes, so contact without depth counts
    // as overlap.
    auto wide = world.overlap_sphere(glm::vec3(0, 1, 0), 1.0f);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[0].body, floor);
    EXPECT_EQ(wide[1].body, sphere);
    EXPECT_TRUE(world.overlap_sphere(glm::vec3(0, 50, 0), 1.0f).empty());
}

TEST_F(PhysicsQueryTest, SweepDistanceIsInMultiplesOfTheMotion) {
    CastShape ball{ColliderShapeKind::Sphere, glm::vec3(0), 0.5f};
    // The swept ball touches the ball at rest after 5 world units, 2.5 motions of length 2.
    auto hit = world.cast_shape(ball, glm::vec3(0, 9.5f, 0), glm::vec3(0, -2, 0), 5.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->collider.body, sphere);
    EXPECT_NEAR(hit->distance, 2.5f, 1e-2f);
    EXPECT_NEAR(hit->normal.y, -1.0f, 1e-3f);  // from the swept ball into the struck one
    // The limit is in motions too: 2.4 of them cover 4.8 units, short of the 5 needed.
    EXPECT_FALSE(world.cast_shape(ball, glm::vec3(0, 9.5f, 0), glm::vec3(0, -2, 0), 2.4f));
}

TEST_F(PhysicsQueryTest, SweepStartingInContactHitsAtZeroAndSkippedBodiesAreSeenThrough) {
    CastShape box{ColliderShapeKind::Box, glm::vec3(0.5f), 0.0f};
    auto inside = world.cast_shape(box, glm::vec3(0, 3, 0), glm::vec3(0, 1, 0), 10.0f);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->collider.body, sphere);
    EXPECT_EQ(inside->distance, 0.0f);

    // The filter returns true for bodies to skip. With the ball ignored, the box's underside at
    // 2.5 travels to the floor's top at 0.
    auto behind = world.cast_shape(box, glm::vec3(0, 3, 0), glm::vec3(0, -1, 0), 10.0f,
                                   [&](RigidBodyHandle b) { return b == sphere; });
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->collider.body, floor);
    EXPECT_NEAR(behind->distance, 2.5f, 1e-2f);
}

TEST_F(PhysicsQueryTest, EqualSweepDistancesGoToTheColliderStoredFirst) {
    // Two identical boxes in the same place reach the swept ball at the same distance, so only
    // storage order can decide between them.
    PhysicsWorld twins;
    RigidBodyDesc desc;
    desc.type = RigidBodyType::Fixed;
    desc.position = glm::vec3(0, 0, 5);
    auto first = twins.create_body(desc);
    ASSERT_TRUE(twins.attach_collider(first, ColliderDesc{ColliderShapeKind::Box, glm::vec3(1)}));
    auto second = twins.create_body(desc);
    ASSERT_TRUE(twins.attach_collider(second, ColliderDesc{ColliderShapeKind::Box, glm::vec3(1)}));
    auto hit = twins.cast_shape(CastShape{ColliderShapeKind::Sphere, glm::vec3(0), 0.5f},
                                glm::vec3(0), glm::vec3(0, 0, 1), 10.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->collider.body, first);
}

TEST_F(PhysicsQueryTest, RemovedBodiesLeaveTheQueries) {
    // Removal has to take effect at once, as no step runs before the queries.
    ASSERT_TRUE(world.remove_body(sphere));
    auto hits = world.cast_ray(glm::vec3(0, 10, 0), glm::vec3(0, -1, 0), 100.0f, 8);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].collider.body, floor);
    EXPECT_TRUE(world.overlap_sphere(glm::vec3(0, 3, 0), 0.1f).empty());
}

}  // namespace
}  // namespace vorn::engine
