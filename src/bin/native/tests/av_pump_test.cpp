// The audio/video pump driven tick by tick with frames read back as RGBA bytes, the way a renderer
// without a sampleable frame hands them over.

#include <vorn_av/requests.hpp>
#include <vorn_engine/av_pump.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

namespace vorn::engine {
namespace {

class AvPumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        publish_video_encode_support();
        (void)av::take_av_requests();
        av::set_recording_flag(false);
        av::set_recording_error(std::nullopt);
        log::log_ring_clear();
    }
    void TearDown() override {
        av::set_recording_flag(false);
        av::set_current_recording(std::nullopt);
    }

    static ViewportFrame frame() {
        return {32, 32, [] {
                    return Result<std::vector<std::uint8_t>>(
                        std::vector<std::uint8_t>(std::size_t{32} * 32 * 4, 128));
                }};
    }
    // Queues a request as `av.record` does: the flag is set from the call on.
    static void record(av::StartRecording request) {
        av::set_recording_flag(true);
        av::push_av_request(std::move(request));
    }
    void pump(const std::optional<ViewportFrame>& frame, vfs::SceneVfs* vfs) {
        // The clock advances at least one 90 kHz tick between calls.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        av_pump(state_, std::nullopt, frame, vfs, nullptr);
    }
    static bool logged(const std::string& message) {
        for (const auto& entry : log::log_ring_snapshot())
            if (entry.message == message) return true;
        return false;
    }

    AvState state_;
};

TEST_F(AvPumpTest, RefusedStartsLeaveTheReasonAndClearTheFlag) {
    struct Case {
        const char *codec, *chroma, *range, *error;
    } cases[] = {
        {"h265", "", "", "codec h265 is not encodable on this device (supported: h264)"},
        {"", "444", "", "4:4:4 chroma requires the h265 codec; h264 encodes 4:2:0 only"},
        {"", "422", "", "unknown chroma 422 (expected \"420\" or \"444\")"},
        {"", "", "studio", "unknown range studio (expected \"limited\" or \"full\")"},
    };
    for (const Case& c : cases) {
        av::StartRecording request;
        request.path = "/vorn/runtime/recordings/refused.mp4";
        request.codec = c.codec, request.chroma = c.chroma, request.range = c.range;
        record(request);
        pump(frame(), nullptr);
        EXPECT_FALSE(state_.active()) << c.error;
        EXPECT_FALSE(av::recording_flag()) << c.error;
        EXPECT_EQ(av::recording_error(), std::string("failed to start session: ") + c.error);
        EXPECT_TRUE(logged(std::string("av.record: failed to start session: ") + c.error));
    }
}

TEST_F(AvPumpTest, FramesModeCapturesItsFramesAndASecondRequestIsDropped) {
    av::StartRecording first;
    first.path = "/vorn/runtime/recordings/first.mp4";
    first.frames = 3, first.fps = 90000, first.audio = false;
    av::StartRecording second = first;
    second.path = "/vorn/runtime/recordings/second.mp4";
    record(first);
    av::push_av_request(second);
    pump(frame(), nullptr);
    EXPECT_TRUE(
        logged("av.record: started h264 32x32 @ 90000fps × 3 frames → "
               "/vorn/runtime/recordings/first.mp4"));
    EXPECT_TRUE(
        logged("av.record: a recording is already in progress — dropping second "
               "request for /vorn/runtime/recordings/second.mp4"));
    EXPECT_EQ(av::current_recording(), first.path);
    for (int tick = 0; tick < 20 && state_.active(); ++tick)
        pump(frame(), nullptr);
    EXPECT_FALSE(state_.active());
    EXPECT_FALSE(av::recording_flag());
    EXPECT_EQ(av::current_recording(), std::nullopt);
    EXPECT_EQ(av::recording_error(), std::nullopt);
    bool dropped = false;
    for (const auto& entry : log::log_ring_snapshot())
        dropped = dropped || entry.message.starts_with("av.record: no VFS available — ");
    EXPECT_TRUE(dropped) << "without a scene VFS the file is dropped with a warning";

    // A stop without a recording changes nothing.
    av::push_av_request(av::StopRecording{});
    pump(frame(), nullptr);
    EXPECT_FALSE(state_.active());
    EXPECT_EQ(av::recording_error(), std::nullopt);
}

TEST_F(AvPumpTest, ATickWithoutAFrameAbortsAndKeepsWhatWasCaptured) {
    vfs::SceneVfs vfs;
    av::StartRecording request;
    request.path = "/vorn/runtime/recordings/cut.mp4";
    request.frames = 100, request.fps = 90000, request.audio = false;
    record(request);
    pump(frame(), &vfs);
    pump(frame(), &vfs);
    ASSERT_TRUE(state_.active());
    pump(std::nullopt, &vfs);
    EXPECT_FALSE(state_.active());
    EXPECT_FALSE(av::recording_flag());
    EXPECT_EQ(av::recording_error(), "no viewport frame available — session aborted");
    EXPECT_TRUE(logged("av.record: no viewport frame available — aborting session"));
    auto stored = vfs.read(request.path);
    ASSERT_TRUE(stored) << "the frames captured before the abort are stored";
    EXPECT_GT(stored->size(), 100u);
}

TEST_F(AvPumpTest, ATimedRecordingStopsOnRequestIntoTheVfs) {
    vfs::SceneVfs vfs;
    av::StartRecording request;
    request.path = "/vorn/runtime/recordings/timed.mp4";
    request.max_duration_ms = 2000, request.audio = false;
    record(request);
    pump(frame(), &vfs);
    EXPECT_TRUE(
        logged("av.record: started h264 32x32 @ 30fps × 2.0s → "
               "/vorn/runtime/recordings/timed.mp4"));
    ASSERT_TRUE(state_.active());
    av::push_av_request(av::StopRecording{});
    pump(frame(), &vfs);
    EXPECT_FALSE(state_.active());
    EXPECT_FALSE(av::recording_flag());
    EXPECT_EQ(av::recording_error(), std::nullopt);
    auto stored = vfs.read(request.path);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(
        logged(fmt::format("av.record: wrote {} bytes to {}", stored->size(), request.path)));
}

}  // namespace
}  // namespace vorn::engine
