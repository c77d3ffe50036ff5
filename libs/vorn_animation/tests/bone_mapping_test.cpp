// Bones paired by name between a clip's skeleton and the one it is played on, and the clip's
// channels moved onto the target's nodes.

#include <utility>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include <glm/gtc/matrix_transform.hpp>
#include <vorn_log/ring.hpp>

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
        clip.channels.push_back(NodeChannel{{0}, {0, 0, 0, 1}, node, ChannelPath::Rotation});
    // Translations follow only onto a target root: the spine's target is one, the hips' not.
    clip.channels.push_back(NodeChannel{{0}, {1, 2, 3}, 0, ChannelPath::Translation});
    clip.channels.push_back(NodeChannel{{0}, {1, 2, 3}, 1, ChannelPath::Translation});
    auto moved = retarget_anim_asset(clip, mapping, source, target);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->name, "walk_retargeted");
    // The tail, a node that is no bone and the hips' translation are dropped.
    ASSERT_EQ(moved->channels.size(), 3u);
    EXPECT_EQ(moved->channels[0].node, 5u);
    EXPECT_EQ(moved->channels[1].node, 7u);
    EXPECT_EQ(moved->channels[2].node, 7u);
    EXPECT_EQ(moved->channels[2].path, ChannelPath::Translation);
    // Only the tail's channel: nothing follows, and the clip comes back empty.
    auto nothing = retarget_anim_asset(NodeAnimation{"tail", {clip.channels[2]}, 1.0f}, mapping,
                                       source, target);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->channels.empty());

    const BoneMapping none = map_bones(source, rig({"wing"}, {3}));
    auto failed = retarget_anim_asset(clip, none, source, rig({"wing"}, {3}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "No valid bone mapping could be created");
    auto empty = retarget_anim_asset(NodeAnimation{}, mapping, source, target);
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

// A chain whose bones stand `spacing` apart along y, so each bone but the last is that long.
SkeletonData chain(std::vector<std::string> names, float spacing) {
    std::vector<std::int32_t> parents(names.size(), -1);
    std::vector<glm::mat4> rests, inverse_binds;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) parents[i] = static_cast<std::int32_t>(i - 1);
        rests.push_back(glm::translate(glm::mat4(1.0f), {0.0f, spacing * float(i), 0.0f}));
        inverse_binds.push_back(glm::inverse(rests.back()));
    }
    return skeleton_new(std::move(names), std::move(parents), std::move(rests),
                        std::move(inverse_binds));
}

TEST(BoneMapping, RolesComeFirstThenEqualNamesThenSimilarNames) {
    const SkeletonData source = rig({"mixamorig:Hips", "mixamorig:LeftArm", "weapon_prop", "Spine",
                                     "skirt_front_a", "Tail_01", "hand_l"},
                                    {0, 1, 2, 3, 4, 5, 6});
    // "Hips_Y" is a helper bone claiming hips before "pelvis" does: the proper bone takes the
    // role. "upperarm_l" is the left arm by its role. "hand_r" is on the other side.
    const SkeletonData target = rig({"Hips_Y", "pelvis", "upperarm_l", "weapon_prop", "spine.001",
                                     "skirt_a_front", "Tail_02", "hand_r"},
                                    {10, 11, 12, 13, 14, 15, 16, 17});
    std::vector<std::string> logs;
    log::set_log_listener([&](const log::LogEntry& e) { logs.push_back(e.message); });
    const BoneMapping mapping = map_bones(source, target);
    log::set_log_listener(nullptr);

    const std::vector<std::optional<std::size_t>> want = {1,           2, 3, 4, 5, std::nullopt,
                                                          std::nullopt};
    EXPECT_EQ(mapping.source_to_target, want);
    const std::vector<float> scores = {0.98f, 0.98f, 1.0f, 0.9f, 0.95f, 0.0f, 0.0f};
    for (std::size_t i = 0; i < scores.size(); ++i)
        EXPECT_NEAR(mapping.scores[i], scores[i], 1e-6f) << source.bone_names[i];
    EXPECT_EQ(mapping.target_to_source[1], 0u);
    EXPECT_FALSE(mapping.target_to_source[0]);
    auto logged = [&](const std::string& line) {
        return std::count(logs.begin(), logs.end(), line);
    };
    EXPECT_EQ(
        logged("⚠️ Unmapped bone 'Tail_01' (normalized: 'tail01') - best match: 'Tail_02' "
               "(score: 0.58, below threshold 0.80)"),
        1);
    // The right hand scores 0 against the left one: no best match at all.
    EXPECT_EQ(logged("⚠️ Unmapped bone 'hand_l' (normalized: 'handl') - no matches found in "
                     "target skeleton"),
              1);
    EXPECT_EQ(logged("✅ Bone mapping complete: 5/7 source bones mapped"), 1);

    // With the helper bone after the proper one, the first keeps the role.
    const BoneMapping swapped = map_bones(rig({"Hips"}, {0}), rig({"pelvis", "Hips_Y"}, {1, 2}));
    EXPECT_EQ(swapped.source_to_target[0], 0u);
}

TEST(BoneMapping, ScalesAreTheClampedLengthRatioOfTheTwoBones) {
    struct Case {
        float source_length, target_length, scale;
    };
    for (const Case& c : {Case{1.0f, 2.0f, 2.0f}, Case{0.01f, 2.0f, 10.0f},
                          Case{0.0005f, 2.0f, 1.0f}, Case{2.0f, 0.1f, 0.1f}}) {
        const SkeletonData source = chain({"Hips", "Spine"}, c.source_length);
        const SkeletonData target = chain({"pelvis", "spine"}, c.target_length);
        const BoneMapping mapping = map_bones(source, target);
        ASSERT_EQ(mapping.source_to_target[0], 0u);
        EXPECT_NEAR(mapping.scales[0], c.scale, 1e-4f)
            << c.source_length << " -> " << c.target_length;
        EXPECT_EQ(mapping.scales[1], 1.0f) << "a leaf has no length";
    }
    EXPECT_NEAR(bone_length(chain({"a", "b", "c"}, 1.5f), 1), 1.5f, 1e-5f);
    EXPECT_EQ(bone_length(chain({"a"}, 1.0f), 5), 0.0f);
    EXPECT_FALSE(bone_rest_position(chain({"a"}, 1.0f), 1));
}

TEST(Retargeting, RotationsMoveOntoTheTargetRestAndRootTranslationsScale) {
    // The target's root rests turned a quarter about z and its bones are twice as long.
    SkeletonData source = chain({"Hips", "Spine"}, 1.0f);
    SkeletonData target = chain({"pelvis", "spine"}, 2.0f);
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), {0.0f, 0.0f, 1.0f});
    for (glm::mat4& rest : *target.bind_globals)
        rest = turn * rest;
    for (SkeletonData* s : {&source, &target}) {
        s->node_indices = {0, 1};
        s->bone_by_node = {{0, 0}, {1, 1}};
    }
    const BoneMapping mapping = map_bones(source, target);
    ASSERT_EQ(mapping.source_to_target[0], 0u);
    ASSERT_NEAR(mapping.scales[0], 2.0f, 1e-4f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    NodeAnimation clip{"bend", {}, 1.0f};
    clip.channels.push_back({{0, 1}, {0, 0, 0, 1, 0, 0, 0, 0}, 0, ChannelPath::Rotation});
    clip.channels.push_back({{0}, {1, 0, 0.5f}, 0, ChannelPath::Translation});
    clip.channels.push_back({{0, 1}, {2, nan, -1, 1, 1}, 0, ChannelPath::Scale});
    auto moved = retarget_anim_asset(clip, mapping, source, target);
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_EQ(moved->channels.size(), 3u);

    // A rest-pose key of the source gives the target's rest rotation; a zero quaternion is
    // repaired to the identity.
    const glm::quat rest = rest_rotation(target, 0);
    const std::vector<float>& r = moved->channels[0].values.list();
    ASSERT_EQ(r.size(), 8u);
    EXPECT_NEAR(std::fabs(r[2]), std::fabs(rest.z), 1e-5f);
    EXPECT_NEAR(std::fabs(r[3]), std::fabs(rest.w), 1e-5f);
    EXPECT_NEAR(std::fabs(rest.z), std::sqrt(0.5f), 1e-5f);
    EXPECT_EQ((std::vector<float>(r.begin() + 4, r.end())), (std::vector<float>{0, 0, 0, 1}));
    // Both roots have no parent, so the translation is only scaled.
    const std::vector<float>& t = moved->channels[1].values.list();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_NEAR(t[0], 2.0f, 1e-5f);
    EXPECT_NEAR(t[2], 1.0f, 1e-5f);
    // Scales that are not finite or not positive become 1; an incomplete key stays as it was.
    EXPECT_EQ(moved->channels[2].values, (std::vector<float>{2, 1, 1, 1, 1}));

    EXPECT_TRUE(is_identity_rotation(rest_rotation(source, 0)));
    EXPECT_FALSE(is_identity_rotation(glm::quat(-1.0f, 0.0f, 0.0f, 0.0f)));
    EXPECT_TRUE(is_identity_rotation(parent_rest_rotation(target, 0)));
    EXPECT_NEAR(std::fabs(parent_rest_rotation(target, 1).z), std::sqrt(0.5f), 1e-5f);
}

}  // namespace
}  // namespace vorn::animation
