// Whether the adapter can encode H.264 through Vulkan Video. Only the physical device is
// queried; nothing is created.

#include "video_encode_probe.hpp"

#include <vulkan/vulkan.h>
#include <gpu/vulkan_interop.hpp>

#include <algorithm>
#include <cstring>

namespace vorn::engine {
namespace {
// Debian's headers keep video encode among the provisional extensions: the encode queue bit
// and the H.264 encode operation bit by value.
constexpr VkQueueFlags kVideoEncodeQueue = 0x00000040;
constexpr VkVideoCodecOperationFlagsKHR kEncodeH264 = 0x00010000;
}  // namespace

Result<std::optional<H264EncodeSupport>> probe_encode_support(const gpu::Adapter& adapter) {
    auto handles = gpu::adapter_vulkan_handles(adapter);
    if (!handles) return std::optional<H264EncodeSupport>{};
    auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(handles->get_instance_proc_addr);
    auto instance = reinterpret_cast<VkInstance>(handles->instance);
    auto physical = reinterpret_cast<VkPhysicalDevice>(handles->physical_device);
    auto enumerate = reinterpret_cast<PFN_vkEnumerateDeviceExtensionProperties>(
        get_proc(instance, "vkEnumerateDeviceExtensionProperties"));
    auto families = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties2>(
        get_proc(instance, "vkGetPhysicalDeviceQueueFamilyProperties2"));
    if (enumerate == nullptr) return make_error("vkEnumerateDeviceExtensionProperties missing");

    uint32_t count = 0;
    if (VkResult r = enumerate(physical, nullptr, &count, nullptr); r != VK_SUCCESS)
        return make_error("reading the device extensions failed (VkResult " +
                          std::to_string(static_cast<int>(r)) + ")");
    std::vector<VkExtensionProperties> extensions(count);
    if (VkResult r = enumerate(physical, nullptr, &count, extensions.data()); r != VK_SUCCESS)
        return make_error("reading the device extensions failed (VkResult " +
                          std::to_string(static_cast<int>(r)) + ")");
    for (const char* name :
         {"VK_KHR_video_queue", "VK_KHR_video_encode_queue", "VK_KHR_video_encode_h264"}) {
        bool present = std::any_of(extensions.begin(), extensions.end(), [&](const auto& e) {
            return std::strcmp(e.extensionName, name) == 0;
        });
        if (!present) return std::optional<H264EncodeSupport>{};
    }
    if (families == nullptr) return std::optional<H264EncodeSupport>{};

    uint32_t family_count = 0;
    families(physical, &family_count, nullptr);
    std::vector<VkQueueFamilyVideoPropertiesKHR> video(
        family_count,
        VkQueueFamilyVideoPropertiesKHR{VK_STRUCTURE_TYPE_QUEUE_FAMILY_VIDEO_PROPERTIES_KHR});
    std::vector<VkQueueFamilyProperties2> properties(
        family_count, VkQueueFamilyProperties2{VK_STRUCTURE_TYPE_QUEUE_FAMILY_PROPERTIES_2});
    for (uint32_t i = 0; i < family_count; ++i)
        properties[i].pNext = &video[i];
    families(physical, &family_count, properties.data());
    for (uint32_t i = 0; i < family_count; ++i) {
        bool encode = (properties[i].queueFamilyProperties.queueFlags & kVideoEncodeQueue) != 0;
        bool h264 = (video[i].videoCodecOperations & kEncodeH264) != 0;
        if (encode && h264) {
            H264EncodeSupport support;
            support.queue_family_index = i;
            return std::optional<H264EncodeSupport>{support};
        }
    }
    return std::optional<H264EncodeSupport>{};
}

}  // namespace vorn::engine
