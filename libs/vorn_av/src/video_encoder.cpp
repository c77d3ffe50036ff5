#include "vorn_av/video_encoder.hpp"

#include <wels/codec_api.h>

#include "vorn_av/nv12_gpu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

namespace vorn::av {
namespace {

const char* codec_name(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264:
            return "h264";
        case VideoCodec::H265:
            return "h265";
        case VideoCodec::Av1:
            return "av1";
    }
    return "h264";
}

// Start codes found in the buffer: (position, length) of each.
std::vector<std::pair<std::size_t, std::size_t>> start_codes(std::span<const std::uint8_t> b) {
    std::vector<std::pair<std::size_t, std::size_t>> found;
    std::size_t i = 0;
    while (i + 2 < b.size()) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            found.emplace_back(i, 3);
            i += 3;
        } else if (i + 3 < b.size() && b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 0 &&
                   b[i + 3] == 1) {
            found.emplace_back(i, 4);
            i += 4;
        } else {
            ++i;
        }
    }
    return found;
}

void put_length(std::vector<std::uint8_t>& out, std::size_t n) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<std::uint8_t>(n >> s));
}

}  // namespace

Result<Nv12Planes> rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                std::uint32_t height, bool full_range) {
    if (rgba.size() != std::size_t{width} * height * 4)
        return make_error("rgba buffer size mismatch");
    // Each channel's share of Y, Cb and Cr in output code units, per 8-bit input value: the
    // transform is linear, so a block's chroma is the average of its pixels' chroma.
    const float y_scale = full_range ? 255.0f : 219.0f, c_scale = full_range ? 255.0f : 224.0f;
    const float y_offset = full_range ? 0.0f : 16.0f;
    struct Tables {
        float y[3][256], cb[3][256], cr[3][256];
    };
    auto tables = std::make_unique<Tables>();
    static constexpr float kY[3] = {0.2126f, 0.7152f, 0.0722f};
    static constexpr float kCb[3] = {-0.114572f, -0.385428f, 0.5f};
    static constexpr float kCr[3] = {0.5f, -0.454153f, -0.045847f};
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            const float n = static_cast<float>(v) / 255.0f;
            tables->y[c][v] = y_scale * kY[c] * n;
            tables->cb[c][v] = c_scale * kCb[c] * n;
            tables->cr[c][v] = c_scale * kCr[c] * n;
        }
    auto to_code = [](float v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255));
    };
    Nv12Planes planes;
    planes.y.resize(std::size_t{width} * height);
    planes.uv.resize(std::size_t{width} * height / 2);
    const Tables& t = *tables;
    for (std::size_t i = 0, n = std::size_t{width} * height; i < n; ++i) {
        const std::uint8_t* p = &rgba[i * 4];
        planes.y[i] = to_code(y_offset + t.y[0][p[0]] + t.y[1][p[1]] + t.y[2][p[2]]);
    }
    for (std::uint32_t by = 0; by < height / 2; ++by)
        for (std::uint32_t bx = 0; bx < width / 2; ++bx) {
            float cb = 0.0f, cr = 0.0f;
            for (std::uint32_t dy = 0; dy < 2; ++dy)
                for (std::uint32_t dx = 0; dx < 2; ++dx) {
                    const std::uint8_t* p =
                        &rgba[((std::size_t{2 * by + dy}) * width + 2 * bx + dx) * 4];
                    cb += t.cb[0][p[0]] + t.cb[1][p[1]] + t.cb[2][p[2]];
                    cr += t.cr[0][p[0]] + t.cr[1][p[1]] + t.cr[2][p[2]];
                }
            const std::size_t at = 2 * (bx + std::size_t{by} * (width / 2));
            planes.uv[at] = to_code(128.0f + 0.25f * cb);
            planes.uv[at + 1] = to_code(128.0f + 0.25f * cr);
        }
    return planes;
}

std::vector<std::uint8_t> annex_b_to_length_prefixed(std::span<const std::uint8_t> b) {
    std::vector<std::uint8_t> out;
    const auto codes = start_codes(b);
    if (codes.empty()) {
        put_length(out, b.size());
        out.insert(out.end(), b.begin(), b.end());
        return out;
    }
    for (std::size_t k = 0; k < codes.size(); ++k) {
        const std::size_t begin = codes[k].first + codes[k].second;
        const std::size_t end = k + 1 < codes.size() ? codes[k + 1].first : b.size();
        if (end <= begin) continue;
        put_length(out, end - begin);
        out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(begin),
                   b.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

struct VideoEncoder::Codec {
    ISVCEncoder* encoder = nullptr;
    ~Codec() {
        if (encoder != nullptr) {
            encoder->Uninitialize();
            WelsDestroySVCEncoder(encoder);
        }
    }
};

VideoEncoder::~VideoEncoder() = default;

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::create(const VideoEncoderConfig& config,
                                                           const EncoderGpu* gpu) {
    if (config.width == 0 || config.height == 0)
        return make_error(fmt::format("VideoEncoderConfig dimensions must not be 0 (got {}x{})",
                                      config.width, config.height));
    if (config.width % 2 != 0 || config.height % 2 != 0)
        return make_error(
            fmt::format("NV12 requires even dimensions (got {}x{})", config.width, config.height));
    if (config.gop_period == 0) return make_error("gop_period must be ≥ 1");
    if (config.chroma444 && config.codec != VideoCodec::H265)
        return make_error("4:4:4 chroma requires the h265 codec");
    if (config.codec != VideoCodec::H264)
        return make_error(fmt::format(
            "Vulkan Video encode backend supports H.264 only; {} needs the VA-API backend",
            codec_name(config.codec)));
    if (config.full_range)
        return make_error(
            "full colour range is not supported on the Vulkan encode backend; use the VA-API "
            "backend");
    auto codec = std::make_unique<Codec>();
    if (WelsCreateSVCEncoder(&codec->encoder) != 0 || codec->encoder == nullptr)
        return make_error(fmt::format("SessionCtx::new({}x{}) failed: no H.264 encoder",
                                      config.width, config.height));
    SEncParamExt param;
    codec->encoder->GetDefaultParams(&param);
    param.iUsageType = CAMERA_VIDEO_REAL_TIME;
    param.iPicWidth = static_cast<int>(config.width);
    param.iPicHeight = static_cast<int>(config.height);
    param.iTargetBitrate = static_cast<int>(std::min<std::uint32_t>(config.bitrate, 100'000'000));
    param.iRCMode = RC_OFF_MODE;  // constant QP, as the hardware road encodes
    param.fMaxFrameRate =
        config.frame_rate.num > 0 && config.frame_rate.den > 0
            ? static_cast<float>(config.frame_rate.num) / static_cast<float>(config.frame_rate.den)
            : 60.0f;
    param.uiIntraPeriod = config.gop_period;
    param.bEnableFrameSkip = false;
    param.iMultipleThreadIdc = 1;
    param.iSpatialLayerNum = 1;
    const int qp = config.rate_control ? std::min<int>(config.rate_control->qp, 51) : 26;
    param.iMinQp = param.iMaxQp = qp;
    SSpatialLayerConfig& layer = param.sSpatialLayers[0];
    layer.iVideoWidth = param.iPicWidth;
    layer.iVideoHeight = param.iPicHeight;
    layer.fFrameRate = param.fMaxFrameRate;
    layer.iSpatialBitrate = param.iTargetBitrate;
    layer.iDLayerQp = qp;
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    if (codec->encoder->InitializeExt(&param) != 0)
        return make_error(
            fmt::format("SessionCtx::new({}x{}) failed: the encoder refused its "
                        "parameters",
                        config.width, config.height));
    int format = videoFormatI420;
    codec->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);

    SFrameBSInfo sets{};
    if (codec->encoder->EncodeParameterSets(&sets) != 0)
        return make_error(fmt::format("SessionCtx::new({}x{}) failed: no parameter sets",
                                      config.width, config.height));
    std::vector<std::uint8_t> sps, pps;
    for (int l = 0; l < sets.iLayerNum; ++l) {
        const SLayerBSInfo& info = sets.sLayerInfo[l];
        std::size_t offset = 0;
        for (int n = 0; n < info.iNalCount; ++n) {
            std::span<const std::uint8_t> nal(info.pBsBuf + offset,
                                              static_cast<std::size_t>(info.pNalLengthInByte[n]));
            offset += nal.size();
            auto unit = annex_b_to_length_prefixed(nal);
            if (unit.size() <= 4) continue;
            const std::uint8_t type = unit[4] & 0x1F;
            std::vector<std::uint8_t> body(unit.begin() + 4, unit.end());
            if (type == 7 && sps.empty()) sps = std::move(body);
            if (type == 8 && pps.empty()) pps = std::move(body);
        }
    }
    if (sps.size() < 4 || pps.empty())
        return make_error(fmt::format("SessionCtx::new({}x{}) failed: no SPS or PPS", config.width,
                                      config.height));
    std::unique_ptr<VideoEncoder> self(new VideoEncoder());
    self->config_ = config;
    self->codec_ = std::move(codec);
    if (gpu != nullptr) {
        if (!gpu->device || !gpu->queue) return make_error("the GPU context has no device");
        auto converter = GpuNv12Converter::create(gpu->device);
        if (!converter) return make_error(converter.error());
        self->converter_ = std::move(*converter);
        self->gpu_ = *gpu;
    }
    StreamInfo& s = self->info_;
    // avcC: version, profile, compatibility, level, 4-byte lengths, one SPS, one PPS.
    s.extra_data = {1,
                    sps[1],
                    sps[2],
                    sps[3],
                    0xFF,
                    0xE1,
                    static_cast<std::uint8_t>(sps.size() >> 8),
                    static_cast<std::uint8_t>(sps.size())};
    s.extra_data.insert(s.extra_data.end(), sps.begin(), sps.end());
    s.extra_data.insert(s.extra_data.end(), {1, static_cast<std::uint8_t>(pps.size() >> 8),
                                             static_cast<std::uint8_t>(pps.size())});
    s.extra_data.insert(s.extra_data.end(), pps.begin(), pps.end());
    s.time_base = config.time_base;
    s.frame_rate = config.frame_rate;
    s.codec = av::Codec::H264;
    s.level = config.level.value_or(42);
    s.profile = config.profile;
    s.width = config.width;
    s.height = config.height;
    s.full_range = config.full_range;
    return self;
}

Result<void> VideoEncoder::send_frame(const CpuRgbaFrame& frame, std::int64_t pts) {
    if (frame.width != config_.width || frame.height != config_.height)
        return make_error(fmt::format("frame dims {}x{} don't match encoder config {}x{}",
                                      frame.width, frame.height, config_.width, config_.height));
    auto planes = rgba_to_nv12(frame.rgba, frame.width, frame.height, config_.full_range);
    if (!planes) return make_error(planes.error());
    return encode(*planes, pts);
}

Result<void> VideoEncoder::send_frame(const Nv12Frame& frame, std::int64_t pts) {
    if (frame.width != config_.width || frame.height != config_.height)
        return make_error(fmt::format("frame dims {}x{} don't match encoder config {}x{}",
                                      frame.width, frame.height, config_.width, config_.height));
    const std::size_t luma = std::size_t{frame.width} * frame.height;
    if (frame.planes == nullptr || frame.planes->y.size() != luma ||
        frame.planes->uv.size() != luma / 2)
        return make_error("NV12 planes do not match the frame size");
    return encode(*frame.planes, pts);
}

Result<void> VideoEncoder::send_frame(const GpuTextureFrame& frame, std::int64_t pts) {
    if (frame.width != config_.width || frame.height != config_.height)
        return make_error(fmt::format("frame dims {}x{} don't match encoder config {}x{}",
                                      frame.width, frame.height, config_.width, config_.height));
    if (!converter_) return make_error("texture frames need an encoder made with a GPU device");
    if (!frame.view) return make_error("the texture frame has no view");
    Nv12ConvertParams params;
    params.frame_seed = static_cast<std::uint32_t>(frames_);
    params.full_range = config_.full_range;
    params.grain = config_.grain;
    auto planes = converter_->convert(gpu_->queue, frame.view, frame.width, frame.height, params);
    if (!planes) return make_error(planes.error());
    return encode(*planes, pts);
}

Result<void> VideoEncoder::encode(const Nv12Planes& planes, std::int64_t pts) {
    const std::uint32_t w = config_.width, h = config_.height;
    const std::size_t luma = std::size_t{w} * h, quarter = luma / 4;
    // The CPU encoder reads planar chroma.
    i420_.resize(luma + 2 * quarter);
    std::memcpy(i420_.data(), planes.y.data(), luma);
    for (std::size_t i = 0; i < quarter; ++i) {
        i420_[luma + i] = planes.uv[2 * i];
        i420_[luma + quarter + i] = planes.uv[2 * i + 1];
    }
    SSourcePicture picture{};
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = static_cast<int>(w);
    picture.iPicHeight = static_cast<int>(h);
    picture.iStride[0] = static_cast<int>(w);
    picture.iStride[1] = picture.iStride[2] = static_cast<int>(w / 2);
    picture.pData[0] = i420_.data();
    picture.pData[1] = i420_.data() + luma;
    picture.pData[2] = i420_.data() + luma + quarter;
    if (frames_ % config_.gop_period == 0) codec_->encoder->ForceIntraFrame(true);
    SFrameBSInfo info{};
    if (codec_->encoder->EncodeFrame(&picture, &info) != cmResultSuccess)
        return make_error("H.264 encode failed");
    std::vector<std::uint8_t> annex_b;
    for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        std::size_t size = 0;
        for (int n = 0; n < layer.iNalCount; ++n)
            size += static_cast<std::size_t>(layer.pNalLengthInByte[n]);
        annex_b.insert(annex_b.end(), layer.pBsBuf, layer.pBsBuf + size);
    }
    Packet packet;
    packet.data = annex_b_to_length_prefixed(annex_b);
    packet.pts = packet.dts = pts;
    const Rational fr = config_.frame_rate, tb = config_.time_base;
    packet.duration = fr.num >= 1 && fr.den >= 1 && tb.num >= 1 && tb.den >= 1
                          ? (std::int64_t{fr.den} * tb.den) / (std::int64_t{fr.num} * tb.num)
                          : 0;
    packet.flags = info.eFrameType == videoFrameTypeIDR ? Packet::kKeyFrame : 0;
    packet.stream_index = 0;
    packets_.push_back(std::move(packet));
    ++frames_;
    return {};
}

std::optional<Packet> VideoEncoder::next_packet() {
    if (packets_.empty()) return std::nullopt;
    Packet packet = std::move(packets_.front());
    packets_.pop_front();
    return packet;
}

}  // namespace vorn::av
