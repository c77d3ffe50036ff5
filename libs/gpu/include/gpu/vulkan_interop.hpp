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

Result<Device> adopt_vulkan_device(const Adapter& adapter, const VulkanDeviceAdoption& adoption,
                                   const DeviceDescriptor& descriptor = {});

struct VulkanDeviceHandles {
    uint64_t device = 0;  // VkDevice
    uint64_t queue = 0;   // VkQueue
    uint32_t queue_family_index = 0;
};
VulkanDeviceHandles device_vulkan_handles(const Device& device);

uint64_t texture_vulkan_image(const Texture& texture);  // VkImage
uint64_t buffer_vulkan_buffer(const Buffer& buffer);    // VkBuffer

}  // namespace gpu
