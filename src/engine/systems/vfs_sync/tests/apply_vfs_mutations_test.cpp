// The queue discipline of the world's VFS changes: at most 1000 a frame, oldest first, held
// while the side-effect gate is raised; and the transform change applied to its entity.

#include "vorn_engine/apply_vfs_mutations.hpp"

#include <gtest/gtest.h>

#include <ecs/transform.hpp>
#include <vorn_components/identity.hpp>

#include <string>
#include <vector>

namespace vorn::engine {
namespace {

using components::identity::EntityId;
using vfs::VfsMutation;

class ApplyVfsMutations : public ::testing::Test {
  protected:
    // A step for AssetContentChanged that records the order mutations arrive in.
    VfsMutationAppliers recording() {
        VfsMutationAppliers appliers = default_vfs_mutation_appliers();
        appliers[static_cast<std::size_t>(VfsMutation::Kind::AssetContentChanged)] =
            [this](ecs::World&, VfsMutation m) { seen.push_back(m.first); };
        return appliers;
    }
    void queue(int first, int count) {
        for (int i = first; i < first + count; ++i)
            vfs.queue_mutation({VfsMutation::Kind::AssetContentChanged, false, std::to_string(i)});
    }

    ecs::World world;
    vfs::SceneVfs vfs;
    std::vector<std::string> seen;
};

TEST_F(ApplyVfsMutations, BacklogIsAppliedAThousandAFrameOldestFirst) {
    const auto appliers = recording();
    struct Case {
        int queued;
        std::size_t first_run, left;
    };
    for (Case c : {Case{1500, 1000, 500}, Case{1000, 1000, 0}, Case{0, 0, 0}}) {
        seen.clear();
        queue(0, c.queued);
        EXPECT_EQ(apply_vfs_mutations(world, vfs, appliers).applied, c.first_run) << c.queued;
        EXPECT_EQ(vfs.queued_mutation_count(), c.left) << c.queued;
        queue(c.queued, 1);  // queued after the first run: applied after the backlog
        apply_vfs_mutations(world, vfs, appliers);
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(c.queued) + 1);
        for (int i = 0; i <= c.queued; ++i)
            ASSERT_EQ(seen[i], std::to_string(i));
        EXPECT_EQ(vfs.queued_mutation_count(), 0u);
    }
}

TEST_F(ApplyVfsMutations, RaisedGateHoldsEverythingUntilTheFrameAfterRelease) {
    const auto appliers = recording();
    vfs.raise_side_effect_gate();
    queue(0, 3);
    for (int frame = 0; frame < 3; ++frame) {
        VfsApplyRun run = apply_vfs_mutations(world, vfs, appliers);
        EXPECT_TRUE(run.gated);
        EXPECT_EQ(run.applied, 0u);
    }
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(vfs.queued_mutation_count(), 3u);
    vfs.release_side_effect_gate();
    EXPECT_EQ(apply_vfs_mutations(world, vfs, appliers).applied, 3u);
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_EQ(vfs.applied_mutation_count.load(), 3u);
}

TEST_F(ApplyVfsMutations, TransformWrittenDuringAFrameReachesTheEntityNextFrame) {
    const auto appliers = default_vfs_mutation_appliers();
    ecs::Entity door = world.spawn(EntityId{"door"}, ecs::Transform{});
    struct Case {
        std::string json;
        glm::vec3 translation;
        float rotation_w;
        glm::vec3 scale;
    };
    const std::vector<Case> cases = {
        {R"({"position":{"x":1,"y":2,"z":3}})", {1, 2, 3}, 1, {1, 1, 1}},
        {R"({"scale":{"x":2,"y":2,"z":2},"rotation":{"x":0,"y":0,"z":1,"w":0}})",
         {1, 2, 3},
         0,
         {2, 2, 2}},
        {R"({"position":{"x":9,"y":"high","z":9}})", {1, 2, 3}, 0, {2, 2, 2}},  // left unchanged
        {"not json", {1, 2, 3}, 0, {2, 2, 2}},
    };
    for (const Case& c : cases) {
        vfs.queue_mutation({VfsMutation::Kind::SetTransform, false, "door", c.json});
        apply_vfs_mutations(world, vfs, appliers);
        const auto* transform = world.get<ecs::Transform>(door);
        ASSERT_NE(transform, nullptr);
        EXPECT_EQ(transform->translation, c.translation) << c.json;
        EXPECT_EQ(transform->rotation.w, c.rotation_w) << c.json;
        EXPECT_EQ(transform->scale, c.scale) << c.json;
    }
    // An unknown entity or a kind without an apply step changes nothing and ends nothing.
    vfs.queue_mutation({VfsMutation::Kind::SetTransform, false, "window", "{}"});
    vfs.queue_mutation({VfsMutation::Kind::RegisterTool, false, "/tools/x.json", "{}"});
    EXPECT_EQ(apply_vfs_mutations(world, vfs, appliers).applied, 2u);
}

}  // namespace
}  // namespace vorn::engine
