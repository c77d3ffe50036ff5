/*
 * Gives each test in a suite its own instance, adapter, device and queue, built in that order
 * because each is made from the one before. SetUp skips the test when no instance or adapter can
 * be had, but fails it when an adapter refuses a device. Tests draw into a texture, submit through
 * the shared queue, then pass the texture to read_texture and look up single pixels with at.
 */
#pragma once
// A device on the software Vulkan driver, with validation errors failing the test, and the
// read-back of a texture's pixels.

#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vorn::ui::test_support {

class GpuTest : public ::testing::Test {
  protected:
    // RTLD_NODELETE keeps the driver mapped even if its handle is closed later.
    static void SetUpTestSuite() { dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE); }
    void SetUp() override {
        log::log_ring_clear();
        auto instance_made = gpu::create_instance({.application_name = "ui_tests"});
        if (!instance_made) GTEST_SKIP() << instance_made.error();
        instance = *instance_made;
        auto adapter_found = gpu::request_adapter(instance);
        if (!adapter_found) GTEST_SKIP() << adapter_found.error();
        adapter = *adapter_found;
        auto device_made = gpu::request_device(adapter, {.label = "ui test device"});
        ASSERT_TRUE(device_made) << device_made.error();
        device = *device_made;
        queue = gpu::device_queue(device);
        gpu::set_uncaptured_error_handler(device, [](gpu::ErrorKind, const std::string& message) {
            ADD_FAILURE() << "GPU validation: " << message;
        });
    }
    void TearDown() override {
        // TearDown also runs after a skipped or failed SetUp, when there may be no device to wait
        // for.
        if (device) gpu::poll(device, true);
    }

    std::vector<std::uint8_t> read_texture(const gpu::Texture& texture, std::uint32_t width,
                                           std::uint32_t height) {
        // Texture copies need rows of a multiple of 256 bytes: a width of 160 is 640 bytes, padded
        // to 768.
        const std::uint32_t row = (width * 4 + 255) / 256 * 256;
        auto buffer =
            gpu::create_buffer(device, {"readback", std::uint64_t{row} * height,
                                        gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(buffer);
        auto encoder = gpu::create_command_encoder(device);
        gpu::copy_texture_to_buffer(encoder, {texture}, {*buffer, {0, row, height}},
                                    {width, height, 1});
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands && gpu::queue_submit(queue, *commands));
        bool mapped = false;
        gpu::map_async(*buffer, gpu::MapMode::Read, 0, 0,
                       [&](gpu::MapStatus s) { mapped = s == gpu::MapStatus::Success; });
        // Waits for the copy and runs the map callback, which writes to the local flag.
        gpu::poll(device, true);
        EXPECT_TRUE(mapped);
        std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
        auto range = gpu::mapped_range(*buffer, 0, 0);
        // Drops each row's padding, so that at can index by width alone.
        for (std::uint32_t y = 0; y < height; ++y)
            std::memcpy(out.data() + std::size_t{y} * width * 4,
                        range.data() + std::size_t{y} * row, width * 4);
        gpu::unmap(*buffer);
        return out;
    }
    static std::array<int, 4> at(const std::vector<std::uint8_t>& image, std::uint32_t width,
                                 std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* p = &image.at((std::size_t{y} * width + x) * 4);
        return {p[0], p[1], p[2], p[3]};
    }

    gpu::Instance instance;
    gpu::Adapter adapter;
    gpu::Device device;
    gpu::Queue queue;
};

}  // namespace vorn::ui::test_support
