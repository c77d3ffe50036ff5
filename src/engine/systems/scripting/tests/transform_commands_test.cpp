/*
 * Tests how transform commands behave when they are queued and run by a frame, and when they are
 * applied directly with apply_script_mutation. Queued writes may come before or after the spawn of
 * their target in the same pass; they are held and applied once the entity exists, or reported as
 * lost. The tests then follow a write into the Transform, the physics body, the cached snapshot
 * and the router's camera pose. Which of these change depends on the command, the body type, the
 * engine mode and whether the entity is a camera.
 */
#include "mutation_fixture.hpp"

#include <numbers>

#include <vorn_components/camera.hpp>
#include <vorn_engine/entity_cache_snapshot.hpp>
#include <vorn_scripting/commands/transform.hpp>

namespace vorn::engine::testing {
namespace {

namespace physics = components::physics;
using components::transform::Transform;

class TransformCommandTest : public MutationTest {
  protected:
    // Dereferences both the id lookup and the component pointer, so the entity must already be
    // spawned and have a Transform.
    const Transform& transform_of(const std::string& id) {
        return *world.get<Transform>(*entity(id));
    }

    // A dynamic box with a body, the way the body systems leave an entity.
    RigidBodyHandle give_body(const std::string& id,
                              physics::PhysicsBodyType type = physics::PhysicsBodyType::Dynamic) {
        auto* bodies = world.resource_mut<PhysicsWorld>();
        RigidBodyDesc desc;
        // Kinematic becomes the position-based kind; any other type passed in gives a dynamic
        // body.
        desc.type = type == physics::PhysicsBodyType::Kinematic
                        ? RigidBodyType::KinematicPositionBased
                        : RigidBodyType::Dynamic;
        auto handle = bodies->create_body(desc);
        (void)bodies->attach_collider(handle, ColliderDesc{});
        // The component has to carry the handle, since that is what connects the entity to the
        // body just created.
        physics::Physics component;
        component.body_type = type;
        component.handle = handle;
        (void)world.insert(*entity(id), component);
        return handle;
    }
};

TEST_F(TransformCommandTest, WriteBeforeTheSpawnInOnePassLandsWhenTheEntitySpawns) {
    // Both writes are queued ahead of the spawn, so at this point there is no entity to receive
    // them.
    queue(sc::TransformSetPosition{"late", {1, 2, 3}});
    queue(sc::TransformSetScale{"late", {2, 2, 2}});
    queue(spawn("late"));
    frame();
    ASSERT_TRUE(entity("late"));
    EXPECT_EQ(transform_of("late").translation, glm::vec3(1, 2, 3));
    EXPECT_EQ(transform_of("late").scale, glm::vec3(2, 2, 2));
    // The two held writes are merged into one entry, so there is one line for the entity. It lists
    // only position and scale because no rotation was written.
    EXPECT_EQ(
        count_logs(
            "[pending_transforms] applying to 'late': pos=(1.00,2.00,3.00) scale=(2.00,2.00,2.00)"),
        1u);
}

TEST_F(TransformCommandTest, WriteAfterTheSpawnInOnePassIsHeldUntilThePassEnds) {
    queue(spawn("fresh"));
    queue(sc::TransformSetPosition{"fresh", {4, 5, 6}});
    frame();
    EXPECT_EQ(transform_of("fresh").translation, glm::vec3(4, 5, 6));
    EXPECT_EQ(count_logs("[pending_transforms] applying to 'fresh'"), 1u);
}

TEST_F(TransformCommandTest, WriteToAnEntityNeverSpawnedIsReportedLost) {
    // Three writes of different kinds to the same id give a single lost line, because the loss is
    // reported per entity and not per command.
    queue(sc::TransformSetPosition{"never", {1, 1, 1}});
    queue(sc::TransformAddPosition{"never", {1, 0, 0}});
    queue(sc::TransformRotateAxisAngle{"never", {0, 1, 0}, 1.0f});
    frame();
    EXPECT_EQ(
        count_logs("[pending_transforms] entity 'never' not in spawned_this_batch, transform LOST"),
        1u);
}

TEST_F(TransformCommandTest, RotateAxisAngleNormalisesTheAxis) {
    apply_script_mutation(world, spawn("spin"));
    // The axis has length 2. Used as it stands it would not give a unit quaternion, and the
    // rotated vector below would come out with the wrong length.
    queue(sc::TransformRotateAxisAngle{"spin", {0, 2, 0}, std::numbers::pi_v<float> / 2});
    frame();
    // A quarter turn about +Y carries +X to -Z, which fixes the sign of the rotation as well as
    // its size.
    const glm::vec3 x = transform_of("spin").rotation * glm::vec3(1, 0, 0);
    EXPECT_NEAR(x.x, 0.0f, 1e-5f);
    EXPECT_NEAR(x.z, -1.0f, 1e-5f);
}

TEST_F(TransformCommandTest, AddPositionAccumulatesAndUpdatesTheSnapshot) {
    world.insert_resource(EntityCacheSnapshot{});
    // The snapshot gets an empty row for the entity first, so the position found in it later can
    // only come from the writes.
    world.resource_mut<EntityCacheSnapshot>()->rows->records["moved"] = {};
    apply_script_mutation(world, spawn("moved"));
    queue(sc::TransformAddPosition{"moved", {1, 0, 0}});
    queue(sc::TransformAddPosition{"moved", {1, 0, 0}});
    // Commands run in queue order: the adds reach (2, 0, 0) and the set then replaces that with
    // (0, 3, 0). Had the set run first, the result would be (2, 3, 0).
    queue(sc::TransformSetPosition{"moved", {0, 3, 0}});
    frame();
    EXPECT_EQ(transform_of("moved").translation, glm::vec3(0, 3, 0));
    auto cached = world.resource<EntityCacheSnapshot>()->rows->records.at("moved").position;
    ASSERT_TRUE(cached);
    EXPECT_EQ((*cached)[1], 3.0f);
}

TEST_F(TransformCommandTest, SetPositionTeleportsADynamicBodyAndStopsIt) {
    apply_script_mutation(world, spawn("ball"));
    auto body = give_body("ball");
    auto* bodies = world.resource_mut<PhysicsWorld>();
    // Gives the body some motion so that the zero velocity checked below is a real effect of the
    // write.
    bodies->set_linear_velocity(body, glm::vec3(5, 0, 0));
    apply_script_mutation(world, sc::TransformSetPosition{"ball", {7, 8, 9}});
    EXPECT_EQ(*bodies->translation(body), glm::vec3(7, 8, 9));
    EXPECT_EQ(*bodies->linear_velocity(body), glm::vec3(0.0f));
}

TEST_F(TransformCommandTest, RouterLeavesAKinematicBodyToTheSimulationDuringPlay) {
    apply_script_mutation(world, spawn("platform"));
    auto body = give_body("platform", physics::PhysicsBodyType::Kinematic);
    auto* bodies = world.resource_mut<PhysicsWorld>();
    // The Transform takes the position while the body stays at the origin, so the two differ after
    // this frame.
    queue(sc::TransformSetPosition{"platform", {1, 0, 0}});
    frame();
    EXPECT_EQ(transform_of("platform").translation, glm::vec3(1, 0, 0));
    EXPECT_EQ(*bodies->translation(body), glm::vec3(0.0f));
    // Rotation writes teleport whatever the type.
    queue(sc::TransformSetRotation{"platform", {0, 0, 0.7071068f, 0.7071068f}});
    frame();
    EXPECT_NEAR(bodies->rotation(body)->z, 0.7071068f, 1e-5f);
    // Outside play the position write moves the body too.
    sc::set_current_engine_mode("edit");
    queue(sc::TransformSetPosition{"platform", {2, 0, 0}});
    frame();
    EXPECT_EQ(bodies->translation(body)->x, 2.0f);
}

TEST_F(TransformCommandTest, ScaleNeverTouchesTheBody) {
    apply_script_mutation(world, spawn("box"));
    auto body = give_body("box");
    // A copy and not a reference, so it keeps the value from before the scale write.
    const auto before = *world.resource<PhysicsWorld>()->translation(body);
    apply_script_mutation(world, sc::TransformSetScale{"box", {3, 3, 3}});
    EXPECT_EQ(transform_of("box").scale, glm::vec3(3, 3, 3));
    EXPECT_EQ(*world.resource<PhysicsWorld>()->translation(body), before);
}

}  // namespace
}  // namespace vorn::engine::testing

namespace vorn::engine::testing {
namespace {

// Moving a camera entity through the router moves the camera: the pose record follows its
// position and rotation, its CameraData takes the rotation, and a body it carries stays put.
TEST_F(TransformCommandTest, CameraEntityMovesTheCameraPose) {
    apply_script_mutation(world, spawn("cam"));
    (void)world.insert(*entity("cam"), components::camera::CameraData{});
    const auto handle = give_body("cam");
    frame();

    // The set and the add combine to (1, 2, 3) + (0, 0, 1) = (1, 2, 4), which both the pose record
    // and the Transform must show.
    queue(sc::TransformSetPosition{"cam", {1, 2, 3}});
    queue(sc::TransformAddPosition{"cam", {0, 0, 1}});
    const glm::quat quarter = glm::angleAxis(std::numbers::pi_v<float> / 2, glm::vec3(0, 1, 0));
    queue(sc::TransformSetRotation{"cam", {quarter.x, quarter.y, quarter.z, quarter.w}});
    frame();

    const auto& pose = world.resource<MutationRouterState>()->camera_pose;
    EXPECT_EQ(pose.position, glm::vec3(1, 2, 4));
    EXPECT_EQ(transform_of("cam").translation, glm::vec3(1, 2, 4));
    // The dot product of two unit quaternions is 1 when they are equal, so a single comparison
    // covers all four components.
    EXPECT_NEAR(glm::dot(pose.rotation, quarter), 1.0f, 1e-5f);
    EXPECT_NEAR(
        glm::dot(world.get<components::camera::CameraData>(*entity("cam"))->rotation, quarter),
        1.0f, 1e-5f);
    EXPECT_EQ(*world.resource<PhysicsWorld>()->translation(handle), glm::vec3(0, 0, 0));

    // This turn is added to the quarter turn already there, giving a half turn about Y.
    queue(sc::TransformRotateAxisAngle{"cam", {0, 1, 0}, std::numbers::pi_v<float> / 2});
    frame();
    // The absolute value is needed because q and -q describe the same rotation, and the
    // accumulated result may have either sign.
    EXPECT_NEAR(std::abs(glm::dot(world.resource<MutationRouterState>()->camera_pose.rotation,
                                  glm::angleAxis(std::numbers::pi_v<float>, glm::vec3(0, 1, 0)))),
                1.0f, 1e-5f);
}

TEST_F(TransformCommandTest, OtherEntitiesLeaveTheCameraPoseAlone) {
    apply_script_mutation(world, spawn("box"));
    queue(sc::TransformSetPosition{"box", {7, 7, 7}});
    frame();
    // The pose record still has its starting position, since "box" has no CameraData.
    EXPECT_EQ(world.resource<MutationRouterState>()->camera_pose.position, glm::vec3(0, 0, 0));
}

}  // namespace
}  // namespace vorn::engine::testing
