// The CPU road of a recording's frame at 1920x1080: BT.709 conversion to NV12, then the H.264
// encode at the recording's default quality (constant QP 19, a key frame every 60). The frames
// change every iteration, as rendered frames do, so the encoder never sees a repeat.
//
// Beside it, the yardstick: the same library driven directly from planar YUV at the same
// settings, as an application handing it decoded frames would (FFmpeg's own wrapper of this
// library is such a caller, but Debian's FFmpeg is built without it). The difference between
// BM_EncodeNv12Frame1080p and BM_OpenH264Direct1080p is what our encoder adds to the library.
//
// The GPU road, as a headless recording takes it: the frame is a texture on the device (the
// software driver here), converted by the compute pass and read back (BM_GpuConvertNv12_1080p,
// beside BM_ConvertNv12_1080p), then encoded (BM_EncodeGpuFrame1080p, beside
// BM_EncodeFrame1080p). The CPU road of a texture first reads the whole RGBA frame back
// (BM_ReadBackRgba1080p), which the GPU road replaces by reading back the smaller NV12 planes.

#include <benchmark/benchmark.h>

#include "vorn_av/nv12_gpu.hpp"
#include "vorn_av/video_encoder.hpp"

#include <wels/codec_api.h>
#include <gpu/gpu.hpp>

#include <cstdint>
#include <cstring>
#include <optional>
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

VideoEncoderConfig recording_config() {
    VideoEncoderConfig config;
    config.width = kWidth;
    config.height = kHeight;
    config.frame_rate = {30, 1};
    config.gop_period = 60;
    config.rate_control = ConstantQp{19};
    return config;
}

std::vector<Nv12Planes> nv12_frames() {
    std::vector<Nv12Planes> frames;
    for (int i = 0; i < 8; ++i)
        frames.push_back(rgba_to_nv12(frame(i), kWidth, kHeight, false).value());
    return frames;
}

void BM_ConvertNv12_1080p(benchmark::State& state) {
    const auto rgba = frame(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(rgba_to_nv12(rgba, kWidth, kHeight, false));
}

void BM_EncodeFrame1080p(benchmark::State& state) {
    auto encoder = VideoEncoder::create(recording_config());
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

void BM_EncodeNv12Frame1080p(benchmark::State& state) {
    auto encoder = VideoEncoder::create(recording_config());
    if (!encoder) {
        state.SkipWithError(encoder.error().c_str());
        return;
    }
    const auto frames = nv12_frames();
    std::int64_t pts = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto& planes = frames[static_cast<std::size_t>(pts) % frames.size()];
        if (!(*encoder)->send_frame(Nv12Frame{&planes, kWidth, kHeight}, pts * 3000)) break;
        if (auto packet = (*encoder)->next_packet()) bytes += packet->data.size();
        ++pts;
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The device and eight frames as textures compute can sample; none when there is no adapter.
struct GpuFrames {
    gpu::Instance instance;
    gpu::Device device;
    gpu::Queue queue;
    std::vector<gpu::TextureView> views;
};

std::optional<GpuFrames> gpu_frames(std::string* error) {
    GpuFrames g;
    auto instance = gpu::create_instance({.application_name = "av_bench"});
    if (!instance) return *error = instance.error(), std::nullopt;
    auto adapter = gpu::request_adapter(*instance);
    if (!adapter) return *error = adapter.error(), std::nullopt;
    auto device = gpu::request_device(*adapter, {.label = "av_bench"});
    if (!device) return *error = device.error(), std::nullopt;
    g.instance = *instance;
    g.device = *device;
    g.queue = gpu::device_queue(g.device);
    for (int i = 0; i < 8; ++i) {
        auto texture = gpu::create_texture(
            g.device, {.label = "frame",
                       .size = {kWidth, kHeight, 1},
                       .format = gpu::TextureFormat::RGBA8Unorm,
                       .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
        if (!texture) return *error = texture.error(), std::nullopt;
        const auto rgba = frame(i);
        if (!gpu::queue_write_texture(g.queue, {*texture}, std::as_bytes(std::span(rgba)),
                                      {0, kWidth * 4, kHeight}, {kWidth, kHeight, 1}))
            return *error = "texture upload failed", std::nullopt;
        g.views.push_back(*gpu::create_texture_view(*texture));
    }
    gpu::poll(g.device, true);
    return g;
}

void BM_GpuConvertNv12_1080p(benchmark::State& state) {
    std::string error;
    auto g = gpu_frames(&error);
    if (!g) return state.SkipWithError(error.c_str());
    auto converter = GpuNv12Converter::create(g->device);
    if (!converter) return state.SkipWithError(converter.error().c_str());
    std::uint32_t seed = 0;
    for (auto _ : state) {
        auto planes =
            (*converter)->convert(g->queue, g->views[0], kWidth, kHeight, {seed++, false, 0.0f});
        if (!planes) return state.SkipWithError(planes.error().c_str());
        benchmark::DoNotOptimize(planes->y.data());
    }
}

// What the CPU road reads of a texture before it converts: the whole frame as RGBA bytes.
void BM_ReadBackRgba1080p(benchmark::State& state) {
    std::string error;
    auto g = gpu_frames(&error);
    if (!g) return state.SkipWithError(error.c_str());
    auto texture = gpu::create_texture(
        g->device, {.label = "drawn",
                    .size = {kWidth, kHeight, 1},
                    .format = gpu::TextureFormat::RGBA8Unorm,
                    .usage = gpu::TextureUsage::CopySrc | gpu::TextureUsage::CopyDst});
    const std::uint32_t pitch = kWidth * 4;  // already a multiple of the copy alignment
    auto buffer = gpu::create_buffer(
        g->device, {.label = "readback",
                    .size = std::uint64_t{pitch} * kHeight,
                    .usage = gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!texture || !buffer) return state.SkipWithError("no texture or buffer");
    std::vector<std::uint8_t> rgba(std::size_t{pitch} * kHeight);
    for (auto _ : state) {
        auto encoder = gpu::create_command_encoder(g->device, {"readback"});
        gpu::copy_texture_to_buffer(encoder, {*texture}, {*buffer, {0, pitch, kHeight}},
                                    {kWidth, kHeight, 1});
        auto commands = gpu::finish(encoder);
        if (!commands || !gpu::queue_submit(g->queue, *commands))
            return state.SkipWithError("submit failed");
        std::optional<gpu::MapStatus> status;
        gpu::map_async(*buffer, gpu::MapMode::Read, 0, 0, [&](gpu::MapStatus s) { status = s; });
        gpu::poll(g->device, true);
        if (status != gpu::MapStatus::Success) return state.SkipWithError("map failed");
        auto mapped = gpu::mapped_range(*buffer, 0, 0);
        std::memcpy(rgba.data(), mapped.data(), rgba.size());
        gpu::unmap(*buffer);
        benchmark::DoNotOptimize(rgba.data());
    }
}

void BM_EncodeGpuFrame1080p(benchmark::State& state) {
    std::string error;
    auto g = gpu_frames(&error);
    if (!g) return state.SkipWithError(error.c_str());
    const EncoderGpu context{g->device, g->queue};
    auto encoder = VideoEncoder::create(recording_config(), &context);
    if (!encoder) return state.SkipWithError(encoder.error().c_str());
    std::int64_t pts = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto& view = g->views[static_cast<std::size_t>(pts) % g->views.size()];
        if (auto sent = (*encoder)->send_frame(GpuTextureFrame{view, kWidth, kHeight}, pts * 3000);
            !sent)
            return state.SkipWithError(sent.error().c_str());
        if (auto packet = (*encoder)->next_packet()) bytes += packet->data.size();
        ++pts;
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The library alone: the parameters our encoder sets, planar frames prepared beforehand.
void BM_OpenH264Direct1080p(benchmark::State& state) {
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) {
        state.SkipWithError("no encoder");
        return;
    }
    SEncParamExt param;
    encoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = kWidth;
    param.iPicHeight = kHeight;
    param.iTargetBitrate = 8'000'000;
    param.iRCMode = RC_OFF_MODE;
    param.fMaxFrameRate = 30.0f;
    param.uiIntraPeriod = 60;
    param.bEnableFrameSkip = false;
    param.iMultipleThreadIdc = 1;
    param.iSpatialLayerNum = 1;
    param.iMinQp = param.iMaxQp = 19;
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = kWidth;
    layer.iVideoHeight = kHeight;
    layer.fFrameRate = 30.0f;
    layer.iSpatialBitrate = param.iTargetBitrate;
    layer.iDLayerQp = 19;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (encoder->InitializeExt(&param) != 0) {
        WelsDestroySVCEncoder(encoder);
        state.SkipWithError("parameters refused");
        return;
    }
    int format = videoFormatI420;
    encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    const std::size_t luma = std::size_t{kWidth} * kHeight, quarter = luma / 4;
    std::vector<std::vector<std::uint8_t>> frames;
    for (const auto& planes : nv12_frames()) {
        std::vector<std::uint8_t> i420(planes.y);
        i420.resize(luma + 2 * quarter);
        for (std::size_t i = 0; i < quarter; ++i) {
            i420[luma + i] = planes.uv[2 * i];
            i420[luma + quarter + i] = planes.uv[2 * i + 1];
        }
        frames.push_back(std::move(i420));
    }
    std::size_t n = 0, bytes = 0;
    for (auto _ : state) {
        auto& i420 = frames[n % frames.size()];
        SSourcePicture picture{};
        picture.iColorFormat = videoFormatI420;
        picture.iPicWidth = kWidth;
        picture.iPicHeight = kHeight;
        picture.iStride[0] = kWidth;
        picture.iStride[1] = picture.iStride[2] = kWidth / 2;
        picture.pData[0] = i420.data();
        picture.pData[1] = i420.data() + luma;
        picture.pData[2] = i420.data() + luma + quarter;
        if (n % 60 == 0) encoder->ForceIntraFrame(true);
        SFrameBSInfo info{};
        if (encoder->EncodeFrame(&picture, &info) != cmResultSuccess) {
            state.SkipWithError("encode failed");
            break;
        }
        for (int l = 0; l < info.iLayerNum; ++l)
            for (int k = 0; k < info.sLayerInfo[l].iNalCount; ++k)
                bytes += static_cast<std::size_t>(info.sLayerInfo[l].pNalLengthInByte[k]);
        ++n;
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(BM_ConvertNv12_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GpuConvertNv12_1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ReadBackRgba1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EncodeFrame1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EncodeGpuFrame1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_EncodeNv12Frame1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_OpenH264Direct1080p)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK_MAIN();
