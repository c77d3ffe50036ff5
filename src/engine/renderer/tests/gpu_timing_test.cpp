// GPU timing: how a frame's timestamps become a sample, how the window of samples becomes the
// report, and the timing of a real frame on the machine's adapter.

#include "vorn_engine/gpu_timing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

namespace vorn::engine {
namespace {

TEST(GpuTimingSample, SpansBecomeLabelTotalsWithUntimedPairsCounted) {
    // One tick is 1000 ns, so 1000 ticks are one millisecond.
    const std::vector<std::string> labels = {"scene.main", "post.bloom", "scene.main", "broken",
                                             "missing"};
    const std::vector<std::uint64_t> ts = {0, 1000, 2000, 2005, 3000, 5000, 7000, 7000};
    GpuFrameSample sample = build_gpu_frame_sample(labels, ts, 1000.0f, 7, 3);
    EXPECT_EQ(sample.frame, 7u);
    EXPECT_EQ(sample.dropped_pairs, 3u);
    EXPECT_EQ(sample.untimed_pairs, 2u) << "one non-increasing pair and one without timestamps";
    ASSERT_EQ(sample.labels.size(), 2u);
    EXPECT_EQ(sample.labels[0].label, "scene.main");
    EXPECT_FLOAT_EQ(sample.labels[0].total_ms, 3.0f);
    EXPECT_EQ(sample.labels[0].passes, 2u);
    EXPECT_FALSE(sample.labels[0].at_floor);
    EXPECT_EQ(sample.labels[1].label, "post.bloom");
    EXPECT_TRUE(sample.labels[1].at_floor) << "5 ticks is under the 9-tick floor";
    EXPECT_FLOAT_EQ(sample.total_ms, 3.005f);
    EXPECT_FLOAT_EQ(sample.frame_span_ms, 5.0f);
}

TEST(GpuTimingReport, MediansOverTheWindowAndLabelsSortedBySlowest) {
    std::deque<GpuFrameSample> history;
    for (int i = 0; i < 10; ++i) {
        GpuFrameSample s;
        s.frame = static_cast<std::uint64_t>(i + 1);
        s.total_ms = static_cast<float>(i);
        s.frame_span_ms = static_cast<float>(10 - i);
        s.labels.push_back({"scene.main", static_cast<float>(i), 1, false});
        if (i % 3 == 0 && i < 9) s.labels.push_back({"rare", 100.0f + i, 2, false});
        history.push_back(s);
    }
    GpuFrameReport report = compute_gpu_frame_report(history, 1000.0f, 2);
    EXPECT_TRUE(report.supported);
    EXPECT_EQ(report.frame, 10u);
    EXPECT_EQ(report.window_frames, 10u);
    EXPECT_FLOAT_EQ(report.total_ms, 5.0f);
    EXPECT_EQ(report.skipped_windows, 2u);
    ASSERT_EQ(report.spans.size(), 2u);
    EXPECT_EQ(report.spans[0].label, "rare");
    EXPECT_EQ(report.spans[0].frames, 3u);
    EXPECT_FLOAT_EQ(report.spans[0].ms, 103.0f) << "the middle of 100, 103 and 106";
    EXPECT_FLOAT_EQ(report.spans[0].min_ms, 100.0f);
    EXPECT_FLOAT_EQ(report.spans[0].max_ms, 106.0f);
    EXPECT_EQ(report.spans[0].count, 2u);
    EXPECT_EQ(report.spans[1].frames, 10u);
    EXPECT_EQ(median_f32({}), 0.0f);
    EXPECT_EQ(median_f32({3, 1, 2, 4}), 3.0f);
}

}  // namespace
}  // namespace vorn::engine
