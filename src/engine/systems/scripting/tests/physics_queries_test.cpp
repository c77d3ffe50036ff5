// The physics table's scene queries over a small scene: above a floor sits a ball, above it a
// body that belongs to no entity, and off to the side a body of two boxes whose entity has
// no id.

#include <string>
#include <vector>

#include <vorn_scripting/engine_callbacks/physics_callbacks.hpp>

#include "callback_fixture.hpp"

namespace vorn::engine::testing {
namespace {

using scripting::CallbackVec3;

class PhysicsQueryTest : public CallbackTest {
  protected:
    void SetUp() override {
        CallbackTest::SetUp();
        ColliderDesc ball{ColliderShapeKind::Sphere};
        ball.radius = 1.0f;
        floor_body = body(add("floor"), ColliderDesc{ColliderShapeKind::Box, glm::vec3(5, 0.5f, 5)},
                          {0, -0.5f, 0});
        ball_body = body(add("ball"), ball, {0, 3, 0});
        ColliderDesc ghost{ColliderShapeKind::Sphere};
        ghost.radius = 0.5f;
        ghost_body = body(std::nullopt, ghost, {0, 6, 0});
        nameless = world.spawn();
        auto nameless_body =
            body(nameless, ColliderDesc{ColliderShapeKind::Box, glm::vec3(0.5f)}, {20, 1, 0});
        ASSERT_TRUE(physics().attach_collider(
            nameless_body, ColliderDesc{ColliderShapeKind::Box, glm::vec3(0.25f)}));
        physics_context = PhysicsCallbackContext{world.resource_mut<PhysicsWorld>(),
                                                 world.resource_mut<EntityIdIndex>(), &world};
        table = physics_callback_table(&physics_context);
    }
    PhysicsWorld& physics() { return *world.resource_mut<PhysicsWorld>(); }
    RigidBodyHandle body(std::optional<ecs::Entity> owner, ColliderDesc collider, glm::vec3 at) {
        RigidBodyDesc desc;
        desc.type = RigidBodyType::Fixed;
        desc.position = at;
        auto handle = physics().create_body(desc);
        EXPECT_TRUE(physics().attach_collider(handle, collider));
        if (owner) physics().entity_bodies[*owner] = handle;
        return handle;
    }
    static std::vector<std::string> ids(const std::vector<scripting::RaycastHit>& hits) {
        std::vector<std::string> out;
        for (const auto& hit : hits)
            out.push_back(hit.entity_id);
        return out;
    }
    static void expect_vec(const CallbackVec3& v, glm::vec3 want, float tolerance = 1e-4f) {
        EXPECT_NEAR(v.x, want.x, tolerance);
        EXPECT_NEAR(v.y, want.y, tolerance);
        EXPECT_NEAR(v.z, want.z, tolerance);
    }

    RigidBodyHandle floor_body, ball_body, ghost_body;
    ecs::Entity nameless;
    PhysicsCallbackContext physics_context;
    scripting::PhysicsCallbackTable table;
    CallbackVec3 above{0, 10, 0};
    CallbackVec3 down{0, -2, 0};  // rays normalise it
};

TEST_F(PhysicsQueryTest, ColliderWithoutEntityUsesUpItsPlaceAmongTheNearestHits) {
    // The ghost is nearest: the single-hit ray reports nothing.
    EXPECT_FALSE(table.raycast(table.context, &above, &down, 100.0f));
    auto hits = table.raycast_all(table.context, &above, &down, 100.0f, 3);
    EXPECT_EQ(ids(hits), (std::vector<std::string>{"ball", "floor"}));
    ASSERT_EQ(hits.size(), 2u);
    expect_vec(hits[0].point, {0, 4, 0});
    expect_vec(hits[0].normal, {0, 1, 0});
    EXPECT_NEAR(hits[0].distance, 6.0f, 1e-4f);
    EXPECT_EQ(ids(table.raycast_all(table.context, &above, &down, 100.0f, 2)),
              (std::vector<std::string>{"ball"}));

    CallbackVec3 from_below{0, 1, 0}, up{0, 1, 0};
    auto hit = table.raycast(table.context, &from_below, &up, 100.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entity_id, "ball");
    EXPECT_NEAR(hit->distance, 1.0f, 1e-4f);
}

TEST_F(PhysicsQueryTest, DegenerateDirectionsAndRaysStartingInsideAShape) {
    for (CallbackVec3 direction : {CallbackVec3{0, 0, 0}, CallbackVec3{0, -1e-7f, 0}}) {
        EXPECT_FALSE(table.raycast(table.context, &above, &direction, 100.0f));
        EXPECT_TRUE(table.raycast_all(table.context, &above, &direction, 100.0f, 8).empty());
    }
    CallbackVec3 inside{0.2f, 3, 0}, sideways{1, 0, 0};
    auto hit = table.raycast(table.context, &inside, &sideways, 100.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entity_id, "ball");
    EXPECT_EQ(hit->distance, 0.0f);
    expect_vec(hit->point, {0.2f, 3, 0});
}

TEST_F(PhysicsQueryTest, ExclusionListsDropHitsByEntityAndIgnoreUnknownIds) {
    const std::vector<std::string_view> ball_only{"ball", "no-such-id", "BALL"};
    auto hit = table.raycast_filtered(table.context, &above, &down, 100.0f, ball_only);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entity_id, "floor");
    // Three ids widen the query to four hits: ghost, ball, floor, then nothing.
    EXPECT_EQ(ids(table.raycast_all_filtered(table.context, &above, &down, 100.0f, 1, ball_only)),
              (std::vector<std::string>{"floor"}));
    EXPECT_EQ(ids(table.raycast_all_filtered(table.context, &above, &down, 100.0f, 5, {})),
              (std::vector<std::string>{"ball", "floor"}));
    const std::vector<std::string_view> everyone{"ball", "floor"};
    EXPECT_FALSE(table.raycast_filtered(table.context, &above, &down, 100.0f, everyone));
}

TEST_F(PhysicsQueryTest, OverlapListsEachEntityOnceAndNamesEntitiesWithoutIds) {
    CallbackVec3 ball_centre{0, 3, 0};
    EXPECT_EQ(table.overlap_sphere(table.context, &ball_centre, 0.1f),
              (std::vector<std::string>{"ball"}));
    CallbackVec3 between{0, 1, 0};
    EXPECT_EQ(table.overlap_sphere(table.context, &between, 1.0f),
              (std::vector<std::string>{"floor", "ball"}));
    CallbackVec3 side{20, 1, 0};
    EXPECT_EQ(table.overlap_sphere(table.context, &side, 0.1f),
              (std::vector<std::string>{ecs::to_string(nameless)}));
    CallbackVec3 side_above{20, 10, 0};
    auto hit = table.raycast(table.context, &side_above, &down, 100.0f);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entity_id, ecs::to_string(nameless));
}

TEST_F(PhysicsQueryTest, SweepsMeasureInMotionLengthsAndSeeThroughExcludedEntities) {
    CallbackVec3 start{0, 9.5f, 0};
    // The ghost has no entity and takes no part; the ball is touched after 5 world units.
    auto hit = table.sphere_cast(table.context, &start, 0.5f, &down, 5.0f, {});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->entity_id, "ball");
    EXPECT_NEAR(hit->distance, 2.5f, 1e-2f);
    expect_vec(hit->point, {0, 4.5f, 0}, 2e-2f);
    expect_vec(hit->normal, {0, -1, 0}, 1e-3f);

    const std::vector<std::string_view> ball{"ball"};
    auto floor = table.sphere_cast(table.context, &start, 0.5f, &down, 5.0f, ball);
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->entity_id, "floor");
    EXPECT_NEAR(floor->distance, 4.5f, 1e-2f);
    EXPECT_FALSE(table.sphere_cast(table.context, &start, 0.5f, &down, 4.0f, ball));

    // Starting inside the excluded ball, the box reports what lies behind it.
    CallbackVec3 inside{0, 3, 0}, half{0.25f, 0.25f, 0.25f}, unit_down{0, -1, 0};
    auto behind = table.box_cast(table.context, &inside, &half, &unit_down, 10.0f, ball);
    ASSERT_TRUE(behind);
    EXPECT_EQ(behind->entity_id, "floor");
    EXPECT_NEAR(behind->distance, 2.75f, 1e-2f);
    auto touching = table.box_cast(table.context, &inside, &half, &unit_down, 10.0f, {});
    ASSERT_TRUE(touching);
    EXPECT_EQ(touching->entity_id, "ball");
    EXPECT_EQ(touching->distance, 0.0f);
}

TEST_F(PhysicsQueryTest, MissingOrStaleContextAnswersDefaults) {
    EXPECT_FALSE(table.raycast(nullptr, &above, &down, 100.0f));
    EXPECT_EQ(count_logs("[VTABLE] null context pointer in vtable_raycast"), 1u);
    CallbackVec3 centre{0, 3, 0};
    EXPECT_TRUE(table.overlap_sphere(nullptr, &centre, 1.0f).empty());
    EXPECT_EQ(count_logs("[VTABLE] null context pointer in vtable_overlap_sphere"), 1u);
    // The sweeps answer no hit without a record.
    const std::size_t before = logs.size();
    EXPECT_FALSE(table.sphere_cast(nullptr, &above, 0.5f, &down, 5.0f, {}));
    EXPECT_FALSE(table.box_cast(nullptr, &above, &centre, &down, 5.0f, {}));
    EXPECT_EQ(logs.size(), before);

    // A table published before the physics world was removed must not reach into it.
    (void)world.remove_resource<PhysicsWorld>();
    EXPECT_TRUE(table.raycast_all(table.context, &above, &down, 100.0f, 8).empty());
    EXPECT_FALSE(table.sphere_cast(table.context, &above, 0.5f, &down, 5.0f, {}));
    const auto gravity = table.get_gravity(table.context);
    EXPECT_EQ(gravity.y, -9.81f);
}

}  // namespace
}  // namespace vorn::engine::testing
