#pragma once
// The engine's own audio clip, `VAUD`: a 42-byte little-endian header followed by raw float
// PCM or length-prefixed 20 ms Opus packets; its encoder and decoder, the linear resampler the
// encoder uses, container audio (WAV, Ogg, FLAC, MP3) to PCM, and a packet-at-a-time Opus
// reader for playing a clip while it decodes. Pure computation on byte buffers.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <result/result.hpp>

namespace vorn::audio {

inline constexpr std::size_t kVaudHeaderLength = 42;
inline constexpr std::uint32_t kOpusRate = 48000;
inline constexpr std::uint32_t kOpusBlockFrames = 960;
inline constexpr std::size_t kOpusMaxPacket = 4000;

enum class VaudCodec : std::uint16_t { Pcm = 0, Opus = 1 };

struct VaudHeader {
    std::uint64_t frames = 0;
    std::uint64_t loop_start = 0;
    std::uint64_t loop_end = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t packets = 0;
    std::uint16_t channels = 0;
    VaudCodec codec = VaudCodec::Pcm;
    std::size_t header_length = kVaudHeaderLength;
};

struct DecodedClip {
    std::vector<float> samples;  // interleaved
    std::uint64_t loop_start = 0;
    std::uint64_t loop_end = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

struct VaudEncodeOptions {
    std::uint64_t loop_start = 0;
    std::uint64_t loop_end = 0;
    std::uint32_t bitrate_kbps = 96;
    std::uint32_t sample_rate = 0;  // 0 keeps the source rate
    bool opus = true;
    bool vbr = true;
    bool force_mono = false;
};

struct PcmAudio {
    std::vector<float> samples;  // interleaved, 1 or 2 channels
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
};

Result<VaudHeader> parse_vaud_header(std::span<const std::uint8_t> bytes);
Result<DecodedClip> decode_vaud(std::span<const std::uint8_t> bytes);
Result<std::vector<std::uint8_t>> encode_vaud(std::span<const float> samples,
                                              std::uint32_t sample_rate, std::uint32_t channels,
                                              const VaudEncodeOptions& options);
void write_vaud_header(std::vector<std::uint8_t>& out, const VaudHeader& header);
std::vector<float> resample_linear(std::span<const float> samples, std::uint16_t channels,
                                   std::uint32_t from_rate, std::uint32_t to_rate);

// Container audio through the platform decoders. The decoded length is capped
// (kMaxDecodedFrames) so that a tiny file declaring hours of audio cannot exhaust memory.
inline constexpr std::uint64_t kMaxDecodedFrames = 48000ull * 60 * 30;
Result<PcmAudio> decode_to_pcm(std::vector<std::uint8_t> bytes);

class OpusStreamDecoder {
  public:
    static Result<OpusStreamDecoder> create(std::span<const std::uint8_t> bytes);
    OpusStreamDecoder(OpusStreamDecoder&&) noexcept;
    OpusStreamDecoder& operator=(OpusStreamDecoder&&) noexcept;
    ~OpusStreamDecoder();

    // Decodes the next packet into `scratch` (channels x 960 floats); 0 frames at the end.
    Result<std::size_t> next_packet(std::span<float> scratch);
    void restart();
    std::uint32_t sample_rate() const { return sample_rate_; }
    std::uint16_t channels() const { return channels_; }

  private:
    struct Decoder;
    OpusStreamDecoder() = default;
    std::vector<std::uint8_t> bytes_;
    std::unique_ptr<Decoder> decoder_;
    std::size_t payload_start_ = kVaudHeaderLength;
    std::size_t cursor_ = kVaudHeaderLength;
    std::uint32_t sample_rate_ = 0;
    std::uint16_t channels_ = 0;
};

}  // namespace vorn::audio
