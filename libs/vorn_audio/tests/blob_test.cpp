// The VAUD clip: its header checks, both payloads, the encoder's options, the resampler,
// container audio and the packet reader, with the malformed inputs a file can carry.

#include <gtest/gtest.h>
#include <sndfile.h>

#include "audio_fixtures.hpp"
#include "vorn_audio/blob.hpp"

#include <cmath>
#include <cstring>

using namespace vorn::audio;

namespace {

std::vector<std::uint8_t> header_bytes(std::uint16_t version, std::uint16_t codec,
                                       std::uint64_t frames = 0, std::uint16_t channels = 1,
                                       std::uint32_t rate = 48000) {
    VaudHeader h;
    h.codec = static_cast<VaudCodec>(codec);
    h.frames = frames;
    h.channels = channels;
    h.sample_rate = rate;
    std::vector<std::uint8_t> out;
    write_vaud_header(out, h);
    out[4] = static_cast<std::uint8_t>(version);
    out[5] = static_cast<std::uint8_t>(version >> 8);
    return out;
}

TEST(VaudHeader, ChecksInOrderAndReadsEveryField) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string error;
    };
    auto bad_magic = header_bytes(1, 0);
    bad_magic[0] = 'W';
    std::vector<Case> cases{
        {"41 bytes", std::vector<std::uint8_t>(41, 0), "VAUD: too short (41 < 42)"},
        {"magic", bad_magic, "VAUD: bad magic (not a VAUD payload)"},
        {"version before codec", header_bytes(2, 7), "VAUD: unsupported version 2"},
        {"codec 2", header_bytes(1, 2), "VAUD: unknown codec tag 2"},
    };
    for (const auto& c : cases) {
        auto parsed = parse_vaud_header(c.bytes);
        ASSERT_FALSE(parsed) << c.name;
        EXPECT_EQ(parsed.error(), c.error) << c.name;
        auto decoded = decode_vaud(c.bytes);
        ASSERT_FALSE(decoded) << c.name;
        EXPECT_EQ(decoded.error(), c.error) << c.name;
    }
    VaudHeader h;
    h.codec = VaudCodec::Opus;
    h.sample_rate = 48000;
    h.channels = 2;
    h.frames = 0x0102030405060708ull;
    h.loop_start = 5;
    h.loop_end = 9;
    h.packets = 77;
    std::vector<std::uint8_t> bytes;
    write_vaud_header(bytes, h);
    ASSERT_EQ(bytes.size(), 42u);
    auto parsed = parse_vaud_header(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->frames, h.frames);
    EXPECT_EQ(parsed->loop_start, 5u);
    EXPECT_EQ(parsed->loop_end, 9u);
    EXPECT_EQ(parsed->packets, 77u);
    EXPECT_EQ(parsed->channels, 2);
    EXPECT_EQ(parsed->codec, VaudCodec::Opus);
    EXPECT_EQ(parsed->header_length, 42u);
}

TEST(VaudPcm, PayloadIsReadWhateverTheFrameCountSays) {
    auto empty = decode_vaud(header_bytes(1, 0));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->samples.empty());

    auto ten = header_bytes(1, 0, 99);
    ten.resize(52, 0);
    auto refused = decode_vaud(ten);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "VAUD PCM: payload not a multiple of 4");

    auto eight = header_bytes(1, 0, 99);
    eight.resize(50, 0);
    auto two = decode_vaud(eight);
    ASSERT_TRUE(two);
    EXPECT_EQ(two->samples.size(), 2u);

    std::vector<float> samples{0.5f, -0.25f, 1.0f, 0.0f, -1.0f, 0.125f};
    auto blob = encode_vaud(samples, 44100, 2, {.loop_start = 1, .loop_end = 2, .opus = false});
    ASSERT_TRUE(blob);
    auto back = decode_vaud(*blob);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->samples, samples);
    EXPECT_EQ(back->sample_rate, 44100u);
    EXPECT_EQ(back->channels, 2);
    EXPECT_EQ(back->loop_start, 1u);
    EXPECT_EQ(back->loop_end, 2u);
}

TEST(VaudEncode, OptionsShapeTheBlob) {
    std::vector<float> five{0.1f, 0.3f, 0.5f, 0.7f, 0.9f};
    auto mono = encode_vaud(five, 48000, 2, {.opus = false, .force_mono = true});
    ASSERT_TRUE(mono);
    auto folded = decode_vaud(*mono);
    ASSERT_TRUE(folded);
    ASSERT_EQ(folded->samples.size(), 2u);
    EXPECT_FLOAT_EQ(folded->samples[0], 0.2f);
    EXPECT_FLOAT_EQ(folded->samples[1], 0.6f);
    EXPECT_EQ(folded->channels, 1);

    auto three = encode_vaud(five, 48000, 3, {});
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error(), "VAUD encode: channels must be 1|2, got 3");

    std::vector<float> second(44100, 0.25f);
    auto opus = encode_vaud(second, 44100, 1, {});
    ASSERT_TRUE(opus);
    auto opus_header = parse_vaud_header(*opus);
    ASSERT_TRUE(opus_header);
    EXPECT_EQ(opus_header->sample_rate, 48000u);
    EXPECT_EQ(opus_header->frames, resample_linear(second, 1, 44100, 48000).size());
    auto pcm = encode_vaud(second, 44100, 1, {.opus = false});
    ASSERT_TRUE(pcm);
    EXPECT_EQ(parse_vaud_header(*pcm)->sample_rate, 44100u);
}

TEST(VaudOpus, BlocksArePaddedAndTrimmedAndTruncationIsCaught) {
    std::vector<float> tone(1000);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin(0.05f * i);
    auto blob = encode_vaud(tone, 48000, 1, {.bitrate_kbps = 0});
    ASSERT_TRUE(blob);
    auto header = parse_vaud_header(*blob);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->packets, 2u);
    EXPECT_EQ(header->frames, 1000u);
    auto clip = decode_vaud(*blob);
    ASSERT_TRUE(clip) << clip.error();
    EXPECT_EQ(clip->samples.size(), 1000u);

    auto cut = *blob;
    cut.resize(cut.size() - 1);
    auto truncated = decode_vaud(cut);
    ASSERT_FALSE(truncated);
    EXPECT_EQ(truncated.error(), "VAUD opus: truncated packet");

    auto reader = OpusStreamDecoder::create(cut);
    ASSERT_TRUE(reader);
    std::vector<float> scratch(960);
    ASSERT_TRUE(reader->next_packet(scratch));
    auto second = reader->next_packet(scratch);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "OpusStreamDecoder: truncated packet");

    // A hostile frame count must not reserve its size.
    auto huge = *blob;
    for (int i = 0; i < 8; ++i)
        huge[14 + i] = 0xff;
    auto capped = decode_vaud(huge);
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->samples.size(), 1920u);
}

TEST(VaudOpus, StreamReaderEndsAndRestarts) {
    std::vector<float> stereo(2 * 2000, 0.1f);
    auto blob = encode_vaud(stereo, 48000, 2, {});
    ASSERT_TRUE(blob);
    auto reader = OpusStreamDecoder::create(*blob);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->channels(), 2);
    EXPECT_EQ(reader->sample_rate(), 48000u);
    std::vector<float> scratch(2 * 960);
    std::size_t total = 0;
    for (;;) {
        auto frames = reader->next_packet(scratch);
        ASSERT_TRUE(frames);
        if (*frames == 0) break;
        total += *frames;
    }
    EXPECT_EQ(total, 3 * 960u);
    reader->restart();
    auto first = reader->next_packet(scratch);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, 960u);

    auto pcm = encode_vaud(stereo, 48000, 2, {.opus = false});
    auto refused = OpusStreamDecoder::create(*pcm);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "OpusStreamDecoder: payload is not Opus");
    auto bad_channels = header_bytes(1, 1, 10, 0);
    auto init = decode_vaud(bad_channels);
    ASSERT_FALSE(init);
    EXPECT_EQ(init.error().rfind("VAUD opus: decoder init: ", 0), 0u);
}

TEST(ResampleLinear, FrameCountsAndInterpolation) {
    EXPECT_TRUE(resample_linear(std::vector<float>{1.0f}, 2, 48000, 44100).empty());
    auto up = resample_linear(std::vector<float>{0.0f, 1.0f}, 1, 1, 2);
    ASSERT_EQ(up.size(), 4u);
    EXPECT_FLOAT_EQ(up[0], 0.0f);
    EXPECT_FLOAT_EQ(up[1], 0.5f);
    EXPECT_FLOAT_EQ(up[2], 1.0f);
    EXPECT_FLOAT_EQ(up[3], 1.0f);  // holds the last frame
    auto down = resample_linear(std::vector<float>(2 * 48000, 0.5f), 2, 48000, 44100);
    EXPECT_EQ(down.size(), 2 * 44100u);
}

TEST(ContainerAudio, ChannelsAreDetectedAndBadBytesFail) {
    std::vector<float> same(2 * 480);
    for (std::size_t i = 0; i < 480; ++i)
        same[2 * i] = same[2 * i + 1] = 0.25f;
    auto mono = decode_to_pcm(test_audio::encode(same, 2, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT));
    ASSERT_TRUE(mono) << mono.error();
    EXPECT_EQ(mono->channels, 1);
    EXPECT_EQ(mono->sample_rate, 48000u);
    EXPECT_EQ(mono->samples.size(), 480u);

    std::vector<float> wide(2 * 480, 0.25f);
    wide[1] = -0.25f;
    auto stereo =
        decode_to_pcm(test_audio::encode(wide, 2, 22050, SF_FORMAT_FLAC | SF_FORMAT_PCM_16));
    ASSERT_TRUE(stereo) << stereo.error();
    EXPECT_EQ(stereo->channels, 2);
    EXPECT_EQ(stereo->sample_rate, 22050u);

    auto ogg = decode_to_pcm(test_audio::encode(wide, 2, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS));
    ASSERT_TRUE(ogg) << ogg.error();
    EXPECT_EQ(ogg->channels, 2);

    for (auto bytes : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{1, 2, 3},
                       std::vector<std::uint8_t>(100, 0x52)}) {
        auto failed = decode_to_pcm(bytes);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().rfind("VAUD decode_to_pcm: ", 0), 0u) << failed.error();
    }
}

}  // namespace
