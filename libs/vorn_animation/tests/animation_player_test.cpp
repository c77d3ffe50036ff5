// Sampling clips into node matrices, the player's clock and the per-object update.

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "vorn_animation/animation_player.hpp"
#include "vorn_animation/node_sampling.hpp"

namespace vorn::animation {
namespace {

// NaN compares unequal even to itself, so the tests look for it with std::isnan or through the
// fallback it causes.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The span is two keyframe indices and the fraction between them. The last argument is the number
// of floats per keyframe, 3 here.
TEST(KeyframeSpan, FindsTheKeyframesAroundATime) {
    struct Case {
        std::vector<float> times;
        // Number of floats, not of keyframes: 6 floats at 3 per keyframe fill keyframes 0 and 1
        // only. With four times and time 2.5, the indices 2 and 3 are both held at 1, while the
        // fraction 0.5 still comes from the times.
        std::size_t values;
        float time;
        bool found;
        std::size_t index0, index1;
        // How far the time lies between the two keyframe times: 1.5 between 1 and 2 gives 0.5.
        // With times 0, 1, 1, 2 the time 1 takes the later of the equal keyframes, so the span 1
        // to 2 has a length to divide by.
        float fraction;
    };
    const Case cases[] = {
        {{0, 1, 2}, 9, -1.0f, true, 0, 0, 0.0f},     // before the first: the first
        {{0, 1, 2}, 9, 5.0f, true, 2, 2, 0.0f},      // after the last: the last
        {{0, 1, 2}, 9, 1.5f, true, 1, 2, 0.5f},      // between
        {{0, 1, 2}, 9, 1.0f, true, 1, 2, 0.0f},      // on a keyframe
        {{0.5f}, 3, 9.0f, true, 0, 0, 0.0f},         // one keyframe
        {{0, 1, 1, 2}, 12, 1.0f, true, 2, 3, 0.0f},  // equal times
        {{0, 1, 2, 3}, 6, 2.5f, true, 1, 1, 0.5f},   // more times than values: holds the last
        {{0, 1}, 0, 0.5f, false, 0, 0, 0.0f},       {{}, 3, 0.5f, false, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        const auto span = find_keyframe_span(c.times, c.values, c.time, 3);
        ASSERT_EQ(span.has_value(), c.found) << c.time;
        // Without times or without values there is no span, and the remaining columns of the row
        // mean nothing.
        if (!span) continue;
        EXPECT_EQ(span->index0, c.index0) << c.time;
        EXPECT_EQ(span->index1, c.index1) << c.time;
        EXPECT_FLOAT_EQ(span->fraction, c.fraction) << c.time;
    }
    // A NaN time ends the search on the first two keyframes with a NaN fraction.
    const std::vector<float> times{0, 1, 2};
    // Ordering comparisons with NaN are false, so the time counts neither as before the first
    // keyframe nor as after the last. The samplers that use the fraction have to cope with the
    // NaN.
    const auto span = find_keyframe_span(times, 9, kNaN, 3);
    ASSERT_TRUE(span);
    EXPECT_EQ(span->index0, 0u);
    EXPECT_EQ(span->index1, 1u);
    EXPECT_TRUE(std::isnan(span->fraction));
}

TEST(ChannelSampling, Vec3ChannelsBlendAndFallBackOnBadKeyframes) {
    const std::vector<float> times{0, 2};
    const std::vector<float> values{0, 0, 0, 2, 4, 6};
    const glm::vec3 fallback(9, 9, 9);
    // Time 0.5 between keyframes at 0 and 2 is a fraction of 0.25, and a quarter of (2, 4, 6) is
    // (0.5, 1, 1.5).
    auto linear = sample_vec3_channel(times, values, 0.5f, Interpolation::Linear, fallback, 1.0f);
    EXPECT_EQ(linear.value, glm::vec3(0.5f, 1, 1.5f));
    EXPECT_FALSE(linear.fell_back);
    // Step holds the earlier keyframe right up to the next one, so 1.9 out of 2 still gives the
    // first value.
    auto step = sample_vec3_channel(times, values, 1.9f, Interpolation::Step, fallback, 1.0f);
    EXPECT_EQ(step.value, glm::vec3(0.0f));

    // The second keyframe has x 2000 and the blend at time 1 has x 1000. The last argument scales
    // the accepted range: 1 refuses this channel and 3 accepts it.
    const std::vector<float> huge{0, 0, 0, 2000, 0, 0};
    auto rejected = sample_vec3_channel(times, huge, 1.0f, Interpolation::Linear, fallback, 1.0f);
    EXPECT_EQ(rejected.value, fallback);
    EXPECT_TRUE(rejected.fell_back);
    // A larger limit lets it through; a translation is bounded further, to 100 x the limit.
    EXPECT_FALSE(
        sample_vec3_channel(times, huge, 1.0f, Interpolation::Linear, fallback, 3.0f).fell_back);
    // With a limit of 3 a translation may reach 300, which x 1000 exceeds, although the plain vec3
    // sampler accepts the same data.
    EXPECT_TRUE(sample_translation_channel(times, huge, 1.0f, Interpolation::Linear, fallback, 3.0f)
                    .fell_back);
    // One NaN component in one keyframe is enough to give up the blend and return the fallback.
    const std::vector<float> nan{0, 0, 0, kNaN, 0, 0};
    EXPECT_TRUE(
        sample_vec3_channel(times, nan, 1.0f, Interpolation::Linear, fallback, 1.0f).fell_back);
}

TEST(ChannelSampling, CubicSplinesFollowTheirTangentsAndDropWildOnes) {
    const std::vector<float> times{0, 1};
    // in-tangent, value, out-tangent per keyframe.
    std::vector<float> flat{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 0, 0, 0};
    // A keyframe takes 9 floats, so the second value sits at floats 12 to 14. Halfway, both values
    // weigh 0.5, and 0.5 * 0 + 0.5 * 2 gives 1.
    auto mid = sample_vec3_cubic(times, flat, 0.5f, glm::vec3(9), 1.0f);
    EXPECT_EQ(mid.value, glm::vec3(1.0f));  // zero tangents: the Hermite weights meet halfway
    EXPECT_FALSE(mid.fell_back);
    std::vector<float> wild = flat;
    // Halfway through, an out-tangent weighs 0.125 over this one-second span, so if it were kept
    // it would push x out by 125000.
    wild[6] = 1e6f;  // the first keyframe's out-tangent
    auto dropped = sample_vec3_cubic(times, wild, 0.5f, glm::vec3(9), 1.0f);
    // The tangents are dropped but the keyframe values are still blended, so the result is 1 and
    // not the fallback 9. The flag is set all the same: it reports a repair, not just the use of
    // the fallback.
    EXPECT_EQ(dropped.value, glm::vec3(1.0f));
    EXPECT_TRUE(dropped.fell_back);
}

TEST(ChannelSampling, RotationsTakeTheShorterArc) {
    const std::vector<float> times{0, 1};
    // Channels store quaternions as x, y, z, w, while the glm::quat constructor used below takes w
    // first. The identity is therefore {0, 0, 0, 1} in the values and (1, 0, 0, 0) as a quat.
    const glm::quat quarter = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 1, 0));
    // The second keyframe stored negated: the same rotation, the long way round.
    const std::vector<float> values{0, 0, 0, 1, -quarter.x, -quarter.y, -quarter.z, -quarter.w};
    // Halfway along the short arc is 45 degrees. Blending towards the negated quaternion as stored
    // would go the long way and give 135.
    const glm::quat half =
        sample_rotation_channel(times, values, 0.5f, Interpolation::Linear, glm::quat(1, 0, 0, 0));
    EXPECT_NEAR(glm::degrees(glm::angle(half)), 45.0f, 1e-3f);
    // With no values there is nothing to sample, and the fallback comes back unchanged.
    EXPECT_EQ(sample_rotation_channel(times, {}, 0.5f, Interpolation::Linear, quarter), quarter);
}

// The clock tests pass no channels, since advancing needs only the duration.
NodeAnimation clip(float duration, std::vector<NodeChannel> channels = {}) {
    return NodeAnimation{"walk", std::move(channels), duration};
}

TEST(AnimationPlayerClock, AdvancesWrapsAndStops) {
    struct Case {
        // The new time is start + dt * speed, then wrapped or held: 1.5 + 1 is 2.5, which wraps to
        // 0.5 in a 2-second looping clip and is held at 2 in one that plays once. A zero duration
        // leaves nothing to wrap into, so the looping clip stays at 0.
        float duration, start, dt, speed;
        bool looping;
        float time;
        // Becomes false when a clip that plays once reaches either end; wrapping leaves it true.
        bool playing;
    };
    const Case cases[] = {
        {2.0f, 0.5f, 1.0f, 1.0f, true, 1.5f, true},    {2.0f, 1.5f, 1.0f, 1.0f, true, 0.5f, true},
        {2.0f, 0.5f, 1.0f, -1.0f, true, 1.5f, true},   // -0.5 wraps to 1.5
        {2.0f, 1.5f, 1.0f, 1.0f, false, 2.0f, false},  // held at the end
        {2.0f, 0.5f, 1.0f, -1.0f, false, 0.0f, false}, {2.0f, 0.5f, 0.5f, 2.0f, false, 1.5f, true},
        {0.0f, 0.5f, 1.0f, 1.0f, true, 0.0f, true},   // a near-zero looping clip stays at 0
        {0.0f, 0.5f, 1.0f, 1.0f, false, 1.5f, true},  // not limited
    };
    for (const Case& c : cases) {
        AnimationPlayer player = AnimationPlayer::create({clip(c.duration)});
        player.time = c.start;
        player.speed = c.speed;
        player.looping = c.looping;
        player.advance(c.dt);
        EXPECT_FLOAT_EQ(player.time, c.time) << c.duration << " " << c.start << " " << c.speed;
        EXPECT_EQ(player.playing, c.playing) << c.duration << " " << c.start << " " << c.speed;
    }
    // With no clip to play, the clock must stand still rather than read a duration that is not
    // there.
    AnimationPlayer empty = AnimationPlayer::create({});
    empty.time = 0.25f;
    empty.advance(1.0f);
    EXPECT_EQ(empty.time, 0.25f);
}

// Values hold three floats per entry in times.
NodeChannel translation(std::size_t node, std::vector<float> times, std::vector<float> values) {
    return NodeChannel{std::move(times), std::move(values), node, ChannelPath::Translation,
                       Interpolation::Linear};
}

TEST(AnimationPlayerClock, TheRootIsAnchoredOnTheModelsRestHeight) {
    AnimationPlayer player =
        AnimationPlayer::create({clip(1.0f, {translation(2, {0, 1}, {0, 3, 0, 0, 4, 0})})});
    // The clip starts the root at height 3 and the model rests it at 1, so the offset is 1 - 3 =
    // -2. Sampling adds it back: 3 - 2 gives 1 at time 0.
    player.set_root_node({0, 1, 0}, 2);
    EXPECT_EQ(player.root_node, 2u);
    ASSERT_TRUE(player.anim_root_y);
    EXPECT_FLOAT_EQ(*player.anim_root_y, 3.0f);
    EXPECT_FLOAT_EQ(player.root_y_offset, -2.0f);
    // The sampled root carries the offset: at time 0 it sits at the model's own height.
    const auto m = sample_animation_nodes(player, 2, glm::mat4(1.0f), std::nullopt);
    ASSERT_TRUE(m);
    EXPECT_FLOAT_EQ((*m)[3][1], 1.0f);

    // The earlier anchor has to be cleared here; an offset of -2 left over from node 2 would sink
    // the new root.
    player.set_root_node({0, 1, 0}, 5);  // a node the clip does not move
    EXPECT_FALSE(player.anim_root_y);
    EXPECT_EQ(player.root_y_offset, 0.0f);
}

TEST(NodeSampling, UnanimatedNodesKeepTheirBaseAndBadPosesFallBack) {
    // A position no channel produces, so finding (1, 2, 3) in a result shows that it came from the
    // base.
    const glm::mat4 base = glm::translate(glm::mat4(1.0f), {1, 2, 3});
    AnimationPlayer player = AnimationPlayer::create({clip(
        1.0f, {translation(0, {0, 1}, {0, 0, 0, 2, 0, 0}),
               NodeChannel{
                   {0, 1}, {1, 1, 1, 50, 50, 50}, 1, ChannelPath::Scale, Interpolation::Linear}})});
    player.time = 0.5f;
    // No channel moves node 7, so there is no matrix at all and the caller can tell this from a
    // sampled pose.
    EXPECT_FALSE(sample_animation_nodes(player, 7, base, std::nullopt));
    const auto moved = sample_animation_nodes(player, 0, base, std::nullopt);
    ASSERT_TRUE(moved);
    // A sampled translation replaces that of the base instead of adding to it: x is 1, not 2, and
    // y and z are 0.
    EXPECT_EQ(glm::vec3((*moved)[3]), glm::vec3(1, 0, 0));
    // Scales are held within 0.001..10.
    const auto scaled = sample_animation_nodes(player, 1, base, std::nullopt);
    ASSERT_TRUE(scaled);
    // Halfway between 1 and 50 is 25.5, which is held at 10. The length of a matrix column is the
    // scale along that axis.
    EXPECT_FLOAT_EQ(glm::length(glm::vec3((*scaled)[0])), 10.0f);
    EXPECT_EQ(glm::vec3((*scaled)[3]), glm::vec3(1, 2, 3));
    // The root height override replaces the sampled height.
    const auto lifted = sample_animation_nodes(player, 0, base, 7.0f);
    EXPECT_FLOAT_EQ((*lifted)[3][1], 7.0f);

    // The NaN time reaches the blend as a NaN fraction, and the translation falls back to that of
    // the base, keeping NaN out of the matrix.
    AnimationPlayer nan_time = player;
    nan_time.time = kNaN;
    const auto held = sample_animation_nodes(nan_time, 0, base, std::nullopt);
    ASSERT_TRUE(held);
    EXPECT_EQ(glm::vec3((*held)[3]), glm::vec3(1, 2, 3));
}

// A three-node chain: a root, a joint one unit up, and a second joint one unit above that.
AnimationModel chain_model() {
    AnimationModel model;
    // Locals are relative to the parent, so two steps of 1 put the nodes at heights 0, 1 and 2.
    model.rest_locals = {glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), {0, 1, 0}),
                         glm::translate(glm::mat4(1.0f), {0, 1, 0})};
    model.parents = {std::nullopt, 0, 1};
    // Parents come before their children, so one pass over this order finds each parent's global
    // matrix already computed.
    model.order = {0, 1, 2};
    model.order_valid = true;
    model.has_world_rests = true;
    ModelSkin skin;
    // Joints are positions in the skin that name nodes: joint 0 is node 1 and joint 1 is node 2.
    // The inverse binds below undo the rest heights 1 and 2, in the same order.
    skin.joints = {1, 2};
    skin.inverse_binds = {glm::translate(glm::mat4(1.0f), {0, -1, 0}),
                          glm::translate(glm::mat4(1.0f), {0, -2, 0})};
    model.skins = {skin};
    model.rest_scales = {glm::vec3(1), glm::vec3(1), glm::vec3(1)};
    // Distance from each node to its parent at rest, 0 for the root. It must agree with
    // rest_locals, as stabilisation snaps towards it.
    model.bone_lengths = {0, 1, 1};
    return model;
}

AnimationPlayer bend_player() {
    // Only node 1 is rotated, about z and up to 90 degrees at time 1. Node 2 has no channel and
    // moves because it hangs from node 1.
    const glm::quat bent = glm::angleAxis(glm::radians(90.0f), glm::vec3(0, 0, 1));
    return AnimationPlayer::create(
        {clip(1.0f, {NodeChannel{{0, 1},
                                 {0, 0, 0, 1, bent.x, bent.y, bent.z, bent.w},
                                 1,
                                 ChannelPath::Rotation,
                                 Interpolation::Linear}})});
}

TEST(AnimatedObjects, JointMatricesFollowTheClip) {
    const AnimationModel model = chain_model();
    const AnimationModelLookup lookup = [&](std::string_view name) {
        return name == "rig" ? &model : nullptr;
    };
    std::vector<AnimatedObject> objects(3);
    objects[0].model_name = "missing";  // skipped, but counted
    objects[1].model_name = "rig";      // no player: the rest pose
    objects[2].model_name = "rig";
    objects[2].player = bend_player();
    // Tags are matched to objects by position. The skipped first object still uses up its tag, so
    // the first result has object index 1 and tag 2.
    const std::vector<ObjectTag> tags{{1, 1}, {2, 2}, {3, 3}};

    auto results = update_animated_objects(objects, tags, lookup);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].object_index, 1u);
    EXPECT_EQ(results[0].tag_value, 2u);
    EXPECT_EQ(results[1].object_index, 2u);
    EXPECT_EQ(results[1].tag_byte, 3u);
    // At rest every joint matrix is the identity: the globals undo the inverse binds.
    ASSERT_TRUE(results[0].joint_matrices);
    for (const glm::mat4& joint : *results[0].joint_matrices)
        EXPECT_EQ(joint, glm::mat4(1.0f));
    EXPECT_EQ(glm::vec3(results[0].globals[2][3]), glm::vec3(0, 2, 0));

    // At time 0 the clip is at rest too; half-way the upper joint has swung about z.
    const auto at_start = results[1];
    // Halfway through the clip the bend is 45 degrees. The earlier result was copied first,
    // because the next update replaces the results.
    objects[2].player->time = 0.5f;
    results = update_animated_objects(objects, tags, lookup);
    const auto& halfway = results[1];
    EXPECT_EQ((*at_start.joint_matrices)[1], glm::mat4(1.0f));
    EXPECT_NE((*halfway.joint_matrices)[1], (*at_start.joint_matrices)[1]);
    const glm::vec3 tip = halfway.globals[2][3];
    // The tip is one unit above the joint at (0, 1, 0). Turned 45 degrees about z it lies at (-sin
    // 45, 1 + cos 45), about (-0.707, 1.707); the sine and cosine are equal here, so one value
    // serves both.
    const float s = std::sin(glm::radians(45.0f));
    EXPECT_NEAR(tip.x, -s, 1e-5f);
    EXPECT_NEAR(tip.y, 1.0f + s, 1e-5f);
    EXPECT_EQ(halfway.invalid_globals, 0u);
    EXPECT_EQ(halfway.invalid_joints, 0u);
}

TEST(AnimatedObjects, BrokenHierarchiesAndSkinsGiveIdentities) {
    AnimationModel model = chain_model();
    model.order_valid = false;
    model.has_world_rests = false;
    model.parents = {1, 0, 1};  // nodes 0 and 1 form a cycle, node 2 hangs from it
    // Joint 9 is past the three nodes, and cutting the inverse binds to one leaves joint 1 without
    // its own. Both must give an identity instead of a read past the end.
    model.skins[0].joints = {2, 9};
    model.skins[0].inverse_binds.resize(1);
    // Returns the local model by address, so the changes made to it further down are seen by the
    // next update.
    const AnimationModelLookup lookup = [&](std::string_view) { return &model; };
    std::vector<AnimatedObject> objects(1);
    objects[0].model_name = "rig";
    auto results = update_animated_objects(objects, {}, lookup);
    ASSERT_EQ(results.size(), 1u);
    for (const glm::mat4& global : results[0].globals)
        EXPECT_EQ(global, glm::mat4(1.0f));
    ASSERT_TRUE(results[0].joint_globals);
    EXPECT_EQ((*results[0].joint_globals)[1], glm::mat4(1.0f));   // a joint past the nodes
    EXPECT_EQ((*results[0].joint_matrices)[1], glm::mat4(1.0f));  // no inverse bind left

    // A mirrored node is not a usable global: the identity, counted.
    model = chain_model();
    // A scale of -1 along one axis turns the determinant negative, which is what makes the matrix
    // a mirror. Nodes 0 and 1 stay usable, so the count is 1.
    model.rest_locals[2] = glm::scale(model.rest_locals[2], {-1, 1, 1});
    model.has_world_rests = false;
    results = update_animated_objects(objects, {}, lookup);
    EXPECT_EQ(results[0].invalid_globals, 1u);
    EXPECT_EQ(results[0].globals[2], glm::mat4(1.0f));
}

// A frame's results written over the last frame's buffers must not keep anything of them: a
// skinless model after a skinned one, counts and flags of an object that no longer has them,
// fewer objects than before.
TEST(AnimatedObjects, ResultsWrittenOverTheLastFramesEqualAFreshUpdate) {
    const AnimationModel skinned = chain_model();
    AnimationModel skinless = chain_model();
    skinless.skins.clear();
    AnimationModel mirrored = chain_model();
    mirrored.rest_locals[2] = glm::scale(mirrored.rest_locals[2], {-1, 1, 1});
    mirrored.has_world_rests = false;
    // The return type is spelled out because the branches yield both const and non-const pointers,
    // which a deduced type would not allow.
    const AnimationModelLookup lookup = [&](std::string_view name) -> const AnimationModel* {
        if (name == "skinned") return &skinned;
        if (name == "skinless") return &skinless;
        return name == "mirrored" ? &mirrored : nullptr;
    };
    auto objects_of = [](std::vector<std::string> names, float time) {
        std::vector<AnimatedObject> objects(names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            objects[i].model_name = names[i];
            objects[i].player = bend_player();
            objects[i].player->time = time;
        }
        return objects;
    };
    const std::vector<ObjectTag> tags{{7, 7}, {8, 8}, {9, 9}};
    // Compares field by field, so a field added to the result must be added here too, or leftovers
    // in it would go unnoticed.
    const auto equal = [](const ObjectAnimationResult& a, const ObjectAnimationResult& b) {
        return a.locals == b.locals && a.globals == b.globals &&
               a.joint_matrices == b.joint_matrices && a.joint_globals == b.joint_globals &&
               a.root_moved == b.root_moved && a.root_delta_y == b.root_delta_y &&
               a.object_index == b.object_index && a.tag_value == b.tag_value &&
               a.invalid_globals == b.invalid_globals && a.invalid_joints == b.invalid_joints &&
               a.tag_byte == b.tag_byte;
    };

    struct Frame {
        std::vector<std::string> models;
        float time;
        bool tagged;
    };
    // The order matters. In the second frame a skinless model lands on a result that had joint
    // matrices and an invalid global, and the tags disappear. In the third, the missing model
    // shifts "skinless" into result 1. The last shrinks two results to one.
    const Frame frames[] = {
        {{"mirrored", "skinned", "skinned"}, 0.5f, true},
        {{"skinless", "mirrored"}, 0.25f, false},
        {{"skinned", "missing", "skinless"}, 0.75f, true},
        {{"skinned"}, 0.0f, false},
    };
    // Lives outside the loop so that each frame writes over the buffers of the one before.
    std::vector<ObjectAnimationResult> reused;
    for (const Frame& frame : frames) {
        const auto objects = objects_of(frame.models, frame.time);
        const std::span<const ObjectTag> frame_tags =
            frame.tagged ? std::span<const ObjectTag>(tags) : std::span<const ObjectTag>();
        update_animated_objects(objects, frame_tags, lookup, reused);
        const auto fresh = update_animated_objects(objects, frame_tags, lookup);
        // Stops the test on a size mismatch, since the loop below indexes both vectors by the
        // fresh size.
        ASSERT_EQ(reused.size(), fresh.size());
        for (std::size_t i = 0; i < fresh.size(); ++i)
            EXPECT_TRUE(equal(reused[i], fresh[i])) << "frame at " << frame.time << ", result " << i;
    }
}

TEST(AnimatedObjects, StabilisationSnapsNearRestLengthsAndScales) {
    struct Case {
        float length;     // of the upper bone as posed
        float x_scale;    // of the root as posed
        float snapped_y;  // where the tip ends up
        float snapped_scale;
    };
    // The rest length and scale are both 1. Being off by 0.005 and 0.004 snaps back to rest, while
    // 0.02 is kept as posed, so the tip ends at 1 + 1 = 2 or at 1 + 1.02 = 2.02.
    const Case cases[] = {
        {1.005f, 1.004f, 2.0f, 1.0f},
        {1.02f, 1.02f, 1.02f + 1.0f, 1.02f},
    };
    for (const Case& c : cases) {
        const AnimationModel model = chain_model();
        std::vector<glm::mat4> locals = model.rest_locals;
        locals[2] = glm::translate(glm::mat4(1.0f), {0, c.length, 0});
        // Scaling the root along x alone leaves the heights untouched, so the two snaps can be
        // checked separately.
        locals[0] = glm::scale(glm::mat4(1.0f), {c.x_scale, 1, 1});
        std::vector<glm::mat4> globals(3, glm::mat4(1.0f));
        // The globals have to be computed first, because stabilisation corrects them in place.
        compute_global_transforms_ordered(locals, model.parents, model.order, globals);
        stabilize_skinned_globals(locals, model, globals);
        EXPECT_NEAR(globals[2][3][1], c.snapped_y, 1e-5f) << c.length;
        EXPECT_NEAR(glm::length(glm::vec3(globals[0][0])), c.snapped_scale, 1e-6f) << c.length;
    }
}

}  // namespace
}  // namespace vorn::animation
