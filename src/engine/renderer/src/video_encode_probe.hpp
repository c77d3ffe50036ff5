#pragma once
// Whether the adapter can encode H.264 through Vulkan Video, and the device set-up that acts on
// the answer. Each step of the probe decides on plain values (what the driver reports), so that
// drivers this machine does not have can be stood in for.

#include <gpu/types.hpp>
#include <result/result.hpp>
#include <vorn_av/encoder_device.hpp>

#include "vorn_engine/renderer.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vorn::engine {

struct VideoQueueFamilyReport {
    std::uint32_t queue_flags = 0;             // VkQueueFlags
    std::uint32_t video_codec_operations = 0;  // VkVideoCodecOperationFlagsKHR
};
// The video and encode capabilities of the H.264 Main 4:2:0 8-bit encode profile; `caps` holds
// them (not the family) when `vk_result` is VK_SUCCESS.
struct VideoCapabilityReport {
    std::int32_t vk_result = 0;
    av::EncodeCaps caps;
};
// The formats offered for video-encode source images of that profile (VkFormat values).
struct VideoFormatReport {
    std::int32_t vk_result = 0;
    std::vector<std::int32_t> formats;
};

// What the probe asks of the driver, in the order it asks.
class EncodeProbeDriver {
  public:
    virtual ~EncodeProbeDriver() = default;
    virtual bool vulkan_backed() = 0;
    // An error when the list cannot be read.
    virtual Result<std::vector<std::string>> device_extensions() = 0;
    virtual std::vector<VideoQueueFamilyReport> queue_families() = 0;
    virtual VideoCapabilityReport h264_encode_capabilities() = 0;
    virtual VideoFormatReport encode_source_formats() = 0;
};

inline constexpr std::uint32_t kQueueVideoEncodeBit = 0x00000040;
inline constexpr std::uint32_t kCodecOperationEncodeH264 = 0x00010000;
inline constexpr std::int32_t kFormatNv12 = 1000156003;  // G8_B8R8_2PLANE_420_UNORM

bool lists_h264_encode_extensions(const std::vector<std::string>& extensions);
// The first family that encodes video and whose codec operations include H.264 encode.
std::optional<std::uint32_t> h264_encode_family(
    const std::vector<VideoQueueFamilyReport>& families);
bool offers_nv12_source(const VideoFormatReport& formats);

// No capabilities for every negative answer; an error only when the extension list cannot be
// read. Asks the driver no further than the first negative answer.
Result<std::optional<av::EncodeCaps>> probe_encode_support(EncodeProbeDriver& driver);
Result<std::optional<av::EncodeCaps>> probe_encode_support(const gpu::Adapter& adapter);

using EncodeProbe = std::function<Result<std::optional<av::EncodeCaps>>(const gpu::Adapter&)>;
using EncoderBringUp = std::function<Result<av::EncoderDeviceBringUp>(
    const gpu::Adapter&, const av::EncodeCaps&, const gpu::DeviceDescriptor&)>;
// create_gpu_device with the probe and the bring-up given.
bool create_gpu_device_with(const AdapterInfo& adapter, const std::string& label, DeviceBundle* out,
                            RenderError* error, const EncodeProbe& probe,
                            const EncoderBringUp& bring_up);

}  // namespace vorn::engine
