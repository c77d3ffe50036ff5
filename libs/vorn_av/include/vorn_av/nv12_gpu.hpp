#pragma once
// Rendered frames to NV12 on the GPU: one compute pass over 2 x 2 pixel blocks writes luma and
// chroma into two RGBA8 carrier textures (one- and two-channel storage formats are not baseline),
// which are copied into mappable buffers and packed into planes. A per-pixel triangular dither of
// one code value, re-seeded every frame, and optional film grain keep gradients from banding.

#include <cstdint>
#include <memory>

#include <gpu/types.hpp>
#include <result/result.hpp>

#include "vorn_av/video_encoder.hpp"

namespace vorn::av {

struct Nv12ConvertParams {
    std::uint32_t frame_seed = 0;
    bool full_range = false;
    float grain = 0.0f;  // amplitude in 8-bit code units, 0 = off
};

class GpuNv12Converter {
  public:
    static Result<std::unique_ptr<GpuNv12Converter>> create(const gpu::Device& device);
    ~GpuNv12Converter();

    // `source` is a view of an RGBA8 or BGRA8 2D texture of width x height that compute can
    // sample; waits for the GPU.
    Result<Nv12Planes> convert(const gpu::Queue& queue, const gpu::TextureView& source,
                               std::uint32_t width, std::uint32_t height,
                               const Nv12ConvertParams& params);

  private:
    struct State;
    explicit GpuNv12Converter(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Bytes per row of a readback of `plane_width` RGBA8 texels: rounded up to the copy alignment.
std::uint32_t nv12_readback_pitch(std::uint32_t plane_width);

}  // namespace vorn::av
