// Window surfaces (through SDL2's Vulkan support) and their swapchains.

#include <SDL2/SDL.h>
#include <SDL2/SDL_vulkan.h>

#include <algorithm>

#include "internal.hpp"

namespace gpu {

struct SurfaceObject {
    Instance instance;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    std::shared_ptr<detail::DeviceShared> device;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    std::optional<SurfaceConfiguration> configuration;
    std::vector<Texture> images;
    std::vector<VkSemaphore> present_ready;  // per image
    std::optional<uint32_t> current;         // acquired, not yet presented

    void destroy_swapchain();
    ~SurfaceObject();
};

namespace {

TextureFormat from_vk_format(VkFormat format) {
    for (size_t i = 1; i < static_cast<size_t>(TextureFormat::Count); ++i) {
        auto candidate = static_cast<TextureFormat>(i);
        if (detail::texture_format_candidate(candidate, 0) == format) return candidate;
    }
    return TextureFormat::Undefined;
}

VkPresentModeKHR vk_present_mode(PresentMode mode) {
    switch (mode) {
        case PresentMode::Fifo:
            return VK_PRESENT_MODE_FIFO_KHR;
        case PresentMode::FifoRelaxed:
            return VK_PRESENT_MODE_FIFO_RELAXED_KHR;
        case PresentMode::Immediate:
            return VK_PRESENT_MODE_IMMEDIATE_KHR;
        case PresentMode::Mailbox:
            return VK_PRESENT_MODE_MAILBOX_KHR;
    }
    return VK_PRESENT_MODE_FIFO_KHR;
}

VkImageUsageFlags vk_image_usage(TextureUsage usage) {
    VkImageUsageFlags flags = 0;
    if (has(usage, TextureUsage::CopySrc)) flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (has(usage, TextureUsage::CopyDst)) flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (has(usage, TextureUsage::TextureBinding)) flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (has(usage, TextureUsage::StorageBinding)) flags |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (has(usage, TextureUsage::RenderAttachment)) flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    return flags;
}

// Creates or recreates the swapchain for the stored configuration. An empty window
// (minimised) leaves no swapchain; acquisition then reports Occluded.
Result<void> build_swapchain(SurfaceObject& s) {
    detail::DeviceShared& device = *s.device;
    const SurfaceConfiguration& config = *s.configuration;
    VkPhysicalDevice pd = device.adapter->physical_device;
    VkSurfaceCapabilitiesKHR caps{};
    VkResult result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, s.surface, &caps);
    if (result != VK_SUCCESS)
        return Error{"reading surface capabilities failed: " + detail::vk_result_text(result)};
    VkExtent2D extent{config.width, config.height};
    if (caps.currentExtent.width != UINT32_MAX) extent = caps.currentExtent;
    extent.width = std::clamp(extent.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    extent.height =
        std::clamp(extent.height, caps.minImageExtent.height, caps.maxImageExtent.height);

    {
        // Images of the old swapchain may still be read by work in flight.
        std::lock_guard lock(device.mutex);
        vkQueueWaitIdle(device.queue);
    }
    VkSwapchainKHR old = s.swapchain;
    s.swapchain = VK_NULL_HANDLE;
    s.images.clear();
    for (VkSemaphore semaphore : s.present_ready)
        vkDestroySemaphore(device.device, semaphore, nullptr);
    s.present_ready.clear();
    s.current.reset();
    if (extent.width == 0 || extent.height == 0) {
        if (old) vkDestroySwapchainKHR(device.device, old, nullptr);
        return {};
    }

    uint32_t count = std::max(caps.minImageCount, config.desired_maximum_frame_latency + 1);
    if (caps.maxImageCount) count = std::min(count, caps.maxImageCount);
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    switch (config.alpha_mode) {
        case CompositeAlphaMode::PreMultiplied:
            alpha = VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR;
            break;
        case CompositeAlphaMode::PostMultiplied:
            alpha = VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR;
            break;
        case CompositeAlphaMode::Inherit:
            alpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
            break;
        default:
            break;
    }
    if (!(caps.supportedCompositeAlpha & alpha)) {
        if (config.alpha_mode != CompositeAlphaMode::Auto &&
            config.alpha_mode != CompositeAlphaMode::Opaque) {
            if (old) vkDestroySwapchainKHR(device.device, old, nullptr);
            return Error{"the surface does not support that alpha mode"};
        }
        alpha = static_cast<VkCompositeAlphaFlagBitsKHR>(caps.supportedCompositeAlpha &
                                                         -caps.supportedCompositeAlpha);
    }
    VkSwapchainCreateInfoKHR ci{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    ci.surface = s.surface;
    ci.minImageCount = count;
    ci.imageFormat = detail::texture_format_candidate(config.format, 0);
    ci.imageColorSpace = VK_COLOR_SPACE_SRGB_NONLINEAR_KHR;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = vk_image_usage(config.usage);
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ci.preTransform = caps.currentTransform;
    ci.compositeAlpha = alpha;
    ci.presentMode = vk_present_mode(config.present_mode);
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = old;
    result = vkCreateSwapchainKHR(device.device, &ci, nullptr, &s.swapchain);
    if (old) vkDestroySwapchainKHR(device.device, old, nullptr);
    if (result != VK_SUCCESS) {
        s.swapchain = VK_NULL_HANDLE;
        return Error{"creating the swapchain failed: " + detail::vk_result_text(result)};
    }
    uint32_t image_count = 0;
    vkGetSwapchainImagesKHR(device.device, s.swapchain, &image_count, nullptr);
    std::vector<VkImage> images(image_count);
    vkGetSwapchainImagesKHR(device.device, s.swapchain, &image_count, images.data());
    for (VkImage image : images) {
        auto texture = std::make_shared<TextureObject>();
        texture->device = s.device;
        texture->image = image;
        texture->owned = false;
        texture->format = ci.imageFormat;
        texture->descriptor.label = "surface texture";
        texture->descriptor.size = {extent.width, extent.height, 1};
        texture->descriptor.format = config.format;
        texture->descriptor.usage = config.usage;
        s.images.push_back(std::move(texture));
        VkSemaphoreCreateInfo semaphore{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
        VkSemaphore ready = VK_NULL_HANDLE;
        vkCreateSemaphore(device.device, &semaphore, nullptr, &ready);
        s.present_ready.push_back(ready);
    }
    return {};
}

}  // namespace

void SurfaceObject::destroy_swapchain() {
    if (!device) return;
    {
        std::lock_guard lock(device->mutex);
        vkQueueWaitIdle(device->queue);
    }
    images.clear();
    for (VkSemaphore semaphore : present_ready)
        vkDestroySemaphore(device->device, semaphore, nullptr);
    present_ready.clear();
    if (swapchain) vkDestroySwapchainKHR(device->device, swapchain, nullptr);
    swapchain = VK_NULL_HANDLE;
}

SurfaceObject::~SurfaceObject() {
    destroy_swapchain();
    if (surface) vkDestroySurfaceKHR(instance->instance, surface, nullptr);
}

bool surface_supported(const Surface& surface, const Adapter& adapter) {
    if (!surface || !adapter || !adapter->has_swapchain) return false;
    VkBool32 supported = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(adapter->physical_device, adapter->queue_family,
                                         surface->surface, &supported);
    return supported == VK_TRUE;
}

Result<Surface> create_surface_from_sdl_window(const Instance& instance, void* sdl_window) {
    if (!instance) return Error{"no instance"};
    if (!sdl_window) return Error{"no window"};
    if (!instance->surfaces) return Error{"the instance was created without surface support"};
    auto surface = std::make_shared<SurfaceObject>();
    surface->instance = instance;
    if (!SDL_Vulkan_CreateSurface(static_cast<SDL_Window*>(sdl_window), instance->instance,
                                  &surface->surface)) {
        surface->surface = VK_NULL_HANDLE;
        return Error{std::string("creating the window surface failed: ") + SDL_GetError()};
    }
    return surface;
}

SurfaceCapabilities surface_capabilities(const Surface& surface, const Adapter& adapter) {
    SurfaceCapabilities result;
    if (!surface_supported(surface, adapter)) return result;
    VkPhysicalDevice pd = adapter->physical_device;
    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface->surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(pd, surface->surface, &count, formats.data());
    for (const VkSurfaceFormatKHR& f : formats) {
        TextureFormat format = from_vk_format(f.format);
        if (format != TextureFormat::Undefined &&
            f.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR &&
            std::find(result.formats.begin(), result.formats.end(), format) ==
                result.formats.end()) {
            result.formats.push_back(format);
        }
    }
    vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface->surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    vkGetPhysicalDeviceSurfacePresentModesKHR(pd, surface->surface, &count, modes.data());
    for (PresentMode mode : {PresentMode::Fifo, PresentMode::FifoRelaxed, PresentMode::Immediate,
                             PresentMode::Mailbox}) {
        if (std::find(modes.begin(), modes.end(), vk_present_mode(mode)) != modes.end()) {
            result.present_modes.push_back(mode);
        }
    }
    VkSurfaceCapabilitiesKHR caps{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(pd, surface->surface, &caps);
    TextureUsage usages = TextureUsage::None;
    for (TextureUsage usage :
         {TextureUsage::CopySrc, TextureUsage::CopyDst, TextureUsage::TextureBinding,
          TextureUsage::StorageBinding, TextureUsage::RenderAttachment}) {
        if ((caps.supportedUsageFlags & vk_image_usage(usage)) == vk_image_usage(usage)) {
            usages = usages | usage;
        }
    }
    result.usages = usages;
    return result;
}

Result<void> configure_surface(const Surface& surface, const Device& device,
                               const SurfaceConfiguration& configuration) {
    if (!surface || !device) return Error{"configure_surface needs a surface and a device"};
    const Adapter& adapter = device->shared->adapter;
    if (adapter->instance != surface->instance)
        return Error{"the surface belongs to another instance"};
    if (configuration.width == 0 || configuration.height == 0) {
        return Error{"surface size must not be empty"};
    }
    SurfaceCapabilities caps = surface_capabilities(surface, adapter);
    if (std::find(caps.formats.begin(), caps.formats.end(), configuration.format) ==
        caps.formats.end()) {
        return Error{std::string("the surface does not offer format ") +
                     detail::texture_format_name(configuration.format)};
    }
    if (std::find(caps.present_modes.begin(), caps.present_modes.end(),
                  configuration.present_mode) == caps.present_modes.end()) {
        return Error{"the surface does not offer that present mode"};
    }
    if ((configuration.usage & ~caps.usages) != TextureUsage::None ||
        configuration.usage == TextureUsage::None) {
        return Error{"the surface does not support that usage"};
    }
    if (surface->device && surface->device != device->shared) surface->destroy_swapchain();
    surface->device = device->shared;
    surface->configuration = configuration;
    auto built = build_swapchain(*surface);
    if (!built) surface->configuration.reset();
    return built;
}

SurfaceTexture surface_current_texture(const Surface& surface, uint64_t timeout_ns) {
    SurfaceTexture out;
    out.status = SurfaceStatus::Validation;
    if (!surface || !surface->configuration || !surface->device) return out;
    if (surface->current) return out;  // the previous texture was not presented
    detail::DeviceShared& device = *surface->device;
    if (device.lost) {
        out.status = SurfaceStatus::Lost;
        return out;
    }
    if (surface->swapchain == VK_NULL_HANDLE) {
        if (!build_swapchain(*surface) || surface->swapchain == VK_NULL_HANDLE) {
            out.status = SurfaceStatus::Occluded;
            return out;
        }
    }
    VkSemaphore acquired;
    {
        std::lock_guard lock(device.mutex);
        acquired = device.acquire_semaphore_locked();
    }
    uint32_t index = 0;
    VkResult result = vkAcquireNextImageKHR(device.device, surface->swapchain, timeout_ns, acquired,
                                            VK_NULL_HANDLE, &index);
    switch (result) {
        case VK_SUCCESS:
            out.status = SurfaceStatus::Success;
            break;
        case VK_SUBOPTIMAL_KHR:
            out.status = SurfaceStatus::Suboptimal;
            break;
        case VK_TIMEOUT:
        case VK_NOT_READY:
            out.status = SurfaceStatus::Timeout;
            break;
        case VK_ERROR_OUT_OF_DATE_KHR:
            out.status = SurfaceStatus::Outdated;
            break;
        case VK_ERROR_SURFACE_LOST_KHR:
            out.status = SurfaceStatus::Lost;
            break;
        case VK_ERROR_DEVICE_LOST:
            out.status = SurfaceStatus::Lost;
            device.mark_lost(DeviceLostReason::Unknown, "image acquisition reported device loss");
            break;
        default:
            out.status = SurfaceStatus::Validation;
            break;
    }
    std::lock_guard lock(device.mutex);
    if (out.status != SurfaceStatus::Success && out.status != SurfaceStatus::Suboptimal) {
        // Nothing was signalled: the semaphore is still unsignalled and reusable.
        device.free_semaphores.push_back(acquired);
        return out;
    }
    surface->current = index;
    out.texture = surface->images[index];
    // The next submission waits for the image; its previous contents are discarded.
    device.pending_waits.push_back(acquired);
    auto commands = device.setup_command_buffer();
    if (!commands) {
        out.status = SurfaceStatus::Validation;
        out.texture = nullptr;
        return out;
    }
    detail::record_texture_init(*commands, out.texture->image, VK_IMAGE_ASPECT_COLOR_BIT,
                                VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL);
    device.setup_references.push_back(out.texture);
    return out;
}

SurfaceStatus surface_present(const Surface& surface) {
    if (!surface || !surface->current || !surface->device) return SurfaceStatus::Validation;
    detail::DeviceShared& device = *surface->device;
    uint32_t index = *surface->current;
    surface->current.reset();
    VkSemaphore ready = surface->present_ready[index];
    {
        std::lock_guard lock(device.mutex);
        auto commands = device.setup_command_buffer();
        if (!commands) return SurfaceStatus::Validation;
        detail::record_texture_init(*commands, surface->images[index]->image,
                                    VK_IMAGE_ASPECT_COLOR_BIT, VK_IMAGE_LAYOUT_GENERAL,
                                    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
        if (!device.submit_locked({}, {}, {}, ready)) return SurfaceStatus::Lost;
        VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
        info.waitSemaphoreCount = 1;
        info.pWaitSemaphores = &ready;
        info.swapchainCount = 1;
        info.pSwapchains = &surface->swapchain;
        info.pImageIndices = &index;
        VkResult result = vkQueuePresentKHR(device.queue, &info);
        switch (result) {
            case VK_SUCCESS:
                return SurfaceStatus::Success;
            case VK_SUBOPTIMAL_KHR:
                return SurfaceStatus::Suboptimal;
            case VK_ERROR_OUT_OF_DATE_KHR:
                return SurfaceStatus::Outdated;
            case VK_ERROR_SURFACE_LOST_KHR:
                return SurfaceStatus::Lost;
            default:
                return SurfaceStatus::Validation;
        }
    }
}

}  // namespace gpu
