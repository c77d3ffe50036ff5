// The profiler capture's window, ring and watch, fed frames at chosen clock readings.

#include "vorn_profiling/profiler_capture.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace vorn::engine {
namespace {

using Json = nlohmann::json;

class Capture : public ::testing::Test {
  protected:
    // A frame `wall_ms` after the previous one, with `agent_ms` spent on agent code.
    bool frame(double wall_ms, double agent_ms = 0) {
        profiler_.reset_frame();
        profiler_.record_ms("system.schedule.post_logic.process_code_exec_requests",
                            static_cast<float>(agent_ms));
        profiler_.record_ms("schedule.post_logic", 2.0f);
        now_ += wall_ms;
        return store_.record_frame(&profiler_, now_);
    }
    SystemProfiler profiler_;
    ProfilerCaptureStore store_;
    double now_ = 1000;
};

TEST_F(Capture, AWindowKeepsEveryFrameUntilStopped) {
    frame(10);  // the first sample point: nothing runs yet
    EXPECT_TRUE(store_.start("first", now_));
    EXPECT_FALSE(store_.start("second", now_));
    for (int i = 0; i < 3; ++i)
        frame(16);
    ASSERT_TRUE(store_.is_capturing());
    Json result = Json::parse(*store_.stop(now_ + 1));
    EXPECT_FALSE(store_.is_capturing());
    EXPECT_EQ(result["label"], "first");
    EXPECT_EQ(result["frame_count"], 3);
    EXPECT_EQ(result["source"], "window");
    EXPECT_EQ(result["frames"][2]["frame"], 2);
    EXPECT_EQ(result["frames"][0]["total_ms"], 16.0);
    EXPECT_EQ(result["frames"][0]["systems"]["frame.ecs_schedules_ms"], 2.0);
    EXPECT_EQ(result["frames"][0]["systems"]["frame.overhead_ms"], 14.0);
    EXPECT_EQ(result["ended_at"].get<double>() - result["started_at"].get<double>(), 49.0);
    EXPECT_FALSE(store_.stop(now_).has_value());
    EXPECT_EQ(store_.list_labels(), std::vector<std::string>{"first"});
    EXPECT_EQ(Json::parse(*store_.capture_json("first"))["frame_count"], 3);
    EXPECT_EQ(Json::parse(*store_.last_result_json())["label"], "first");
}

TEST_F(Capture, TheRingKeepsTheNewestFrames) {
    store_.set_ring(true, 5);
    for (int i = 0; i < 8; ++i)
        frame(10);
    Json status = Json::parse(store_.ring_status());
    EXPECT_EQ(status["frames"], 5);
    EXPECT_EQ(status["capacity"], 5);
    EXPECT_EQ(status["span_seconds"], 0.04);

    Json all = Json::parse(*store_.retro(0, "retro", now_));
    EXPECT_EQ(all["frames"], 5);
    EXPECT_EQ(Json::parse(*store_.capture_json("retro"))["source"], "ring");
    Json recent = Json::parse(*store_.retro(0.025, "recent", now_));
    EXPECT_EQ(recent["frames"], 3);  // t within the last 25 ms: now-20, now-10, now

    store_.set_ring(true, 0);
    EXPECT_EQ(Json::parse(store_.ring_status())["capacity"], 1800);
    store_.set_ring(false, 0);
    EXPECT_FALSE(store_.retro(0, "retro", now_).has_value());
}

TEST_F(Capture, RetroSeparatesAgentTimeFromFrameTime) {
    store_.set_ring(true, 10);
    frame(0);
    frame(40, 25);
    frame(10);
    Json aggregate = Json::parse(*store_.retro(0, "retro", now_));
    EXPECT_EQ(aggregate["agent_frames"], 1);  // the 0 ms first frame never counts
    EXPECT_EQ(aggregate["dt"]["max"], 15.0);
    EXPECT_EQ(aggregate["dt"]["min"], 0.0);
    EXPECT_EQ(aggregate["exclude_agent"], true);
}

TEST_F(Capture, TheWatchRecordsOrPauses) {
    frame(10);
    store_.arm_watch(50, "record", true, 2);
    frame(80, 60);  // 20 ms without the agent's code: below the ceiling
    for (int i = 0; i < 3; ++i)
        frame(50);  // exactly at the ceiling trips it
    Json status = Json::parse(store_.watch_status());
    EXPECT_EQ(status["hits"], 2);
    EXPECT_EQ(status["dropped_hits"], 1);
    EXPECT_EQ(status["mode"], "record");
    Json hits = Json::parse(*store_.take_watch_hits("watch_hits"));
    EXPECT_EQ(hits["source"], "watch");
    EXPECT_EQ(hits["frames"][1]["frame"], 1);
    EXPECT_FALSE(store_.take_watch_hits("watch_hits").has_value());

    store_.arm_watch(50, "record", false, 4);
    frame(80, 60);  // counted whole when agent time is not excluded
    EXPECT_EQ(Json::parse(store_.watch_status())["hits"], 1);

    store_.arm_watch(50, "pause", true, 4);
    EXPECT_TRUE(frame(70));
    EXPECT_FALSE(frame(70));  // disarmed by its own trip
    status = Json::parse(store_.watch_status());
    EXPECT_EQ(status["armed"], false);
    EXPECT_EQ(status["mode"], "none");
    EXPECT_EQ(status["ceiling_ms"], 0.0);
    EXPECT_EQ(status["tripped"], true);
    EXPECT_EQ(status["hits"], 1);
}

TEST(CaptureMath, PercentilesAndSummaries) {
    EXPECT_EQ(percentile({7}, 50), 7);
    EXPECT_EQ(percentile({7}, 0.0001), 7);
    std::vector<double> four = {1, 2, 3, 4};
    EXPECT_EQ(percentile(four, 50), 2);
    EXPECT_EQ(percentile(four, 90), 4);
    EXPECT_EQ(percentile(four, 0.0001), 1);
    EXPECT_EQ(percentile({}, 50), 0);

    std::vector<FrameSample> frames(2);
    frames[0].systems = {{"a", 1.0}, {"b", 0.0}};
    frames[1].systems = {{"a", 3.0}, {"b", 5.0}};
    auto summary = summarize_frames(frames);
    ASSERT_EQ(summary.size(), 2u);
    EXPECT_EQ(summary[0].name, "b");
    EXPECT_EQ(summary[0].min_ms, 0.0);
    EXPECT_EQ(summary[1].avg_ms, 2.0);
    EXPECT_EQ(summary[1].samples, 2u);
}

}  // namespace
}  // namespace vorn::engine
