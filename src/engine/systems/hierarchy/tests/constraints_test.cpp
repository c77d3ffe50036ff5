// Transform constraints evaluated over small worlds of constrained entities and targets.

#include "vorn_engine/hierarchy.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/physics.hpp>
#include <vorn_components/transform.hpp>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using components::physics::AxisMask;
using components::physics::ConstraintType;
using components::physics::TransformConstraintEntry;
using components::physics::TransformConstraints;
using components::transform::Transform;

TransformConstraintEntry entry(ConstraintType type, float weight = 1.0f) {
    TransformConstraintEntry e;
    e.constraint_type = type;
    e.weight = weight;
    e.enabled = true;
    e.axes = AxisMask{true, true, true};
    return e;
}

Transform at(glm::vec3 p) {
    Transform t;
    t.translation = p;
    return t;
}

void expect_near(glm::vec3 a, glm::vec3 b, const char* what) {
    EXPECT_NEAR(a.x, b.x, 1e-5) << what;
    EXPECT_NEAR(a.y, b.y, 1e-5) << what;
    EXPECT_NEAR(a.z, b.z, 1e-5) << what;
}

class Constraints : public ::testing::Test {
  protected:
    void SetUp() override { reset(); }
    // A fresh world with its own schedule, for cases that must not see each other.
    void reset() {
        world_ = std::make_unique<ecs::World>();
        schedule_ = std::make_unique<ecs::Schedule>("post_logic");
        schedule_->add(evaluate_transform_constraints_entry(
            "system.schedule.post_logic.evaluate_transform_constraints"));
    }
    ecs::Entity constrained(std::vector<TransformConstraintEntry> entries, Transform t = {}) {
        return world_->spawn(EntityId{"me"}, t, TransformConstraints{std::move(entries)});
    }
    const Transform& run(ecs::Entity e) {
        EXPECT_TRUE(schedule_->run(*world_));
        return *world_->get<Transform>(e);
    }
    std::unique_ptr<ecs::World> world_;
    std::unique_ptr<ecs::Schedule> schedule_;
};

TEST_F(Constraints, PositionFollowsTheEnabledAxes) {
    auto fixed = entry(ConstraintType::Position);
    fixed.axes = AxisMask{true, false, true};
    fixed.target_position = glm::vec3(1, 2, 3);
    expect_near(run(constrained({fixed}, at({5, 6, 7}))).translation, {1, 6, 3},
                "fixed point, axes x and z");

    reset();
    auto nothing = entry(ConstraintType::Position);
    expect_near(run(constrained({nothing}, at({5, 6, 7}))).translation, {5, 6, 7},
                "no target at all");
}

TEST_F(Constraints, OffsetIsTurnedWithTheTarget) {
    Transform target = at({10, 0, 0});
    target.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    world_->spawn(EntityId{"target"}, target);
    auto follow = entry(ConstraintType::Position);
    follow.target_entity_id = "target";
    follow.offset = {0, 0, 1};
    expect_near(run(constrained({follow})).translation, {11, 0, 0},
                "offset along the target's turned z axis");
}

TEST_F(Constraints, WeightsAndFlagsDecideWhichEntriesApply) {
    struct Case {
        float weight;
        bool enabled;
        glm::vec3 expected;
    };
    const Case cases[] = {{1.0f, true, {4, 0, 0}},  {2.0f, true, {4, 0, 0}},
                          {0.5f, true, {2, 0, 0}},  {0.0f, true, {0, 0, 0}},
                          {-1.0f, true, {0, 0, 0}}, {1.0f, false, {0, 0, 0}}};
    for (const Case& c : cases) {
        reset();
        auto e = entry(ConstraintType::Position, c.weight);
        e.enabled = c.enabled;
        e.target_position = glm::vec3(4, 0, 0);
        expect_near(run(constrained({e})).translation, c.expected, "weight and enabled");
    }
}

TEST_F(Constraints, LaterEntriesSeeEarlierResults) {
    auto first = entry(ConstraintType::Position);
    first.target_position = glm::vec3(2, 0, 0);
    auto second = entry(ConstraintType::Position, 0.5f);
    second.target_position = glm::vec3(4, 0, 0);
    expect_near(run(constrained({first, second})).translation, {3, 0, 0},
                "second blends from the first's result");
}

TEST_F(Constraints, LookAtTurnsTowardsATargetBehind) {
    auto look = entry(ConstraintType::LookAt);
    look.target_position = glm::vec3(0, 0, 5);
    glm::quat q = run(constrained({look})).rotation;
    glm::vec3 forward = q * glm::vec3(0, 0, -1);
    expect_near(forward, {0, 0, 1}, "forward now points at the target");
    EXPECT_NEAR(std::abs(q.y), 1.0f, 1e-6);

    // A target at the entity's own position leaves the rotation alone.
    reset();
    look.target_position = glm::vec3(0, 0, 0);
    EXPECT_EQ(run(constrained({look})).rotation, glm::quat(1, 0, 0, 0));
}

TEST_F(Constraints, ParentIgnoresTheAxesForScale) {
    Transform target = at({3, 3, 3});
    target.scale = {2, 2, 2};
    target.rotation = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    world_->spawn(EntityId{"parent"}, target);
    auto parent = entry(ConstraintType::Parent);
    parent.target_entity_id = "parent";
    parent.axes = AxisMask{};
    const Transform& result = run(constrained({parent}));
    expect_near(result.translation, {0, 0, 0}, "translation keeps to the axes");
    expect_near(result.scale, {2, 2, 2}, "scale blends on every axis");
    EXPECT_NEAR(glm::dot(result.rotation, target.rotation), 1.0f, 1e-5);
}

TEST_F(Constraints, ConstrainedEntitiesAreNeverTargets) {
    world_->spawn(EntityId{"busy"}, at({9, 9, 9}), TransformConstraints{});
    auto follow = entry(ConstraintType::Position);
    follow.target_entity_id = "busy";
    follow.target_position = glm::vec3(1, 1, 1);  // never a fallback for a named target
    expect_near(run(constrained({follow})).translation, {0, 0, 0},
                "constrained target is not found");
}

TEST_F(Constraints, AConstraintAlreadyMetLeavesTheTransformUnwritten) {
    auto fixed = entry(ConstraintType::Position);
    fixed.target_position = glm::vec3(1, 2, 3);
    const ecs::Entity e = constrained({fixed}, at({5, 6, 7}));
    expect_near(run(e).translation, {1, 2, 3}, "moved onto the point");
    const auto id = world_->component_id<Transform>();
    ASSERT_TRUE(id);
    const ecs::Tick met = world_->component_ticks(e, *id)->changed;
    run(e);
    EXPECT_EQ(world_->component_ticks(e, *id)->changed, met) << "already there: not written";
}

TEST(ConstraintMath, ShortestArcAndSlerp) {
    EXPECT_EQ(shortest_arc({0, 0, -1}, {0, 0, -1}), glm::quat(1, 0, 0, 0));
    glm::quat half = shortest_arc({0, 0, -1}, {0, 0, 1});
    EXPECT_EQ(half, glm::quat(0, 0, -1, 0));
    glm::quat q = glm::angleAxis(glm::radians(10.0f), glm::vec3(0, 1, 0));
    // The shorter arc: the negated target is the same rotation.
    glm::quat mid = constraint_slerp(glm::quat(1, 0, 0, 0), -q, 0.5f);
    EXPECT_NEAR(glm::angle(mid), glm::radians(5.0f), 1e-4);
}

}  // namespace
}  // namespace vorn::engine
