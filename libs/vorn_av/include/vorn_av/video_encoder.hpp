#pragma once
// Rendered frames to an H.264 elementary stream: RGB to NV12 (BT.709), encoded, and queued as
// length-prefixed access units with the avcC record as the stream's configuration. A frame that
// is a GPU texture is converted by a compute pass on the renderer's device; frames given as RGBA
// bytes are converted on the CPU. Without a hardware encode queue (the software driver has none)
// the planes are encoded on the CPU.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <result/result.hpp>

#include "vorn_av/stream.hpp"

// The GPU layer's handles, named without its headers (they are std::shared_ptr of these).
namespace gpu {
struct DeviceObject;
struct QueueObject;
struct TextureViewObject;
}  // namespace gpu

namespace vorn::av {

struct Nv12Planes {
    std::vector<std::uint8_t> y;   // width x height
    std::vector<std::uint8_t> uv;  // width x height / 2, U and V interleaved
};

// BT.709 coefficients on the display-encoded values, limited (studio) or full range; the block
// of 2 x 2 pixels shares the chroma of its average colour. No dither.
Result<Nv12Planes> rgba_to_nv12(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                std::uint32_t height, bool full_range);

// Annex B start codes to 4-byte big-endian lengths; without start codes the buffer is one unit.
std::vector<std::uint8_t> annex_b_to_length_prefixed(std::span<const std::uint8_t> annex_b);

enum class VideoCodec { H264, H265, Av1 };

struct ConstantQp {
    std::uint8_t qp = 26;
};

struct VideoEncoderConfig {
    Rational time_base{1, 90000};
    Rational frame_rate{60, 1};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float grain = 0.0f;
    std::uint32_t bitrate = 8'000'000;
    std::uint32_t gop_period = 60;
    std::uint32_t dpb_slots = 2;
    VideoCodec codec = VideoCodec::H264;
    std::uint8_t profile = 1;
    std::optional<ConstantQp> rate_control;  // the back end's default when absent
    std::optional<std::uint8_t> level;
    bool chroma444 = false;
    bool full_range = false;
};

struct CpuRgbaFrame {
    std::span<const std::uint8_t> rgba;
    std::uint32_t width = 0, height = 0;
};
struct Nv12Frame {
    const Nv12Planes* planes = nullptr;
    std::uint32_t width = 0, height = 0;
};
// A view of an RGBA8 or BGRA8 2D texture that compute can sample, encoded at width x height: a
// larger texture is cropped at the right and bottom, a smaller one repeats its last row and
// column.
struct GpuTextureFrame {
    std::shared_ptr<gpu::TextureViewObject> view;
    std::uint32_t width = 0, height = 0;
};

class VulkanEncoderDevice;  // encoder_device.hpp

// The renderer's device and queue, on which texture frames are converted after the frame's
// rendering; with hardware encoding, the device it runs on, of which the encoder holds a share.
struct EncoderGpu {
    std::shared_ptr<gpu::DeviceObject> device;
    std::shared_ptr<gpu::QueueObject> queue;
    std::shared_ptr<VulkanEncoderDevice> encoder_device;
};

class GpuNv12Converter;

class VideoEncoder {
  public:
    // With `gpu`, the conversion pipeline is made on its device and texture frames are accepted.
    static Result<std::unique_ptr<VideoEncoder>> create(const VideoEncoderConfig& config,
                                                        const EncoderGpu* gpu = nullptr);
    ~VideoEncoder();

    Result<void> send_frame(const CpuRgbaFrame& frame, std::int64_t pts);
    Result<void> send_frame(const Nv12Frame& frame, std::int64_t pts);
    Result<void> send_frame(const GpuTextureFrame& frame, std::int64_t pts);
    bool converts_on_gpu() const { return converter_ != nullptr; }
    std::optional<Packet> next_packet();
    const StreamInfo& stream_info() const { return info_; }

  private:
    struct Codec;
    VideoEncoder() = default;
    Result<void> encode(const Nv12Planes& planes, std::int64_t pts);

    VideoEncoderConfig config_;
    StreamInfo info_;
    std::unique_ptr<Codec> codec_;
    std::optional<EncoderGpu> gpu_;
    std::unique_ptr<GpuNv12Converter> converter_;
    std::vector<std::uint8_t> i420_;
    std::deque<Packet> packets_;
    std::uint64_t frames_ = 0;
};

}  // namespace vorn::av
