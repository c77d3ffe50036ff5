// The timing table and the slow-system warning.

#include "vorn_profiling/profiling.hpp"

#include <gtest/gtest.h>

#include <map>

namespace vorn::engine {
namespace {

using std::chrono::nanoseconds;

ProfileStat stat_of(const SystemProfiler& profiler, const std::string& label) {
    for (const auto& [name, stat] : profiler.snapshot())
        if (name == label) return stat;
    ADD_FAILURE() << "no entry " << label;
    return {};
}

TEST(SystemProfiler, DurationsBecomeMilliseconds) {
    const std::pair<nanoseconds, float> cases[] = {{std::chrono::milliseconds(1500), 1500.0f},
                                                   {nanoseconds(1), 0.000001f},
                                                   {nanoseconds(0), 0.0f}};
    for (const auto& [duration, ms] : cases) {
        SystemProfiler profiler;
        profiler.record_duration("a", duration);
        EXPECT_FLOAT_EQ(stat_of(profiler, "a").last_ms, ms);
    }
}

TEST(SystemProfiler, RunningNumbersAndTheMovingAverage) {
    SystemProfiler profiler;
    profiler.record_ms("sys", 10.0f);
    ProfileStat first = stat_of(profiler, "sys");
    EXPECT_EQ(first.count, 1u);
    EXPECT_EQ(first.last_ms, 10.0f);
    EXPECT_EQ(first.frame_ms, 10.0f);
    EXPECT_EQ(first.avg_ms, 10.0f);
    EXPECT_EQ(first.max_ms, 10.0f);

    profiler.record_ms("sys", 20.0f);
    ProfileStat second = stat_of(profiler, "sys");
    EXPECT_EQ(second.count, 2u);
    EXPECT_FLOAT_EQ(second.avg_ms, 0.9f * 10.0f + 0.1f * 20.0f);
    EXPECT_EQ(second.frame_ms, 30.0f);
    EXPECT_EQ(second.max_ms, 20.0f);

    profiler.reset_frame();
    profiler.record_ms("sys", 5.0f);
    ProfileStat third = stat_of(profiler, "sys");
    EXPECT_EQ(third.frame_ms, 5.0f);  // only frame_ms starts over
    EXPECT_EQ(third.count, 3u);
    EXPECT_EQ(third.max_ms, 20.0f);
    EXPECT_EQ(third.last_ms, 5.0f);
}

TEST(SystemProfiler, CopiesShareOneTable) {
    SystemProfiler profiler;
    SystemProfiler copy = profiler;
    copy.record_ms("shared", 1.0f);
    EXPECT_EQ(stat_of(profiler, "shared").count, 1u);
}

TEST(SlowSystemWarning, OverTheBudgetAtMostOncePerSpacing) {
    SystemProfiler profiler;
    struct Case {
        const char* label;
        double start, now;
        bool warned;
    };
    // The clock readings are far from any other test's, and the labels unique: the warning
    // times are process-wide.
    const Case cases[] = {
        {"slow.exact", 1e6, 1e6 + 100.0, false},       {"slow.over", 1e6, 1e6 + 100.1, true},
        {"slow.over", 1e6 + 1000, 1e6 + 1150, false},   // 1049.9 ms after its warning
        {"slow.other", 1e6 + 1000, 1e6 + 1150, true},   // the spacing is per label
        {"slow.over", 1e6 + 2950, 1e6 + 3100, false},   // 2999.9 ms after its warning
        {"slow.over", 1e6 + 3000, 1e6 + 3100.1, true},  // 3000 ms after
    };
    for (const Case& c : cases)
        EXPECT_EQ(warn_slow_system_at(profiler, c.label, c.start, c.now), c.warned)
            << c.label << " at " << c.now;
    // Every run is recorded, warned or not; a clock reading before the start counts as 0.
    EXPECT_EQ(stat_of(profiler, "slow.over").count, 4u);
    EXPECT_FLOAT_EQ(stat_of(profiler, "slow.exact").last_ms, 100.0f);
    warn_slow_system_at(profiler, "slow.backwards", 5e6, 4e6);
    EXPECT_EQ(stat_of(profiler, "slow.backwards").last_ms, 0.0f);
}

}  // namespace
}  // namespace vorn::engine

#include <nlohmann/json.hpp>

namespace vorn::engine {
namespace {

TEST(PerfSnapshot, LabelsAreSortedIntoTheirSections) {
    SystemProfiler profiler;
    for (const char* label :
         {"system.schedule.post_logic.lua_update", "system.schedule.post_logic.lua_update.scope",
          "system.other.thing", "schedule.render", "log.file", "script.mine",
          "substrate.kernel.luau"})
        profiler.record_ms(label, 2.0f);
    auto snapshot = nlohmann::json::parse(build_perf_snapshot(profiler, 0.0f));
    EXPECT_EQ(snapshot["frame"]["dt_ms"], 0);
    EXPECT_EQ(snapshot["frame"]["fps"], 0);
    EXPECT_EQ(snapshot["systems"]["schedule.post_logic"]["lua_update"]["count"], 1);
    EXPECT_TRUE(snapshot["systems"]["schedule.post_logic"].contains("lua_update.scope"));
    EXPECT_TRUE(snapshot["systems"]["schedule.unknown"].contains("other.thing"));
    EXPECT_EQ(snapshot["schedules"]["schedule.render"]["last_ms"], 2.0);
    EXPECT_EQ(snapshot["logging"]["file"]["avg_ms"], 2.0);
    EXPECT_FALSE(snapshot.dump().find("script.mine") != std::string::npos);
    EXPECT_FALSE(snapshot.dump().find("substrate") != std::string::npos);
    // Every sink is listed with its counts even before any record was timed.
    for (const char* sink : {"file", "console", "ring", "script"})
        EXPECT_TRUE(snapshot["logging"][sink].contains("count")) << sink;
    EXPECT_TRUE(snapshot["logging"]["file"].contains("bytes"));
    EXPECT_FALSE(snapshot["logging"]["console"].contains("bytes"));
}

TEST(PerfSnapshot, FrameRateFromTheDelta) {
    SystemProfiler profiler;
    auto snapshot = nlohmann::json::parse(build_perf_snapshot(profiler, 0.02f));
    EXPECT_FLOAT_EQ(snapshot["frame"]["dt_ms"].get<float>(), 20.0f);
    EXPECT_FLOAT_EQ(snapshot["frame"]["fps"].get<float>(), 50.0f);
    EXPECT_EQ(nlohmann::json::parse(build_perf_snapshot(profiler, -1.0f))["frame"]["fps"], 0);
}

}  // namespace
}  // namespace vorn::engine

namespace vorn::engine {
namespace {

TEST(ProfilerHooks, ScriptBlocksAndStatsShareTheWorldsTable) {
    SystemProfiler profiler;
    profiler_record_ms(profiler, "script.block", 2.5);
    auto rows = profiler_stats(profiler);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "script.block");
    EXPECT_FLOAT_EQ(rows[0].last_ms, 2.5f);
    EXPECT_EQ(rows[0].count, 1u);

    set_profiler_slot(profiler);
    auto held = profiler_in_slot();
    ASSERT_TRUE(held.has_value());
    held->record_ms("script.block", 1.0f);
    EXPECT_EQ(profiler_stats(profiler)[0].count, 2u);
}

}  // namespace
}  // namespace vorn::engine
