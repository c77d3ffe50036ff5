#include <algorithm>
#include <cstring>

#include "gpu/vulkan_interop.hpp"
#include "internal.hpp"

namespace gpu {

namespace detail {

std::string vk_result_text(VkResult result) {
    switch (result) {
        case VK_SUCCESS:
            return "VK_SUCCESS";
        case VK_NOT_READY:
            return "VK_NOT_READY";
        case VK_TIMEOUT:
            return "VK_TIMEOUT";
        case VK_ERROR_OUT_OF_HOST_MEMORY:
            return "VK_ERROR_OUT_OF_HOST_MEMORY";
        case VK_ERROR_OUT_OF_DEVICE_MEMORY:
            return "VK_ERROR_OUT_OF_DEVICE_MEMORY";
        case VK_ERROR_INITIALIZATION_FAILED:
            return "VK_ERROR_INITIALIZATION_FAILED";
        case VK_ERROR_DEVICE_LOST:
            return "VK_ERROR_DEVICE_LOST";
        case VK_ERROR_LAYER_NOT_PRESENT:
            return "VK_ERROR_LAYER_NOT_PRESENT";
        case VK_ERROR_EXTENSION_NOT_PRESENT:
            return "VK_ERROR_EXTENSION_NOT_PRESENT";
        case VK_ERROR_FEATURE_NOT_PRESENT:
            return "VK_ERROR_FEATURE_NOT_PRESENT";
        case VK_ERROR_INCOMPATIBLE_DRIVER:
            return "VK_ERROR_INCOMPATIBLE_DRIVER";
        case VK_ERROR_SURFACE_LOST_KHR:
            return "VK_ERROR_SURFACE_LOST_KHR";
        case VK_ERROR_OUT_OF_DATE_KHR:
            return "VK_ERROR_OUT_OF_DATE_KHR";
        case VK_SUBOPTIMAL_KHR:
            return "VK_SUBOPTIMAL_KHR";
        default:
            return "VkResult " + std::to_string(static_cast<int>(result));
    }
}

}  // namespace detail

const std::vector<std::string>& ray_query_device_extensions() {
    static const std::vector<std::string> names = {VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
                                                   VK_KHR_RAY_QUERY_EXTENSION_NAME,
                                                   VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME};
    return names;
}

bool ray_queries_offered(const std::vector<std::string>& extensions, bool acceleration_structure,
                         bool ray_query, bool buffer_device_address) {
    if (!acceleration_structure || !ray_query || !buffer_device_address) return false;
    for (const std::string& wanted : ray_query_device_extensions())
        if (std::find(extensions.begin(), extensions.end(), wanted) == extensions.end())
            return false;
    return true;
}

namespace {

VKAPI_ATTR VkBool32 VKAPI_CALL on_debug_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                VkDebugUtilsMessageTypeFlagsEXT,
                                                const VkDebugUtilsMessengerCallbackDataEXT* data,
                                                void* user) {
    if (!(severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT)) return VK_FALSE;
    auto* instance = static_cast<InstanceObject*>(user);
    std::string message = data && data->pMessage ? data->pMessage : "validation error";
    std::vector<std::shared_ptr<detail::DeviceShared>> devices;
    {
        std::lock_guard lock(instance->devices_mutex);
        for (auto& weak : instance->devices) {
            if (auto device = weak.lock()) devices.push_back(std::move(device));
        }
    }
    if (devices.empty()) {
        fprintf(stderr, "[gpu] validation: %s\n", message.c_str());
    }
    for (auto& device : devices)
        device->report_error(ErrorKind::Validation, message);
    return VK_FALSE;
}

bool has_extension(const std::vector<VkExtensionProperties>& list, const char* name) {
    return std::any_of(list.begin(), list.end(), [&](const VkExtensionProperties& e) {
        return std::strcmp(e.extensionName, name) == 0;
    });
}

AdapterType adapter_type(VkPhysicalDeviceType type) {
    switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
            return AdapterType::DiscreteGpu;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
            return AdapterType::IntegratedGpu;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
            return AdapterType::VirtualGpu;
        case VK_PHYSICAL_DEVICE_TYPE_CPU:
            return AdapterType::Cpu;
        default:
            return AdapterType::Other;
    }
}

FormatCapability capabilities_of(VkFormatFeatureFlags features, bool depth) {
    FormatCapability caps = FormatCapability::None;
    if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) caps = caps | FormatCapability::Sampled;
    if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT) {
        caps = caps | FormatCapability::Filterable;
    }
    if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) {
        caps = caps | FormatCapability::StorageWrite | FormatCapability::StorageReadWrite;
    }
    if (features & (depth ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT
                          : VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT)) {
        caps = caps | FormatCapability::RenderAttachment | FormatCapability::Multisample;
    }
    if (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT) {
        caps = caps | FormatCapability::Blendable;
    }
    return caps;
}

// Returns null when the device cannot host the layer (too old, no graphics queue,
// no dynamic rendering or timeline semaphores).
std::shared_ptr<AdapterObject> make_adapter(const Instance& instance, VkPhysicalDevice pd) {
    auto adapter = std::make_shared<AdapterObject>();
    adapter->instance = instance;
    adapter->physical_device = pd;
    vkGetPhysicalDeviceProperties(pd, &adapter->properties);
    const VkPhysicalDeviceProperties& p = adapter->properties;
    if (p.apiVersion < VK_API_VERSION_1_2) return nullptr;

    uint32_t count = 0;
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(pd, nullptr, &count, extensions.data());
    adapter->has_swapchain = has_extension(extensions, VK_KHR_SWAPCHAIN_EXTENSION_NAME);

    VkPhysicalDeviceDynamicRenderingFeatures dynamic_rendering{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DYNAMIC_RENDERING_FEATURES};
    VkPhysicalDeviceVulkan12Features v12{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = &v12;
    bool dynamic_rendering_available =
        p.apiVersion >= VK_API_VERSION_1_3 || has_extension(extensions, "VK_KHR_dynamic_rendering");
    if (dynamic_rendering_available) v12.pNext = &dynamic_rendering;
    // The ray-tracing feature records may be chained only when their extensions exist.
    std::vector<std::string> extension_names;
    extension_names.reserve(extensions.size());
    for (const VkExtensionProperties& e : extensions)
        extension_names.emplace_back(e.extensionName);
    VkPhysicalDeviceAccelerationStructureFeaturesKHR acceleration{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceRayQueryFeaturesKHR ray_query{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_QUERY_FEATURES_KHR};
    const bool ray_extensions = ray_queries_offered(extension_names, true, true, true);
    if (ray_extensions) {
        features.pNext = &acceleration;
        acceleration.pNext = &ray_query;
        ray_query.pNext = &v12;
    }
    vkGetPhysicalDeviceFeatures2(pd, &features);
    const bool ray_queries =
        ray_extensions && ray_queries_offered(extension_names, acceleration.accelerationStructure,
                                              ray_query.rayQuery, v12.bufferDeviceAddress);
    if (!dynamic_rendering.dynamicRendering || !v12.timelineSemaphore) return nullptr;
    adapter->needs_dynamic_rendering_extension = p.apiVersion < VK_API_VERSION_1_3;
    adapter->uniform_buffer_standard_layout = v12.uniformBufferStandardLayout;

    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vkGetPhysicalDeviceQueueFamilyProperties(pd, &count, families.data());
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        VkQueueFlags want = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT;
        if ((families[i].queueFlags & want) == want) {
            adapter->queue_family = i;
            adapter->timestamp_valid_bits = families[i].timestampValidBits;
            found = true;
            break;
        }
    }
    if (!found) return nullptr;

    AdapterInfo& info = adapter->info;
    info.name = p.deviceName;
    info.type = adapter_type(p.deviceType);
    info.vendor_id = p.vendorID;
    info.device_id = p.deviceID;
    info.api_version = p.apiVersion;
    VkPhysicalDeviceDriverProperties driver{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES};
    VkPhysicalDeviceProperties2 props2{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    props2.pNext = &driver;
    vkGetPhysicalDeviceProperties2(pd, &props2);
    info.driver = std::string(driver.driverName) + " " + driver.driverInfo;

    Feature f = Feature::None;
    if (p.limits.timestampComputeAndGraphics && adapter->timestamp_valid_bits > 0) {
        f = f | Feature::TimestampQuery;
    }
    if (features.features.samplerAnisotropy) f = f | Feature::AnisotropicFiltering;
    if (features.features.textureCompressionBC) f = f | Feature::TextureCompressionBc;
    if (features.features.drawIndirectFirstInstance) f = f | Feature::IndirectFirstInstance;
    if (v12.shaderFloat16) f = f | Feature::ShaderFloat16;
    if (ray_queries) f = f | Feature::RayQuery;

    for (size_t i = 1; i < adapter->formats.size(); ++i) {
        auto format = static_cast<TextureFormat>(i);
        bool depth = format_info(format).depth;
        for (int alternative = 0; alternative < 2; ++alternative) {
            VkFormat vk = detail::texture_format_candidate(format, alternative);
            if (vk == VK_FORMAT_UNDEFINED) break;
            VkFormatProperties fp{};
            vkGetPhysicalDeviceFormatProperties(pd, vk, &fp);
            FormatCapability caps = capabilities_of(fp.optimalTilingFeatures, depth);
            if (depth && !has(caps, FormatCapability::RenderAttachment)) continue;
            if (caps == FormatCapability::None) continue;
            adapter->formats[i] = {vk, caps};
            break;
        }
    }
    if (has(adapter->formats[static_cast<size_t>(TextureFormat::RGBA32Float)].capabilities,
            FormatCapability::Filterable)) {
        f = f | Feature::Float32Filterable;
    }
    if (adapter->formats[static_cast<size_t>(TextureFormat::Depth32FloatStencil8)].format !=
        VK_FORMAT_UNDEFINED) {
        f = f | Feature::Depth32FloatStencil8;
    }
    adapter->features = f;

    const VkPhysicalDeviceLimits& l = p.limits;
    Limits& limits = adapter->limits;
    limits.max_texture_dimension_1d = l.maxImageDimension1D;
    limits.max_texture_dimension_2d = l.maxImageDimension2D;
    limits.max_texture_dimension_3d = l.maxImageDimension3D;
    limits.max_texture_array_layers = l.maxImageArrayLayers;
    limits.max_bind_groups = std::min<uint32_t>(l.maxBoundDescriptorSets, 8);
    limits.max_dynamic_uniform_buffers_per_pipeline_layout =
        std::min<uint32_t>(l.maxDescriptorSetUniformBuffersDynamic, 16);
    limits.max_dynamic_storage_buffers_per_pipeline_layout =
        std::min<uint32_t>(l.maxDescriptorSetStorageBuffersDynamic, 16);
    limits.max_sampled_textures_per_shader_stage = l.maxPerStageDescriptorSampledImages;
    limits.max_samplers_per_shader_stage = l.maxPerStageDescriptorSamplers;
    limits.max_storage_buffers_per_shader_stage = l.maxPerStageDescriptorStorageBuffers;
    limits.max_storage_textures_per_shader_stage = l.maxPerStageDescriptorStorageImages;
    limits.max_uniform_buffers_per_shader_stage = l.maxPerStageDescriptorUniformBuffers;
    limits.max_uniform_buffer_binding_size = l.maxUniformBufferRange;
    limits.max_storage_buffer_binding_size = l.maxStorageBufferRange;
    limits.min_uniform_buffer_offset_alignment =
        std::max<uint32_t>(256, static_cast<uint32_t>(l.minUniformBufferOffsetAlignment));
    limits.min_storage_buffer_offset_alignment =
        std::max<uint32_t>(256, static_cast<uint32_t>(l.minStorageBufferOffsetAlignment));
    limits.max_vertex_buffers = std::min<uint32_t>(l.maxVertexInputBindings, 16);
    limits.max_vertex_attributes = std::min<uint32_t>(l.maxVertexInputAttributes, 32);
    limits.max_vertex_buffer_array_stride = l.maxVertexInputBindingStride;
    limits.max_color_attachments = std::min<uint32_t>(l.maxColorAttachments, 8);
    limits.max_compute_workgroup_storage_size = l.maxComputeSharedMemorySize;
    limits.max_compute_invocations_per_workgroup = l.maxComputeWorkGroupInvocations;
    limits.max_compute_workgroup_size_x = l.maxComputeWorkGroupSize[0];
    limits.max_compute_workgroup_size_y = l.maxComputeWorkGroupSize[1];
    limits.max_compute_workgroup_size_z = l.maxComputeWorkGroupSize[2];
    limits.max_compute_workgroups_per_dimension =
        std::min({l.maxComputeWorkGroupCount[0], l.maxComputeWorkGroupCount[1],
                  l.maxComputeWorkGroupCount[2]});
    VkPhysicalDeviceMaintenance3Properties m3{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES};
    props2.pNext = &m3;
    vkGetPhysicalDeviceProperties2(pd, &props2);
    limits.max_buffer_size = m3.maxMemoryAllocationSize;
    if (ray_queries) {
        VkPhysicalDeviceAccelerationStructurePropertiesKHR structures{
            VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_PROPERTIES_KHR};
        props2.pNext = &structures;
        vkGetPhysicalDeviceProperties2(pd, &props2);
        limits.max_blas_primitive_count = structures.maxPrimitiveCount;
        limits.max_blas_geometry_count = structures.maxGeometryCount;
        limits.max_tlas_instance_count = structures.maxInstanceCount;
        limits.max_acceleration_structures_per_shader_stage =
            structures.maxPerStageDescriptorAccelerationStructures;
    }
    limits.max_sampler_anisotropy =
        features.features.samplerAnisotropy ? l.maxSamplerAnisotropy : 1.0f;
    return adapter;
}

int type_rank(AdapterType type, PowerPreference preference) {
    switch (type) {
        case AdapterType::DiscreteGpu:
            return preference == PowerPreference::LowPower ? 1 : 0;
        case AdapterType::IntegratedGpu:
            return preference == PowerPreference::LowPower ? 0 : 1;
        case AdapterType::VirtualGpu:
            return 2;
        case AdapterType::Other:
            return 3;
        case AdapterType::Cpu:
            return 4;
    }
    return 5;
}

}  // namespace

InstanceObject::~InstanceObject() {
    if (messenger != VK_NULL_HANDLE) {
        auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        if (destroy) destroy(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

Result<Instance> create_instance(const InstanceDescriptor& descriptor) {
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(nullptr, &count, available.data());

    std::vector<const char*> extensions;
    auto instance = std::make_shared<InstanceObject>();
    if (descriptor.surfaces && has_extension(available, VK_KHR_SURFACE_EXTENSION_NAME)) {
        extensions.push_back(VK_KHR_SURFACE_EXTENSION_NAME);
        for (const char* name :
             {"VK_KHR_xlib_surface", "VK_KHR_xcb_surface", "VK_KHR_wayland_surface"}) {
            if (has_extension(available, name)) extensions.push_back(name);
        }
        instance->surfaces = true;
    }
    std::vector<const char*> layers;
    if (descriptor.validation) {
        vkEnumerateInstanceLayerProperties(&count, nullptr);
        std::vector<VkLayerProperties> layer_list(count);
        vkEnumerateInstanceLayerProperties(&count, layer_list.data());
        bool installed = std::any_of(layer_list.begin(), layer_list.end(), [](auto& layer) {
            return std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0;
        });
        if (installed && has_extension(available, VK_EXT_DEBUG_UTILS_EXTENSION_NAME)) {
            layers.push_back("VK_LAYER_KHRONOS_validation");
            extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
            instance->validation = true;
        }
    }

    // The synchronization checks need the layer's validation-features extension.
    const VkValidationFeatureEnableEXT synchronization =
        VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT;
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    bool with_features = false;
    if (instance->validation && descriptor.synchronization_validation) {
        uint32_t layer_count = 0;
        vkEnumerateInstanceExtensionProperties("VK_LAYER_KHRONOS_validation", &layer_count,
                                               nullptr);
        std::vector<VkExtensionProperties> layer_extensions(layer_count);
        vkEnumerateInstanceExtensionProperties("VK_LAYER_KHRONOS_validation", &layer_count,
                                               layer_extensions.data());
        if (has_extension(layer_extensions, VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME)) {
            extensions.push_back(VK_EXT_VALIDATION_FEATURES_EXTENSION_NAME);
            features.enabledValidationFeatureCount = 1;
            features.pEnabledValidationFeatures = &synchronization;
            with_features = true;
        }
    }

    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = descriptor.application_name.c_str();
    app.pEngineName = "vorn";
    app.apiVersion = VK_API_VERSION_1_3;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &app;
    info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    info.ppEnabledLayerNames = layers.data();
    if (with_features) info.pNext = &features;
    VkResult result = vkCreateInstance(&info, nullptr, &instance->instance);
    if (result != VK_SUCCESS) {
        instance->instance = VK_NULL_HANDLE;
        return Error{"creating the Vulkan instance failed: " + detail::vk_result_text(result)};
    }
    if (instance->validation) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance->instance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT messenger{
            VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messenger.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT |
                                    VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT;
        messenger.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
        messenger.pfnUserCallback = on_debug_message;
        messenger.pUserData = instance.get();
        if (create) create(instance->instance, &messenger, nullptr, &instance->messenger);
    }
    return instance;
}

std::vector<Adapter> enumerate_adapters(const Instance& instance) {
    std::vector<Adapter> adapters;
    if (!instance) return adapters;
    uint32_t count = 0;
    vkEnumeratePhysicalDevices(instance->instance, &count, nullptr);
    std::vector<VkPhysicalDevice> devices(count);
    vkEnumeratePhysicalDevices(instance->instance, &count, devices.data());
    for (VkPhysicalDevice pd : devices) {
        if (auto adapter = make_adapter(instance, pd)) adapters.push_back(std::move(adapter));
    }
    return adapters;
}

bool surface_supported(const Surface& surface, const Adapter& adapter);  // surface.cpp

Result<Adapter> request_adapter(const Instance& instance, const AdapterOptions& options) {
    if (!instance) return Error{"no instance"};
    std::vector<Adapter> candidates;
    for (Adapter& adapter : enumerate_adapters(instance)) {
        bool software = adapter->info.type == AdapterType::Cpu;
        if (options.force_fallback_adapter && !software) continue;
        if (!options.allow_software && software && !options.force_fallback_adapter) continue;
        if (options.compatible_surface && !surface_supported(options.compatible_surface, adapter)) {
            continue;
        }
        candidates.push_back(std::move(adapter));
    }
    if (candidates.empty()) {
        return Error{
            "no Vulkan 1.2 adapter with graphics, compute, timeline semaphores and dynamic "
            "rendering matches the request"};
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](const Adapter& a, const Adapter& b) {
        return type_rank(a->info.type, options.power_preference) <
               type_rank(b->info.type, options.power_preference);
    });
    return candidates.front();
}

AdapterInfo adapter_info(const Adapter& adapter) {
    return adapter ? adapter->info : AdapterInfo{};
}
Feature adapter_features(const Adapter& adapter) {
    return adapter ? adapter->features : Feature::None;
}
Limits adapter_limits(const Adapter& adapter) {
    return adapter ? adapter->limits : Limits{};
}

FormatCapability adapter_format_capabilities(const Adapter& adapter, TextureFormat format) {
    auto index = static_cast<size_t>(format);
    if (!adapter || index >= adapter->formats.size()) return FormatCapability::None;
    return adapter->formats[index].capabilities;
}

uint16_t adapter_max_anisotropy(const Adapter& adapter) {
    return adapter && has(adapter->features, Feature::AnisotropicFiltering) ? 16 : 1;
}

std::optional<VulkanAdapterHandles> adapter_vulkan_handles(const Adapter& adapter) {
    if (!adapter) return std::nullopt;
    VulkanAdapterHandles handles;
    handles.instance = reinterpret_cast<uint64_t>(adapter->instance->instance);
    handles.physical_device = reinterpret_cast<uint64_t>(adapter->physical_device);
    handles.get_instance_proc_addr = reinterpret_cast<void*>(&vkGetInstanceProcAddr);
    handles.api_version = adapter->properties.apiVersion;
    handles.graphics_compute_queue_family = adapter->queue_family;
    return handles;
}

std::vector<std::string> required_device_extensions(const Adapter& adapter) {
    std::vector<std::string> names;
    if (!adapter) return names;
    if (adapter->instance->surfaces && adapter->has_swapchain) {
        names.emplace_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    }
    if (adapter->needs_dynamic_rendering_extension) {
        names.emplace_back("VK_KHR_depth_stencil_resolve");
        names.emplace_back("VK_KHR_create_renderpass2");
        names.emplace_back("VK_KHR_dynamic_rendering");
    }
    return names;
}

}  // namespace gpu
