// Pose sinks and their queue: handles, snapshots and the lifetime rules scripts rely on.

#include "vorn_animation/pose_buffer.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vorn::animation {
namespace {

class PoseBufferTest : public ::testing::Test {
  protected:
    // The queue outlives a single test, so it is drained before and after each one. This does not
    // unbind sinks, which the tests do themselves.
    void SetUp() override { (void)take_pending_poses(); }
    void TearDown() override { (void)take_pending_poses(); }
};

TEST_F(PoseBufferTest, AppliesSnapshotTheSinksLayoutAndOutliveTheSink) {
    const std::uint64_t a = bind_pose_sink({"hero", {"hips", "spine"}, 10});
    const std::uint64_t b = bind_pose_sink({"npc", {"hips"}, 3});
    EXPECT_NE(a, 0u);
    EXPECT_GT(b, a);  // never reused, always growing

    // The first sink needs 2 bones * 10 floats = 20, so 19 are refused and 25 are cut to 20; the
    // second needs 1 * 3.
    std::vector<float> floats(25);
    for (std::size_t i = 0; i < floats.size(); ++i)
        floats[i] = static_cast<float>(i);
    EXPECT_FALSE(queue_pose_apply(a, std::span<const float>(floats).first(19)));  // too short
    EXPECT_TRUE(queue_pose_apply(a, floats));  // longer is fine: the tail is ignored
    floats[0] = 99.0f;                         // the snapshot, not the buffer, is applied
    EXPECT_TRUE(queue_pose_apply(b, floats));
    EXPECT_FALSE(queue_pose_apply(12345678, floats));

    // Unbinding stops new applies through this handle but leaves the pose already queued, which
    // still arrives below with its entity and layout.
    EXPECT_TRUE(unbind_pose_sink(a));
    EXPECT_FALSE(unbind_pose_sink(a));
    EXPECT_FALSE(pose_sink(a));
    EXPECT_FALSE(queue_pose_apply(a, floats));

    const auto pending = take_pending_poses();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].entity_id, "hero");
    EXPECT_EQ(pending[0].sink, a);
    EXPECT_EQ(pending[0].floats.size(), 20u);
    EXPECT_EQ(pending[0].floats[0], 0.0f);
    EXPECT_EQ(pending[0].floats[19], 19.0f);
    EXPECT_EQ(pending[1].stride, 3u);
    EXPECT_EQ(pending[1].floats, std::vector<float>({99.0f, 1.0f, 2.0f}));
    // Taking the poses also empties the queue.
    EXPECT_TRUE(take_pending_poses().empty());
    EXPECT_TRUE(unbind_pose_sink(b));
}

TEST_F(PoseBufferTest, SinksAndQueueBelongToTheirThreadButHandlesAreShared) {
    const std::uint64_t mine = bind_pose_sink({"hero", {"hips"}, 10});
    std::uint64_t theirs = 0;
    bool seen_mine = true;
    // The join makes it safe to read the captured variables afterwards without a lock.
    std::thread([&] {
        seen_mine = pose_sink(mine).has_value();
        theirs = bind_pose_sink({"other", {"hips"}, 10});
        const std::vector<float> floats(10, 1.0f);
        (void)queue_pose_apply(theirs, floats);
    }).join();
    EXPECT_FALSE(seen_mine);
    // Handles grow across threads, so one from another thread never equals a local one, yet its
    // sink and queued pose stay invisible here.
    EXPECT_GT(theirs, mine);
    EXPECT_FALSE(pose_sink(theirs));
    EXPECT_TRUE(take_pending_poses().empty());
    EXPECT_TRUE(unbind_pose_sink(mine));
}

}  // namespace
}  // namespace vorn::animation
