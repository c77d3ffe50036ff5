#pragma once
// What an encoder hands to the muxer or the live stream: its encoded units and the description
// of its stream.

#include <cstdint>
#include <string>
#include <vector>

namespace vorn::av {

struct Rational {
    std::uint32_t num = 0;
    std::uint32_t den = 1;
    bool operator==(const Rational&) const = default;
};
// "Rational { num: 1, den: 0 }": the form errors print.
std::string to_string(const Rational& r);

enum class Codec { H264, H265, Av1, Opus };

struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t pts = 0;
    std::int64_t dts = 0;
    std::int64_t duration = 0;
    std::uint32_t flags = 0;  // bit 0: key frame
    std::uint32_t stream_index = 0;
    static constexpr std::uint32_t kKeyFrame = 1;
    bool key_frame() const { return (flags & kKeyFrame) != 0; }
};

struct StreamInfo {
    std::vector<std::uint8_t> extra_data;  // avcC record for H.264, OpusHead for Opus
    Rational time_base{1, 1};
    Rational frame_rate{0, 1};
    Codec codec = Codec::H264;
    std::uint8_t level = 0;    // video only
    std::uint8_t profile = 0;  // video only
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    bool full_range = false;
};

}  // namespace vorn::av
