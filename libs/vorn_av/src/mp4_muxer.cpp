#include "vorn_av/mp4_muxer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

namespace vorn::av {
namespace {

bool is_video(Codec codec) {
    return codec != Codec::Opus;
}

// Big-endian box writing; a box's size is patched when it closes.
class Boxes {
  public:
    explicit Boxes(std::vector<std::uint8_t>& out) : out_(out) {}
    void u8(std::uint8_t v) { out_.push_back(v); }
    void u16(std::uint16_t v) {
        u8(static_cast<std::uint8_t>(v >> 8));
        u8(static_cast<std::uint8_t>(v));
    }
    void u32(std::uint32_t v) {
        u16(static_cast<std::uint16_t>(v >> 16));
        u16(static_cast<std::uint16_t>(v));
    }
    void u64(std::uint64_t v) {
        u32(static_cast<std::uint32_t>(v >> 32));
        u32(static_cast<std::uint32_t>(v));
    }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    void text(const char* s, std::size_t n) { out_.insert(out_.end(), s, s + n); }
    void bytes(const std::vector<std::uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    std::size_t open(const char* type) {
        const std::size_t at = out_.size();
        u32(0);
        text(type, 4);
        return at;
    }
    std::size_t open_full(const char* type, std::uint32_t flags) {
        const std::size_t at = open(type);
        u32(flags & 0xFFFFFF);  // version 0
        return at;
    }
    void close(std::size_t at) {
        const auto size = static_cast<std::uint32_t>(out_.size() - at);
        for (int i = 0; i < 4; ++i)
            out_[at + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    }
    void matrix() {
        for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u})
            u32(v);
    }

  private:
    std::vector<std::uint8_t>& out_;
};

std::uint64_t sum_durations(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& samples) {
    std::uint64_t sum = 0;
    for (const auto& s : samples)
        sum += s.second;
    return sum;
}

std::uint32_t movie_duration(std::uint64_t media, std::uint32_t den) {
    const std::uint64_t scaled = media * 90000 / std::max<std::uint32_t>(den, 1);
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(scaled, 0xFFFFFFFF));
}

}  // namespace

Result<std::uint32_t> Mp4Muxer::add_stream(const StreamInfo& info) {
    if (header_written_) return make_error("add_stream called after write_header");
    if (info.extra_data.empty())
        return make_error(
            "stream has empty extra_data; encoder must populate the codec config before "
            "add_stream");
    if (info.time_base.num != 1 || info.time_base.den == 0)
        return make_error(
            fmt::format("mp4 track time_base must be 1/N; got {}", to_string(info.time_base)));
    const bool has_video = std::any_of(tracks_.begin(), tracks_.end(),
                                       [](const Track& t) { return is_video(t.info.codec); });
    if (info.codec == Codec::Opus) {
        if (info.extra_data.size() < 8 || std::memcmp(info.extra_data.data(), "OpusHead", 8) != 0)
            return make_error("Opus stream extra_data must be the OpusHead identification header");
        if (tracks_.size() > (has_video ? 1u : 0u))
            return make_error("regular mp4 muxer carries a single audio track");
        if (tracks_.empty())
            return make_error("the video track must be registered before the audio track");
    } else {
        if (has_video) return make_error("regular mp4 muxer carries a single video track");
        if (!tracks_.empty()) return make_error("the video track must be registered first");
    }
    tracks_.push_back(Track{info, {}, {}, {}});
    return static_cast<std::uint32_t>(tracks_.size() - 1);
}

Result<void> Mp4Muxer::write_header() {
    if (tracks_.empty()) return make_error("write_header before add_stream");
    if (header_written_) return make_error("write_header called twice");
    header_.reserve(4096);
    Boxes b(header_);
    const std::size_t ftyp = b.open("ftyp");
    b.text("iso5", 4);
    b.u32(512);
    for (const char* brand : {"iso5", "iso6", "avc1", "hvc1", "av01", "mp41"})
        b.text(brand, 4);
    b.close(ftyp);
    header_written_ = true;
    return {};
}

Result<void> Mp4Muxer::write_packet(const Packet& packet) {
    if (!header_written_) return make_error("write_packet called before write_header");
    if (trailer_written_) return make_error("write_packet called after write_trailer");
    if (packet.stream_index >= tracks_.size())
        return make_error(
            fmt::format("packet stream_index {} has no registered track", packet.stream_index));
    Track& track = tracks_[packet.stream_index];
    if (packet.key_frame())
        track.sync.push_back(static_cast<std::uint32_t>(track.samples.size() + 1));
    const std::int64_t duration = std::max<std::int64_t>(packet.duration, 1);
    track.samples.emplace_back(
        static_cast<std::uint32_t>(packet.data.size()),
        static_cast<std::uint32_t>(std::min<std::int64_t>(duration, 0xFFFFFFFF)));
    track.data.insert(track.data.end(), packet.data.begin(), packet.data.end());
    return {};
}

Result<std::vector<std::uint8_t>> Mp4Muxer::write_trailer() {
    if (!header_written_) return make_error("write_trailer before write_header");
    if (trailer_written_) return make_error("write_trailer called twice");
    auto body = trailer_bytes();
    if (!body) return make_error(body.error());
    trailer_written_ = true;
    std::vector<std::uint8_t> file = header_;
    file.insert(file.end(), body->begin(), body->end());
    return file;
}

Result<std::vector<std::uint8_t>> Mp4Muxer::trailer_bytes() const {
    if (tracks_.empty()) return make_error("trailer_bytes called before add_stream");
    for (const Track& t : tracks_) {
        if (t.info.codec != Codec::Opus) continue;
        const auto& head = t.info.extra_data;
        if (head.size() < 19 || std::memcmp(head.data(), "OpusHead", 8) != 0)
            return make_error(
                fmt::format("Opus extra_data is not an OpusHead header ({} bytes)", head.size()));
        if (head[18] != 0)
            return make_error(fmt::format(
                "Opus channel mapping family {} is not muxable (mono/stereo only)", head[18]));
    }
    std::vector<std::uint64_t> offsets;
    std::uint64_t at = header_.size() + 8;
    std::uint32_t longest = 0;
    for (const Track& t : tracks_) {
        offsets.push_back(at);
        at += t.data.size();
        longest = std::max(longest, movie_duration(sum_durations(t.samples), t.info.time_base.den));
    }
    std::vector<std::uint8_t> out;
    Boxes b(out);
    const std::size_t mdat = b.open("mdat");
    for (const Track& t : tracks_)
        b.bytes(t.data);
    b.close(mdat);

    const std::size_t moov = b.open("moov");
    const std::size_t mvhd = b.open_full("mvhd", 0);
    b.u32(0);
    b.u32(0);
    b.u32(90000);
    b.u32(longest);
    b.u32(0x00010000);
    b.u16(0x0100);
    b.u16(0);
    b.u32(0);
    b.u32(0);
    b.matrix();
    b.zeros(24);
    b.u32(static_cast<std::uint32_t>(tracks_.size() + 1));
    b.close(mvhd);

    for (std::size_t i = 0; i < tracks_.size(); ++i) {
        const Track& t = tracks_[i];
        const bool video = is_video(t.info.codec);
        const std::uint64_t media = sum_durations(t.samples);
        const std::size_t trak = b.open("trak");
        const std::size_t tkhd = b.open_full("tkhd", 7);
        b.u32(0);
        b.u32(0);
        b.u32(static_cast<std::uint32_t>(i + 1));
        b.u32(0);
        b.u32(movie_duration(media, t.info.time_base.den));
        b.u32(0);
        b.u32(0);
        b.u16(0);
        b.u16(0);
        b.u16(video ? 0 : 0x0100);
        b.u16(0);
        b.matrix();
        b.u32(t.info.width << 16);
        b.u32(t.info.height << 16);
        b.close(tkhd);

        const std::size_t mdia = b.open("mdia");
        const std::size_t mdhd = b.open_full("mdhd", 0);
        b.u32(0);
        b.u32(0);
        b.u32(t.info.time_base.den);
        b.u32(static_cast<std::uint32_t>(std::min<std::uint64_t>(media, 0xFFFFFFFF)));
        b.u16(0x55C4);
        b.u16(0);
        b.close(mdhd);
        const std::size_t hdlr = b.open_full("hdlr", 0);
        b.u32(0);
        b.text(video ? "vide" : "soun", 4);
        b.zeros(12);
        b.text("VornAvEncode", 12);
        b.u8(0);
        b.close(hdlr);

        const std::size_t minf = b.open("minf");
        if (video) {
            const std::size_t vmhd = b.open_full("vmhd", 1);
            b.zeros(8);
            b.close(vmhd);
        } else {
            const std::size_t smhd = b.open_full("smhd", 0);
            b.zeros(4);
            b.close(smhd);
        }
        const std::size_t dinf = b.open("dinf");
        const std::size_t dref = b.open_full("dref", 0);
        b.u32(1);
        b.close(b.open_full("url ", 1));
        b.close(dref);
        b.close(dinf);

        const std::size_t stbl = b.open("stbl");
        const std::size_t stsd = b.open_full("stsd", 0);
        b.u32(1);
        if (video) {
            static constexpr const char* kEntry[] = {"avc1", "hvc1", "av01"};
            static constexpr const char* kConfig[] = {"avcC", "hvcC", "av1C"};
            const auto kind = static_cast<std::size_t>(t.info.codec);
            const std::size_t entry = b.open(kEntry[kind]);
            b.zeros(6);
            b.u16(1);
            b.zeros(16);
            b.u16(static_cast<std::uint16_t>(t.info.width));
            b.u16(static_cast<std::uint16_t>(t.info.height));
            b.u32(0x00480000);
            b.u32(0x00480000);
            b.u32(0);
            b.u16(1);
            b.u8(12);
            b.text("VornAvEncode", 12);
            b.zeros(19);
            b.u16(0x0018);
            b.u16(0xFFFF);
            const std::size_t config = b.open(kConfig[kind]);
            b.bytes(t.info.extra_data);
            b.close(config);
            const std::size_t colr = b.open("colr");
            b.text("nclx", 4);
            b.u16(1);
            b.u16(1);
            b.u16(1);
            b.u8(t.info.full_range ? 0x80 : 0);
            b.close(colr);
            b.close(entry);
        } else {
            const auto& head = t.info.extra_data;
            const std::size_t entry = b.open("Opus");
            b.zeros(6);
            b.u16(1);
            b.zeros(8);
            b.u16(head[9]);
            b.u16(16);
            b.u16(0);
            b.u16(0);
            b.u32(t.info.sample_rate << 16);
            const std::size_t dops = b.open("dOps");
            b.u8(0);
            b.u8(head[9]);
            b.u16(static_cast<std::uint16_t>(head[10] | (head[11] << 8)));
            b.u32(static_cast<std::uint32_t>(head[12]) |
                  (static_cast<std::uint32_t>(head[13]) << 8) |
                  (static_cast<std::uint32_t>(head[14]) << 16) |
                  (static_cast<std::uint32_t>(head[15]) << 24));
            b.u16(static_cast<std::uint16_t>(head[16] | (head[17] << 8)));
            b.u8(0);
            b.close(dops);
            b.close(entry);
        }
        b.close(stsd);

        std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
        for (const auto& s : t.samples) {
            if (!runs.empty() && runs.back().second == s.second)
                ++runs.back().first;
            else
                runs.emplace_back(1, s.second);
        }
        const std::size_t stts = b.open_full("stts", 0);
        b.u32(static_cast<std::uint32_t>(runs.size()));
        for (const auto& r : runs) {
            b.u32(r.first);
            b.u32(r.second);
        }
        b.close(stts);
        const std::size_t stsc = b.open_full("stsc", 0);
        if (t.samples.empty()) {
            b.u32(0);
        } else {
            b.u32(1);
            b.u32(1);
            b.u32(static_cast<std::uint32_t>(t.samples.size()));
            b.u32(1);
        }
        b.close(stsc);
        const std::size_t stsz = b.open_full("stsz", 0);
        b.u32(0);
        b.u32(static_cast<std::uint32_t>(t.samples.size()));
        for (const auto& s : t.samples)
            b.u32(s.first);
        b.close(stsz);
        if (video && !t.sync.empty()) {
            const std::size_t stss = b.open_full("stss", 0);
            b.u32(static_cast<std::uint32_t>(t.sync.size()));
            for (std::uint32_t n : t.sync)
                b.u32(n);
            b.close(stss);
        }
        if (offsets[i] > 0xFFFFFFFF) {
            const std::size_t co64 = b.open_full("co64", 0);
            b.u32(1);
            b.u64(offsets[i]);
            b.close(co64);
        } else {
            const std::size_t stco = b.open_full("stco", 0);
            b.u32(1);
            b.u32(static_cast<std::uint32_t>(offsets[i]));
            b.close(stco);
        }
        b.close(stbl);
        b.close(minf);
        b.close(mdia);
        b.close(trak);
    }
    b.close(moov);
    return out;
}

}  // namespace vorn::av
