// The Opus encoder's framing, timing and resampling, and the MP4 muxer's order checks and
// sample tables, read back from the bytes it writes.

#include <gtest/gtest.h>

#include "vorn_av/mp4_muxer.hpp"
#include "vorn_av/opus_encoder.hpp"
#include "vorn_av/video_encoder.hpp"

#include <cmath>
#include <cstdio>

#include <cstring>
#include <string>

using namespace vorn::av;

namespace {

std::vector<float> stereo(std::size_t frames, float value = 0.1f) {
    return std::vector<float>(frames * 2, value);
}

TEST(OpusAudioEncoderTest, FramesAreTwentyMillisecondsAndTheRestIsPaddedAtTheEnd) {
    auto encoder = OpusAudioEncoder::create(48000, 2, 128000);
    ASSERT_TRUE(encoder) << encoder.error();
    const std::vector<std::uint8_t> head{0x4F, 0x70, 0x75, 0x73, 0x48, 0x65, 0x61, 0x64, 0x01, 0x02,
                                         0x00, 0x00, 0x80, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ((*encoder)->stream_info().extra_data, head);
    EXPECT_EQ((*encoder)->stream_info().time_base, (Rational{1, 48000}));
    (*encoder)->push(stereo(1000));
    ASSERT_TRUE((*encoder)->drain(false));
    auto first = (*encoder)->next_packet();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pts, 0);
    EXPECT_EQ(first->duration, 960);
    EXPECT_TRUE(first->key_frame());
    EXPECT_FALSE((*encoder)->next_packet());
    ASSERT_TRUE((*encoder)->drain(true));
    auto second = (*encoder)->next_packet();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pts, 960);
    ASSERT_TRUE((*encoder)->drain(true));
    EXPECT_FALSE((*encoder)->next_packet()) << "an empty final drain makes no packet";
}

TEST(OpusAudioEncoderTest, ResamplingJoinsChunksWithoutGaps) {
    std::vector<float> out;
    LinearResampler resampler(1, 24000.0 / 48000.0);
    resampler.process(std::vector<float>{0.0f, 1.0f, 2.0f}, out);
    resampler.process(std::vector<float>{3.0f, 4.0f}, out);
    const std::vector<float> expected{0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f, 3.5f, 4.0f};
    EXPECT_EQ(out, expected);
    resampler.process(std::vector<float>{}, out);  // fewer samples than channels: ignored
    EXPECT_EQ(out.size(), expected.size());
    auto bad = OpusAudioEncoder::create(48000, 3, 128000);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().rfind("Opus encoder init: ", 0), 0u);
}

StreamInfo h264_info() {
    StreamInfo info;
    info.codec = Codec::H264;
    info.time_base = {1, 90000};
    info.width = 64;
    info.height = 32;
    info.extra_data = {1, 0x42, 0, 0x1e, 0xff};
    return info;
}

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The offset of the n-th box of this type (its size field), found by its type bytes.
std::size_t box(const std::vector<std::uint8_t>& b, const char* type, int n = 0) {
    for (std::size_t i = 4; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, type, 4) == 0 && n-- == 0) return i - 4;
    return std::string::npos;
}

TEST(Mp4MuxerTest, SampleTablesOfAVideoAndAnAudioTrack) {
    Mp4Muxer muxer;
    StreamInfo audio;
    audio.codec = Codec::Opus;
    audio.time_base = {1, 48000};
    audio.sample_rate = 48000;
    audio.extra_data = (*OpusAudioEncoder::create(48000, 2, 128000))->stream_info().extra_data;
    auto early = muxer.add_stream(audio);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "the video track must be registered before the audio track");
    ASSERT_EQ(*muxer.add_stream(h264_info()), 0u);
    auto second_video = muxer.add_stream(h264_info());
    ASSERT_FALSE(second_video);
    EXPECT_EQ(second_video.error(), "regular mp4 muxer carries a single video track");
    ASSERT_EQ(*muxer.add_stream(audio), 1u);
    ASSERT_TRUE(muxer.write_header());

    auto packet = [](std::size_t size, std::int64_t duration, bool key, std::uint32_t stream) {
        Packet p;
        p.data.assign(size, 0xAB);
        p.duration = duration;
        p.flags = key ? Packet::kKeyFrame : 0;
        p.stream_index = stream;
        return p;
    };
    ASSERT_TRUE(muxer.write_packet(packet(100, 1500, true, 0)));
    ASSERT_TRUE(muxer.write_packet(packet(50, 1500, false, 0)));
    ASSERT_TRUE(muxer.write_packet(packet(50, 1500, false, 0)));
    ASSERT_TRUE(muxer.write_packet(packet(10, 0, true, 1)));  // duration 0 counts as 1
    auto stray = muxer.write_packet(packet(1, 1, false, 2));
    ASSERT_FALSE(stray);
    EXPECT_EQ(stray.error(), "packet stream_index 2 has no registered track");

    auto file = muxer.write_trailer();
    ASSERT_TRUE(file) << file.error();
    const auto& b = *file;
    EXPECT_EQ(be32(b, 0), 40u);
    EXPECT_EQ(be32(b, box(b, "mdat")), 8u + 210u);
    const std::size_t stts = box(b, "stts");
    EXPECT_EQ(be32(b, stts + 12), 1u);
    EXPECT_EQ(be32(b, stts + 16), 3u);
    EXPECT_EQ(be32(b, stts + 20), 1500u);
    const std::size_t stsc = box(b, "stsc");
    EXPECT_EQ(be32(b, stsc + 20), 3u);
    const std::size_t stsz = box(b, "stsz");
    EXPECT_EQ(be32(b, stsz + 16), 3u);
    EXPECT_EQ(be32(b, stsz + 20), 100u);
    EXPECT_EQ(be32(b, box(b, "stss") + 16), 1u);
    EXPECT_EQ(box(b, "stss", 1), std::string::npos) << "no stss for the audio track";
    EXPECT_EQ(be32(b, box(b, "stco") + 16), 48u);
    EXPECT_EQ(be32(b, box(b, "stco", 1) + 16), 48u + 200u);
    EXPECT_EQ(be32(b, box(b, "mdhd") + 20), 90000u);
    EXPECT_EQ(be32(b, box(b, "mdhd") + 24), 4500u);
    EXPECT_EQ(be32(b, box(b, "mdhd", 1) + 20), 48000u);
    EXPECT_EQ(be32(b, box(b, "mvhd") + 20), 90000u);
    EXPECT_EQ(be32(b, box(b, "mvhd") + 104), 3u) << "next track id";
    EXPECT_EQ(be32(b, box(b, "tkhd") + 28), 4500u);
    EXPECT_EQ(b[box(b, "tkhd", 1) + 44], 0x01) << "audio volume 0x0100";
    EXPECT_EQ(be32(b, box(b, "dOps")), 19u);

    auto again = muxer.write_trailer();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "write_trailer called twice");
}

TEST(Mp4MuxerTest, MisuseIsRefusedInOrder) {
    Mp4Muxer muxer;
    EXPECT_EQ(muxer.write_header().error(), "write_header before add_stream");
    EXPECT_EQ(muxer.write_trailer().error(), "write_trailer before write_header");
    StreamInfo empty = h264_info();
    empty.extra_data.clear();
    EXPECT_EQ(
        muxer.add_stream(empty).error(),
        "stream has empty extra_data; encoder must populate the codec config before add_stream");
    StreamInfo timeless = h264_info();
    timeless.time_base = {1, 0};
    EXPECT_EQ(muxer.add_stream(timeless).error(),
              "mp4 track time_base must be 1/N; got Rational { num: 1, den: 0 }");
    Packet p;
    EXPECT_EQ(muxer.write_packet(p).error(), "write_packet called before write_header");
    ASSERT_TRUE(muxer.add_stream(h264_info()));
    ASSERT_TRUE(muxer.write_header());
    EXPECT_EQ(muxer.write_header().error(), "write_header called twice");
    EXPECT_EQ(muxer.add_stream(h264_info()).error(), "add_stream called after write_header");
    auto file = muxer.write_trailer();
    ASSERT_TRUE(file);
    EXPECT_EQ(be32(*file, box(*file, "stsc") + 12), 0u) << "no samples: no stsc entry";
    EXPECT_EQ(muxer.write_packet(p).error(), "write_packet called after write_trailer");
}

}  // namespace

namespace {

TEST(Nv12, Bt709LimitedRangeAndBlockChroma) {
    // white, black; red, blue in the second row: one 2x2 block
    const std::vector<std::uint8_t> rgba{255, 255, 255, 255, 0, 0, 0,   255,
                                         255, 0,   0,   255, 0, 0, 255, 255};
    auto planes = rgba_to_nv12(rgba, 2, 2, false);
    ASSERT_TRUE(planes);
    EXPECT_EQ(planes->y, (std::vector<std::uint8_t>{235, 16, 63, 32}));
    ASSERT_EQ(planes->uv.size(), 2u);
    EXPECT_EQ(planes->uv[0], 128 + static_cast<int>(std::lround(224 * 0.25 * (0.5 - 0.114572))));
    EXPECT_FALSE(rgba_to_nv12(rgba, 2, 4, false));
    EXPECT_EQ(rgba_to_nv12(rgba, 2, 4, false).error(), "rgba buffer size mismatch");
}

TEST(AnnexB, StartCodesBecomeLengths) {
    const std::vector<std::uint8_t> two{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0xCC};
    EXPECT_EQ(annex_b_to_length_prefixed(two),
              (std::vector<std::uint8_t>{0, 0, 0, 2, 0x67, 0xAA, 0, 0, 0, 3, 0x68, 0xBB, 0xCC}));
    const std::vector<std::uint8_t> bare{0x65, 1, 2};
    EXPECT_EQ(annex_b_to_length_prefixed(bare),
              (std::vector<std::uint8_t>{0, 0, 0, 3, 0x65, 1, 2}));
}

TEST(VideoEncoderTest, ConfigurationChecksInOrder) {
    struct Case {
        VideoEncoderConfig config;
        std::string error;
    };
    auto with = [](auto change) {
        VideoEncoderConfig c;
        c.width = 64;
        c.height = 32;
        change(c);
        return c;
    };
    for (const Case& c : std::vector<Case>{
             {with([](auto& c) {
                  c.width = 0;
                  c.height = 720;
              }),
              "VideoEncoderConfig dimensions must not be 0 (got 0x720)"},
             {with([](auto& c) {
                  c.width = 1921;
                  c.height = 1080;
              }),
              "NV12 requires even dimensions (got 1921x1080)"},
             {with([](auto& c) { c.gop_period = 0; }), "gop_period must be ≥ 1"},
             {with([](auto& c) { c.chroma444 = true; }), "4:4:4 chroma requires the h265 codec"},
             {with([](auto& c) { c.codec = VideoCodec::Av1; }),
              "Vulkan Video encode backend supports H.264 only; av1 needs the VA-API backend"},
             {with([](auto& c) { c.full_range = true; }),
              "full colour range is not supported on the Vulkan encode backend; use the VA-API "
              "backend"}}) {
        auto made = VideoEncoder::create(c.config);
        ASSERT_FALSE(made) << c.error;
        EXPECT_EQ(made.error(), c.error);
    }
}

// A recording's worth of frames and sound, muxed, then read by FFmpeg's own prober.
TEST(VideoEncoderTest, EncodedFramesAndSoundMakeAFileFfprobeReads) {
    VideoEncoderConfig config;
    config.width = 64;
    config.height = 48;
    config.frame_rate = {30, 1};
    config.gop_period = 30;
    auto video = VideoEncoder::create(config);
    ASSERT_TRUE(video) << video.error();
    auto audio = OpusAudioEncoder::create(48000, 2, 128000);
    ASSERT_TRUE(audio);
    Mp4Muxer muxer;
    ASSERT_TRUE(muxer.add_stream((*video)->stream_info()));
    StreamInfo sound = (*audio)->stream_info();
    ASSERT_TRUE(muxer.add_stream(sound));
    ASSERT_TRUE(muxer.write_header());
    std::vector<std::uint8_t> rgba(64 * 48 * 4);
    std::vector<float> tone(2 * 1600);
    for (int f = 0; f < 60; ++f) {
        for (std::size_t i = 0; i < rgba.size(); ++i)
            rgba[i] = static_cast<std::uint8_t>(i * 7 + f * 3);
        ASSERT_TRUE((*video)->send_frame(CpuRgbaFrame{rgba, 64, 48}, f * 3000));
        auto packet = (*video)->next_packet();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->duration, 3000);
        EXPECT_EQ(packet->key_frame(), f % 30 == 0) << f;
        ASSERT_TRUE(muxer.write_packet(*packet));
        for (std::size_t i = 0; i < 1600; ++i)
            tone[2 * i] = tone[2 * i + 1] = 0.3f * std::sin(0.0576f * (f * 1600 + i));
        (*audio)->push(tone);
        ASSERT_TRUE((*audio)->drain(f == 59));
        while (auto a = (*audio)->next_packet()) {
            a->stream_index = 1;
            ASSERT_TRUE(muxer.write_packet(*a));
        }
    }
    auto wrong = (*video)->send_frame(CpuRgbaFrame{rgba, 48, 64}, 0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "frame dims 48x64 don't match encoder config 64x48");
    auto file = muxer.write_trailer();
    ASSERT_TRUE(file);

    const std::string path = ::testing::TempDir() + "vorn_av_probe.mp4";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file->data(), 1, file->size(), out);
        std::fclose(out);
    }
    const std::string command =
        "ffprobe -v error -count_frames -show_entries stream=codec_name,nb_read_frames,duration "
        "-of csv=p=0 " +
        path + " 2>&1";
    std::FILE* probe = popen(command.c_str(), "r");
    ASSERT_NE(probe, nullptr);
    std::string answer;
    char line[256];
    while (std::fgets(line, sizeof line, probe))
        answer += line;
    ASSERT_EQ(pclose(probe), 0) << answer;
    EXPECT_NE(answer.find("h264,2.000000,60"), std::string::npos) << answer;
    EXPECT_NE(answer.find("opus,2."), std::string::npos) << answer;
    std::remove(path.c_str());
}

}  // namespace
