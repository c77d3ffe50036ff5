// The CPU road of a recording's frame at 1920x1080: BT.709 conversion to NV12, then the H.264
// encode at the recording's default quality (constant QP 19, a key frame every 60). The frames
// change every iteration, as rendered frames do, so the encoder never sees a repeat.

#include <benchmark/benchmark.h>

#include "vorn_av/video_encoder.hpp"

#include <cstdint>
#include <vector>

using namespace vorn::av;

namespace {

constexpr std::uint32_t kWidth = 1920, kHeight = 1080;

std::vector<std::uint8_t> frame(int n) {
    std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
    for (std::uint32_t y = 0; y < kHeight; ++y)
        for (std::uint32_t x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgba[(std::size_t{y} * kWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + n * 3);
            p[1] = static_cast<std::uint8_t>(y + n);
            p[2] = static_cast<std::uint8_t>((x ^ y) + n * 7);
            p[3] = 255;
        }
    return rgba;
}

void BM_ConvertNv12_1080p(benchmark::State& state) {
    const auto rgba = frame(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(rgba_to_nv12(rgba, kWidth, kHeight, false));
}

void BM_EncodeFrame1080p(benchmark::State& state) {
    VideoEncoderConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.frame_rate = {30, 1};
    config.gop_period = 60;
    config.qp = 19;
    auto encoder = VideoEncoder::create(config);
    if (!encoder) {
        state.SkipWithError(encoder.error().c_str());
        return;
    }
    std::vector<std::vector<std::uint8_t>> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(frame(i));
    std::int64_t pts = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto& rgba = frames[static_cast<std::size_t>(pts) % frames.size()];
        if (!(*encoder)->send_frame(CpuRgbaFrame{rgba, kWidth, kHeight}, pts * 3000)) break;
        if (auto packet = (*encoder)->next_packet()) bytes += packet->data.size();
        ++pts;
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_ConvertNv12_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeFrame1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();
