// The audio engine over a device the test pulls frames from: loading, plain and spatial
// plays with their refusals, the playback controls, ring streams and the tap of the mix.

#include <gtest/gtest.h>

#include "audio_fixtures.hpp"
#include "vorn_audio/blob.hpp"
#include "vorn_audio/engine.hpp"

#include <cmath>
#include <limits>
#include <thread>

using namespace vorn::audio;
using test_audio::PulledDevice;

namespace {

struct EngineFixture {
    std::shared_ptr<PulledDevice::Shared> device = std::make_shared<PulledDevice::Shared>();
    std::unique_ptr<AudioEngine> engine;
    explicit EngineFixture(OutputConfig config = {48000, 2}, bool fail = false) {
        engine =
            std::make_unique<AudioEngine>(std::make_unique<PulledDevice>(device, config, fail));
    }
    std::vector<float> pull(std::size_t frames) { return test_audio::pull(*device, frames); }
};

std::vector<std::uint8_t> pcm_clip(const std::vector<float>& samples, std::uint16_t channels,
                                   std::uint32_t rate = 48000) {
    return *encode_vaud(samples, rate, channels, {.opus = false});
}

double rms(const std::vector<float>& interleaved, int channel, std::size_t from = 0,
           std::size_t to = std::numeric_limits<std::size_t>::max()) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = from; f < std::min(to, interleaved.size() / 2); ++f, ++n)
        sum += double(interleaved[2 * f + channel]) * interleaved[2 * f + channel];
    return n == 0 ? 0 : std::sqrt(sum / n);
}

TEST(AudioEngineCurves, VolumeRolloffAndStrength) {
    EXPECT_FLOAT_EQ(volume_to_db(0.0f), -60.0f);
    EXPECT_FLOAT_EQ(volume_to_db(-1.0f), -60.0f);
    EXPECT_NEAR(volume_to_db(0.5f), -6.0206f, 1e-3);
    EXPECT_FLOAT_EQ(volume_to_db(1.0f), 0.0f);
    for (float r :
         {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()})
        EXPECT_EQ(effective_rolloff(r), 1.0f) << r;
    EXPECT_EQ(effective_rolloff(0.0f), 0.0f);
    EXPECT_EQ(effective_rolloff(-0.0f), 0.0f);
    EXPECT_EQ(effective_rolloff(2.5f), 2.5f);
    struct Case {
        float distance, strength;
    };
    for (Case c : {Case{0.0f, 0.0f}, Case{0.5f, 0.0f}, Case{1.25f, 0.375f}, Case{2.0f, 0.75f},
                   Case{100.0f, 0.75f}})
        EXPECT_NEAR(spatialization_strength(c.distance), c.strength, 1e-6) << c.distance;
    Quat ahead = look_rotation({0, 0, -1});
    EXPECT_EQ(ahead.w, 1.0f);
    Quat behind = look_rotation({0, 0, 1});
    EXPECT_EQ(behind.y, 1.0f);
    EXPECT_EQ(behind.w, 0.0f);
}

TEST(AudioEngineStartup, WithoutADeviceEveryPlayIsRefused) {
    EngineFixture f({48000, 2}, /*fail=*/true);
    AudioEngine& e = *f.engine;
    EXPECT_FALSE(e.output_config());
    EXPECT_FALSE(e.mix_tap());
    auto lock = e.lock();
    ASSERT_TRUE(e.load_clip("a", pcm_clip({0.1f, 0.2f}, 1)));
    auto plain = e.play_clip("a", 1, 1, false);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error(), "Audio engine not available");
    auto spatial = e.play_clip_spatial("a", 1, 1, false, 10, 1);
    ASSERT_FALSE(spatial);
    EXPECT_EQ(spatial.error(), "Spatial audio scene not available");
    auto stream = e.open_ring_stream({100, 48000, true});
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().text(), "audio backend unavailable");
    auto config = e.stream_config_for_device(2);
    ASSERT_FALSE(config);
    EXPECT_EQ(config.error(), "Audio device not available");
}

TEST(AudioEngineClips, LoadingIsOncePerKeyAndBadBytesSayWhy) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    auto lock = e.lock();
    ASSERT_TRUE(e.load_clip("tone", pcm_clip({0.5f}, 1)));
    EXPECT_TRUE(e.load_clip("tone", std::vector<std::uint8_t>{1, 2, 3}));  // cached: not looked at
    auto three = e.load_clip("three", std::vector<std::uint8_t>{'V', 'A', 'U'});
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error().rfind("Failed to decode audio 'three': VAUD decode_to_pcm: ", 0), 0u);
    auto bad = std::vector<std::uint8_t>{'V', 'A', 'U', 'D', 9};
    auto vaud = e.load_clip("bad", bad);
    ASSERT_FALSE(vaud);
    EXPECT_EQ(vaud.error(), "Failed to decode VAUD audio 'bad': VAUD: too short (5 < 42)");
    auto missing = e.play_clip("nothing", 1, 1, false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Audio not loaded: nothing");
    auto missing_spatial = e.play_clip_spatial("nothing", 1, 1, false, 10, 1);
    ASSERT_FALSE(missing_spatial);
    EXPECT_EQ(missing_spatial.error(), "Audio not loaded: nothing");
}

TEST(AudioEngineClips, MonoPlaysOnBothSidesAndOddStereoDropsItsLastSample) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    std::shared_ptr<AudioPlayback> mono, odd;
    {
        auto lock = e.lock();
        ASSERT_TRUE(e.load_clip("mono", pcm_clip(std::vector<float>(480, 0.5f), 1)));
        ASSERT_TRUE(e.load_clip("odd", pcm_clip({0.25f, -0.25f, 0.75f}, 2)));
        mono = *e.play_clip("mono", 1.0f, 1.0f, false);
    }
    auto out = f.pull(480);
    EXPECT_NEAR(out[2 * 100], 0.5f, 1e-6);
    EXPECT_NEAR(out[2 * 100 + 1], 0.5f, 1e-6);
    f.pull(128);  // the clip has ended and its voice retired
    {
        auto lock = e.lock();
        odd = *e.play_clip("odd", 1.0f, 1.0f, false);
    }
    auto second = f.pull(4);
    EXPECT_NEAR(second[0], 0.25f, 1e-6);
    EXPECT_NEAR(second[1], -0.25f, 1e-6);
    EXPECT_EQ(second[2], 0.0f);  // one frame only
    EXPECT_EQ(second[3], 0.0f);
}

TEST(AudioEngineClips, ControlsReachTheMix) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    std::vector<float> tone(2 * 48000);
    for (std::size_t i = 0; i < 48000; ++i)
        tone[2 * i] = tone[2 * i + 1] = 0.5f * std::sin(0.06f * i);
    std::shared_ptr<AudioPlayback> playback;
    {
        auto lock = e.lock();
        ASSERT_TRUE(e.load_clip("tone", pcm_clip(tone, 2)));
        playback = *e.play_clip("tone", 0.5f, 1.0f, true);
    }
    auto loud = f.pull(4800);
    EXPECT_NEAR(rms(loud, 0), 0.5 / std::sqrt(2.0) * 0.5, 0.01);
    playback->pause();
    f.pull(960);  // the 10 ms fade
    auto paused = f.pull(960);
    EXPECT_EQ(rms(paused, 0), 0.0);
    playback->resume();
    playback->set_volume(1.0f);
    f.pull(960);
    auto resumed = f.pull(4800);
    EXPECT_NEAR(rms(resumed, 1), 0.5 / std::sqrt(2.0), 0.01);
    playback->stop();
    f.pull(960);
    EXPECT_EQ(rms(f.pull(960), 0), 0.0);
}

TEST(AudioEngineClips, RateAndResamplingKeepDuration) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    std::shared_ptr<AudioPlayback> half, fast;
    {
        auto lock = e.lock();
        ASSERT_TRUE(e.load_clip("lo", pcm_clip(std::vector<float>(2400, 0.5f), 1, 24000)));
        half = *e.play_clip("lo", 1.0f, 1.0f, false);  // 0.1 s at the device's 48 kHz
    }
    auto out = f.pull(6000);
    EXPECT_NEAR(out[2 * 4700], 0.5f, 1e-6);
    EXPECT_EQ(out[2 * 4900], 0.0f);
    {
        auto lock = e.lock();
        fast = *e.play_clip("lo", 1.0f, 2.0f, false);  // twice as fast: 0.05 s
    }
    auto quick = f.pull(6000);
    EXPECT_NEAR(quick[2 * 2300], 0.5f, 1e-6);
    EXPECT_EQ(quick[2 * 2500], 0.0f);
}

TEST(AudioEngineSpatial, ASourceToTheRightIsLouderOnTheRightAndFadesWithDistance) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    std::shared_ptr<AudioPlayback> near, far;
    {
        auto lock = e.lock();
        ASSERT_TRUE(e.load_clip("hum", pcm_clip(std::vector<float>(48000, 0.5f), 1)));
        near = *e.play_clip_spatial("hum", 1.0f, 1.0f, true, 10.0f, 1.0f);
        EXPECT_TRUE(std::holds_alternative<AudioPlayback::SpatialStatic>(near->kind()));
        e.set_listener_pose({0, 0, 0}, {0, 0, -1});
    }
    near->update_spatial({3, 0, 0}, {0, 0, 0});
    f.pull(4800);  // let the 50 ms transitions settle
    auto right = f.pull(480);
    EXPECT_GT(rms(right, 1), rms(right, 0) * 3);
    // at 3 units of 1..10, linear fade: (1 - 2/9) on the near side
    EXPECT_NEAR(rms(right, 1), 0.5 * (1 - 2.0 / 9.0), 0.01);
    near->update_spatial({0, 0, -20}, {0, 0, 0});
    f.pull(4800);
    EXPECT_LT(rms(f.pull(480), 1), 1e-6);  // beyond the maximum distance
}

TEST(RingStreams, OpeningChecksInOrder) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    auto lock = e.lock();
    struct Case {
        RingStreamConfig config;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {{0, 48000, true}, "ring_capacity_frames must be > 0"},
             {{1'048'577, 48000, true},
              "ring_capacity_frames 1048577 exceeds host cap 1048576 (cap exists to bound a single "
              "stream's worst-case allocation)"},
             {{100, 44100, true},
              "stream sample rate 44100 Hz does not match device rate 48000 Hz (v1 requires a "
              "match "
              "— query AudioEngine::output_config and use that rate)"}}) {
        auto opened = e.open_ring_stream(c.config);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), c.error);
    }
    auto exact = e.open_ring_stream({1'048'576, 48000, true});
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->first, 1u);
    EXPECT_EQ(e.open_ring_stream({10, 48000, false})->first, 2u);
    auto config = e.stream_config_for_device(1);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->ring_capacity_frames, 24000u);
    EXPECT_EQ(config->sample_rate, 48000u);
    EXPECT_FALSE(config->stereo);
}

TEST(RingStreams, PlayPauseUnderrunFlushAndClose) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    std::uint64_t stereo_id = 0;
    std::optional<RingStreamWriter> stereo, mono;
    {
        auto lock = e.lock();
        auto s = e.open_ring_stream({64, 48000, true});
        stereo_id = s->first;
        stereo.emplace(std::move(s->second));
        mono.emplace(std::move(e.open_ring_stream({64, 48000, false})->second));
    }
    stereo->push(std::vector<float>{0.3f, 0.3f});
    auto silent = f.pull(8);
    EXPECT_EQ(rms(silent, 0), 0.0);
    EXPECT_EQ(stereo->frames_played(), 0u);
    EXPECT_FALSE(stereo->take_underrun());

    stereo->resume();
    f.pull(8);
    EXPECT_EQ(stereo->frames_played(), 1u);
    EXPECT_TRUE(stereo->take_underrun());
    EXPECT_FALSE(stereo->take_underrun());

    stereo->pause();
    mono->resume();
    mono->set_volume(2.0f);
    mono->push(std::vector<float>{0.5f, 0.5f, 0.5f});
    auto doubled = f.pull(3);
    EXPECT_FLOAT_EQ(doubled[0], 1.0f);
    EXPECT_FLOAT_EQ(doubled[1], 1.0f);
    EXPECT_EQ(mono->frames_played(), 3u);

    mono->push(std::vector<float>{0.5f, 0.5f});
    mono->flush();
    mono->push(std::vector<float>{0.25f});  // pushed after the flush request: may be dropped too
    f.pull(1);
    mono->push(std::vector<float>{0.125f});
    auto after = f.pull(1);
    EXPECT_FLOAT_EQ(after[0], 0.25f);

    {
        auto lock = e.lock();
        e.stop_stream(stereo_id);
    }
    EXPECT_TRUE(stereo->state()->closed.load());
}

TEST(RingStreams, StoppingAStreamPlaybackOnlyClosesIt) {
    auto state = std::make_shared<RingStreamState>();
    {
        AudioPlayback stream(AudioPlayback::Stream{7, state}, 48000);
        stream.set_pitch(3.0f);
        stream.set_volume(0.5f);
        EXPECT_EQ(state->volume.load(), 0.5f);
        stream.resume();
        EXPECT_FALSE(state->paused.load());
        stream.stop();
        EXPECT_TRUE(state->closed.load());
    }
    RingStreamSound sound(std::make_shared<SampleRing>(4), state, true);
    EXPECT_TRUE(sound.finished());
}

TEST(MixTapTest, StartDrainOverrunAndStop) {
    EngineFixture f;
    AudioEngine& e = *f.engine;
    auto tap = e.mix_tap();
    ASSERT_TRUE(tap);
    EXPECT_EQ(tap->sample_rate(), 48000u);
    std::shared_ptr<AudioPlayback> tone;
    {
        auto lock = e.lock();
        ASSERT_TRUE(e.load_clip("dc", pcm_clip(std::vector<float>(48000, 0.25f), 1)));
        tone = *e.play_clip("dc", 1.0f, 1.0f, true);
    }
    f.pull(128);
    std::vector<float> drained;
    tap->drain(drained);
    EXPECT_TRUE(drained.empty());  // not started
    tap->start();
    f.pull(256);
    tap->drain(drained);
    ASSERT_EQ(drained.size(), 512u);
    EXPECT_FLOAT_EQ(drained[100], 0.25f);
    for (int i = 0; i < 3001; ++i)
        f.pull(128);  // more than 8 s of mix
    EXPECT_TRUE(tap->overrun());
    tap->stop();
    drained.clear();
    tap->drain(drained);
    EXPECT_TRUE(drained.empty());
}

// Readers take interleaved pairs: whatever the timing and however full the ring, a drain
// never ends inside a frame.
TEST(MixTapTest, FramesStayWholeWhenTheRingFillsOrIsReadMidBlock) {
    auto control = std::make_shared<TapControl>();
    control->enabled = true;
    {
        auto ring = std::make_shared<SampleRing>(5);
        MixTapEffect tap(ring, control);
        std::vector<StereoFrame> block{{1, -1}, {2, -2}, {3, -3}};
        tap.process(block);
        std::vector<float> out(8);
        out.resize(ring->pop(out));
        EXPECT_EQ(out, (std::vector<float>{1, -1, 2, -2}));
        EXPECT_TRUE(control->overrun.load());
    }
    auto ring = std::make_shared<SampleRing>(4096);
    MixTapEffect tap(ring, control);
    std::atomic<bool> done{false};
    std::thread producer([&] {
        std::vector<StereoFrame> block(300);
        for (int n = 0; n < 2000; ++n) {
            for (std::size_t i = 0; i < block.size(); ++i)
                block[i] = {float(i + 1), -float(i + 1)};
            tap.process(block);
        }
        done = true;
    });
    std::vector<float> out(1000);
    bool whole = true, paired = true;
    while (!done.load() || ring->occupied() > 0) {
        const std::size_t got = ring->pop(out);
        whole = whole && got % 2 == 0;
        for (std::size_t i = 0; i + 1 < got; i += 2)
            paired = paired && out[i] == -out[i + 1];
    }
    producer.join();
    EXPECT_TRUE(whole);
    EXPECT_TRUE(paired);
}

std::vector<std::uint8_t> opus_tone(std::uint32_t rate, std::uint16_t channels, double seconds) {
    std::vector<float> samples;
    const auto frames = static_cast<std::size_t>(rate * seconds);
    for (std::size_t f = 0; f < frames; ++f)
        for (std::uint16_t c = 0; c < channels; ++c)
            samples.push_back(0.5f * static_cast<float>(std::sin(f * 2 * M_PI * 440.0 / rate)));
    return *encode_vaud(samples, rate, channels, {.opus = true});
}

// The frames a streaming source sees: every packet the reader gives, in order.
std::size_t streamed_frames(const std::vector<std::uint8_t>& clip) {
    auto reader = OpusStreamDecoder::create(clip);
    std::vector<float> scratch(reader->channels() * 960);
    std::size_t total = 0;
    for (;;) {
        auto n = reader->next_packet(scratch);
        if (!n || *n == 0) return total;
        total += *n;
    }
}

// Pumps and pulls in frame-sized steps until the stream is retired (or `rounds` pass).
std::uint64_t play_out(EngineFixture& f, const AudioPlayback& playback, std::uint64_t id,
                       int rounds = 200) {
    const auto& stream = std::get<AudioPlayback::Stream>(playback.kind());
    for (int r = 0; r < rounds && f.engine->has_streaming_source(id); ++r) {
        (void)f.pull(4800);
        auto lock = f.engine->lock();
        f.engine->pump_streams();
    }
    return stream.state->frames_played.load();
}

TEST(StreamingPlayback, PitchAndDeviceRateSetTheFramesPlayedAndTheLastFrameIsNeverOutput) {
    struct Case {
        std::uint32_t device_rate;
        float pitch;
        double step;
    };
    const auto clip = opus_tone(48000, 1, 0.5);
    const std::size_t n = streamed_frames(clip);
    ASSERT_GT(n, 20000u);
    for (Case c :
         {Case{48000, 1.0f, 1.0}, Case{48000, 2.0f, 2.0}, Case{44100, 1.0f, 48000.0 / 44100.0},
          Case{48000, 0.0f, 0.01}, Case{48000, std::numeric_limits<float>::quiet_NaN(), 0.01}}) {
        EngineFixture f({c.device_rate, 2});
        std::shared_ptr<AudioPlayback> playback;
        {
            auto lock = f.engine->lock();
            auto played = f.engine->play_stream(clip, 1.0f, c.pitch, false);
            ASSERT_TRUE(played) << played.error();
            playback = *played;
        }
        const auto id = std::get<AudioPlayback::Stream>(playback->kind()).id;
        if (c.step < 0.5) {
            // very slow, not stalled: a few pulls advance it by about a hundredth
            (void)play_out(f, *playback, id, 5);
            EXPECT_TRUE(f.engine->has_streaming_source(id)) << c.pitch;
            continue;
        }
        // positions 0, step, 2 step, ... while a following frame exists to interpolate with
        const auto expected = static_cast<std::uint64_t>(std::ceil((n - 1) / c.step));
        EXPECT_EQ(play_out(f, *playback, id), expected) << c.device_rate << " " << c.pitch;
        EXPECT_FALSE(f.engine->has_streaming_source(id)) << "retired once drained";
    }
}

TEST(StreamingPlayback, ALoopingClipRestartsAndIsNeverRetired) {
    EngineFixture f;
    const auto clip = opus_tone(48000, 2, 0.1);
    const std::size_t n = streamed_frames(clip);
    std::shared_ptr<AudioPlayback> playback;
    {
        auto lock = f.engine->lock();
        auto played = f.engine->play_stream(clip, 0.5f, 1.0f, true);
        ASSERT_TRUE(played) << played.error();
        playback = *played;
    }
    const auto& stream = std::get<AudioPlayback::Stream>(playback->kind());
    EXPECT_EQ(stream.state->volume.load(), 0.5f);
    EXPECT_FALSE(stream.state->paused.load());
    EXPECT_GT(play_out(f, *playback, stream.id, 20), 5 * n);
    EXPECT_TRUE(f.engine->has_streaming_source(stream.id));
    auto out = f.pull(960);
    EXPECT_GT(rms(out, 0), 0.05) << "still sounding";
}

TEST(StreamingPlayback, StoppingAndReplacingStreams) {
    EngineFixture f;
    const auto clip = opus_tone(48000, 1, 0.2);
    auto lock = f.engine->lock();
    auto first = f.engine->play_stream(clip, 1.0f, 1.0f, true);
    auto second = f.engine->play_stream(clip, 1.0f, 1.0f, true);
    ASSERT_TRUE(first && second);
    const auto& a = std::get<AudioPlayback::Stream>((*first)->kind());
    const auto& b = std::get<AudioPlayback::Stream>((*second)->kind());
    EXPECT_NE(a.id, b.id);

    // a second stream for the same entity stops the first
    f.engine->bind_entity_stream(7, a.id);
    f.engine->bind_entity_stream(7, a.id);
    EXPECT_FALSE(a.state->closed.load());
    f.engine->bind_entity_stream(7, b.id);
    EXPECT_TRUE(a.state->closed.load());
    EXPECT_FALSE(f.engine->has_streaming_source(a.id));
    EXPECT_EQ(f.engine->entity_stream(7), b.id);

    // an unknown id changes nothing
    f.engine->stop_stream(9999);
    EXPECT_TRUE(f.engine->has_streaming_source(b.id));
    EXPECT_EQ(f.engine->entity_stream(7), b.id);

    // stopped through its playback, the source stays until stop_stream and its ring stays full
    (*second)->stop();
    const auto played = b.state->frames_played.load();
    lock.unlock();
    (void)f.pull(4800);
    lock.lock();
    f.engine->pump_streams();
    EXPECT_TRUE(f.engine->has_streaming_source(b.id));
    EXPECT_EQ(b.state->frames_played.load(), played);
    f.engine->stop_stream(b.id);
    EXPECT_FALSE(f.engine->has_streaming_source(b.id));
    EXPECT_FALSE(f.engine->entity_stream(7));
}

TEST(StreamingPlayback, RefusalsInTheirOrder) {
    const auto opus = opus_tone(48000, 1, 0.1);
    const auto pcm = pcm_clip({0.1f, 0.2f, 0.3f}, 1);
    EngineFixture deaf({48000, 2}, /*fail=*/true);
    {
        auto lock = deaf.engine->lock();
        EXPECT_EQ(deaf.engine->play_stream(opus, 1, 1, false).error(),
                  "Audio device not available");
        EXPECT_EQ(deaf.engine->play_stream_spatial(opus, 1, 1, false, 10, 1).error(),
                  "Audio device not available");
    }
    EngineFixture f;
    auto lock = f.engine->lock();
    EXPECT_EQ(f.engine->play_stream(pcm, 1, 1, false).error(),
              "OpusStreamDecoder: payload is not Opus");
    EXPECT_EQ(f.engine->play_stream_spatial(pcm, 1, 1, false, 10, 1).error(),
              "OpusStreamDecoder: payload is not Opus");
    auto spatial = f.engine->play_stream_spatial(opus, 1, 1, false, 10, 1);
    ASSERT_TRUE(spatial) << spatial.error();
    const auto& s = std::get<AudioPlayback::SpatialStream>((*spatial)->kind());
    EXPECT_TRUE(f.engine->has_streaming_source(s.id));
    EXPECT_TRUE(s.track);
}

}  // namespace
