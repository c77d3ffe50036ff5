/*
 * Converts audio between the VAUD container, sound files that libsndfile can read, and interleaved
 * float samples. A VAUD payload is a little-endian header followed by raw floats or by
 * length-prefixed Opus packets. Encoding optionally mixes down and resamples, then writes header
 * and payload; decoding parses the header first and picks its path by the codec. Opus can be
 * decoded whole, or packet by packet through a stream decoder that keeps its own copy of the bytes
 * and a cursor. Both ways share the same decoder setup and packet decoding, so they accept the
 * same packets.
 */
#include "vorn_audio/blob.hpp"

#include <opus/opus.h>
#include <sndfile.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vorn::audio {
namespace {

// Low byte first: the bytes 0x34 0x12 give 0x1234. None of the three readers checks bounds, so the
// caller must know that the whole field lies inside the span.
std::uint16_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
// Each byte is widened to unsigned before its shift; a byte of 0x80 or more shifted by 24 as a
// plain int would land in the sign bit.
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint64_t read_u64(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint64_t>(read_u32(b, at)) |
           (static_cast<std::uint64_t>(read_u32(b, at + 4)) << 32);
}
void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// The cast keeps only the low byte of each shift, so the output is little-endian whatever the
// host's order, as the readers above expect.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the float's bit pattern: 1.0f is 0x3F800000 and goes out as 00 00 80 3F. Going through
// memcpy gets the bits without breaking the aliasing rules.
void put_f32(std::vector<std::uint8_t>& out, float f) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    put_u32(out, bits);
}

// Lets unique_ptr hand the state back to libopus, which allocated it; a plain delete would not
// match that allocation.
struct OpusDecoderDeleter {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};
struct OpusEncoderDeleter {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
using DecoderPtr = std::unique_ptr<OpusDecoder, OpusDecoderDeleter>;
using EncoderPtr = std::unique_ptr<OpusEncoder, OpusEncoderDeleter>;

// Refuses out-of-range values before libopus sees them and leaves the finer check to
// opus_decoder_create, which accepts only a few fixed rates. On success the returned pointer owns
// the decoder.
Result<DecoderPtr> make_decoder(std::uint32_t rate, std::uint16_t channels) {
    int error = OPUS_OK;
    // libopus takes an int rate: a header rate above its range must not wrap into a valid one.
    if (rate > 192000 || channels == 0 || channels > 2) error = OPUS_BAD_ARG;
    OpusDecoder* decoder =
        error == OPUS_OK ? opus_decoder_create(static_cast<opus_int32>(rate), channels, &error)
                         : nullptr;
    // error also carries a refusal from the range check above, so both kinds of failure end in the
    // same libopus message.
    if (decoder == nullptr || error != OPUS_OK) {
        if (decoder != nullptr) opus_decoder_destroy(decoder);
        return make_error(opus_strerror(error));
    }
    return DecoderPtr(decoder);
}

// Packet bytes up to the largest an u16 prefix can name; at most one 20 ms block per packet
// is accepted, which is what the scratch buffers are sized for.
Result<int> decode_packet(OpusDecoder* decoder, const std::uint8_t* data, std::size_t length,
                          float* scratch) {
    // The frame limit makes libopus refuse a packet that would decode to more than a block, so
    // scratch needs room for kOpusBlockFrames frames of every channel. The final 0 leaves in-band
    // error correction off.
    int frames = opus_decode_float(decoder, data, static_cast<opus_int32>(length), scratch,
                                   static_cast<int>(kOpusBlockFrames), 0);
    if (frames < 0) return make_error(opus_strerror(frames));
    return frames;
}

}  // namespace

// Reads fields at byte offsets 4, 6, 8, 12, 14, 22, 30 and 38; the last one ends at byte 42. The
// length test has to come first because the reads are unchecked. Only magic, version and codec are
// judged here: rate, channels, frame count, loop points and packet count are passed on as found,
// and callers must vet the ones they rely on.
Result<VaudHeader> parse_vaud_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kVaudHeaderLength)
        return make_error(
            fmt::format("VAUD: too short ({} < {})", bytes.size(), kVaudHeaderLength));
    if (std::memcmp(bytes.data(), "VAUD", 4) != 0)
        return make_error("VAUD: bad magic (not a VAUD payload)");
    std::uint16_t version = read_u16(bytes, 4);
    if (version != 1) return make_error(fmt::format("VAUD: unsupported version {}", version));
    std::uint16_t codec = read_u16(bytes, 6);
    // Unknown tags stop here, so the cast to VaudCodec below only sees 0 or 1.
    if (codec != 0 && codec != 1)
        return make_error(fmt::format("VAUD: unknown codec tag {}", codec));
    VaudHeader header;
    header.codec = static_cast<VaudCodec>(codec);
    header.sample_rate = read_u32(bytes, 8);
    header.channels = read_u16(bytes, 12);
    header.frames = read_u64(bytes, 14);
    header.loop_start = read_u64(bytes, 22);
    header.loop_end = read_u64(bytes, 30);
    header.packets = read_u32(bytes, 38);
    return header;
}

// Appends the fields in the order and widths that parse_vaud_header reads by fixed offset, so a
// change to one needs the same change in the other.
void write_vaud_header(std::vector<std::uint8_t>& out, const VaudHeader& header) {
    out.insert(out.end(), {'V', 'A', 'U', 'D'});
    put_u16(out, 1);
    put_u16(out, static_cast<std::uint16_t>(header.codec));
    put_u32(out, header.sample_rate);
    put_u16(out, header.channels);
    put_u64(out, header.frames);
    put_u64(out, header.loop_start);
    put_u64(out, header.loop_end);
    put_u32(out, header.packets);
}

// Returns interleaved samples at the header's rate. PCM is copied out directly; Opus packets all
// go through one decoder in file order, because its state carries over from each packet to the
// next.
Result<DecodedClip> decode_vaud(std::span<const std::uint8_t> bytes) {
    auto header = parse_vaud_header(bytes);
    if (!header) return make_error(header.error());
    DecodedClip clip;
    clip.loop_start = header->loop_start;
    clip.loop_end = header->loop_end;
    clip.sample_rate = header->sample_rate;
    clip.channels = header->channels;
    auto payload = bytes.subspan(kVaudHeaderLength);
    if (header->codec == VaudCodec::Pcm) {
        if (payload.size() % 4 != 0) return make_error("VAUD PCM: payload not a multiple of 4");
        // The sample count comes from the payload's size; the header's frame count plays no part
        // for PCM. The bytes are copied as they stand, which matches what put_f32 writes when the
        // host is little-endian.
        clip.samples.resize(payload.size() / 4);
        // An empty vector or span may give a null pointer, which memcpy must not receive even for
        // zero bytes.
        if (!payload.empty()) std::memcpy(clip.samples.data(), payload.data(), payload.size());
        return clip;
    }
    auto decoder = make_decoder(header->sample_rate, header->channels);
    if (!decoder) return make_error(fmt::format("VAUD opus: decoder init: {}", decoder.error()));
    const std::size_t channels = header->channels;
    // The header's frame count is outside input: reserve no more than the payload can decode
    // (each packet takes at least its 2-byte prefix and yields at most one block).
    const std::uint64_t most = (payload.size() / 2 + 1) * std::uint64_t{kOpusBlockFrames};
    const std::uint64_t wanted_frames = std::min(header->frames, most);
    clip.samples.reserve(static_cast<std::size_t>(wanted_frames * channels));
    std::vector<float> scratch(channels * kOpusBlockFrames);
    std::size_t cursor = 0;
    // Each packet is a 2-byte length and then that many bytes. cursor never passes the payload's
    // end, so the subtraction cannot wrap. A single leftover byte ends the loop without an error,
    // and the header's packet count is not consulted.
    while (payload.size() - cursor >= 2) {
        std::size_t length = read_u16(payload, cursor);
        if (cursor + 2 + length > payload.size()) return make_error("VAUD opus: truncated packet");
        auto frames =
            decode_packet(decoder->get(), payload.data() + cursor + 2, length, scratch.data());
        if (!frames) return make_error(fmt::format("VAUD opus: decode: {}", frames.error()));
        // Copy only the frames this packet produced; beyond them scratch may still hold samples of
        // an earlier packet.
        clip.samples.insert(clip.samples.end(), scratch.begin(),
                            scratch.begin() + static_cast<std::ptrdiff_t>(*frames * channels));
        cursor += 2 + length;
    }
    // The encoder fills its last block up with silence, so the decoded length is a whole number of
    // blocks and has to be cut back. With 960-frame blocks, a mono clip of 1000 frames decodes to
    // 1920 samples and keeps 1000. A header that claims more than was decoded adds nothing.
    const std::uint64_t keep =
        std::min<std::uint64_t>(header->frames * channels, clip.samples.size());
    // frames x channels can wrap for a hostile header; a wrapped product below the decoded
    // count would cut real audio, so only a product that did not overflow limits the output.
    if (header->frames <= UINT64_MAX / std::max<std::size_t>(channels, 1))
        clip.samples.resize(static_cast<std::size_t>(keep));
    return clip;
}

// Maps each output frame back to a fractional input position and blends the two frames around it.
// From 24000 to 48000 Hz, 4 frames become 8, and output frame 3 sits at 1.5, halfway between input
// frames 1 and 2. Samples short of a full frame at the end are ignored. A to_rate of 0 yields no
// output frames, so the division in the loop is never reached.
std::vector<float> resample_linear(std::span<const float> samples, std::uint16_t channels,
                                   std::uint32_t from_rate, std::uint32_t to_rate) {
    std::vector<float> out;
    if (channels == 0 || samples.size() < channels || from_rate == 0) return out;
    const std::uint64_t in_frames = samples.size() / channels;
    const std::uint64_t out_frames = in_frames * to_rate / from_rate;
    out.resize(static_cast<std::size_t>(out_frames * channels));
    for (std::uint64_t e = 0; e < out_frames; ++e) {
        double pos = static_cast<double>(e) * from_rate / to_rate;
        auto i0 = static_cast<std::uint64_t>(std::floor(pos));
        // Both indices are held at the last frame. In the 24000 to 48000 Hz example, output frame
        // 7 sits at 3.5; there is no input frame 4, so it repeats frame 3.
        if (i0 > in_frames - 1) i0 = in_frames - 1;
        std::uint64_t i1 = std::min(i0 + 1, in_frames - 1);
        auto frac = static_cast<float>(pos - static_cast<double>(i0));
        for (std::uint16_t c = 0; c < channels; ++c) {
            float a = samples[i0 * channels + c];
            float b = samples[i1 * channels + c];
            out[e * channels + c] = a + (b - a) * frac;
        }
    }
    return out;
}

// Takes interleaved samples and folds to mono before resampling, so the resampler has half as much
// to do. Empty input yields a bare header with a frame count of 0.
Result<std::vector<std::uint8_t>> encode_vaud(std::span<const float> input,
                                              std::uint32_t sample_rate, std::uint32_t channels,
                                              const VaudEncodeOptions& options) {
    if (channels != 1 && channels != 2)
        return make_error(fmt::format("VAUD encode: channels must be 1|2, got {}", channels));
    std::vector<float> samples;
    if (channels == 2 && options.force_mono) {
        samples.resize(input.size() / 2);
        // Averaging instead of adding keeps the result in the input's range: 1.0 and 1.0 give 1.0,
        // not 2.0.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = (input[2 * i] + input[2 * i + 1]) * 0.5f;
        channels = 1;
    } else {
        samples.assign(input.begin(), input.end());
    }
    const auto ch = static_cast<std::uint16_t>(channels);
    // A requested rate of 0 keeps the source rate. sample_rate is updated along with the samples
    // because the header and the Opus step below both go by it.
    if (options.sample_rate != 0 && options.sample_rate != sample_rate) {
        samples = resample_linear(samples, ch, sample_rate, options.sample_rate);
        sample_rate = options.sample_rate;
    }
    std::vector<std::uint8_t> out;
    VaudHeader header;
    header.channels = ch;
    header.loop_start = options.loop_start;
    header.loop_end = options.loop_end;
    if (!options.opus) {
        header.codec = VaudCodec::Pcm;
        header.sample_rate = sample_rate;
        header.frames = samples.size() / channels;
        out.reserve(kVaudHeaderLength + samples.size() * 4);
        write_vaud_header(out, header);
        for (float s : samples)
            put_f32(out, s);
        return out;
    }
    // Opus payloads are stored at kOpusRate, and the header says so, whatever rate the options
    // asked for.
    if (sample_rate != kOpusRate) samples = resample_linear(samples, ch, sample_rate, kOpusRate);
    int error = OPUS_OK;
    EncoderPtr encoder(opus_encoder_create(static_cast<opus_int32>(kOpusRate), ch,
                                           OPUS_APPLICATION_AUDIO, &error));
    if (!encoder || error != OPUS_OK)
        return make_error(fmt::format("VAUD opus: encoder init: {}", opus_strerror(error)));
    // The bitrate is held between 6 and 512 kbit/s: 0 becomes 6000 bit/s and 1000 becomes 512000.
    // Limiting before the multiplication also keeps a huge setting from overflowing.
    const std::uint32_t kbps = std::max<std::uint32_t>(options.bitrate_kbps, 6);
    opus_encoder_ctl(
        encoder.get(),
        OPUS_SET_BITRATE(static_cast<opus_int32>(std::min<std::uint32_t>(kbps, 512) * 1000)));
    opus_encoder_ctl(encoder.get(), OPUS_SET_VBR(options.vbr ? 1 : 0));
    // 0 is the lowest complexity libopus offers, trading some quality per bit for encoding speed.
    opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(0));
    const std::uint64_t frames = samples.size() / channels;
    header.codec = VaudCodec::Opus;
    header.sample_rate = kOpusRate;
    header.frames = frames;
    // Rounds up so that a partial last block counts: with 960-frame blocks, 2000 frames need (2000
    // + 959) / 960 = 3 packets.
    header.packets = static_cast<std::uint32_t>((frames + kOpusBlockFrames - 1) / kOpusBlockFrames);
    write_vaud_header(out, header);
    std::vector<float> block(kOpusBlockFrames * channels);
    std::vector<std::uint8_t> packet(kOpusMaxPacket);
    for (std::uint64_t start = 0; start < frames; start += kOpusBlockFrames) {
        const std::uint64_t take = std::min<std::uint64_t>(frames - start, kOpusBlockFrames);
        // libopus is always given a full block, so a short last one must be padded. Without the
        // clearing, the end of the previous block would be encoded after the clip's last frame.
        std::fill(block.begin(), block.end(), 0.0f);
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start * channels),
                    static_cast<std::ptrdiff_t>(take * channels), block.begin());
        int length =
            opus_encode_float(encoder.get(), block.data(), static_cast<int>(kOpusBlockFrames),
                              packet.data(), static_cast<opus_int32>(packet.size()));
        if (length < 0)
            return make_error(fmt::format("VAUD opus: encode: {}", opus_strerror(length)));
        // The decoder finds the next packet by this prefix, since an Opus packet does not state
        // its own total length.
        put_u16(out, static_cast<std::uint16_t>(length));
        out.insert(out.end(), packet.begin(), packet.begin() + length);
    }
    return out;
}

namespace {

// A read position over bytes that belong to someone else; the vector must outlive every callback
// that gets this struct.
struct MemoryFile {
    const std::vector<std::uint8_t>* bytes;
    sf_count_t position = 0;
};

sf_count_t mem_length(void* user) {
    return static_cast<sf_count_t>(static_cast<MemoryFile*>(user)->bytes->size());
}
// Landing exactly on the end is allowed. A target before the start or past the end returns -1 and
// leaves the position where it was.
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    sf_count_t size = static_cast<sf_count_t>(file->bytes->size());
    sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file->position : size;
    sf_count_t next = base + offset;
    if (next < 0 || next > size) return -1;
    file->position = next;
    return next;
}
// Hands out at most what is left: a read across the end comes back short, and a read at the end
// returns 0.
sf_count_t mem_read(void* ptr, sf_count_t count, void* user) {
    auto* file = static_cast<MemoryFile*>(user);
    sf_count_t size = static_cast<sf_count_t>(file->bytes->size());
    sf_count_t take = std::max<sf_count_t>(0, std::min(count, size - file->position));
    if (take > 0)
        std::memcpy(ptr, file->bytes->data() + file->position, static_cast<std::size_t>(take));
    file->position += take;
    return take;
}
// Fills the write slot of libsndfile's callback table; the file is opened for reading, so it
// accepts nothing.
sf_count_t mem_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t mem_tell(void* user) {
    return static_cast<MemoryFile*>(user)->position;
}

}  // namespace

// Takes the bytes by value so that the memory file can point at them for the whole call. Audio is
// read in chunks, spread to stereo pairs, and reduced to one channel again if both sides turn out
// equal throughout.
Result<PcmAudio> decode_to_pcm(std::vector<std::uint8_t> bytes) {
    constexpr const char* kPrefix = "VAUD decode_to_pcm: the source audio failed to decode: ";
    MemoryFile file{&bytes};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* handle = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (handle == nullptr) return make_error(std::string(kPrefix) + sf_strerror(nullptr));
    // Closes the handle on every return below. It is declared after file and io, so it is
    // destroyed first, while libsndfile can still use them.
    struct Closer {
        SNDFILE* h;
        ~Closer() { sf_close(h); }
    } closer{handle};
    if (info.channels <= 0 || info.samplerate <= 0)
        return make_error(std::string(kPrefix) + "no channels or no sample rate");
    const auto source_channels = static_cast<std::size_t>(info.channels);
    // Stereo frames at the source rate; a mono source is duplicated, more than two channels
    // keep the first two.
    std::vector<float> stereo;
    std::vector<float> chunk(4096 * source_channels);
    std::uint64_t total = 0;
    for (;;) {
        sf_count_t got = sf_readf_float(handle, chunk.data(), 4096);
        if (got < 0) return make_error(std::string(kPrefix) + sf_strerror(handle));
        if (got == 0) break;
        total += static_cast<std::uint64_t>(got);
        // Tested before the chunk is stored, so stereo never grows past kMaxDecodedFrames frames
        // however long the source runs.
        if (total > kMaxDecodedFrames)
            return make_error(fmt::format("{}longer than {} frames", kPrefix, kMaxDecodedFrames));
        for (sf_count_t f = 0; f < got; ++f) {
            const float* frame = chunk.data() + static_cast<std::size_t>(f) * source_channels;
            stereo.push_back(frame[0]);
            stereo.push_back(source_channels > 1 ? frame[1] : frame[0]);
        }
    }
    // A read of 0 frames can also follow a failure; asking for the error keeps a broken file from
    // passing as a shorter clip.
    if (sf_error(handle) != SF_ERR_NO_ERROR)
        return make_error(std::string(kPrefix) + sf_strerror(handle));
    PcmAudio pcm;
    pcm.sample_rate = static_cast<std::uint32_t>(info.samplerate);
    bool mono = true;
    // Stops at the first pair that differs. Empty audio has no such pair and comes out as mono
    // with no samples.
    for (std::size_t i = 0; i + 1 < stereo.size() && mono; i += 2)
        mono = stereo[i] == stereo[i + 1];  // a NaN never equals itself: counts as stereo
    if (mono) {
        pcm.channels = 1;
        pcm.samples.resize(stereo.size() / 2);
        for (std::size_t i = 0; i < pcm.samples.size(); ++i)
            pcm.samples[i] = stereo[2 * i];
    } else {
        pcm.channels = 2;
        pcm.samples = std::move(stereo);
    }
    return pcm;
}

struct OpusStreamDecoder::Decoder {
    DecoderPtr state;
};

// Defaulted here, after Decoder is complete, because destroying the owned Decoder needs its full
// definition.
OpusStreamDecoder::OpusStreamDecoder(OpusStreamDecoder&&) noexcept = default;
OpusStreamDecoder& OpusStreamDecoder::operator=(OpusStreamDecoder&&) noexcept = default;
OpusStreamDecoder::~OpusStreamDecoder() = default;

// Checks the header and builds the decoder before copying the payload. The reader owns that copy,
// so the caller's span may go away afterwards. Packets are not looked at yet: a truncated one only
// shows up in next_packet.
Result<OpusStreamDecoder> OpusStreamDecoder::create(std::span<const std::uint8_t> bytes) {
    auto header = parse_vaud_header(bytes);
    if (!header) return make_error(header.error());
    if (header->codec != VaudCodec::Opus)
        return make_error("OpusStreamDecoder: payload is not Opus");
    auto decoder = make_decoder(header->sample_rate, header->channels);
    if (!decoder) return make_error(fmt::format("OpusStreamDecoder: init: {}", decoder.error()));
    OpusStreamDecoder reader;
    reader.bytes_.assign(bytes.begin(), bytes.end());
    reader.decoder_ = std::make_unique<Decoder>(Decoder{std::move(*decoder)});
    reader.sample_rate_ = header->sample_rate;
    reader.channels_ = header->channels;
    return reader;
}

// Decodes one packet into scratch as interleaved samples and returns its frames per channel; 0
// means the stream has ended. scratch must hold a full block for every channel, even if the packet
// turns out shorter.
Result<std::size_t> OpusStreamDecoder::next_packet(std::span<float> scratch) {
    if (bytes_.size() - cursor_ < 2) return std::size_t{0};
    std::size_t length = read_u16(bytes_, cursor_);
    cursor_ += 2;
    if (bytes_.size() - cursor_ < length) return make_error("OpusStreamDecoder: truncated packet");
    if (scratch.size() < std::size_t{channels_} * kOpusBlockFrames)
        return make_error("OpusStreamDecoder: decode: scratch buffer too small");
    auto frames =
        decode_packet(decoder_->state.get(), bytes_.data() + cursor_, length, scratch.data());
    if (!frames) return make_error(fmt::format("OpusStreamDecoder: decode: {}", frames.error()));
    cursor_ += length;
    return static_cast<std::size_t>(*frames);
}

// Moving the cursor back is not enough: the decoder still carries state from the packets it has
// seen, so a new one replaces it. If that cannot be made, the old decoder stays in use.
void OpusStreamDecoder::restart() {
    cursor_ = payload_start_;
    if (auto fresh = make_decoder(sample_rate_, channels_)) decoder_->state = std::move(*fresh);
}

}  // namespace vorn::audio
