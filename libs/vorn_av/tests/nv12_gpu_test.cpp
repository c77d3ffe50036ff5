// RGB to NV12 on the GPU (the software driver here) against the CPU conversion's bytes: the
// same codes up to the dither's one code value, grain within its amplitude, and readback rows
// packed from their aligned pitch.

#include <gtest/gtest.h>

#include "vorn_av/mp4_muxer.hpp"
#include "vorn_av/nv12_gpu.hpp"

#include <gpu/gpu.hpp>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace vorn::av;

namespace {

class GpuNv12Test : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unloading the driver would make LeakSanitizer report its own allocations.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        auto instance = gpu::create_instance({.application_name = "vorn_av_tests"});
        if (!instance) GTEST_SKIP() << instance.error();
        auto adapter = gpu::request_adapter(*instance);
        if (!adapter) GTEST_SKIP() << adapter.error();
        auto device = gpu::request_device(*adapter, {.label = "vorn_av nv12"});
        ASSERT_TRUE(device) << device.error();
        instance_ = *instance;
        device_ = *device;
        queue_ = gpu::device_queue(device_);
    }
    void TearDown() override {
        if (device_) gpu::poll(device_, true);
    }

    gpu::TextureView upload(const std::vector<std::uint8_t>& rgba, std::uint32_t w,
                            std::uint32_t h) {
        auto texture = gpu::create_texture(
            device_, {.label = "source",
                      .size = {w, h, 1},
                      .format = gpu::TextureFormat::RGBA8Unorm,
                      .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
        EXPECT_TRUE(texture) << texture.error();
        EXPECT_TRUE(gpu::queue_write_texture(queue_, {*texture}, std::as_bytes(std::span(rgba)),
                                             {0, w * 4, h}, {w, h, 1}));
        return *gpu::create_texture_view(*texture);
    }

    gpu::Instance instance_;
    gpu::Device device_;
    gpu::Queue queue_;
};

// A gradient with every channel moving, so rounding and block averaging are exercised.
std::vector<std::uint8_t> gradient(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(x * 255 / (w - 1)),
                                     static_cast<std::uint8_t>(y * 255 / (h - 1)),
                                     static_cast<std::uint8_t>((x * 7 + y * 3) % 256), 255});
    return rgba;
}

int largest_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    EXPECT_EQ(a.size(), b.size());
    int most = 0;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
}

TEST_F(GpuNv12Test, MatchesTheCpuConversionWithinTheDither) {
    auto converter = GpuNv12Converter::create(device_);
    ASSERT_TRUE(converter) << converter.error();
    // 70 texels make a Y row of 280 bytes and a UV row of 140, both padded to 512 and 256.
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full range" : "limited range");
        const std::uint32_t w = 70, h = 38;
        const auto rgba = gradient(w, h);
        auto cpu = rgba_to_nv12(rgba, w, h, full);
        ASSERT_TRUE(cpu) << cpu.error();
        auto gpu_planes = (*converter)->convert(queue_, upload(rgba, w, h), w, h, {7, full, 0.0f});
        ASSERT_TRUE(gpu_planes) << gpu_planes.error();
        ASSERT_EQ(gpu_planes->y.size(), w * h);
        ASSERT_EQ(gpu_planes->uv.size(), w * h / 2);
        EXPECT_LE(largest_difference(gpu_planes->y, cpu->y), 1);
        EXPECT_LE(largest_difference(gpu_planes->uv, cpu->uv), 1);
        EXPECT_GT(largest_difference(gpu_planes->y, cpu->y), 0) << "the dither is on";
    }
}

TEST_F(GpuNv12Test, TheSeedMovesTheDitherAndGrainStaysWithinItsAmplitude) {
    auto converter = GpuNv12Converter::create(device_);
    ASSERT_TRUE(converter) << converter.error();
    const std::uint32_t w = 32, h = 16;
    std::vector<std::uint8_t> grey;
    for (std::uint32_t i = 0; i < w * h; ++i)
        grey.insert(grey.end(), {128, 128, 128, 255});
    const auto view = upload(grey, w, h);
    auto cpu = rgba_to_nv12(grey, w, h, false);
    auto first = (*converter)->convert(queue_, view, w, h, {1, false, 0.0f});
    auto second = (*converter)->convert(queue_, view, w, h, {2, false, 0.0f});
    auto grainy = (*converter)->convert(queue_, view, w, h, {1, false, 12.0f});
    ASSERT_TRUE(first && second && grainy);
    EXPECT_NE(first->y, second->y) << "consecutive frames dither differently";
    EXPECT_LE(largest_difference(grainy->y, cpu->y), 13);
    EXPECT_LE(largest_difference(grainy->uv, cpu->uv), 6);
    EXPECT_GT(largest_difference(grainy->y, cpu->y), 2) << "grain 12 shows";
    // A new size remakes the carriers and readbacks.
    const auto small = rgba_to_nv12(
        std::vector<std::uint8_t>(grey.begin(), grey.begin() + 8 * 4 * 4), 8, 4, false);
    auto resized =
        (*converter)
            ->convert(
                queue_,
                upload(std::vector<std::uint8_t>(grey.begin(), grey.begin() + 8 * 4 * 4), 8, 4), 8,
                4, {3, false, 0.0f});
    ASSERT_TRUE(resized) << resized.error();
    EXPECT_LE(largest_difference(resized->y, small->y), 1);
    auto odd = (*converter)->convert(queue_, view, 31, 16, {});
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error(), "NV12 requires even dimensions (got 31x16)");
}

// What a command writes to its standard output, and whether it ended well.
std::string output_of(const std::string& command, bool* ok) {
    std::string out;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *ok = false;
        return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    *ok = pclose(pipe) == 0;
    return out;
}

// A recording's road: the frames are textures, converted by the compute pass and encoded; FFmpeg
// reads the file as H.264 of every frame, and its pictures turned back into RGB (BT.709, studio
// range) show each quadrant's colour.
TEST_F(GpuNv12Test, TextureFramesRecordAFileThatDecodesToTheirColours) {
    const std::uint32_t w = 64, h = 48;
    using Rgb = std::array<int, 3>;
    const Rgb quadrants[4] = {{220, 40, 40}, {40, 200, 60}, {30, 50, 210}, {128, 128, 128}};
    auto quadrant_at = [&](std::uint32_t x, std::uint32_t y) {
        return quadrants[(x < w / 2 ? 0 : 1) + (y < h / 2 ? 0 : 2)];
    };
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const Rgb c = quadrant_at(x, y);
            rgba.insert(rgba.end(),
                        {static_cast<std::uint8_t>(c[0]), static_cast<std::uint8_t>(c[1]),
                         static_cast<std::uint8_t>(c[2]), 255});
        }
    const auto view = upload(rgba, w, h);

    VideoEncoderConfig config;
    config.width = w;
    config.height = h;
    config.frame_rate = {30, 1};
    config.gop_period = 4;
    config.rate_control = ConstantQp{19};
    const EncoderGpu gpu{device_, queue_};
    auto encoder = VideoEncoder::create(config, &gpu);
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_TRUE((*encoder)->converts_on_gpu());
    Mp4Muxer muxer;
    ASSERT_TRUE(muxer.add_stream((*encoder)->stream_info()));
    ASSERT_TRUE(muxer.write_header());
    constexpr int kFrames = 10;
    for (int f = 0; f < kFrames; ++f) {
        ASSERT_TRUE((*encoder)->send_frame(GpuTextureFrame{view, w, h}, f * 3000));
        auto packet = (*encoder)->next_packet();
        ASSERT_TRUE(packet);
        EXPECT_EQ(packet->key_frame(), f % 4 == 0) << f;
        ASSERT_TRUE(muxer.write_packet(*packet));
    }
    auto wrong = (*encoder)->send_frame(GpuTextureFrame{view, 32, 48}, 0);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "frame dims 32x48 don't match encoder config 64x48");
    EXPECT_FALSE((*encoder)->next_packet()) << "a refused frame queues nothing";
    auto file = muxer.write_trailer();
    ASSERT_TRUE(file) << file.error();

    const std::string path = ::testing::TempDir() + "vorn_av_gpu_take.mp4";
    {
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(file->data(), 1, file->size(), out);
        std::fclose(out);
    }
    bool ok = false;
    const std::string probe = output_of(
        "ffprobe -v error -count_frames -show_entries stream=codec_name,width,height,"
        "nb_read_frames -of csv=p=0 " +
            path + " 2>&1",
        &ok);
    ASSERT_TRUE(ok) << probe;
    EXPECT_EQ(probe, "h264,64,48,10\n");
    const std::string pixels =
        output_of("ffmpeg -v error -i " + path +
                      " -fps_mode passthrough -vf "
                      "scale=in_color_matrix=bt709:in_range=tv,format=rgb24 -f rawvideo -",
                  &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(pixels.size(), std::size_t{kFrames} * w * h * 3);
    // Quadrant centres, clear of the block edges where the coding blurs the borders.
    for (int f = 0; f < kFrames; ++f)
        for (std::uint32_t y : {h / 4, 3 * h / 4})
            for (std::uint32_t x : {w / 4, 3 * w / 4}) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(pixels.data()) +
                                ((static_cast<std::size_t>(f) * h + y) * w + x) * 3;
                const Rgb want = quadrant_at(x, y);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(p[c], want[c], 6)
                        << "frame " << f << " at " << x << "," << y << " channel " << c;
            }
    std::remove(path.c_str());
}

TEST_F(GpuNv12Test, TextureFramesNeedAnEncoderWithADevice) {
    VideoEncoderConfig config;
    config.width = 8;
    config.height = 4;
    auto encoder = VideoEncoder::create(config);
    ASSERT_TRUE(encoder) << encoder.error();
    EXPECT_FALSE((*encoder)->converts_on_gpu());
    std::vector<std::uint8_t> rgba(8 * 4 * 4, 200);
    auto refused = (*encoder)->send_frame(GpuTextureFrame{upload(rgba, 8, 4), 8, 4}, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "texture frames need an encoder made with a GPU device");
}

TEST(Nv12Readback, RowsArePaddedToTheCopyAlignment) {
    EXPECT_EQ(nv12_readback_pitch(1922), 7936u);
    EXPECT_EQ(nv12_readback_pitch(961), 4096u);
    EXPECT_EQ(nv12_readback_pitch(1920), 7680u);
    EXPECT_EQ(nv12_readback_pitch(960), 3840u);
}

}  // namespace
