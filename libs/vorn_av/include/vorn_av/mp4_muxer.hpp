#pragma once
// Recordings as MP4 files: one video track and at most one Opus audio track, every sample held
// in memory and the whole file produced at the end (ftyp, one mdat with one chunk per track,
// moov with the sample tables).

#include <cstdint>
#include <vector>

#include <result/result.hpp>

#include "vorn_av/stream.hpp"

namespace vorn::av {

class Mp4Muxer {
  public:
    Result<std::uint32_t> add_stream(const StreamInfo& info);
    Result<void> write_header();
    Result<void> write_packet(const Packet& packet);
    Result<std::vector<std::uint8_t>> write_trailer();

  private:
    struct Track {
        StreamInfo info;
        std::vector<std::uint8_t> data;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> samples;  // size, duration
        std::vector<std::uint32_t> sync;                               // 1-based numbers
    };
    Result<std::vector<std::uint8_t>> trailer_bytes() const;

    std::vector<Track> tracks_;
    bool header_written_ = false;
    bool trailer_written_ = false;
    std::vector<std::uint8_t> header_;
};

}  // namespace vorn::av
