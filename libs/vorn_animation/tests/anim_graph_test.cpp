/*
 * Checks an animation graph whose nodes sit in one vector and name each other by index. The tests
 * add clips and mixers and pick an output, then call advance to move the clocks and read times,
 * weights or the evaluated pose back. A clip that the output does not reach is rewound instead of
 * advanced, and a crossfade shifts the mixer's weights until its target becomes the output.
 */
#include "vorn_animation/anim_graph.hpp"

#include <gtest/gtest.h>

namespace vorn::animation {
namespace {

// A one-second clip moving node 0 ("hips") from x 0 to x 2.
AnimClipNode slide(bool looping) {
    AnimClipNode node;
    node.clip = NodeAnimation{
        "slide", {NodeChannel{{0, 1}, {0, 0, 0, 2, 0, 0}, 0, ChannelPath::Translation}}, 1.0f};
    // Position 0 here names node 0 of the channel, which is why the evaluated pose is looked up
    // under "hips".
    node.node_names = {"hips"};
    node.looping = looping;
    return node;
}

TEST(AnimGraph, ClipsAdvanceWrapOrStopAndInactiveOnesRewind) {
    struct Case {
        const char* name;
        bool looping;
        float speed;
        float dt;
        float time;
        bool playing;
    } cases[] = {
        {"looping wraps", true, 1.0f, 1.25f, 0.25f, true},
        {"once stops at the end", false, 1.0f, 1.25f, 1.0f, false},
        {"backwards once stops at the start", false, -1.0f, 0.5f, 0.0f, false},
        {"backwards looping wraps to the end", true, -1.0f, 0.25f, 0.75f, true},
    };
    for (const Case& c : cases) {
        AnimGraph graph;
        AnimClipNode clip = slide(c.looping);
        clip.speed = c.speed;
        graph.output = graph.add(clip);
        const std::size_t idle = graph.add(slide(true));
        // Starts away from 0 so that the rewind shows. Nothing links this clip to the output.
        std::get<AnimClipNode>(graph.nodes[idle]).time = 0.5f;
        graph.advance(c.dt);
        const auto& after = std::get<AnimClipNode>(graph.nodes[0]);
        EXPECT_FLOAT_EQ(after.time, c.time) << c.name;
        EXPECT_EQ(after.playing, c.playing) << c.name;
        // A clip that stops by itself is reported in finished; one that wraps is not.
        EXPECT_EQ(graph.finished.size(), c.playing ? 0u : 1u) << c.name;
        EXPECT_EQ(std::get<AnimClipNode>(graph.nodes[idle]).time, 0.0f) << "not reached: rewound";
    }
    AnimGraph paused;
    paused.output = paused.add(slide(true));
    paused.playing = false;
    paused.advance(0.5f);
    EXPECT_EQ(std::get<AnimClipNode>(paused.nodes[0]).time, 0.0f);
}

TEST(AnimGraph, AMixerBlendsItsInputsByWeightAndACrossfadeHandsOver) {
    AnimGraph graph;
    const std::size_t a = graph.add(slide(true));
    AnimClipNode still = slide(true);
    // Both keyframes hold x 4, so this clip gives the same pose at whatever time it is sampled.
    still.clip.channels[0].values = {4, 0, 0, 4, 0, 0};
    const std::size_t b = graph.add(still);
    const std::size_t mixer = graph.add(AnimMixerNode{{{a, 1.0f}, {b, 0.0f}}});
    graph.output = mixer;
    std::get<AnimClipNode>(graph.nodes[a]).time = 0.5f;
    EXPECT_FLOAT_EQ(graph.evaluate(mixer).at("hips").translation->x, 1.0f);

    // The fade runs from a to b over 1 second with 0 elapsed, so advancing by 0.5 leaves both
    // weights at 0.5.
    graph.crossfade = AnimCrossfade{mixer, a, b, 1.0f, 0.0f};
    graph.advance(0.5f);
    const auto& inputs = std::get<AnimMixerNode>(graph.nodes[mixer]).inputs;
    EXPECT_FLOAT_EQ(inputs[0].second, 0.5f);
    EXPECT_FLOAT_EQ(inputs[1].second, 0.5f);
    // Halfway: the first clip now at its end-and-wrap point 0 (x 0), the second at x 4.
    EXPECT_NEAR(graph.evaluate(mixer).at("hips").translation->x, 2.0f, 1e-4f);
    // Elapsed time reaches the full second. The mixer and the old clip are emptied in place rather
    // than erased, so index b still names the same node and node_count stays 3.
    graph.advance(0.5f);
    EXPECT_EQ(graph.output, b);
    EXPECT_FALSE(graph.crossfade);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(graph.nodes[mixer]));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(graph.nodes[a]));
    const AnimGraphSnapshot snapshot = graph.snapshot();
    EXPECT_EQ(snapshot.node_count, 3u);
    ASSERT_EQ(snapshot.clips.size(), 1u);
    EXPECT_EQ(snapshot.clips[0].node_id, b);
}

TEST(AnimGraph, BlendSpacesWeighTheirNearestSamplesAndCyclesEnd) {
    AnimBlendSpace2D space;
    space.samples = {{0, {0, 0}}, {1, {1, 0}}};
    space.parameter = {0.5f, 0.0f};
    auto weights = blend_space_weights(space);
    ASSERT_EQ(weights.size(), 2u);
    EXPECT_FLOAT_EQ(weights[0].second, 0.5f);
    // Exactly on a sample, that sample takes the whole weight and the other is left out instead of
    // being listed with 0.
    space.parameter = {1, 0};
    weights = blend_space_weights(space);
    ASSERT_EQ(weights.size(), 1u);
    EXPECT_EQ(weights[0].first, 1u);

    // Two mixers feeding each other: the walk and the evaluation both end.
    AnimGraph graph;
    graph.add(AnimMixerNode{{{1, 1.0f}}});
    // Index 7 names no node: the walk must leave it out of the active set.
    graph.add(AnimMixerNode{{{0, 1.0f}, {7, 1.0f}}});
    std::set<std::size_t> active;
    graph.collect_active(0, active);
    EXPECT_EQ(active, (std::set<std::size_t>{0, 1}));
    EXPECT_TRUE(graph.evaluate(0).empty());
}

}  // namespace
}  // namespace vorn::animation
