// Body commands applied at once on an entity whose body the physics systems have not built yet:
// the body and its collider are built on the spot from the entity's components, exactly once.

#include <string>

#include <ecs/hierarchy.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_engine/collider_shape.hpp>
#include <vorn_engine/script_mutations.hpp>
#include <vorn_scripting/commands/physics.hpp>
#include <vorn_scripting/engine_callbacks/physics_callbacks.hpp>

#include "callback_fixture.hpp"

namespace vorn::engine::testing {
namespace {

namespace physics = components::physics;
using components::transform::LocalBounds;
using components::transform::Transform;

class OnDemandBodyTest : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        physics_context = PhysicsCallbackContext{world.resource_mut<PhysicsWorld>(),
                                                 world.resource_mut<EntityIdIndex>(), &world};
        table = physics_callback_table(&physics_context);
    }
    PhysicsWorld& bodies() { return *world.resource_mut<PhysicsWorld>(); }
    ecs::Entity with_physics(const std::string& id, physics::Physics settings = dynamic(),
                             Transform at = {}) {
        auto e = add(id, at);
        put(e, settings);
        return e;
    }
    static physics::Physics dynamic() {
        physics::Physics p;
        p.body_type = physics::PhysicsBodyType::Dynamic;
        return p;
    }
    // The body the command found or built; none when it found nothing (and said so).
    std::optional<RigidBodyHandle> body_of(const std::string& id) {
        auto entity = world.resource<EntityIdIndex>()->lookup(id);
        if (!entity) return std::nullopt;
        if (auto it = bodies().entity_bodies.find(*entity); it != bodies().entity_bodies.end())
            return it->second;
        const auto* settings = world.get<physics::Physics>(*entity);
        return settings ? settings->handle : std::nullopt;
    }
    bool apply(scripting::ScriptMutationCommand command) {
        return apply_script_mutation(world, std::move(command));
    }
    // Whether the wake reached a body.
    bool wake(const std::string& id) {
        EXPECT_TRUE(apply(scripting::WakeBody{id}));  // a body command never waits
        auto body = body_of(id);
        return body && bodies().pending_wakes.count(*body) > 0;
    }
    std::size_t no_body_warnings(const std::string& id) {
        return count_logs("on '" + id + "' did nothing: the entity carries no rigid body");
    }
    // Models reach the bridge through the source; `loaded` false leaves the model loading.
    void serve_model(std::string name, bool loaded) {
        ColliderModelSource source;
        source.model_name = [name](std::string_view) { return std::optional<std::string>(name); };
        source.model =
            [loaded](std::string_view,
                     const components::scripting::Attributes*) -> std::optional<ColliderModel> {
            if (!loaded) return std::nullopt;
            ColliderModel model;
            model.meshes.push_back(
                ColliderModelMesh{{{0, 0, 0}, {2, 0, 0}, {0, 0, 2}}, {0, 1, 2}, 0});
            return model;
        };
        world.insert_resource(std::move(source));
    }

    PhysicsCallbackContext physics_context;
    scripting::PhysicsCallbackTable table;
};

TEST_F(OnDemandBodyTest, FirstCommandBuildsTheBodyOnceFromTheComponents) {
    auto e = with_physics("p");
    EXPECT_TRUE(wake("p"));
    EXPECT_TRUE(wake("p"));
    ASSERT_EQ(bodies().body_count(), 1u);
    const auto handle = bodies().entity_bodies.at(e);
    EXPECT_EQ(world.get<physics::Physics>(e)->handle, handle);
    EXPECT_TRUE(bodies().pending_wakes.count(handle));
    EXPECT_EQ(count_logs("[physics-vtable] On-demand body created for 'p' (handle="), 1u);

    const auto* collider = world.get<physics::Collider>(e);
    ASSERT_NE(collider, nullptr);
    EXPECT_EQ(collider->shape, physics::ColliderShape::Box);
    EXPECT_EQ(collider->size, glm::vec3(0.5f));
    EXPECT_TRUE(collider->geometry_pending);  // the default box stood in
    EXPECT_EQ(collider->handle, bodies().body_colliders(handle).at(0));
    EXPECT_FALSE(world.has<LocalBounds>(e));
}

TEST_F(OnDemandBodyTest, WhatFindsNoBodyAndBuildsNothing) {
    // The no-body warning comes once per id in the whole process: ids of this test only.
    add("no-physics");
    auto bare = add_bare("no-transform");  // Physics but no transform
    put(bare, dynamic());
    with_physics("sleepy");
    for (const char* id : {"no-physics", "no-transform", "never-spawned"}) {
        EXPECT_FALSE(wake(id)) << id;
        EXPECT_FALSE(wake(id)) << id;
        EXPECT_EQ(no_body_warnings(id), 1u) << id << ": once per entity";
    }
    // Reading the sleep state never builds a body.
    EXPECT_EQ(table.is_sleeping(table.context, "sleepy"), scripting::SleepState::NoBody);
    EXPECT_EQ(bodies().body_count(), 0u);
    EXPECT_EQ(count_logs("On-demand body created"), 0u);
    EXPECT_TRUE(wake("sleepy"));
    EXPECT_EQ(table.is_sleeping(table.context, "sleepy"), scripting::SleepState::Awake);
}

TEST_F(OnDemandBodyTest, ExistingHandlesAreAnsweredWithoutBuilding) {
    auto e = with_physics("known");
    auto made = bodies().create_body(RigidBodyDesc{});
    (void)bodies().attach_collider(made, ColliderDesc{});
    world.get_mut<physics::Physics>(e)->handle = made;  // not in the entity map
    EXPECT_TRUE(apply(scripting::ApplyImpulse{{"known", {0, 2, 0}}}));
    EXPECT_EQ(bodies().body_count(), 1u);
    EXPECT_NEAR(bodies().linear_velocity(made)->y, 2.0f, 1e-4f);

    // A stale handle is still the entity's body: the command finds nothing to push, and
    // neither builds another nor warns.
    bodies().remove_body(made);
    EXPECT_TRUE(apply(scripting::ApplyImpulse{{"known", {0, 2, 0}}}));
    EXPECT_EQ(bodies().body_count(), 0u);
    EXPECT_EQ(no_body_warnings("known"), 0u);
}

TEST_F(OnDemandBodyTest, ModelStillLoadingWarnsOnEveryCallThenBuildsTheMesh) {
    auto e = with_physics("rock");
    physics::Collider mesh;
    mesh.shape = physics::ColliderShape::Mesh;
    put(e, mesh);
    serve_model("rock-model", false);
    EXPECT_FALSE(wake("rock"));
    EXPECT_FALSE(wake("rock"));
    EXPECT_EQ(
        count_logs(
            "[physics-vtable] Physics call on 'rock' before its collider geometry is resolvable"),
        2u);
    EXPECT_EQ(bodies().body_count(), 0u);

    serve_model("rock-model", true);
    EXPECT_TRUE(wake("rock"));
    const auto* collider = world.get<physics::Collider>(e);
    EXPECT_EQ(collider->shape, physics::ColliderShape::Mesh);
    EXPECT_FALSE(collider->geometry_pending);
    // The mesh's bounds become the entity's.
    ASSERT_TRUE(world.has<LocalBounds>(e));
    EXPECT_EQ(world.get<LocalBounds>(e)->max, glm::vec3(2, 0, 2));
}

TEST_F(OnDemandBodyTest, StandaloneColliderGivesWayToTheBodysOwn) {
    auto e = with_physics("door");
    auto old = *bodies().create_collider(ColliderDesc{});
    bodies().collider_entities[old] = e;
    bodies().entity_colliders[e] = old;
    physics::Collider collider;
    collider.handle = old;
    put(e, collider);
    EXPECT_TRUE(wake("door"));
    EXPECT_FALSE(bodies().contains_collider(old));
    EXPECT_TRUE(bodies().entity_colliders.empty());
    const auto fresh = world.get<physics::Collider>(e)->handle;
    ASSERT_TRUE(fresh.has_value());
    EXPECT_EQ(bodies().collider_parent(*fresh), bodies().entity_bodies.at(e));
}

TEST_F(OnDemandBodyTest, SettingsWrittenBeforeTheBodyAreTakenOver) {
    auto e = with_physics("heavy");
    apply(scripting::SetMass{{"heavy", 7.0f}});  // no body yet: the component keeps it
    EXPECT_EQ(no_body_warnings("heavy"), 0u) << "the write reached the component";
    auto* settings = world.get_mut<physics::Physics>(e);
    settings->lock_rotation_y = true;
    settings->gravity_scale = 0.5f;
    EXPECT_TRUE(wake("heavy"));
    const auto handle = bodies().entity_bodies.at(e);
    EXPECT_FLOAT_EQ(*bodies().mass(handle), 7.0f);
    EXPECT_EQ(*bodies().locked_rotations(handle), (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(*bodies().locked_translations(handle), (std::array<bool, 3>{false, false, false}));
    EXPECT_FLOAT_EQ(*bodies().gravity_scale(handle), 0.5f);
}

TEST_F(OnDemandBodyTest, PoseComesFromTheSixteenNearestAncestors) {
    Transform step;
    step.translation = {1, 0, 0};
    auto parent = add("root", step);
    for (int i = 0; i < 19; ++i) {
        auto child = add("link" + std::to_string(i), step);
        ASSERT_TRUE(world.insert(child, ecs::ChildOf{parent}));
        parent = child;
    }
    Transform own;
    own.scale = glm::vec3(2.0f);
    auto e = with_physics("leaf", dynamic(), own);
    ASSERT_TRUE(world.insert(e, ecs::ChildOf{parent}));
    EXPECT_TRUE(wake("leaf"));
    const auto handle = bodies().entity_bodies.at(e);
    EXPECT_NEAR(bodies().translation(handle)->x, 16.0f, 1e-4f);
    // The box was built at the world scale; the collider records the unscaled size.
    EXPECT_EQ(bodies().collider_desc(bodies().body_colliders(handle)[0])->half_extents,
              glm::vec3(1.0f));
    EXPECT_EQ(world.get<physics::Collider>(e)->size, glm::vec3(0.5f));
}

TEST_F(OnDemandBodyTest, BodyTypeCommandBuildsTheBodyFirst) {
    auto e = with_physics("switch");
    apply(scripting::SetBodyType{"switch", " KINEMATIC_VELOCITY "});
    const auto handle = bodies().entity_bodies.at(e);
    EXPECT_EQ(bodies().body_type(handle), RigidBodyType::KinematicVelocityBased);
    EXPECT_EQ(world.get<physics::Physics>(e)->body_type, physics::PhysicsBodyType::Kinematic);

    with_physics("odd");
    apply(scripting::SetBodyType{"odd", "wobbly"});
    EXPECT_EQ(bodies().body_count(), 2u);  // the body made first stays
    EXPECT_EQ(count_logs("invalid body type 'wobbly'"), 1u);
}

// The velocity and settings writes go to the body or the component that is there: they build
// nothing, and one that reaches neither is reported.
TEST_F(OnDemandBodyTest, SettersBuildNoBody) {
    with_physics("settings");
    add("bodiless-setter");
    apply(scripting::SetGravityScale{{"settings", 0.0f}});
    apply(scripting::SetVelocity{{"bodiless-setter", {1, 0, 0}}});
    EXPECT_EQ(bodies().body_count(), 0u);
    EXPECT_EQ(no_body_warnings("settings"), 0u);
    EXPECT_EQ(no_body_warnings("bodiless-setter"), 1u);
}

}  // namespace
}  // namespace vorn::engine::testing
