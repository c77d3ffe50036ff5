// Keyframes read from a GLB file, and a skinned, animated GLB played through the player: its
// joint matrices follow the clip over time.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/quaternion.hpp>

#include "glb_test_file.hpp"
#include "vorn_animation/animation_player.hpp"
#include "vorn_animation/loaded_model.hpp"

namespace vorn::animation {
namespace {

using testing::float_bytes;
using testing::glb_file;

// A two-joint arm: the shoulder at the origin, the elbow one unit up. The clip turns the
// shoulder a quarter turn about z over two seconds and lifts it by steps.
constexpr const char* kArm = R"({
  "nodes": [
    {"name": "shoulder", "children": [1]},
    {"name": "elbow", "translation": [0, 1, 0]}
  ],
  "skins": [{"joints": [0, 1], "inverseBindMatrices": 0}],
  "accessors": [
    {"bufferView": 0, "componentType": 5126, "count": 2, "type": "MAT4"},
    {"bufferView": 1, "componentType": 5126, "count": 2, "type": "SCALAR"},
    {"bufferView": 2, "componentType": 5126, "count": 2, "type": "VEC4"},
    {"bufferView": 3, "componentType": 5126, "count": 2, "type": "VEC3"}
  ],
  "bufferViews": [
    {"buffer": 0, "byteOffset": 0, "byteLength": 128},
    {"buffer": 0, "byteOffset": 128, "byteLength": 8},
    {"buffer": 0, "byteOffset": 136, "byteLength": 32},
    {"buffer": 0, "byteOffset": 168, "byteLength": 24}
  ],
  "animations": [{
    "name": "raise",
    "samplers": [
      {"input": 1, "output": 2},
      {"input": 1, "output": 3, "interpolation": "STEP"}
    ],
    "channels": [
      {"sampler": 0, "target": {"node": 0, "path": "rotation"}},
      {"sampler": 1, "target": {"node": 0, "path": "translation"}}
    ]
  }]
})";

std::vector<std::uint8_t> arm_bin() {
    std::vector<float> values;
    // Inverse binds: the shoulder's is the identity, the elbow's moves down one unit.
    for (int joint = 0; joint < 2; ++joint)
        for (int i = 0; i < 16; ++i)
            values.push_back(i % 5 == 0 ? 1.0f : (i == 13 && joint == 1 ? -1.0f : 0.0f));
    values.insert(values.end(), {0.0f, 2.0f});  // times
    const glm::quat quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    values.insert(values.end(), {0, 0, 0, 1, quarter.x, quarter.y, quarter.z, quarter.w});
    values.insert(values.end(), {0, 0, 0, 0, 0.5f, 0});  // translations
    return float_bytes(values);
}

TEST(GlbClip, KeyframesAreReadWithTheirInterpolation) {
    auto model = parse_glb(glb_file(kArm, arm_bin()));
    ASSERT_TRUE(model) << model.error();
    ASSERT_EQ(model->animations.size(), 1u);
    const AnimationClip& clip = model->animations[0];
    EXPECT_FLOAT_EQ(clip.duration, 2.0f);
    ASSERT_EQ(clip.channels.size(), 2u);
    EXPECT_EQ(clip.channels[0].times, (std::vector<float>{0, 2}));
    EXPECT_EQ(clip.channels[0].values.size(), 8u);
    EXPECT_EQ(clip.channels[0].interpolation, Interpolation::Linear);
    EXPECT_EQ(clip.channels[1].interpolation, Interpolation::Step);
    EXPECT_EQ(clip.channels[1].values, (std::vector<float>{0, 0, 0, 0, 0.5f, 0}));

    const NodeAnimation animation = node_animation(clip);
    EXPECT_EQ(animation.name, "raise");
    EXPECT_FLOAT_EQ(animation.duration, 2.0f);
    ASSERT_EQ(animation.channels.size(), 2u);
    EXPECT_EQ(animation.channels[0].path, ChannelPath::Rotation);
    EXPECT_EQ(animation.channels[1].path, ChannelPath::Translation);
}

TEST(GlbClip, BrokenSamplersAreRefusedWithTheirReason) {
    auto arm_with = [](std::string from, std::string to) {
        std::string json = kArm;
        const auto at = json.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        json.replace(at, from.size(), to);
        return glb_file(json, arm_bin());
    };
    const struct {
        const char* label;
        std::vector<std::uint8_t> bytes;
        const char* reason;
    } cases[] = {
        {"sampler past the list", arm_with(R"("sampler": 1)", R"("sampler": 7)"), "sampler"},
        {"unknown interpolation", arm_with(R"("STEP")", R"("SMOOTH")"), "interpolation"},
        {"times outside the chunk",
         arm_with(R"("byteOffset": 128, "byteLength": 8)",
                  R"("byteOffset": 128, "byteLength": 800)"),
         "outside the binary chunk"},
        {"values of the wrong type",
         arm_with(R"("count": 2, "type": "VEC4")", R"("count": 2, "type": "VEC2")"),
         "not float VEC4"},
        {"sampler without output", arm_with(R"({"input": 1, "output": 2})", R"({"input": 1})"),
         "input or output"},
    };
    for (const auto& c : cases) {
        auto model = parse_glb(c.bytes);
        ASSERT_FALSE(model) << c.label;
        EXPECT_NE(model.error().find(c.reason), std::string::npos)
            << c.label << ": " << model.error();
    }
}

// The file's skin and clip, played: the joint matrices are the identity at rest and follow the
// shoulder's turn as the clip's time moves on.
TEST(GlbClip, ASkinnedClipMovesItsJointsOverTime) {
    auto loaded = parse_glb(glb_file(kArm, arm_bin()));
    ASSERT_TRUE(loaded) << loaded.error();
    AnimationModel model;
    for (std::size_t i = 0; i < loaded->nodes.size(); ++i) {
        model.rest_locals.push_back(loaded->nodes[i].local.value_or(glm::mat4(1.0f)));
        model.parents.push_back(loaded->nodes[i].parent);
    }
    model.skins = loaded->skins;
    AnimatedObject object;
    object.model_name = "arm";
    object.player = AnimationPlayer::create({node_animation(loaded->animations[0])});
    const AnimationModelLookup lookup = [&](std::string_view) { return &model; };

    std::vector<std::vector<glm::mat4>> joints;
    for (float time : {0.0f, 1.0f, 2.0f}) {
        object.player->time = time;
        auto results = update_animated_objects({&object, 1}, {}, lookup);
        ASSERT_EQ(results.size(), 1u);
        ASSERT_TRUE(results[0].joint_matrices);
        joints.push_back(*results[0].joint_matrices);
    }
    EXPECT_EQ(joints[0][1], glm::mat4(1.0f));
    EXPECT_NE(joints[1][1], joints[0][1]);
    EXPECT_NE(joints[2][1], joints[1][1]);
    // At the end the shoulder has turned a quarter and stepped up half a unit: the elbow's
    // rest position (0, 1, 0) is carried to (-1, 0.5, 0).
    const glm::vec4 elbow = joints[2][1] * glm::vec4(0, 1, 0, 1);
    EXPECT_NEAR(elbow.x, -1.0f, 1e-5f);
    EXPECT_NEAR(elbow.y, 0.5f, 1e-5f);
}

}  // namespace
}  // namespace vorn::animation
