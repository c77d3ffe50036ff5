// Video files decoded to NV12 and the players that scripts drive: clips are made at test time
// with Debian's ffmpeg, so no media is kept in the tree.

#include <gtest/gtest.h>

#include "vorn_av/video_decoder.hpp"
#include "vorn_av/video_player.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

using namespace vorn::av;

namespace {

// A clip made by ffmpeg from one of its lavfi sources; empty when ffmpeg failed.
std::vector<std::uint8_t> make_clip(const std::string& name, const std::string& source,
                                    const std::string& codec_args) {
    // Tests run as separate processes side by side, so each names its files by its process.
    const std::string path =
        ::testing::TempDir() + "vorn_video_" + std::to_string(::getpid()) + "_" + name;
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i '" + source + "' " +
                                codec_args + " " + path + " 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    std::remove(path.c_str());
    return bytes;
}

// One second of mid-grey 64 x 48 at 10 frames per second, H.264 in MP4.
const std::vector<std::uint8_t>& grey_clip() {
    static const auto clip = make_clip("grey.mp4", "color=c=0x808080:size=64x48:rate=10:duration=1",
                                       "-c:v libx264 -pix_fmt yuv420p");
    return clip;
}

int count_frames(VideoDecoder& d) {
    int frames = 0;
    for (int guard = 0; guard < 1000; ++guard) {
        auto frame = d.read_frame();
        if (!frame) {
            ADD_FAILURE() << frame.error();
            break;
        }
        if (!*frame) break;
        ++frames;
    }
    return frames;
}

TEST(VideoDecoderTest, AClipOpensDecodesToNv12PlanesAndSeeksBack) {
    ASSERT_FALSE(grey_clip().empty()) << "ffmpeg could not make the clip";
    auto decoder = VideoDecoder::open(grey_clip());
    ASSERT_TRUE(decoder) << decoder.error();
    const VideoInfo& info = (*decoder)->info();
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_FLOAT_EQ(info.fps, 10.0f);
    EXPECT_NEAR(info.duration, 1.0, 0.05);
    auto first = (*decoder)->read_frame();
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first);
    ASSERT_EQ((*first)->y.size(), 64u * 48u);
    ASSERT_EQ((*first)->uv.size(), 64u * 24u);
    for (std::uint8_t v : (*first)->y)
        ASSERT_NEAR(v, 126, 3);
    for (std::uint8_t v : (*first)->uv)
        ASSERT_NEAR(v, 128, 3);
    EXPECT_EQ(count_frames(**decoder), 9);
    auto after_end = (*decoder)->read_frame();
    ASSERT_TRUE(after_end);
    EXPECT_FALSE(*after_end) << "the end stays the end";
    ASSERT_TRUE((*decoder)->seek(0.0));
    EXPECT_EQ(count_frames(**decoder), 10);
    ASSERT_TRUE((*decoder)->seek(std::nan("")));
    ASSERT_TRUE((*decoder)->seek(-3.0));
    EXPECT_EQ(count_frames(**decoder), 10);
}

TEST(VideoDecoderTest, OddSizesKeepWholeRowsAndRoundTheChromaRowsDown) {
    // 4:4:4 frames of an odd size, so the NV12 conversion does the subsampling.
    const auto clip = make_clip("odd.mp4", "testsrc=size=35x21:rate=5:duration=0.4",
                                "-c:v libx264 -pix_fmt yuv444p");
    ASSERT_FALSE(clip.empty());
    auto decoder = VideoDecoder::open(clip);
    ASSERT_TRUE(decoder) << decoder.error();
    auto frame = (*decoder)->read_frame();
    ASSERT_TRUE(frame) << frame.error();
    ASSERT_TRUE(*frame);
    EXPECT_EQ((*frame)->y.size(), 35u * 21u);
    EXPECT_EQ((*frame)->uv.size(), 35u * 10u);
}

TEST(VideoDecoderTest, MalformedFilesAreErrors) {
    const auto& clip = grey_clip();
    ASSERT_FALSE(clip.empty());
    std::vector<std::uint8_t> noise(4096);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    std::vector<std::uint8_t> flipped = clip;
    for (std::size_t i = flipped.size() / 3; i < flipped.size(); i += 7)
        flipped[i] ^= 0x5A;
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        bool opens;
    } cases[] = {
        {"empty", {}, false},
        {"noise", noise, false},
        {"header only", std::vector<std::uint8_t>(clip.begin(), clip.begin() + 40), false},
        {"damaged samples", flipped, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoder = VideoDecoder::open(c.bytes);
        if (!c.opens) {
            ASSERT_FALSE(decoder);
            EXPECT_FALSE(decoder.error().empty());
            continue;
        }
        if (!decoder) continue;
        // Damaged samples cost frames or give errors, and the stream still ends.
        int reads = 0;
        for (; reads < 1000; ++reads) {
            auto frame = (*decoder)->read_frame();
            if (frame && !*frame) break;
        }
        EXPECT_LT(reads, 1000);
    }
}

// A world's video is untrusted bytes: only the MP4 demuxer and the listed video decoders may
// read them, whatever else the system's libraries could open.
TEST(VideoDecoderTest, OnlyMp4VideoReachesTheDecoders) {
    const std::string source = "testsrc=size=32x32:rate=5:duration=0.4";
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* error;  // nullptr: opens and decodes
    } cases[] = {
        {"H.264 in MP4", make_clip("h264.mp4", source, "-c:v libx264 -pix_fmt yuv420p"), nullptr},
        {"MPEG-4 in MP4", make_clip("mpeg4.mp4", source, "-c:v mpeg4"), nullptr},
        {"H.264 in QuickTime", make_clip("h264.mov", source, "-c:v libx264"), nullptr},
        {"Matroska", make_clip("ffv1.mkv", source, "-c:v ffv1"), "avformat_open_input"},
        {"JPEG XL image", make_clip("still.jxl", source, "-frames:v 1 -c:v libjxl"),
         "avformat_open_input"},
        {"Motion JPEG in MP4", make_clip("mjpeg.mp4", source, "-c:v mjpeg"),
         "video codec mjpeg is not played"},
        {"PNG in QuickTime", make_clip("png.mov", source, "-c:v png"),
         "video codec png is not played"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty()) << "ffmpeg could not make the file";
        auto decoder = VideoDecoder::open(c.bytes);
        if (c.error) {
            ASSERT_FALSE(decoder);
            EXPECT_NE(decoder.error().find(c.error), std::string::npos) << decoder.error();
            continue;
        }
        ASSERT_TRUE(decoder) << decoder.error();
        EXPECT_EQ(count_frames(**decoder), 2);
    }
}

TEST(VideoDecoderTest, AContainerCannotOpenOtherFiles) {
    // A playlist naming a real clip on disk: the decoder is given bytes, not a place to read.
    const std::string segment =
        ::testing::TempDir() + "vorn_video_" + std::to_string(::getpid()) + "_segment.ts";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                           "'color=c=red:size=32x32:rate=5:duration=1' -c:v libx264 " +
                           segment)
                              .c_str()),
              0);
    const std::string playlist =
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n"
        "#EXTINF:1.0,\n" +
        segment + "\n#EXT-X-ENDLIST\n";
    auto decoder = VideoDecoder::open(std::vector<std::uint8_t>(playlist.begin(), playlist.end()));
    EXPECT_FALSE(decoder) << "the playlist reached " << segment;
    std::remove(segment.c_str());
}

TEST(VideoFrameTest, Nv12BecomesTheColoursItWasMadeFrom) {
    // Each colour through the encoder's RGBA to NV12 and back, at an odd size so that the last
    // column and row borrow their neighbours' chroma.
    const struct {
        std::uint8_t r, g, b;
    } colours[] = {{0, 0, 0}, {255, 255, 255}, {255, 0, 0}, {0, 128, 255}, {40, 200, 90}};
    for (const auto& c : colours) {
        SCOPED_TRACE(::testing::Message() << int(c.r) << "," << int(c.g) << "," << int(c.b));
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < 6 * 4; ++i)
            rgba.insert(rgba.end(), {c.r, c.g, c.b, 255});
        auto planes = rgba_to_nv12(rgba, 6, 4, false);
        ASSERT_TRUE(planes) << planes.error();
        VideoFrame frame{"t", planes->y, planes->uv, 6, 4};
        // Drop to 5 x 3: whole rows of the first five bytes, one chroma row.
        VideoFrame odd{"t", {}, {}, 5, 3};
        for (int y = 0; y < 3; ++y)
            odd.y.insert(odd.y.end(), frame.y.begin() + y * 6, frame.y.begin() + y * 6 + 5);
        odd.uv.assign(frame.uv.begin(), frame.uv.begin() + 5);
        for (const VideoFrame* f : {&frame, &odd}) {
            const auto back = nv12_to_rgba(*f);
            ASSERT_EQ(back.size(), std::size_t{f->width} * f->height * 4);
            for (std::size_t i = 0; i < back.size(); i += 4) {
                EXPECT_NEAR(back[i], c.r, 3) << i;
                EXPECT_NEAR(back[i + 1], c.g, 3) << i;
                EXPECT_NEAR(back[i + 2], c.b, 3) << i;
                EXPECT_EQ(back[i + 3], 255);
            }
        }
    }
    VideoFrame short_planes{"t", {1, 2}, {}, 4, 4};
    EXPECT_EQ(nv12_to_rgba(short_planes), std::vector<std::uint8_t>(64, 0)) << "no read past";
}

// Players run on this thread's tables; each test starts from none.
class VideoPlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_video_players();
        ASSERT_FALSE(grey_clip().empty());
    }
    void TearDown() override { reset_video_players(); }

    std::string state(const std::string& id) {
        auto report = video_info(id);
        return report ? std::string(video_state_name(report->state)) : "none";
    }
    double position(const std::string& id) { return video_info(id)->current_time; }
};

TEST_F(VideoPlayerTest, AutoplayStartsInTheStepTheVideoOpens) {
    const std::string plain = create_video_player(1.0f, false, false);
    const std::string autoplay = create_video_player(1.0f, false, true);
    EXPECT_NE(plain, autoplay);
    EXPECT_EQ(plain.rfind("video_", 0), 0u);
    EXPECT_TRUE(play_video(plain)) << "play while loading is accepted and does nothing";
    EXPECT_TRUE(stop_video(plain));
    EXPECT_EQ(state(plain), "loading");
    deliver_video_bytes(plain, grey_clip(), false);
    deliver_video_bytes(autoplay, grey_clip(), video_autoplay(autoplay));
    std::vector<std::string> sized;
    tick_video_players(0.05, [&](const std::string& id, std::uint32_t w, std::uint32_t h) {
        sized.push_back(id + "=" + std::to_string(w) + "x" + std::to_string(h));
    });
    EXPECT_EQ(state(plain), "ready");
    EXPECT_EQ(state(autoplay), "playing");
    EXPECT_EQ(sized, (std::vector<std::string>{plain + "=64x48", autoplay + "=64x48"}));
    auto report = video_info(autoplay);
    ASSERT_TRUE(report->info);
    EXPECT_EQ(report->info->width, 64u);
    EXPECT_NEAR(report->current_time, 0.05, 1e-9);
    auto frames = take_video_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].render_target, autoplay);
    EXPECT_EQ(frames[0].y.size(), 64u * 48u);
    EXPECT_EQ(frames[0].uv.size(), 64u * 24u);
    EXPECT_TRUE(take_video_frames().empty());
}

TEST_F(VideoPlayerTest, TheClockEndsOrLoopsTheClip) {
    const std::string once = create_video_player(1.0f, false, true);
    const std::string looping = create_video_player(1.0f, true, true);
    deliver_video_bytes(once, grey_clip(), true);
    deliver_video_bytes(looping, grey_clip(), true);
    tick_video_players(0.0);
    const double duration = video_info(once)->info->duration;
    (void)take_video_frames();
    tick_video_players(duration + 0.04);
    EXPECT_EQ(state(once), "ended");
    EXPECT_DOUBLE_EQ(position(once), duration);
    EXPECT_EQ(state(looping), "playing");
    EXPECT_NEAR(position(looping), 0.04, 1e-9);
    auto frames = take_video_frames();
    ASSERT_EQ(frames.size(), 1u) << "the ended player decodes nothing";
    EXPECT_EQ(frames[0].render_target, looping);
    EXPECT_TRUE(play_video(once));
    EXPECT_EQ(state(once), "playing");
    EXPECT_EQ(position(once), 0.0);
}

TEST_F(VideoPlayerTest, ControlsFollowTheStateTable) {
    const std::string id = create_video_player(-2.0f, false, false);
    EXPECT_EQ(video_info(id)->rate, 0.0f);
    deliver_video_bytes(id, grey_clip(), false);
    tick_video_players(0.1);
    EXPECT_EQ(state(id), "ready");
    EXPECT_TRUE(pause_video(id));
    EXPECT_EQ(state(id), "ready") << "pause only stops a playing clip";
    play_video(id);
    // Rate 0 holds the clock while a frame is still read every step until the stream runs out.
    for (int i = 0; i < 12; ++i)
        tick_video_players(0.1);
    EXPECT_EQ(position(id), 0.0);
    EXPECT_EQ(take_video_frames().size(), 10u);
    EXPECT_EQ(state(id), "playing");
    EXPECT_TRUE(set_video_rate(id, 2.0f));
    EXPECT_TRUE(seek_video(id, -5.0));
    EXPECT_EQ(position(id), 0.0);
    tick_video_players(0.1);
    EXPECT_NEAR(position(id), 0.2, 1e-6);
    EXPECT_EQ(take_video_frames().size(), 1u) << "the seek rewound the decoder";
    EXPECT_TRUE(pause_video(id));
    tick_video_players(0.1);
    EXPECT_EQ(state(id), "paused");
    EXPECT_NEAR(position(id), 0.2, 1e-6);
    EXPECT_TRUE(take_video_frames().empty());
    EXPECT_TRUE(seek_video(id, 50.0));
    play_video(id);
    tick_video_players(0.0);
    EXPECT_EQ(state(id), "ended") << "a seek beyond the end ends the clip at the next step";
    EXPECT_TRUE(stop_video(id));
    EXPECT_EQ(state(id), "ready");
    EXPECT_EQ(position(id), 0.0);
    EXPECT_TRUE(set_video_loop(id, true));
    EXPECT_TRUE(video_info(id)->loop);

    EXPECT_TRUE(destroy_video_player(id));
    for (bool known :
         {play_video(id), pause_video(id), stop_video(id), seek_video(id, 1.0),
          set_video_rate(id, 1.0f), set_video_loop(id, false), destroy_video_player(id)})
        EXPECT_FALSE(known);
    EXPECT_FALSE(video_info(id));
}

TEST_F(VideoPlayerTest, LoadsForGonePlayersAreDroppedAndBadFilesReportTheirError) {
    const std::string gone = create_video_player(1.0f, false, true);
    destroy_video_player(gone);
    deliver_video_bytes(gone, grey_clip(), true);
    const std::string bad = create_video_player(1.0f, false, true);
    deliver_video_bytes(bad, {1, 2, 3, 4}, true);
    tick_video_players(0.1);
    EXPECT_FALSE(video_info(gone));
    auto report = video_info(bad);
    ASSERT_TRUE(report);
    EXPECT_EQ(video_state_name(report->state), "error");
    ASSERT_TRUE(report->error);
    EXPECT_EQ(report->error->rfind("avformat_open_input: ", 0), 0u) << *report->error;
    EXPECT_FALSE(report->info);
    // A good file delivered later replaces the failure.
    deliver_video_bytes(bad, grey_clip(), false);
    deliver_video_bytes(bad, grey_clip(), true);  // replaces the load still waiting
    tick_video_players(0.1);
    report = video_info(bad);
    EXPECT_EQ(video_state_name(report->state), "playing");
    EXPECT_FALSE(report->error);
}

}  // namespace
