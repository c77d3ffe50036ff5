#include <cmath>

#include <glm/gtc/quaternion.hpp>
#include <vorn_engine/substrate/world_space.hpp>

#include "batch_fixture.hpp"

namespace vorn::engine::substrate::testing {
namespace {

const glm::quat kQuarterTurnY = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));

bool near(const glm::quat& a, const glm::quat& b) {
    return std::abs(std::abs(glm::dot(a, b)) - 1.0f) < 1e-5f;
}

class WorldSpace : public SubstrateWorld {
  protected:
    void SetUp() override {
        SubstrateWorld::SetUp();
        reset_degenerate_parent_warning();
    }
};

TEST_F(WorldSpace, ARootConvertsNothing) {
    auto root = add("root");
    const glm::mat4 parent = parent_world_matrix(world, root);
    EXPECT_EQ(parent, glm::mat4(1.0f));
    EXPECT_EQ(world_to_local_position(parent, glm::vec3(5, 0, 0)), glm::vec3(5, 0, 0));
    EXPECT_EQ(local_to_world_position(parent, glm::vec3(5, 0, 0)), glm::vec3(5, 0, 0));
    // The identity short-cut skips the finiteness test.
    const glm::vec3 odd(INFINITY, 0, 0);
    EXPECT_EQ(world_to_local_position(parent, odd), odd);
}

TEST_F(WorldSpace, AShiftedParentOffsetsPositions) {
    auto parent = add("parent", Transform{glm::vec3(10, 0, 0)});
    auto child = add_child("child", parent);
    const glm::mat4 m = parent_world_matrix(world, child);
    EXPECT_EQ(world_to_local_position(m, glm::vec3(12, 0, 0)), glm::vec3(2, 0, 0));
    EXPECT_EQ(local_to_world_position(m, glm::vec3(2, 0, 0)), glm::vec3(12, 0, 0));
}

TEST_F(WorldSpace, ARotatedParentsOwnRotationIsTheLocalIdentity) {
    auto parent = add("parent", Transform{glm::vec3(0), kQuarterTurnY});
    auto child = add_child("child", parent);
    const glm::mat4 m = parent_world_matrix(world, child);
    auto local = world_to_local_rotation(m, kQuarterTurnY);
    ASSERT_TRUE(local);
    EXPECT_TRUE(near(*local, glm::quat(1, 0, 0, 0)));
    auto local_q = world_to_local_rotation_q(parent_rotation(m), kQuarterTurnY);
    ASSERT_TRUE(local_q);
    EXPECT_TRUE(near(*local_q, glm::quat(1, 0, 0, 0)));
    // Back to world both ways of reading agree for a unit-scale parent.
    EXPECT_TRUE(
        near(local_to_world_rotation_q(parent_rotation(m), glm::quat(1, 0, 0, 0)), kQuarterTurnY));
    EXPECT_TRUE(near(local_to_world_rotation_columns(m, glm::quat(1, 0, 0, 0)), kQuarterTurnY));
}

TEST_F(WorldSpace, ACollapsedParentRejectsWorldWrites) {
    auto parent =
        add("parent", Transform{glm::vec3(1, 2, 3), glm::quat(1, 0, 0, 0), glm::vec3(0, 1, 1)});
    auto child = add_child("child", parent);
    const glm::mat4 m = parent_world_matrix(world, child);
    EXPECT_FALSE(world_to_local_position(m, glm::vec3(1, 1, 1)));
    EXPECT_FALSE(world_to_local_rotation(m, glm::quat(1, 0, 0, 0)));
}

TEST_F(WorldSpace, MissingPiecesCountAsTheIdentity) {
    auto parent = world.spawn(Transform{glm::vec3(10, 0, 0)});  // no world transform kept
    auto child = add("child");
    ASSERT_TRUE(world.set_parent(child, parent));
    auto shifted = add("shifted", Transform{glm::vec3(4, 0, 0)});
    auto under = add_child("under", shifted);
    EXPECT_EQ(parent_world_matrix(world, child), glm::mat4(1.0f));
    EXPECT_EQ(parent_world_matrix(world, ecs::Entity::null()), glm::mat4(1.0f));

    const std::vector<ecs::Entity> list = {child, ecs::Entity::null(), under, shifted};
    auto matrices = parent_world_matrices(world, list);
    ASSERT_EQ(matrices.size(), 4u);
    EXPECT_EQ(matrices[0], glm::mat4(1.0f));
    EXPECT_EQ(matrices[1], glm::mat4(1.0f));
    EXPECT_EQ(glm::vec3(matrices[2][3]), glm::vec3(4, 0, 0));
    EXPECT_EQ(matrices[3], glm::mat4(1.0f));
    EXPECT_EQ(matrices[2], parent_world_matrix(world, under));
    auto rotations = parent_world_rotations(world, list);
    ASSERT_EQ(rotations.size(), 4u);
    EXPECT_EQ(rotations[0], glm::quat(1, 0, 0, 0));
}

TEST_F(WorldSpace, TheWarningIsRateLimitedAcrossCallers) {
    const auto start = std::chrono::steady_clock::now();
    warn_degenerate_parent("batch.write_vec3_bound", start);
    warn_degenerate_parent("batch.write_quat_typed", start + std::chrono::seconds(1));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0],
              "WARN batch.write_vec3_bound: skipped a world-space write — the entity's parent "
              "transform collapses an axis "
              "(zero scale), so no local value places it at the requested world transform");
    warn_degenerate_parent("batch.write_transform", start + std::chrono::seconds(6));
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(count_logs("batch.write_transform: skipped"), 1u);
    EXPECT_EQ(count_logs("(x2 since the previous line)"), 1u);
}

}  // namespace
}  // namespace vorn::engine::substrate::testing
