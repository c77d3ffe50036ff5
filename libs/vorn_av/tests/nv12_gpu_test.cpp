// RGB to NV12 on the GPU (the software driver here) against the CPU conversion's bytes: the
// same codes up to the dither's one code value, grain within its amplitude, and readback rows
// packed from their aligned pitch.

#include <gtest/gtest.h>

#include "vorn_av/nv12_gpu.hpp"

#include <gpu/gpu.hpp>

#include <dlfcn.h>

#include <cstdlib>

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

TEST(Nv12Readback, RowsArePaddedToTheCopyAlignment) {
    EXPECT_EQ(nv12_readback_pitch(1922), 7936u);
    EXPECT_EQ(nv12_readback_pitch(961), 4096u);
    EXPECT_EQ(nv12_readback_pitch(1920), 7680u);
    EXPECT_EQ(nv12_readback_pitch(960), 3840u);
}

}  // namespace
