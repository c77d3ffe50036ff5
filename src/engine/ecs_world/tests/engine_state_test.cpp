// The engine-state snapshot and the performance summary the agent tools read.

#include "vorn_engine/engine_state_snapshot.hpp"

#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_schedule.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_scripting/edit_tracking.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

mcp::EngineStateSnapshot published_after_a_frame(EcsWorld& world) {
    update_frame(world, 0.016f);
    auto snapshot = mcp::engine_state();
    EXPECT_TRUE(snapshot.has_value());
    return snapshot.value_or(mcp::EngineStateSnapshot{});
}

TEST(EngineStateSnapshot, PublishesTheWorldsStateEveryFrame) {
    scripting::set_current_engine_mode("");
    auto world = EcsWorld::create();
    mcp::EngineStateSnapshot fresh = published_after_a_frame(*world);
    // The boot seed starts a world without a launch mode in edit, with gameplay paused.
    EXPECT_EQ(fresh.mode, "edit");
    EXPECT_TRUE(fresh.paused);
    EXPECT_FALSE(fresh.gameplayReady);
    EXPECT_EQ(fresh.timeScale, 1.0);
    EXPECT_FALSE(fresh.world.has_value());
    EXPECT_FALSE(fresh.activeLayer.has_value());
    EXPECT_FALSE(fresh.selection.has_value());

    world->insert_resource(GameplayPaused{});
    world->insert_resource(WorldBinding{"7d1c-guid"});
    SceneLayers layers;
    layers.active = "layer-guid";
    layers.layers["layer-guid"] = SceneLayer{"Main", true, std::nullopt};
    world->insert_resource(std::move(layers));
    world->resource<EditorState>()->selected_entity_id = "crate-1";
    mcp::EngineStateSnapshot paused = published_after_a_frame(*world);
    EXPECT_TRUE(paused.paused);
    EXPECT_FALSE(paused.gameplayReady);
    EXPECT_EQ(paused.world, (mcp::WorldIdentity{"7d1c-guid", std::nullopt}));
    EXPECT_EQ(paused.activeLayer, "Main");
    EXPECT_EQ(paused.activeScene, "layer-guid");  // no scene reference: the layer's id
    EXPECT_EQ(paused.selection, "crate-1");

    world->resource<SceneLayers>()->layers["layer-guid"].scene = "scenes/main.scene";
    EXPECT_EQ(published_after_a_frame(*world).activeScene, "scenes/main.scene");
}

TEST(PerfSummary, HeaviestSystemsFirstAndTheirSum) {
    std::vector<std::pair<std::string, ProfileStat>> stats;
    double sum = 0;
    for (int i = 0; i < 12; ++i) {
        ProfileStat stat;
        stat.avg_ms = static_cast<float>(i);
        sum += i;
        stats.emplace_back("system.schedule.post_logic.s" + std::to_string(i), stat);
    }
    stats.emplace_back("schedule.post_logic", ProfileStat{1, 0, 0, 99.0f, 0});
    mcp::PerfSummary summary = summarize_systems(stats);
    ASSERT_EQ(summary.top_systems.size(), 8u);
    EXPECT_EQ(summary.top_systems.front(),
              (std::pair<std::string, double>{"post_logic.s11", 11.0}));
    EXPECT_EQ(summary.top_systems.back().first, "post_logic.s4");
    EXPECT_EQ(summary.systems_ms, sum);

    stats.resize(3);
    EXPECT_EQ(summarize_systems(stats).top_systems.size(), 3u);
}

TEST(PerfSummary, FrameTimeIsSmoothed) {
    double first = next_frame_ms(std::nullopt, 16.0);
    EXPECT_EQ(first, 16.0);
    EXPECT_NEAR(next_frame_ms(first, 32.0), 17.6, 1e-12);
}

// The summary is worked out from the timing table of the world that runs when an agent reads
// it, so what a system recorded after the last frame shows, and a new world's table replaces
// an old one's.
TEST(PerfSummary, ReadsTheTableOfTheWorldThatRuns) {
    auto first = EcsWorld::create();
    update_frame(*first, 0.016f);
    auto* profiler = first->resource<SystemProfiler>();
    ASSERT_NE(profiler, nullptr);
    profiler->record_ms("system.schedule.post_logic.heavy_probe", 500.0f);
    auto summary = mcp::perf_summary();
    ASSERT_TRUE(summary.has_value());
    ASSERT_FALSE(summary->top_systems.empty());
    EXPECT_EQ(summary->top_systems.front().first, "post_logic.heavy_probe");
    EXPECT_GE(summary->systems_ms, 500.0);
    EXPECT_GT(summary->frame_ms, 0.0);

    auto second = EcsWorld::create();
    update_frame(*second, 0.016f);
    summary = mcp::perf_summary();
    ASSERT_TRUE(summary.has_value());
    EXPECT_FALSE(summary->top_systems.empty());
    for (const auto& [name, ms] : summary->top_systems) EXPECT_NE(name, "post_logic.heavy_probe");
}

}  // namespace
}  // namespace vorn::engine
