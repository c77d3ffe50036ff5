#pragma once
// Vulkan interoperation: the raw handles behind an adapter and a device, and the
// adoption of a Vulkan device created outside the layer (for example one that also
// carries a video queue). Handles travel as integers and pointers so that this
// header does not pull in vulkan.h.

#include <cstdint>
#include <string>
#include <vector>

#include "gpu/result.hpp"
#include "gpu/types.hpp"

namespace gpu {

struct VulkanAdapterHandles {
    uint64_t instance = 0;                   // VkInstance
    uint64_t physical_device = 0;            // VkPhysicalDevice
    void* get_instance_proc_addr = nullptr;  // PFN_vkGetInstanceProcAddr
    uint32_t api_version = 0;
    uint32_t graphics_compute_queue_family = 0;
};

// Every adapter of this layer is Vulkan-backed; absent only for an empty handle.
std::optional<VulkanAdapterHandles> adapter_vulkan_handles(const Adapter& adapter);

// The device extensions the layer enables on a device of this adapter, in order.
std::vector<std::string> required_device_extensions(const Adapter& adapter);

// The device extensions a device with Feature::RayQuery enables besides the layer's own.
const std::vector<std::string>& ray_query_device_extensions();
// Whether an adapter with these device extensions and feature bits can trace ray queries:
// every extension of ray_query_device_extensions and all three features.
bool ray_queries_offered(const std::vector<std::string>& extensions,
                         bool acceleration_structure, bool ray_query,
                         bool buffer_device_address);

// What an adopted device must have been created with: the extensions named by
// required_device_extensions, timeline semaphores, and dynamic rendering (core from
// Vulkan 1.3; the extension on 1.2), plus samplerAnisotropy when requested.
struct VulkanDeviceAdoption {
    uint64_t device = 0;  // VkDevice
    uint32_t queue_family_index = 0;
    uint32_t queue_index = 0;
    std::vector<std::string> enabled_extensions;
    Feature enabled_features = Feature::None;
    // When true the layer destroys the VkDevice with the last reference to it.
    bool take_ownership = false;
    // The device was made with uniformBufferStandardLayout (Vulkan 1.2): WGSL uniforms
    // holding mat3x2 and other narrow matrices are refused without it.
    bool uniform_buffer_standard_layout = false;
};

// With take_ownership the device is the layer's from the call on, also when it is refused.
Result<Device> adopt_vulkan_device(const Adapter& adapter, const VulkanDeviceAdoption& adoption,
                                   const DeviceDescriptor& descriptor = {});

// A VkDevice made the way request_device makes its own, for a caller that needs more of it
// (a video queue, video extensions and features): the layer's features, then the feature
// records of `extra_features` (a pNext chain of VkPhysicalDevice*Features structs) linked
// after them.
struct VulkanQueueRequest {
    uint32_t family_index = 0;
    float priority = 1.0f;
};
struct VulkanDeviceRequest {
    // Every extension to enable; empty means required_device_extensions.
    std::vector<std::string> extensions;
    // One queue of each family named; empty means one on the layer's graphics family.
    std::vector<VulkanQueueRequest> queues;
    const void* extra_features = nullptr;
    Feature required_features = Feature::None;
};
struct VulkanDeviceCreation {
    int32_t vk_result = 0;  // VkResult of vkCreateDevice
    // On success: the device with queue 0 of the graphics family, what it was made with and
    // take_ownership set, ready for adopt_vulkan_device. The caller owns it until then.
    VulkanDeviceAdoption adoption;
};
VulkanDeviceCreation create_vulkan_device(const Adapter& adapter,
                                          const VulkanDeviceRequest& request);
// "VK_ERROR_EXTENSION_NOT_PRESENT" and the like.
std::string vulkan_result_text(int32_t result);

struct VulkanDeviceHandles {
    uint64_t device = 0;  // VkDevice
    uint64_t queue = 0;   // VkQueue
    uint32_t queue_family_index = 0;
};
VulkanDeviceHandles device_vulkan_handles(const Device& device);

uint64_t texture_vulkan_image(const Texture& texture);  // VkImage
uint64_t buffer_vulkan_buffer(const Buffer& buffer);    // VkBuffer

}  // namespace gpu
