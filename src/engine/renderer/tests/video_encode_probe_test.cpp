// The H.264 encode probe and the device set-up acting on its answer. Drivers with Vulkan Video
// encode are stood in for by fabricated reports; the device set-up itself always runs on the
// machine's adapter (the software driver, which offers no video encode), so every fallback ends
// in a real working device.

#include <gtest/gtest.h>

#include "video_encode_probe.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>

#include <dlfcn.h>

#include <string>
#include <thread>
#include <vector>

namespace vorn::engine {
namespace {

constexpr std::int32_t kVkSuccess = 0;
constexpr std::int32_t kVkProfileCodecNotSupported = -1000023004;
constexpr std::int32_t kFormat3Plane420 = 1000156002;  // G8_B8_R8_3PLANE_420_UNORM

const std::vector<std::string> kAllVideoExtensions = {"VK_KHR_swapchain", "VK_KHR_video_queue",
                                                      "VK_KHR_video_encode_queue",
                                                      "VK_KHR_video_encode_h264"};

// A driver that reports what the row says and counts what it was asked.
struct FabricatedDriver final : EncodeProbeDriver {
    bool vulkan = true;
    std::optional<std::string> extension_error;
    std::vector<std::string> extensions = kAllVideoExtensions;
    std::vector<VideoQueueFamilyReport> families;
    VideoCapabilityReport capabilities;
    VideoFormatReport formats;
    std::vector<std::string> asked;

    bool vulkan_backed() override { return vulkan; }
    Result<std::vector<std::string>> device_extensions() override {
        asked.push_back("extensions");
        if (extension_error) return make_error(*extension_error);
        return extensions;
    }
    std::vector<VideoQueueFamilyReport> queue_families() override {
        asked.push_back("families");
        return families;
    }
    VideoCapabilityReport h264_encode_capabilities() override {
        asked.push_back("capabilities");
        return capabilities;
    }
    VideoFormatReport encode_source_formats() override {
        asked.push_back("formats");
        return formats;
    }
};

// A driver whose second family encodes H.264 and whose capability records are filled in.
FabricatedDriver encoding_driver() {
    FabricatedDriver driver;
    driver.families = {{0x7, 0}, {0x40, 0x1}, {0x40 | 0x2, 0x00010000}, {0x40, 0x00010000}};
    av::EncodeCaps& caps = driver.capabilities.caps;
    caps.queue_family_index = 99;  // the family is the probe's own finding
    caps.max_dpb_slots = 16;
    caps.max_active_reference_pictures = 4;
    caps.max_coded_extent = {4096, 4096};
    caps.min_coded_extent = {64, 64};
    caps.std_header_name = "VK_STD_vulkan_video_codec_h264_encode";
    caps.max_bitrate = 100'000'000;
    caps.max_level_idc = 51;
    driver.formats = {kVkSuccess, {kFormat3Plane420, kFormatNv12}};
    return driver;
}

std::vector<std::string> log_lines_of(const std::function<void()>& body) {
    std::vector<std::string> lines;
    log::set_log_listener([&lines, owner = std::this_thread::get_id()](const log::LogEntry& e) {
        if (std::this_thread::get_id() == owner) lines.push_back(e.level + " " + e.message);
    });
    body();
    log::set_log_listener({});
    return lines;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    return out;
}

const std::string kUnsupported =
    "INFO Adapter does not advertise Vulkan Video H.264 encode \u2014 probing VA-API";
const std::string kCpuEncode =
    "INFO No hardware H.264 encode backend on this adapter \u2014 recordings encode on the CPU";

class EncodeProbeDevice : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Unloading the software driver or the validation layer makes LeakSanitizer report
        // their own allocations; keeping them loaded avoids that.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
        gpu_instance(true);
    }

    void SetUp() override {
        std::string error;
        auto found = request_adapter(&error);
        ASSERT_TRUE(found) << error;
        adapter = *found;
    }

    // The device set-up with the probe answering from `driver` and the real bring-up.
    std::vector<std::string> set_up_device(FabricatedDriver& driver, DeviceBundle& bundle) {
        return log_lines_of([&] {
            RenderError error;
            ASSERT_TRUE(create_gpu_device_with(
                adapter, "Probe Device", &bundle, &error,
                [&](const gpu::Adapter&) { return probe_encode_support(driver); },
                [](const gpu::Adapter& handle, const av::EncodeCaps& caps,
                   const gpu::DeviceDescriptor& descriptor) {
                    return av::VulkanEncoderDevice::from_adapter(handle, caps, descriptor);
                }))
                << error.text;
        });
    }

    // The standard device came up and takes work.
    static void expect_working_standard_device(const DeviceBundle& bundle) {
        ASSERT_TRUE(bundle.device);
        EXPECT_FALSE(bundle.video_encoder);
        auto buffer =
            gpu::create_buffer(bundle.device->device,
                               {.label = "probe", .size = 16, .usage = gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(buffer) << buffer.error();
        gpu::poll(bundle.device->device, true);
    }

    AdapterInfo adapter;
};

TEST_F(EncodeProbeDevice, EachNegativeAnswerEndsTheProbeAndTakesTheStandardRoad) {
    struct Row {
        const char* name;
        std::function<void(FabricatedDriver&)> change;
        std::vector<std::string> asked;  // how far the probe went
        std::string line;                // what the device set-up logged
    };
    const std::vector<Row> rows = {
        {"not Vulkan-backed", [](FabricatedDriver& d) { d.vulkan = false; }, {}, kUnsupported},
        {"extension list unreadable",
         [](FabricatedDriver& d) {
             d.extension_error = "reading the device extensions failed (VK_ERROR_DEVICE_LOST)";
         },
         {"extensions"},
         "WARN H.264 video encode probe errored (reading the device extensions failed "
         "(VK_ERROR_DEVICE_LOST)) \u2014 falling back to standard device creation"},
        {"video queue and encode queue without H.264 encode",
         [](FabricatedDriver& d) {
             d.extensions = {"VK_KHR_video_queue", "VK_KHR_video_encode_queue"};
         },
         {"extensions"},
         kUnsupported},
        {"no video extension at all",
         [](FabricatedDriver& d) { d.extensions = {"VK_KHR_swapchain"}; },
         {"extensions"},
         kUnsupported},
        {"no family encodes video",
         [](FabricatedDriver& d) {
             d.families = {{0x7, 0x00010000}, {0x20, 0x1}};
         },
         {"extensions", "families"},
         kUnsupported},
        {"the encode family does not encode H.264",
         [](FabricatedDriver& d) {
             d.families = {{0x7, 0}, {0x40, 0x00020000}};
         },
         {"extensions", "families"},
         kUnsupported},
        {"the capability query fails",
         [](FabricatedDriver& d) { d.capabilities.vk_result = kVkProfileCodecNotSupported; },
         {"extensions", "families", "capabilities"},
         kUnsupported},
        {"the format query fails",
         [](FabricatedDriver& d) {
             d.formats = {kVkProfileCodecNotSupported, {kFormatNv12}};
         },
         {"extensions", "families", "capabilities", "formats"},
         kUnsupported},
        {"no NV12 among the source formats",
         [](FabricatedDriver& d) {
             d.formats = {kVkSuccess, {kFormat3Plane420}};
         },
         {"extensions", "families", "capabilities", "formats"},
         kUnsupported},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FabricatedDriver driver = encoding_driver();
        row.change(driver);
        DeviceBundle bundle;
        auto lines = set_up_device(driver, bundle);
        EXPECT_EQ(driver.asked, row.asked);
        EXPECT_TRUE(has_line(lines, row.line)) << joined(lines);
        EXPECT_TRUE(has_line(lines, kCpuEncode)) << joined(lines);
        expect_working_standard_device(bundle);

        FabricatedDriver again = encoding_driver();
        row.change(again);
        auto probed = probe_encode_support(again);
        if (row.line == kUnsupported) {
            ASSERT_TRUE(probed) << probed.error();
            EXPECT_FALSE(probed->has_value());
        } else {
            EXPECT_FALSE(probed);
        }
    }
}

TEST_F(EncodeProbeDevice, AnEncodingAdapterYieldsItsCapsAndTheFirstH264EncodeFamily) {
    FabricatedDriver driver = encoding_driver();
    auto probed = probe_encode_support(driver);
    ASSERT_TRUE(probed) << probed.error();
    ASSERT_TRUE(probed->has_value());
    const av::EncodeCaps& caps = **probed;
    EXPECT_EQ(caps.queue_family_index, 2u) << "family 1 decodes, family 3 comes later";
    EXPECT_EQ(caps.max_dpb_slots, 16u);
    EXPECT_EQ(caps.max_active_reference_pictures, 4u);
    EXPECT_EQ(caps.max_coded_extent, (av::VideoExtent{4096, 4096}));
    EXPECT_EQ(caps.std_header_name, "VK_STD_vulkan_video_codec_h264_encode");
    EXPECT_EQ(caps.max_bitrate, 100'000'000u);
    EXPECT_EQ(caps.max_level_idc, 51);
}

// The software driver lacks the video extensions, so a probe that found encode support leads
// to a device the driver refuses: the set-up says why and falls back.
TEST_F(EncodeProbeDevice, APassedProbeOnADriverWithoutTheExtensionsFallsBack) {
    FabricatedDriver driver = encoding_driver();
    // Its one family (as on this driver) draws, computes and, as reported, encodes.
    driver.families = {{0x7 | 0x40, 0x00010000}};
    DeviceBundle bundle;
    auto lines = set_up_device(driver, bundle);
    EXPECT_TRUE(has_line(lines,
                         "INFO H.264 video encode available on this adapter via Vulkan Video "
                         "(queue family 0, max DPB 16) \u2014 the device is brought up by the "
                         "video encoder library"))
        << joined(lines);
    EXPECT_TRUE(has_line(lines,
                         "WARN H.264 encode probe succeeded but VulkanEncoderDevice::from_adapter "
                         "failed (vkCreateDevice failed \u2014 driver rejected one of the "
                         "requested extensions or features (VK_ERROR_EXTENSION_NOT_PRESENT)) "
                         "\u2014 falling back to standard device creation"))
        << joined(lines);
    EXPECT_TRUE(has_line(lines, kCpuEncode)) << joined(lines);
    expect_working_standard_device(bundle);
}

TEST_F(EncodeProbeDevice, ASuccessfulBringUpGivesTheRendererItsDeviceAndTheEncoderDevice) {
    FabricatedDriver driver = encoding_driver();
    auto made = gpu::request_device(adapter.handle, {.label = "stand-in encoder device"});
    ASSERT_TRUE(made) << made.error();
    auto encoder = std::make_shared<av::VulkanEncoderDevice>();
    std::string label_asked;
    DeviceBundle bundle;
    auto lines = log_lines_of([&] {
        RenderError error;
        ASSERT_TRUE(create_gpu_device_with(
            adapter, "Probe Device", &bundle, &error,
            [&](const gpu::Adapter&) { return probe_encode_support(driver); },
            [&](const gpu::Adapter&, const av::EncodeCaps& caps,
                const gpu::DeviceDescriptor& descriptor) -> Result<av::EncoderDeviceBringUp> {
                EXPECT_EQ(caps.queue_family_index, 2u);
                label_asked = descriptor.label;
                return av::EncoderDeviceBringUp{*made, gpu::device_queue(*made), encoder};
            }))
            << error.text;
    });
    EXPECT_TRUE(has_line(lines,
                         "INFO H.264 video encode available on this adapter via Vulkan Video "
                         "(queue family 2, max DPB 16) \u2014 the device is brought up by the "
                         "video encoder library"))
        << joined(lines);
    EXPECT_FALSE(has_line(lines, kCpuEncode)) << joined(lines);
    EXPECT_EQ(label_asked, "Probe Device");
    ASSERT_TRUE(bundle.device);
    EXPECT_EQ(bundle.device->device, *made) << "the renderer draws on the encoder's device";
    ASSERT_TRUE(bundle.video_encoder);
    EXPECT_EQ(bundle.video_encoder->device, encoder);
    EXPECT_EQ(bundle.video_encoder->codecs, (std::vector<std::string>{"h264"}));
}

TEST_F(EncodeProbeDevice, TheRealProbeOnTheSoftwareDriverAnswersUnsupported) {
    auto probed = probe_encode_support(adapter.handle);
    ASSERT_TRUE(probed) << probed.error();
    EXPECT_FALSE(probed->has_value());
    DeviceBundle bundle;
    auto lines = log_lines_of([&] {
        RenderError error;
        ASSERT_TRUE(create_gpu_device(adapter, "Headless Device", &bundle, &error)) << error.text;
    });
    EXPECT_TRUE(has_line(lines, kUnsupported)) << joined(lines);
    EXPECT_TRUE(has_line(lines, kCpuEncode)) << joined(lines);
    expect_working_standard_device(bundle);
}

}  // namespace
}  // namespace vorn::engine
