#pragma once
// Video files played onto render targets: a whole file in memory opened by the container and
// codec libraries, read one NV12 frame at a time, sought, and released. Files come from
// worlds and downloads, so the decoder caps their size and frame size, refuses to open further
// files or URLs a container might name, and turns every malformed input into an error text.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <result/result.hpp>

#include "vorn_av/video_encoder.hpp"

namespace vorn::av {

struct VideoInfo {
    double duration = 0.0;  // seconds; 0 when the container gives none
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    float fps = 30.0f;
};

// The largest file and frame the decoder opens.
inline constexpr std::uint64_t kMaxVideoFileBytes = 0xFFFF'FFFFull;
inline constexpr std::uint32_t kMaxVideoSide = 8192;

class VideoDecoder {
  public:
    static Result<std::unique_ptr<VideoDecoder>> open(std::vector<std::uint8_t> bytes);
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    const VideoInfo& info() const { return info_; }
    // The next frame as tightly packed planes: Y of width x height bytes, UV of width x
    // (height / 2) bytes (U, V interleaved); nothing at the end of the stream.
    Result<std::optional<Nv12Planes>> read_frame();
    Result<void> seek(double seconds);

  private:
    struct Impl;
    explicit VideoDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
    VideoInfo info_;
};

}  // namespace vorn::av
