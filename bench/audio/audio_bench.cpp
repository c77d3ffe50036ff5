// Mixing cost: 64 voices of looping clips on the main track (and the same on spatial tracks)
// rendered at 48 kHz in the device's 512-frame callbacks. One iteration is one second of
// output, so its time in milliseconds divided by 10 is the share of one core in percent
// (target: under 5%, that is under 50 ms).

#include <benchmark/benchmark.h>

#include "vorn_audio/mixer.hpp"

#include <cmath>
#include <memory>
#include <vector>

using namespace vorn::audio;

namespace {

ClipFrames tone(std::size_t frames, float frequency) {
    auto out = std::make_shared<std::vector<StereoFrame>>(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        float s = 0.1f * std::sin(2.0f * 3.14159265f * frequency * i / 44100.0f);
        (*out)[i] = {s, s};
    }
    return out;
}

void mix_voices(benchmark::State& state, bool spatial) {
    const int voices = static_cast<int>(state.range(0));
    Mixer mixer(48000, {});
    std::vector<std::shared_ptr<VoiceControl>> playing;
    std::vector<std::shared_ptr<SpatialTrack>> tracks;
    for (int v = 0; v < voices; ++v) {
        std::shared_ptr<SpatialTrack> track;
        if (spatial) {
            SpatialTrackSettings settings;
            settings.max_distance = 50.0f;
            settings.position = {static_cast<float>(v % 8), 0.0f, -static_cast<float>(v / 8)};
            settings.spatialization_strength = 0.75f;
            track = *mixer.add_spatial_track(settings);
            tracks.push_back(track);
        }
        // 44.1 kHz clips: every voice resamples, as most real clips would.
        playing.push_back(*mixer.play(std::make_unique<ClipSource>(tone(44100, 220.0f + v), 44100, true),
                                      -6.0f, 1.0, track));
    }
    std::vector<float> out(512 * 2);
    for (auto _ : state) {
        // One second of output.
        for (int callback = 0; callback < 48000 / 512; ++callback) mixer.render(out.data(), 512, 2);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_MixVoices(benchmark::State& state) {
    mix_voices(state, false);
}
void BM_MixSpatialVoices(benchmark::State& state) {
    mix_voices(state, true);
}

}  // namespace

BENCHMARK(BM_MixVoices)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixSpatialVoices)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
