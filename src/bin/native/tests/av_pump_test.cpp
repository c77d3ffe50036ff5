// The audio/video pump driven tick by tick with frames read back as RGBA bytes, the way a renderer
// without a sampleable frame hands them over.

#include <vorn_audio/engine.hpp>
#include <vorn_av/requests.hpp>
#include <vorn_engine/av_pump.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include "process.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <unistd.h>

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

// A recording as FFmpeg's tools see it: each stream's codec and duration ("h264,1.000000"),
// and the audio decoded to interleaved stereo floats.
struct ProbedRecording {
    std::string streams;
    std::vector<float> pcm;
};

std::optional<ProbedRecording> probe_recording(const std::vector<std::uint8_t>& bytes) {
    const auto file = std::filesystem::temp_directory_path() /
                      fmt::format("vorn_av_pump_test_{}.mp4", getpid());
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    auto [streams, probed] = native::testing::command_output(
        "ffprobe -v error -show_entries stream=codec_name,duration -of csv=p=0 " + file.string());
    auto [raw, decoded] = native::testing::command_output("ffmpeg -v error -i " + file.string() +
                                                          " -map 0:a:0 -f f32le -");
    std::filesystem::remove(file);
    if (!probed || !decoded) return std::nullopt;
    ProbedRecording result{streams, std::vector<float>(raw.size() / sizeof(float))};
    std::memcpy(result.pcm.data(), raw.data(), result.pcm.size() * sizeof(float));
    return result;
}

// A device the test plays by hand through the engine's mixer: the tap fills only when the
// test renders, so a mixer starved of the processor is shown without load.
class HandPlayedDevice final : public audio::OutputDevice {
  public:
    Result<audio::OutputConfig> open() override { return audio::OutputConfig{48000, 2}; }
    Result<void> start(RenderFn) override { return {}; }
    void close() override {}
};

constexpr int kMixRate = 48000, kMixTick = 960;  // 20 ms, one video frame at 50 fps

// The mix: a 440 Hz tone through a ring stream, loud for its first 0.62 s and quiet after, so
// a sample played at a later time than its own shows as loud where quiet belongs.
class HandPlayedMix {
  public:
    explicit HandPlayedMix(int seconds = 2) {
        auto lock = engine->lock();
        auto opened = engine->open_ring_stream(
            {std::uint64_t(seconds) * kMixRate, std::uint32_t(kMixRate), true});
        if (!opened) return;
        writer_.emplace(std::move(opened->second));
        std::vector<float> tone(std::size_t(seconds) * kMixRate * 2);
        for (std::size_t i = 0; i < tone.size() / 2; ++i) {
            const double amplitude = i < std::size_t(0.62 * kMixRate) ? 0.5 : 0.1;
            tone[2 * i] = tone[2 * i + 1] =
                static_cast<float>(amplitude * std::sin(2 * M_PI * 440.0 * double(i) / kMixRate));
        }
        if (writer_->push(tone) == tone.size()) writer_->resume();
    }
    bool ready() const { return writer_ && engine->mixer(); }
    void play(int ticks) {
        played_.resize(std::size_t(ticks) * kMixTick * 2);
        engine->mixer()->render(played_.data(), std::size_t(ticks) * kMixTick, 2);
    }

    std::shared_ptr<audio::AudioEngine> engine =
        std::make_shared<audio::AudioEngine>(std::make_unique<HandPlayedDevice>());

  private:
    std::optional<audio::RingStreamWriter> writer_;
    std::vector<float> played_;
};

// Stretches of the decoded track and the loudness (RMS of the left channel) each must have.
struct Stretch {
    double from, to, rms;
    const char* what;
};

void expect_loudness(const std::vector<float>& pcm, std::initializer_list<Stretch> stretches) {
    for (const Stretch& stretch : stretches) {
        double sum = 0;
        std::size_t n = 0;
        for (auto i = std::size_t(stretch.from * kMixRate);
             i < std::size_t(stretch.to * kMixRate) && 2 * i < pcm.size(); ++i, ++n)
            sum += double(pcm[2 * i]) * pcm[2 * i];
        EXPECT_NEAR(n == 0 ? -1.0 : std::sqrt(sum / double(n)), stretch.rms, 0.02)
            << stretch.what << " (" << stretch.from << " s to " << stretch.to << " s)";
    }
}

constexpr double kLoud = 0.5 / 1.4142135623730951, kQuiet = 0.1 / 1.4142135623730951;

// The tap stalls for 400 ms, then delivers that time's sound late in one burst, then falls
// silent for the last 100 ms. The audio track keeps the recording's clock: the stall beyond
// the 200 ms bound is silence, the late sound for that time is dropped so that what follows
// plays at its own time, and the end the tap never delivered is filled, so the track lasts as
// long as the video.
TEST_F(AvPumpTest, TheAudioTrackKeepsTheRecordingsClockWhenTheTapLags) {
    HandPlayedMix mix;
    ASSERT_TRUE(mix.ready());
    auto now = std::chrono::steady_clock::now();
    state_.clock = [&now] { return now; };
    vfs::SceneVfs vfs;
    av::StartRecording request;
    request.path = "/vorn/runtime/recordings/lagging.mp4";
    request.frames = 50, request.fps = 50, request.audio = true;
    record(request);
    av_pump(state_, std::nullopt, frame(), &vfs, mix.engine);
    ASSERT_TRUE(state_.active());
    for (int tick = 1; tick < 50; ++tick) {
        now += std::chrono::milliseconds(20);
        if (tick <= 20 || (tick >= 42 && tick <= 44))
            mix.play(1);
        else if (tick == 41)
            mix.play(21);  // the stalled 400 ms and this tick's 20 ms at once
        av_pump(state_, std::nullopt, frame(), &vfs, mix.engine);
    }
    ASSERT_FALSE(state_.active());
    auto stored = vfs.read(request.path);
    ASSERT_TRUE(stored);
    auto probed = probe_recording(*stored);
    ASSERT_TRUE(probed);
    EXPECT_NE(probed->streams.find("h264,1.000000"), std::string::npos) << probed->streams;
    EXPECT_NE(probed->streams.find("opus,1.000000"), std::string::npos) << probed->streams;
    EXPECT_EQ(probed->pcm.size() / 2, std::size_t(kMixRate));
    expect_loudness(probed->pcm,
                    {{0.05, 0.38, kLoud, "the sound before the stall"},
                     {0.43, 0.60, 0.0, "the stall past the bound, filled"},
                     {0.65, 0.86, kQuiet, "the sound after the late burst, at its own time"},
                     {0.91, 0.99, 0.0, "the end the tap never delivered"}});
}

// The main thread stalls for 9.8 s while the mixer plays on: the tap's 8 s ring overruns and
// the rest of that time's sound is lost. What the ring kept plays at its own time, the lost
// time is silence, and the track still lasts as long as the video.
TEST_F(AvPumpTest, SoundLostToAnOverrunTapBecomesSilenceInStep) {
    HandPlayedMix mix(11);
    ASSERT_TRUE(mix.ready());
    auto now = std::chrono::steady_clock::now();
    state_.clock = [&now] { return now; };
    vfs::SceneVfs vfs;
    av::StartRecording request;
    request.path = "/vorn/runtime/recordings/overrun.mp4";
    request.frames = 3, request.fps = 5, request.audio = true;
    record(request);
    av_pump(state_, std::nullopt, frame(), &vfs, mix.engine);
    now += std::chrono::milliseconds(200);
    mix.play(10);
    av_pump(state_, std::nullopt, frame(), &vfs, mix.engine);
    now += std::chrono::milliseconds(9800);
    mix.play(490);
    av_pump(state_, std::nullopt, frame(), &vfs, mix.engine);
    ASSERT_FALSE(state_.active());
    EXPECT_TRUE(logged("av.record: audio tap overran during the session — the track has gaps"));
    auto stored = vfs.read(request.path);
    ASSERT_TRUE(stored);
    auto probed = probe_recording(*stored);
    ASSERT_TRUE(probed);
    EXPECT_NE(probed->streams.find("h264,10.200000"), std::string::npos) << probed->streams;
    EXPECT_NE(probed->streams.find("opus,10.200000"), std::string::npos) << probed->streams;
    expect_loudness(probed->pcm, {{0.05, 0.58, kLoud, "the sound before the stall"},
                                  {0.66, 8.15, kQuiet, "the sound the tap's ring kept"},
                                  {8.25, 10.15, 0.0, "the sound the full ring lost"}});
}

// The mixer runs 60 ms ahead and the last capture takes 60 ms: the clock then stands past the
// video's end, and the sound the tap already holds for that time stays out of the file.
TEST_F(AvPumpTest, ASlowLastCaptureAddsNoSoundPastTheVideo) {
    HandPlayedMix mix;
    ASSERT_TRUE(mix.ready());
    auto now = std::chrono::steady_clock::now();
    state_.clock = [&now] { return now; };
    bool slow = false;
    ViewportFrame frame{32, 32, [&] {
                            if (slow) now += std::chrono::milliseconds(60);
                            return Result<std::vector<std::uint8_t>>(
                                std::vector<std::uint8_t>(std::size_t{32} * 32 * 4, 128));
                        }};
    vfs::SceneVfs vfs;
    av::StartRecording request;
    request.path = "/vorn/runtime/recordings/slow.mp4";
    request.frames = 10, request.fps = 50, request.audio = true;
    record(request);
    av_pump(state_, std::nullopt, frame, &vfs, mix.engine);
    mix.play(3);
    for (int tick = 1; tick < 10; ++tick) {
        now += std::chrono::milliseconds(20);
        mix.play(1);
        slow = tick == 9;
        av_pump(state_, std::nullopt, frame, &vfs, mix.engine);
    }
    ASSERT_FALSE(state_.active());
    auto stored = vfs.read(request.path);
    ASSERT_TRUE(stored);
    auto probed = probe_recording(*stored);
    ASSERT_TRUE(probed);
    EXPECT_NE(probed->streams.find("h264,0.200000"), std::string::npos) << probed->streams;
    EXPECT_NE(probed->streams.find("opus,0.200000"), std::string::npos) << probed->streams;
}

}  // namespace
}  // namespace vorn::engine
