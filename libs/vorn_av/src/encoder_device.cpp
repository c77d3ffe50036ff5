#include "vorn_av/encoder_device.hpp"

#include <vulkan/vulkan.h>
#include <gpu/gpu.hpp>
#include <gpu/vulkan_interop.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace vorn::av {
namespace {

// Debian's headers predate the video maintenance extension: its feature record by value.
constexpr VkStructureType kVideoMaintenance1Features = static_cast<VkStructureType>(1000515000);
struct VideoMaintenance1Features {
    VkStructureType sType = kVideoMaintenance1Features;
    void* pNext = nullptr;
    VkBool32 videoMaintenance1 = VK_TRUE;
};

constexpr const char* kVideoExtensions[] = {"VK_KHR_video_queue", "VK_KHR_video_encode_queue",
                                            "VK_KHR_video_encode_h264",
                                            "VK_KHR_video_maintenance1"};

std::vector<QueueFamilyFlags> read_queue_families(const gpu::VulkanAdapterHandles& handles) {
    auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(handles.get_instance_proc_addr);
    auto instance = reinterpret_cast<VkInstance>(handles.instance);
    auto read = reinterpret_cast<PFN_vkGetPhysicalDeviceQueueFamilyProperties>(
        get_proc(instance, "vkGetPhysicalDeviceQueueFamilyProperties"));
    std::vector<QueueFamilyFlags> out;
    if (read == nullptr) return out;
    auto physical = reinterpret_cast<VkPhysicalDevice>(handles.physical_device);
    uint32_t count = 0;
    read(physical, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    read(physical, &count, families.data());
    for (const VkQueueFamilyProperties& family : families)
        out.push_back({family.queueFlags});
    return out;
}

}  // namespace

Result<std::uint32_t> find_graphics_compute_family(const std::vector<QueueFamilyFlags>& families) {
    constexpr std::uint32_t want = kQueueGraphics | kQueueCompute;
    for (std::uint32_t i = 0; i < families.size(); ++i)
        if ((families[i].queue_flags & want) == want) return i;
    return make_error("no graphics+compute queue family found on the chosen physical device");
}

std::vector<EncoderQueueRequest> encoder_queue_requests(std::uint32_t graphics_compute_family,
                                                        std::uint32_t encode_family) {
    std::vector<EncoderQueueRequest> out{{graphics_compute_family, 1.0f}};
    if (encode_family != graphics_compute_family) out.push_back({encode_family, 1.0f});
    return out;
}

std::vector<std::string> encoder_device_extensions(const std::vector<std::string>& layer) {
    std::vector<std::string> out;
    auto add = [&](const std::string& name) {
        if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    };
    for (const std::string& name : layer)
        add(name);
    for (const char* name : kVideoExtensions)
        add(name);
    return out;
}

Result<EncoderDeviceBringUp> VulkanEncoderDevice::from_adapter(
    const gpu::Adapter& adapter, const EncodeCaps& caps, const gpu::DeviceDescriptor& descriptor) {
    auto handles = gpu::adapter_vulkan_handles(adapter);
    if (!handles) return make_error("the adapter is not Vulkan-backed");
    auto graphics = find_graphics_compute_family(read_queue_families(*handles));
    if (!graphics) return make_error(graphics.error());

    std::vector<gpu::VulkanQueueRequest> queues;
    for (const EncoderQueueRequest& q : encoder_queue_requests(*graphics, caps.queue_family_index))
        queues.push_back({q.family_index, q.priority});
    // Timeline semaphores are among the layer's own features; the encode submissions
    // synchronise with synchronization 2.
    VideoMaintenance1Features maintenance;
    VkPhysicalDeviceSynchronization2Features sync2{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SYNCHRONIZATION_2_FEATURES};
    sync2.synchronization2 = VK_TRUE;
    sync2.pNext = &maintenance;
    gpu::VulkanDeviceRequest request;
    request.extensions = encoder_device_extensions(gpu::required_device_extensions(adapter));
    request.queues = std::move(queues);
    request.extra_features = &sync2;
    request.required_features = descriptor.required_features;
    gpu::VulkanDeviceCreation created = gpu::create_vulkan_device(adapter, request);
    if (created.vk_result != VK_SUCCESS) {
        return make_error(fmt::format(
            "vkCreateDevice failed \u2014 driver rejected one of the requested extensions or "
            "features ({})",
            gpu::vulkan_result_text(created.vk_result)));
    }
    auto vk_device = reinterpret_cast<VkDevice>(created.adoption.device);
    auto get_proc = reinterpret_cast<PFN_vkGetInstanceProcAddr>(handles->get_instance_proc_addr);
    auto get_device_proc = reinterpret_cast<PFN_vkGetDeviceProcAddr>(
        get_proc(reinterpret_cast<VkInstance>(handles->instance), "vkGetDeviceProcAddr"));
    if (get_device_proc == nullptr) {
        // Without device entry points the device cannot even be destroyed through them.
        auto destroy = reinterpret_cast<PFN_vkDestroyDevice>(
            get_proc(reinterpret_cast<VkInstance>(handles->instance), "vkDestroyDevice"));
        if (destroy != nullptr) destroy(vk_device, nullptr);
        return make_error("vkGetDeviceProcAddr missing");
    }

    // The layer owns the device from here, refused or not.
    created.adoption.queue_family_index = *graphics;
    auto device = gpu::adopt_vulkan_device(adapter, created.adoption, descriptor);
    if (!device) return make_error("adopting the encoder device failed: " + device.error());

    auto encoder = std::make_shared<VulkanEncoderDevice>();
    encoder->device_ = *device;
    encoder->vk_device_ = created.adoption.device;
    encoder->graphics_compute_family_ = *graphics;
    encoder->caps_ = caps;
    std::string missing;
    auto load = [&](VulkanFunction& slot, const char* name) {
        slot = reinterpret_cast<VulkanFunction>(get_device_proc(vk_device, name));
        if (slot == nullptr && missing.empty()) missing = name;
    };
    VulkanCoreFunctions& core = encoder->core_;
    load(core.get_device_queue, "vkGetDeviceQueue");
    load(core.queue_submit2, "vkQueueSubmit2");
    load(core.queue_wait_idle, "vkQueueWaitIdle");
    load(core.destroy_device, "vkDestroyDevice");
    VulkanVideoQueueFunctions& video = encoder->video_queue_;
    load(video.create_video_session, "vkCreateVideoSessionKHR");
    load(video.destroy_video_session, "vkDestroyVideoSessionKHR");
    load(video.get_video_session_memory_requirements, "vkGetVideoSessionMemoryRequirementsKHR");
    load(video.bind_video_session_memory, "vkBindVideoSessionMemoryKHR");
    load(video.create_video_session_parameters, "vkCreateVideoSessionParametersKHR");
    load(video.update_video_session_parameters, "vkUpdateVideoSessionParametersKHR");
    load(video.destroy_video_session_parameters, "vkDestroyVideoSessionParametersKHR");
    load(video.cmd_begin_video_coding, "vkCmdBeginVideoCodingKHR");
    load(video.cmd_end_video_coding, "vkCmdEndVideoCodingKHR");
    load(video.cmd_control_video_coding, "vkCmdControlVideoCodingKHR");
    VulkanVideoEncodeFunctions& encode = encoder->video_encode_;
    load(encode.cmd_encode_video, "vkCmdEncodeVideoKHR");
    load(encode.get_encoded_video_session_parameters, "vkGetEncodedVideoSessionParametersKHR");
    if (!missing.empty()) return make_error("the encoder device lacks the entry point " + missing);

    VkQueue queue = VK_NULL_HANDLE;
    reinterpret_cast<PFN_vkGetDeviceQueue>(core.get_device_queue)(
        vk_device, caps.queue_family_index, 0, &queue);
    if (queue == VK_NULL_HANDLE) {
        return make_error(
            fmt::format("encode queue handle is null \u2014 queue family index {} may be wrong",
                        caps.queue_family_index));
    }
    encoder->encode_queue_ = reinterpret_cast<std::uint64_t>(queue);
    EncoderDeviceBringUp out;
    out.device = *device;
    out.queue = gpu::device_queue(*device);
    out.encoder = std::move(encoder);
    return out;
}

}  // namespace vorn::av
