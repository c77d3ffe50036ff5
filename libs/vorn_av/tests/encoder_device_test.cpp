// The encoder device's bring-up: its rules on what a driver reports, and the real bring-up on the
// software driver, which has no video extensions and so must refuse the device.

#include <gtest/gtest.h>

#include "vorn_av/encoder_device.hpp"

#include <gpu/gpu.hpp>

#include <dlfcn.h>

#include <string>
#include <vector>

using namespace vorn::av;

namespace {

TEST(EncoderDeviceRules, TheFirstGraphicsComputeFamilyCarriesTheRenderer) {
    struct Case {
        std::vector<std::uint32_t> flags;
        std::optional<std::uint32_t> family;
    };
    const std::uint32_t gc = kQueueGraphics | kQueueCompute;
    for (const Case& c : std::vector<Case>{
             {{gc}, 0},
             {{kQueueCompute, kQueueGraphics, gc | kQueueVideoEncode, gc}, 2},
             {{kQueueVideoEncode, gc}, 1},
             {{kQueueGraphics, kQueueCompute, kQueueVideoEncode}, std::nullopt},
             {{}, std::nullopt},
         }) {
        std::vector<QueueFamilyFlags> families;
        for (std::uint32_t f : c.flags)
            families.push_back({f});
        auto family = find_graphics_compute_family(families);
        if (c.family) {
            ASSERT_TRUE(family) << family.error();
            EXPECT_EQ(*family, *c.family);
        } else {
            ASSERT_FALSE(family);
            EXPECT_EQ(family.error(),
                      "no graphics+compute queue family found on the chosen physical device");
        }
    }
}

TEST(EncoderDeviceRules, ASeparateEncodeFamilyGetsItsOwnQueue) {
    EXPECT_EQ(encoder_queue_requests(0, 0), (std::vector<EncoderQueueRequest>{{0, 1.0f}}));
    EXPECT_EQ(encoder_queue_requests(0, 3),
              (std::vector<EncoderQueueRequest>{{0, 1.0f}, {3, 1.0f}}));
    EXPECT_EQ(encoder_queue_requests(2, 1),
              (std::vector<EncoderQueueRequest>{{2, 1.0f}, {1, 1.0f}}));
}

TEST(EncoderDeviceRules, TheVideoExtensionsFollowTheLayersOnce) {
    const std::vector<std::string> video = {"VK_KHR_video_queue", "VK_KHR_video_encode_queue",
                                            "VK_KHR_video_encode_h264",
                                            "VK_KHR_video_maintenance1"};
    EXPECT_EQ(encoder_device_extensions({}), video);
    std::vector<std::string> with_swapchain = {"VK_KHR_swapchain"};
    with_swapchain.insert(with_swapchain.end(), video.begin(), video.end());
    EXPECT_EQ(encoder_device_extensions({"VK_KHR_swapchain"}), with_swapchain);
    // A layer list that already names one keeps its place and gains no second copy.
    EXPECT_EQ(encoder_device_extensions({"VK_KHR_video_queue", "VK_KHR_swapchain"}),
              (std::vector<std::string>{"VK_KHR_video_queue", "VK_KHR_swapchain",
                                        "VK_KHR_video_encode_queue", "VK_KHR_video_encode_h264",
                                        "VK_KHR_video_maintenance1"}));
}

TEST(EncoderDeviceOnTheSoftwareDriver, ADriverWithoutTheVideoExtensionsRefusesTheDevice) {
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    auto instance = gpu::create_instance({.application_name = "vorn_av_tests"});
    if (!instance) GTEST_SKIP() << instance.error();
    auto adapter = gpu::request_adapter(*instance);
    if (!adapter) GTEST_SKIP() << adapter.error();
    // Capabilities as a probe on encoding hardware would have found them, on the graphics family.
    EncodeCaps caps;
    caps.queue_family_index = 0;
    caps.max_dpb_slots = 16;
    caps.max_level_idc = 51;
    auto brought = VulkanEncoderDevice::from_adapter(*adapter, caps, {.label = "encoder"});
    ASSERT_FALSE(brought);
    EXPECT_EQ(brought.error(),
              "vkCreateDevice failed \u2014 driver rejected one of the requested extensions or "
              "features (VK_ERROR_EXTENSION_NOT_PRESENT)");
    // Nothing of the refused device lingers: the standard device comes up and works.
    auto device = gpu::request_device(*adapter, {.label = "after the refusal"});
    ASSERT_TRUE(device) << device.error();
    auto buffer = gpu::create_buffer(
        *device, {.label = "probe", .size = 16, .usage = gpu::BufferUsage::CopyDst});
    EXPECT_TRUE(buffer) << buffer.error();
    gpu::poll(*device, true);
}

}  // namespace
