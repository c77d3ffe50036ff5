// The joint, collision-filter, transform-constraint and pointer-lock commands, through the
// router the way a frame applies them.

#include <vorn_engine/input_resource.hpp>

#include "mutation_fixture.hpp"
#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/commands/transform.hpp>
#include <vorn_scripting/commands/ui.hpp>

namespace vorn::engine::testing {
namespace {

namespace physics = components::physics;
using vorn::reflect::types::ConstraintType;

// The tests queue several commands before one frame, so they also check that later commands see
// what earlier ones in the same run did.
class ConstraintCommandTest : public MutationTest {
  protected:
    const physics::TransformConstraints* constraints(const std::string& id) {
        return world.get<physics::TransformConstraints>(*entity(id));
    }
    // Builds a constraint command for the fixed entity "e" and leaves the remaining fields at
    // their defaults, which the first entry's checks rely on.
    static sc::AddTransformConstraint add(std::string type, std::string tag) {
        sc::AddTransformConstraint c;
        c.entity = "e";
        c.constraint_type = std::move(type);
        c.tag = std::move(tag);
        return c;
    }
};

TEST_F(ConstraintCommandTest, ConstraintsAppendMapTheirTypeAndRemoveByTagOrIndex) {
    queue(spawn("e"));
    queue(add("LookAt", "aim"));
    queue(add("follow", "look"));
    auto offset = add("aim", "aim");
    offset.offset = sc::MutationVec3{0, 1, 0};
    offset.weight = 0.5f;
    offset.axis_y = false;
    queue(offset);
    frame();
    ASSERT_TRUE(constraints("e"));
    const auto& list = constraints("e")->constraints;
    // The entity did not exist when the constraints were queued. They apply in queue order after
    // the spawn, so the indexes below match the order of the add calls.
    ASSERT_EQ(list.size(), 3u) << "spawned and constrained in one pass";
    EXPECT_EQ(list[0].constraint_type, ConstraintType::LookAt);
    EXPECT_EQ(list[1].constraint_type, ConstraintType::Position) << "an unknown type";
    EXPECT_EQ(list[2].constraint_type, ConstraintType::Aim);
    EXPECT_EQ(list[2].offset, glm::vec3(0, 1, 0));
    // Only axis_y was switched off, so x and z must keep their default of on.
    EXPECT_TRUE(list[2].axes.x && !list[2].axes.y && list[2].axes.z);
    EXPECT_TRUE(list[0].enabled && list[0].offset == glm::vec3(0.0f));

    // The tag selects every entry that carries it. The tags are aim, look, aim, so entries 0 and 2
    // are disabled and 1 is left alone.
    queue(sc::SetTransformConstraintEnabled{"e", "aim", false});
    frame();
    EXPECT_FALSE(constraints("e")->constraints[0].enabled);
    EXPECT_TRUE(constraints("e")->constraints[1].enabled);
    EXPECT_FALSE(constraints("e")->constraints[2].enabled);

    // A tag takes precedence over the index: both aim entries go, although index 0 is passed
    // along. Only look remains.
    queue(sc::RemoveTransformConstraint{"e", "aim", 0});
    frame();
    ASSERT_EQ(constraints("e")->constraints.size(), 1u);
    EXPECT_EQ(constraints("e")->constraints[0].tag, "look");
    queue(sc::RemoveTransformConstraint{"e", "", 5});
    frame();
    EXPECT_TRUE(constraints("e")) << "an index past the end removes nothing";
    // With an empty tag the index decides, and it counts from 1: index 1 removes the only entry
    // left.
    queue(sc::RemoveTransformConstraint{"e", "", 1});
    frame();
    EXPECT_FALSE(constraints("e")) << "the last entry gone, the component goes";

    queue(add("scale", ""));
    queue(add("scale", ""));
    // Index 0 means that no index was given. Together with an empty tag it clears the whole list,
    // here both entries added in the same pass.
    queue(sc::RemoveTransformConstraint{"e", "", 0});
    frame();
    EXPECT_FALSE(constraints("e")) << "no tag and no index removes them all";
}

TEST_F(ConstraintCommandTest, FiltersAndJointsEditTheEntitysComponents) {
    queue(spawn("e"));
    // Both masks must be stored bit for bit as given, membership first and filter second.
    queue(sc::SetCollisionGroups{"e", 0x5u, 0xFFFF0000u});
    frame();
    const auto* groups = world.get<physics::CollisionGroups>(*entity("e"));
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->membership, 0x5u);
    EXPECT_EQ(groups->filter, 0xFFFF0000u);

    (void)world.insert(*entity("e"), physics::PhysicsJoint{});
    queue(sc::RemovePhysicsJoint{"e"});
    // Queued after the removal, so neither this nor the next command may bring the joint back.
    queue(sc::SetJointMotor{"e", 1, 2});
    queue(sc::IgnoreCollision{"e", "other", true});
    // Commands for an unknown entity must pass without effect and without stopping the run.
    queue(sc::RemovePhysicsJoint{"nobody"});
    queue(sc::SetCollisionGroups{"nobody", 1, 1});
    frame();
    EXPECT_FALSE(world.has<physics::PhysicsJoint>(*entity("e")));
}

// A request raises only the wish for a lock. A release has to drop both the wish and the lock
// itself.
TEST_F(ConstraintCommandTest, PointerLockRequestsSetAndClearTheInputFlags) {
    world.insert_resource(InputResource{});
    // One pointer serves all the checks, as the commands change the resource in place.
    auto* input = world.resource_mut<InputResource>();
    queue(sc::RequestPointerLock{});
    frame();
    EXPECT_TRUE(input->pointer_lock_requested);
    // Set by hand, so that the release has an active lock to clear.
    input->pointer_locked = true;
    queue(sc::ReleasePointerLock{});
    frame();
    EXPECT_FALSE(input->pointer_lock_requested);
    EXPECT_FALSE(input->pointer_locked);
}

}  // namespace
}  // namespace vorn::engine::testing
