#pragma once
// The Vulkan device that hardware H.264 encoding runs on: made with the video extensions and an
// encode queue beside the renderer's graphics queue, handed to the GPU layer as the renderer's
// device, and shared with every H.264 encoder. The rules of its bring-up take plain values (what
// a driver reports) so that they can be checked without such a driver.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vorn::av {

struct VideoExtent {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const VideoExtent&) const = default;
};

// What the adapter offers for the H.264 Main 4:2:0 8-bit encode profile.
struct EncodeCaps {
    std::uint32_t queue_family_index = 0;
    // Video capabilities of the profile.
    std::uint64_t min_bitstream_buffer_offset_alignment = 0;
    std::uint64_t min_bitstream_buffer_size_alignment = 0;
    VideoExtent picture_access_granularity;
    VideoExtent min_coded_extent;
    VideoExtent max_coded_extent;
    std::uint32_t max_dpb_slots = 0;
    std::uint32_t max_active_reference_pictures = 0;
    std::string std_header_name;
    std::uint32_t std_header_version = 0;
    // Encode capabilities.
    std::uint32_t rate_control_modes = 0;
    std::uint32_t max_rate_control_layers = 0;
    std::uint64_t max_bitrate = 0;
    std::uint32_t max_quality_levels = 0;
    VideoExtent input_picture_granularity;
    std::uint32_t supported_feedback_flags = 0;
    // H.264 capabilities: the level is what the encoder uses.
    std::int32_t max_level_idc = 0;
};

// One queue family as the driver reports it (VkQueueFlags).
struct QueueFamilyFlags {
    std::uint32_t queue_flags = 0;
};

inline constexpr std::uint32_t kQueueGraphics = 0x1;
inline constexpr std::uint32_t kQueueCompute = 0x2;
inline constexpr std::uint32_t kQueueVideoEncode = 0x40;

// The first family with both graphics and compute.
Result<std::uint32_t> find_graphics_compute_family(const std::vector<QueueFamilyFlags>& families);

struct EncoderQueueRequest {
    std::uint32_t family_index = 0;
    float priority = 1.0f;
    bool operator==(const EncoderQueueRequest&) const = default;
};
// One queue on the graphics+compute family and, when the encode family is another, one there.
std::vector<EncoderQueueRequest> encoder_queue_requests(std::uint32_t graphics_compute_family,
                                                        std::uint32_t encode_family);

// The GPU layer's extensions for the adapter followed by the video ones, each once.
std::vector<std::string> encoder_device_extensions(const std::vector<std::string>& layer);

// The device's entry points, as untyped function pointers the encode session casts.
using VulkanFunction = void (*)();
struct VulkanCoreFunctions {
    VulkanFunction get_device_queue = nullptr;
    VulkanFunction queue_submit2 = nullptr;
    VulkanFunction queue_wait_idle = nullptr;
    VulkanFunction destroy_device = nullptr;
};
struct VulkanVideoQueueFunctions {
    VulkanFunction create_video_session = nullptr;
    VulkanFunction destroy_video_session = nullptr;
    VulkanFunction get_video_session_memory_requirements = nullptr;
    VulkanFunction bind_video_session_memory = nullptr;
    VulkanFunction create_video_session_parameters = nullptr;
    VulkanFunction update_video_session_parameters = nullptr;
    VulkanFunction destroy_video_session_parameters = nullptr;
    VulkanFunction cmd_begin_video_coding = nullptr;
    VulkanFunction cmd_end_video_coding = nullptr;
    VulkanFunction cmd_control_video_coding = nullptr;
};
struct VulkanVideoEncodeFunctions {
    VulkanFunction cmd_encode_video = nullptr;
    VulkanFunction get_encoded_video_session_parameters = nullptr;
};

class VulkanEncoderDevice;

// What a successful bring-up returns: the renderer's device and queue, and the encoder device.
struct EncoderDeviceBringUp {
    gpu::Device device;
    gpu::Queue queue;
    std::shared_ptr<VulkanEncoderDevice> encoder;
};

class VulkanEncoderDevice {
  public:
    // Creates the Vulkan device with the video extensions and the encode queue for an adapter
    // that passed the encode probe, and hands it to the GPU layer.
    // `descriptor` names the device and the GPU layer features it must have.
    static Result<EncoderDeviceBringUp> from_adapter(const gpu::Adapter& adapter,
                                                     const EncodeCaps& caps,
                                                     const gpu::DeviceDescriptor& descriptor = {});

    // The GPU layer's device over the same VkDevice: held here so that the device lives as long
    // as the last holder of either.
    const gpu::Device& device() const { return device_; }
    std::uint64_t vk_device() const { return vk_device_; }        // VkDevice
    std::uint64_t encode_queue() const { return encode_queue_; }  // VkQueue, queue 0
    std::uint32_t graphics_compute_family() const { return graphics_compute_family_; }
    std::uint32_t encode_family() const { return caps_.queue_family_index; }
    const EncodeCaps& caps() const { return caps_; }
    const VulkanCoreFunctions& core() const { return core_; }
    const VulkanVideoQueueFunctions& video_queue() const { return video_queue_; }
    const VulkanVideoEncodeFunctions& video_encode() const { return video_encode_; }

  private:
    gpu::Device device_;
    std::uint64_t vk_device_ = 0;
    std::uint64_t encode_queue_ = 0;
    std::uint32_t graphics_compute_family_ = 0;
    EncodeCaps caps_;
    VulkanCoreFunctions core_;
    VulkanVideoQueueFunctions video_queue_;
    VulkanVideoEncodeFunctions video_encode_;
};

}  // namespace vorn::av
