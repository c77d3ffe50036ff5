/*
 * Feeds GLB bytes built in memory to parse_glb and checks either the model that comes back or the
 * text of the error. One small rig covers the accepted path, from parents and rest transforms to
 * skins and channel targets, and a table of files with one defect each covers the refusals. The
 * last test goes a step further and turns a parsed skin into a skeleton. The tests share no
 * mutable state, but the rig's JSON and its binary data must be changed together, since the JSON
 * states the byte ranges.
 */
#include "vorn_animation/loaded_model.hpp"
#include "vorn_animation/skeleton.hpp"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include "glb_test_file.hpp"

namespace vorn::animation {
namespace {

using testing::float_bytes;
using testing::glb_file;

// hips (0) -> spine (1) -> head (2); an unnamed prop (3) under the spine; a loose node (4).
constexpr const char* kRig = R"({
  "nodes": [
    {"name": "hips", "translation": [0, 1, 0], "children": [1]},
    {"name": "spine", "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 0,0.5,0,1], "children": [2, 3]},
    {"name": "head", "scale": [2, 2, 2]},
    {},
    {"name": "loose"}
  ],
  "skins": [{"joints": [2, 0], "inverseBindMatrices": 0}],
  "accessors": [{"bufferView": 0, "componentType": 5126, "count": 2, "type": "MAT4"}],
  "bufferViews": [{"buffer": 0, "byteOffset": 0, "byteLength": 128}],
  "animations": [
    {"name": "wave", "channels": [{"target": {"node": 2, "path": "rotation"}}, {"target": {"path": "weights"}}]}
  ]
})";

// Two matrices of 16 floats make 128 bytes, the byteLength that kRig states for its only buffer
// view.
std::vector<std::uint8_t> rig_bin() {
    std::vector<float> values;
    // Matrices are stored column by column, so indices 0, 5, 10 and 15 are the diagonal and 13 is
    // the y translation: -1 for the first matrix and -2 for the second.
    for (int m = 0; m < 2; ++m)
        for (int i = 0; i < 16; ++i)
            values.push_back(i % 5 == 0 ? 1.0f : (i == 13 ? -1.0f - m : 0.0f));
    return float_bytes(values);
}

TEST(GlbReader, ReadsNodesSkinsAndChannelTargets) {
    auto model = parse_glb(glb_file(kRig, rig_bin()));
    ASSERT_TRUE(model) << model.error();
    // ASSERT stops the test here if the count is wrong, because the lines below index into the
    // nodes.
    ASSERT_EQ(model->nodes.size(), 5u);
    // The file lists only children; the parent indices are worked out from those lists.
    EXPECT_EQ(model->nodes[1].parent, 0u);
    EXPECT_EQ(model->nodes[3].parent, 1u);
    EXPECT_FALSE(model->nodes[0].parent.has_value());
    EXPECT_FALSE(model->nodes[3].name.has_value());
    EXPECT_FALSE(model->nodes[4].local.has_value()) << "no matrix and no TRS values";

    // Root down: hips moves up 1, spine up 0.5, head scales by 2.
    glm::mat4 head = model->global_rest(2);
    // glm indexes the column first, so [3][1] is the y translation, 1 + 0.5. The head's own scale
    // applies before its parents' moves and leaves this value alone.
    EXPECT_FLOAT_EQ(head[3][1], 1.5f);
    EXPECT_FLOAT_EQ(head[0][0], 2.0f);

    ASSERT_EQ(model->skins.size(), 1u);
    // The joints stay in the file's order, not sorted by node, because each inverse bind belongs
    // to the joint at the same position. Entry 1 is therefore the hips, with the -2 from rig_bin.
    EXPECT_EQ(model->skins[0].joints, (std::vector<std::size_t>{2, 0}));
    ASSERT_EQ(model->skins[0].inverse_binds.size(), 2u);
    EXPECT_FLOAT_EQ(model->skins[0].inverse_binds[1][3][1], -2.0f);

    // The clip in kRig has no samplers, and its channels name none; it must still parse and report
    // its targets.
    ASSERT_EQ(model->animations.size(), 1u);
    EXPECT_EQ(model->animations[0].name, "wave");
    ASSERT_EQ(model->animations[0].channels.size(), 1u) << "a channel without a node names no bone";
    EXPECT_EQ(model->animations[0].channels[0].target_node, 2u);
    EXPECT_EQ(model->animations[0].channels[0].path, "rotation");
}

TEST(GlbReader, RejectsBrokenFilesWithTheirReason) {
    auto with_nodes = [](const char* nodes) {
        return glb_file(std::string(R"({"nodes": )") + nodes + "}");
    };
    // The whole file is 24 bytes: 12 of header, 8 of chunk header and the padded JSON. Cutting it
    // to 16 ends it inside the chunk header.
    std::vector<std::uint8_t> short_file = glb_file("{}");
    short_file.resize(16);
    std::vector<std::uint8_t> version_3 = glb_file("{}");
    // Byte 4 is the low byte of the little-endian version, so this turns 2 into 3.
    version_3[4] = 3;
    std::vector<std::uint8_t> too_long = glb_file("{}");
    // Byte 8 is the low byte of the stated total length, which goes from 24 to 255 while the data
    // stays at 24 bytes.
    too_long[8] = 0xFF;
    // Each reason is a part of the expected error, not the full text. In the row with binds
    // outside the chunk, 1000 matrices need 64000 bytes and the chunk holds 64.
    const struct {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"not a GLB", std::vector<std::uint8_t>(32, 'x'), "not a GLB file"},
        {"truncated header", short_file, "not a GLB file"},
        {"other version", version_3, "version 3"},
        {"length past the end", too_long, "length"},
        {"JSON not an object", glb_file("[1, 2]"), "not a JSON object"},
        {"JSON not JSON", glb_file("{nodes"), "not a JSON object"},
        {"child past the nodes", with_nodes(R"([{"children": [5]}])"), "child"},
        {"two parents", with_nodes(R"([{"children": [2]}, {"children": [2]}, {}])"),
         "more than one parent"},
        {"own child", with_nodes(R"([{"children": [0]}])"), "its own child"},
        {"cycle", with_nodes(R"([{"children": [1]}, {"children": [0]}])"), "cycle"},
        {"bad matrix", with_nodes(R"([{"matrix": [1, 2]}])"), "matrix"},
        {"joint past the nodes", glb_file(R"({"nodes": [{}], "skins": [{"joints": [3]}]})"),
         "joint"},
        {"target past the nodes",
         glb_file(R"({"nodes": [{}], "animations": [{"channels": [{"target": {"node": 9}}]}]})"),
         "node"},
        {"binds outside the chunk",
         glb_file(R"({"nodes": [{}], "skins": [{"joints": [0], "inverseBindMatrices": 0}],
                   "accessors": [{"bufferView": 0, "componentType": 5126, "count": 1000, "type": "MAT4"}],
                   "bufferViews": [{"buffer": 0, "byteLength": 64000}]})",
                  float_bytes(std::vector<float>(16, 1.0f))),
         "outside the binary chunk"},
        {"binds not matrices",
         glb_file(R"({"nodes": [{}], "skins": [{"joints": [0], "inverseBindMatrices": 0}],
                   "accessors": [{"bufferView": 0, "componentType": "float", "count": 1, "type": "MAT4"}],
                   "bufferViews": [{"buffer": 0, "byteLength": 64}]})",
                  float_bytes(std::vector<float>(16, 1.0f))),
         "not float MAT4"},
    };
    for (const auto& c : cases) {
        auto model = parse_glb(c.bytes);
        // ASSERT ends the test at the first file that parses, so error() is read only from a
        // failed result.
        ASSERT_FALSE(model) << c.label;
        EXPECT_NE(model.error().find(c.reason), std::string::npos)
            << c.label << ": " << model.error();
    }
}

TEST(GlbReader, CycleBelowARootIsRejected) {
    // 0 -> 1 -> 2 -> 1 cannot be written with single parents; a ring without a root can.
    auto model = parse_glb(
        glb_file(R"({"nodes": [{"children": [1]}, {"children": [2]}, {"children": [1]}]})"));
    // Nodes 0 and 2 both claim node 1 as a child, so this file may fail for that alone; only the
    // refusal is checked, not its reason.
    EXPECT_FALSE(model);
    // Here every node has exactly one parent, so counting parents finds nothing wrong and the loop
    // itself must be detected.
    auto ring = parse_glb(
        glb_file(R"({"nodes": [{"children": [1]}, {"children": [2]}, {"children": [0]}]})"));
    ASSERT_FALSE(ring);
    EXPECT_NE(ring.error().find("cycle"), std::string::npos) << ring.error();
}

TEST(SkinSkeleton, JointsKeepSkinOrderAndFindTheirNearestJointAncestor) {
    auto model = parse_glb(glb_file(R"({
    "nodes": [{"name": "root", "children": [1]}, {"children": [2]}, {"name": "tip"}],
    "skins": [{"joints": [2, 0]}]})"));
    ASSERT_TRUE(model) << model.error();
    // Parent indices are positions in the joint list, not node numbers. The tip's parent, node 1,
    // is no joint, so the search goes on up to node 0, which is joint 1; the root finds none and
    // gets -1.
    SkeletonData skeleton = skeleton_from_skin(*model, model->skins[0]);
    EXPECT_EQ(skeleton.bone_names, (std::vector<std::string>{"tip", "root"}));
    EXPECT_EQ(skeleton.parent_indices, (std::vector<std::int32_t>{1, -1}))
        << "the unnamed middle node is skipped";
    EXPECT_EQ(skeleton.node_indices, (std::vector<unsigned long long>{2, 0}));
    EXPECT_EQ(skeleton.inverse_binds.size(), 2u) << "identities when the file has none";
    // The lookup gives the joint position, 1, although the root is node 0.
    EXPECT_EQ(skeleton.bone_by_name.at("root"), 1u);
    EXPECT_EQ(bone_name_for_node(*model, 1), "node_1");
}

}  // namespace
}  // namespace vorn::animation
