#include "mutation_fixture.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>
#include <vorn_scripting/commands/entity.hpp>
#include <vorn_scripting/commands/physics.hpp>

namespace vorn::engine::testing {
namespace {

namespace physics = components::physics;
using components::transform::Velocity;

class PhysicsCommandTest : public MutationTest {
  protected:
    RigidBodyHandle body_entity(const std::string& id,
                                physics::PhysicsBodyType type = physics::PhysicsBodyType::Dynamic) {
        apply_script_mutation(world, spawn(id));
        auto* bodies = world.resource_mut<PhysicsWorld>();
        auto handle = bodies->create_body(RigidBodyDesc{});
        (void)bodies->attach_collider(handle, ColliderDesc{});
        physics::Physics component;
        component.body_type = type;
        component.handle = handle;
        (void)world.insert(*entity(id), component);
        return handle;
    }
    PhysicsWorld& bodies() { return *world.resource_mut<PhysicsWorld>(); }
    const physics::Physics& component(const std::string& id) {
        return *world.get<physics::Physics>(*entity(id));
    }
};

TEST_F(PhysicsCommandTest, SetVelocityOnAKinematicEntityWritesVelocityAndLeavesTheBody) {
    auto handle = body_entity("k", physics::PhysicsBodyType::Kinematic);
    apply_script_mutation(world, sc::SetVelocity{"k", {1, 2, 3}});
    ASSERT_TRUE(world.has<Velocity>(*entity("k")));
    EXPECT_EQ(world.get<Velocity>(*entity("k"))->linear, glm::vec3(1, 2, 3));
    EXPECT_EQ(*bodies().linear_velocity(handle), glm::vec3(0.0f));
}

TEST_F(PhysicsCommandTest, VelocityOnADynamicBodyIsSetAndTheBodyWokenAtTheNextStep) {
    auto handle = body_entity("d");
    bodies().sleep_body(handle);
    apply_script_mutation(world, sc::AddVelocity{"d", {1, 0, 0}});
    apply_script_mutation(world, sc::AddVelocity{"d", {1, 0, 0}});
    EXPECT_EQ(*bodies().linear_velocity(handle), glm::vec3(2, 0, 0));
    EXPECT_TRUE(bodies().pending_wakes.count(handle));
    bodies().step(1.0f / 60.0f);
    EXPECT_FALSE(*bodies().is_sleeping(handle));
}

TEST_F(PhysicsCommandTest, SettersWriteTheComponentAndTheBody) {
    auto handle = body_entity("s");
    apply_script_mutation(world, sc::SetGravityScale{"s", 0.5f});
    apply_script_mutation(world, sc::SetLinearDamping{"s", 0.25f});
    apply_script_mutation(world, sc::SetRotationLocks{"s", true, false, true});
    apply_script_mutation(world, sc::SetCcdEnabled{"s", true});
    apply_script_mutation(world, sc::SetMass{"s", 4.0f});
    EXPECT_EQ(component("s").gravity_scale, 0.5f);
    EXPECT_EQ(*bodies().gravity_scale(handle), 0.5f);
    EXPECT_EQ(component("s").linear_damping, 0.25f);
    EXPECT_FLOAT_EQ((*bodies().damping(handle))[0], 0.25f);
    EXPECT_TRUE(component("s").lock_rotation_x && !component("s").lock_rotation_y &&
                component("s").lock_rotation_z);
    EXPECT_EQ(*bodies().locked_rotations(handle), (std::array<bool, 3>{true, false, true}));
    EXPECT_TRUE(*bodies().ccd_enabled(handle));
    EXPECT_FLOAT_EQ(*bodies().mass(handle), 4.0f);
}

TEST_F(PhysicsCommandTest, BodyTypeTextIsParsedOnceForComponentAndBody) {
    struct Case {
        std::string text;
        physics::PhysicsBodyType component;
        RigidBodyType body;
    };
    const Case cases[] = {
        {" Dynamic ", physics::PhysicsBodyType::Dynamic, RigidBodyType::Dynamic},
        {"kinematic_velocity", physics::PhysicsBodyType::Kinematic,
         RigidBodyType::KinematicVelocityBased},
        {"KINEMATIC", physics::PhysicsBodyType::Kinematic, RigidBodyType::KinematicPositionBased},
        {"fixed", physics::PhysicsBodyType::Static, RigidBodyType::Fixed},
    };
    for (const auto& c : cases) {
        auto handle = body_entity("b" + c.text);
        apply_script_mutation(world, sc::SetBodyType{"b" + c.text, c.text});
        EXPECT_EQ(component("b" + c.text).body_type, c.component) << c.text;
        EXPECT_EQ(*bodies().body_type(handle), c.body) << c.text;
    }
}

TEST_F(PhysicsCommandTest, InvalidBodyTypeChangesNothing) {
    auto handle = body_entity("x");
    apply_script_mutation(world, sc::SetBodyType{"x", "wobbly"});
    EXPECT_EQ(component("x").body_type, physics::PhysicsBodyType::Dynamic);
    EXPECT_EQ(*bodies().body_type(handle), RigidBodyType::Dynamic);
    EXPECT_EQ(count_logs("[set_body_type_synced] invalid body type 'wobbly'"), 1u);
}

TEST_F(PhysicsCommandTest, MissingBodyIsWarnedOncePerEntity) {
    apply_script_mutation(world, spawn("plain"));
    apply_script_mutation(world, sc::ApplyImpulse{"plain", {1, 0, 0}});
    apply_script_mutation(world, sc::ApplyForce{"plain", {1, 0, 0}});
    EXPECT_EQ(count_logs("on 'plain' did nothing: the entity carries no rigid body"), 1u);
    EXPECT_TRUE(bodies().pending_forces.empty());
}

TEST_F(PhysicsCommandTest, RouterQueuesForcesForTheNextStepOnly) {
    auto handle = body_entity("f");
    world.resource_mut<PhysicsWorld>()->gravity = {0, 0, 0};
    queue(sc::ApplyForce{"f", {10, 0, 0}});
    queue(sc::SetWorldGravity{{0, 0, 0}});
    frame();
    ASSERT_EQ(bodies().pending_forces.size(), 1u);
    bodies().step(0.1f);
    bodies().reset_forces();
    EXPECT_NEAR(bodies().linear_velocity(handle)->x, 1.0f, 1e-3f);  // mass 1, one step
    bodies().step(0.1f);
    EXPECT_NEAR(bodies().linear_velocity(handle)->x, 1.0f, 1e-3f);
}

TEST_F(PhysicsCommandTest, QueuedImpulseSkipsABodyMadeOnDemand) {
    apply_script_mutation(world, spawn("demand"));
    auto handle = bodies().create_body(RigidBodyDesc{});
    (void)bodies().attach_collider(handle, ColliderDesc{});
    bodies().entity_bodies[*entity("demand")] = handle;
    queue(sc::ApplyImpulse{"demand", {0, 3, 0}});
    frame();
    EXPECT_EQ(*bodies().linear_velocity(handle), glm::vec3(0.0f));
    apply_script_mutation(world, sc::ApplyImpulse{"demand", {0, 3, 0}});
    EXPECT_NEAR(bodies().linear_velocity(handle)->y, 3.0f, 1e-5f);
}

TEST_F(PhysicsCommandTest, NonFiniteValuesAndGoneEntitiesChangeNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    using Make = sc::ScriptMutationCommand (*)(const std::string&);
    const std::vector<std::pair<std::string, Make>> commands = {
        {"SetVelocity",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::SetVelocity{id, {std::numeric_limits<float>::quiet_NaN(), 0, 0}};
         }},
        {"AddVelocity",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::AddVelocity{id, {0, std::numeric_limits<float>::infinity(), 0}};
         }},
        {"SetAngularVelocity",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::SetAngularVelocity{id, {0, 0, -std::numeric_limits<float>::infinity()}};
         }},
        {"ApplyImpulse",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             const float nan = std::numeric_limits<float>::quiet_NaN();
             return sc::ApplyImpulse{id, {nan, nan, nan}};
         }},
        {"ApplyForce",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::ApplyForce{id, {std::numeric_limits<float>::infinity(), 0, 0}};
         }},
        {"ApplyTorque",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::ApplyTorque{id, {0, std::numeric_limits<float>::quiet_NaN(), 0}};
         }},
        {"SetGravityScale",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::SetGravityScale{id, std::numeric_limits<float>::quiet_NaN()};
         }},
        {"SetMass",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::SetMass{id, std::numeric_limits<float>::infinity()};
         }},
        {"SetLinearDamping",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::SetLinearDamping{id, std::numeric_limits<float>::quiet_NaN()};
         }},
        {"SetAngularDamping",
         [](const std::string& id) -> sc::ScriptMutationCommand {
             return sc::SetAngularDamping{id, -std::numeric_limits<float>::infinity()};
         }},
    };
    for (const auto type :
         {physics::PhysicsBodyType::Dynamic, physics::PhysicsBodyType::Kinematic}) {
        for (const auto& [label, make] : commands) {
            const std::string id = label + std::to_string(int(type));
            auto handle = body_entity(id, type);
            const physics::Physics before = component(id);
            const float mass = *bodies().mass(handle);
            apply_script_mutation(world, make(id));  // at once, as a callback would
            queue(make(id));                         // and through the frame's router
            frame();
            bodies().step(1.0f / 60.0f);
            EXPECT_FALSE(world.has<Velocity>(*entity(id))) << label;
            EXPECT_EQ(component(id).gravity_scale, before.gravity_scale) << label;
            EXPECT_EQ(component(id).mass, before.mass) << label;
            EXPECT_EQ(component(id).linear_damping, before.linear_damping) << label;
            EXPECT_EQ(component(id).angular_damping, before.angular_damping) << label;
            EXPECT_FLOAT_EQ(*bodies().mass(handle), mass) << label;
            for (int axis = 0; axis < 3; ++axis) {
                EXPECT_TRUE(std::isfinite((*bodies().translation(handle))[axis])) << label;
                EXPECT_TRUE(std::isfinite((*bodies().linear_velocity(handle))[axis])) << label;
                EXPECT_TRUE(std::isfinite((*bodies().angular_velocity(handle))[axis])) << label;
            }
        }
    }

    queue(sc::SetWorldGravity{{0, nan, 0}});
    frame();
    apply_script_mutation(world, sc::SetWorldGravity{{inf, 0, 0}});
    EXPECT_TRUE(std::isfinite(bodies().gravity[0]) && std::isfinite(bodies().gravity[1]));

    // A despawned entity: its body goes with it, and later commands on its id find nothing.
    body_entity("gone");
    apply_script_mutation(world, sc::EntityDespawn{"gone"});
    const std::size_t bodies_left = bodies().entity_bodies.size();
    for (const auto& [label, make] : commands) {
        apply_script_mutation(world, make("gone"));
        queue(make("gone"));
    }
    queue(sc::ApplyImpulse{"gone", {1, 0, 0}});
    queue(sc::SetVelocity{"gone", {1, 0, 0}});
    frame();
    EXPECT_EQ(bodies().entity_bodies.size(), bodies_left);
    EXPECT_TRUE(bodies().pending_forces.empty());
}

}  // namespace
}  // namespace vorn::engine::testing
