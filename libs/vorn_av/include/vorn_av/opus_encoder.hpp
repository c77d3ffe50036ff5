#pragma once
// The recording's audio: the mix (interleaved float samples at the mixer's rate) resampled to
// 48 kHz, cut into 20 ms frames and encoded as Opus packets timed in 48 kHz ticks.

#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <result/result.hpp>

#include "vorn_av/stream.hpp"

namespace vorn::av {

// Linear interpolation at instants spaced by a fixed step of input frames, continuous across
// the chunks it is fed.
class LinearResampler {
  public:
    LinearResampler(std::uint16_t channels, double step);
    void process(std::span<const float> chunk, std::vector<float>& out);

  private:
    std::vector<float> last_frame_;
    std::uint16_t channels_;
    double step_;
    double position_ = 0.0;
    bool has_last_ = false;
};

class OpusAudioEncoder {
  public:
    static constexpr std::uint32_t kRate = 48000;
    static constexpr std::uint32_t kFrame = 960;

    static Result<std::unique_ptr<OpusAudioEncoder>> create(std::uint32_t input_rate,
                                                            std::uint16_t channels,
                                                            std::uint32_t bitrate);
    ~OpusAudioEncoder();

    void push(std::span<const float> samples);
    Result<void> drain(bool final);
    std::optional<Packet> next_packet();
    const StreamInfo& stream_info() const { return info_; }

  private:
    struct Codec;
    OpusAudioEncoder() = default;
    Result<void> encode_frame(const float* samples, const char* failure);

    std::unique_ptr<Codec> codec_;
    std::vector<float> input_;
    std::deque<Packet> packets_;
    std::vector<std::uint8_t> output_ = std::vector<std::uint8_t>(4000);
    StreamInfo info_;
    std::optional<LinearResampler> resampler_;
    std::uint16_t channels_ = 2;
    std::int64_t next_pts_ = 0;
};

}  // namespace vorn::av
