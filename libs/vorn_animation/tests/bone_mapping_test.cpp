// Bones paired by name between a clip's skeleton and the one it is played on, and the clip's
// channels moved onto the target's nodes.

#include <utility>

#include <gtest/gtest.h>

#include "vorn_animation/bone_mapping.hpp"
#include "vorn_animation/skeleton.hpp"

namespace vorn::animation {
namespace {

SkeletonData rig(std::vector<std::string> names, std::vector<unsigned long long> nodes) {
    std::vector<std::int32_t> parents(names.size(), -1);
    for (std::size_t i = 1; i < parents.size(); ++i)
        parents[i] = static_cast<std::int32_t>(i - 1);
    SkeletonData data =
        skeleton_new(std::move(names), std::move(parents), std::vector<glm::mat4>(nodes.size()),
                     std::vector<glm::mat4>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        data.node_indices.push_back(nodes[i]);
        data.bone_by_node.emplace(nodes[i], i);
    }
    return data;
}

TEST(BoneMapping, EqualNamesPairOnceAndTheClipMovesOntoTheTargetNodes) {
    const SkeletonData source = rig({"hips", "spine", "tail"}, {0, 1, 2});
    const SkeletonData target = rig({"spine", "hips", "head"}, {7, 5, 9});
    const BoneMapping mapping = map_bones(source, target);
    EXPECT_EQ(mapping.source_to_target[0], 1u);
    EXPECT_EQ(mapping.source_to_target[1], 0u);
    EXPECT_FALSE(mapping.source_to_target[2]);
    EXPECT_EQ(mapping.target_to_source[0], 1u);
    EXPECT_FALSE(mapping.target_to_source[2]);
    EXPECT_EQ(mapping.source_hash, skeleton_hash(source));
    EXPECT_NE(mapping.source_hash, mapping.target_hash);

    NodeAnimation clip{"walk", {}, 1.0f};
    for (std::size_t node : {0u, 1u, 2u, 4u})
        clip.channels.push_back(NodeChannel{{0}, {0, 0, 0}, node});
    auto moved = retarget_clip(clip, mapping, source, target);
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_EQ(moved->channels.size(), 2u);  // the tail and a node that is no bone are dropped
    EXPECT_EQ(moved->channels[0].node, 5u);
    EXPECT_EQ(moved->channels[1].node, 7u);

    const BoneMapping none = map_bones(source, rig({"wing"}, {3}));
    auto failed = retarget_clip(clip, none, source, rig({"wing"}, {3}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No valid bone mapping could be created");
    auto empty = retarget_clip(NodeAnimation{}, mapping, source, target);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Source animation has no channels");
}

TEST(BoneNames, NormalisedNamesDropPrefixesSeparatorsAndJoinSideMarkers) {
    const std::pair<const char*, const char*> cases[] = {
        {"mixamorig:LeftHand", "lefthand"},
        {"Bip01 Spine1", "spine1"},
        {"bip01_spine1", "spine1"},
        {"Hand_L", "handl"},
        {"hand.r", "handr"},
        {"root.x", "rootx"},
        {"Upper-Arm Twist", "upperarmtwist"},
        {"spine_jnt", "spinejnt"},
        {"Root_Hips", "hips"},                // one prefix only: "root_"
        {"mixamorig:bone_Head", "bonehead"},  // the second prefix stays
        {"shoulder.l.001", "shoulder.l.001"},
        {"", ""},
    };
    for (const auto& [raw, normalised] : cases)
        EXPECT_EQ(normalize_bone_name(raw), normalised) << raw;
}

TEST(BoneMapping, NamesMatchInTheirNormalisedForm) {
    const SkeletonData source = rig({"mixamorig:Hips", "mixamorig:Spine"}, {0, 1});
    const SkeletonData target = rig({"hips", "Spine"}, {3, 4});
    const BoneMapping mapping = map_bones(source, target);
    EXPECT_EQ(mapping.source_to_target[0], 0u);
    EXPECT_EQ(mapping.source_to_target[1], 1u);
    EXPECT_EQ(skeleton_hash(source), skeleton_hash(target));  // the same skeleton by name
}

TEST(BoneMapping, TheHashFollowsNamesAndParentsOnly) {
    SkeletonData a = rig({"hips", "spine"}, {0, 1});
    SkeletonData b = rig({"hips", "spine"}, {4, 8});
    EXPECT_EQ(skeleton_hash(a), skeleton_hash(b));
    b.parent_indices[1] = -1;
    EXPECT_NE(skeleton_hash(a), skeleton_hash(b));
    // Fixed by its definition: the same value in every run.
    EXPECT_EQ(skeleton_hash(SkeletonData{}), 0xa8c7f832281a39c5ull);
}

}  // namespace
}  // namespace vorn::animation
