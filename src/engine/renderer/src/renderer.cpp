#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_utils.hpp"

#include "video_encode_probe.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

namespace vorn::engine {

std::string render_error_debug(const RenderError& error) {
    static const char* names[] = {"InitializationError", "BufferCreationError",
                                  "PipelineCreationError", "ShaderError", "RenderError"};
    std::string escaped;
    for (char c : error.text) {
        if (c == '"' || c == '\\') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return std::string(names[static_cast<int>(error.kind)]) + "(\"" + escaped + "\")";
}

const char* texture_format_name(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8Unorm:
            return "Rgba8Unorm";
        case TextureFormat::Bgra8Unorm:
            return "Bgra8Unorm";
        case TextureFormat::Rgba8UnormSrgb:
            return "Rgba8UnormSrgb";
        case TextureFormat::Bgra8UnormSrgb:
            return "Bgra8UnormSrgb";
    }
    return "Unknown";
}

namespace {

std::string adapter_type_name(gpu::AdapterType type) {
    switch (type) {
        case gpu::AdapterType::DiscreteGpu:
            return "DiscreteGpu";
        case gpu::AdapterType::IntegratedGpu:
            return "IntegratedGpu";
        case gpu::AdapterType::VirtualGpu:
            return "VirtualGpu";
        case gpu::AdapterType::Cpu:
            return "Cpu";
        case gpu::AdapterType::Other:
            break;
    }
    return "Other";
}

AdapterInfo describe(const gpu::Adapter& adapter) {
    gpu::AdapterInfo info = gpu::adapter_info(adapter);
    AdapterInfo out;
    out.handle = adapter;
    out.name = info.name;
    out.vendor = info.vendor_id;
    out.device = info.device_id;
    out.backend = "Vulkan";
    out.device_type = adapter_type_name(info.type);
    out.anisotropic_filtering =
        gpu::has(gpu::adapter_features(adapter), gpu::Feature::AnisotropicFiltering);
    return out;
}

}  // namespace

gpu::Instance gpu_instance(bool validation) {
    // Never destroyed: destroying the instance unloads the driver, whose own allocations
    // would then show up as leaks at exit; the process ends with the instance anyway.
    static std::once_flag once;
    static gpu::Instance* instance = new gpu::Instance();
    std::call_once(once, [&] {
        auto created = gpu::create_instance({.application_name = "vorn", .validation = validation});
        if (created)
            *instance = *created;
        else
            VORN_ERROR("Failed to create the Vulkan instance: {}", created.error());
    });
    return *instance;
}

std::vector<AdapterInfo> enumerate_adapters() {
    std::vector<AdapterInfo> adapters;
    gpu::Instance instance = gpu_instance();
    if (!instance) return adapters;
    for (const gpu::Adapter& adapter : gpu::enumerate_adapters(instance))
        adapters.push_back(describe(adapter));
    return adapters;
}

std::optional<AdapterInfo> request_adapter(std::string* error,
                                           const gpu::Surface& compatible_surface) {
    gpu::Instance instance = gpu_instance();
    if (!instance) {
        if (error != nullptr) *error = "no Vulkan instance";
        return std::nullopt;
    }
    gpu::AdapterOptions options;
    options.power_preference = gpu::PowerPreference::HighPerformance;
    options.compatible_surface = compatible_surface;
    auto adapter = gpu::request_adapter(instance, options);
    if (!adapter) {
        if (error != nullptr) *error = adapter.error();
        return std::nullopt;
    }
    return describe(*adapter);
}

std::optional<gpu::Surface> create_window_surface(void* sdl_window, std::string* error) {
    gpu::Instance instance = gpu_instance();
    if (!instance) {
        if (error != nullptr) *error = "no Vulkan instance";
        return std::nullopt;
    }
    auto surface = gpu::create_surface_from_sdl_window(instance, sdl_window);
    if (!surface) {
        if (error != nullptr) *error = surface.error();
        return std::nullopt;
    }
    return *surface;
}

gpu::Limits device_limits_to_request(const gpu::Limits& adapter_limits, bool ray_queries) {
    gpu::Limits limits = adapter_limits;
    limits.max_blas_primitive_count = ray_queries ? std::uint64_t{1} << 28 : 0;
    limits.max_blas_geometry_count = ray_queries ? (std::uint64_t{1} << 24) - 1 : 0;
    limits.max_tlas_instance_count = ray_queries ? (std::uint64_t{1} << 24) - 1 : 0;
    limits.max_acceleration_structures_per_shader_stage = ray_queries ? 16 : 0;
    return limits;
}

gpu::DeviceDescriptor renderer_device_descriptor(gpu::Feature offered,
                                                 const gpu::Limits& adapter_limits,
                                                 const std::string& label) {
    gpu::DeviceDescriptor descriptor;
    descriptor.label = label;
    const gpu::Feature wanted = gpu::Feature::TimestampQuery | gpu::Feature::AnisotropicFiltering |
                                gpu::Feature::Float32Filterable |
                                gpu::Feature::IndirectFirstInstance | gpu::Feature::RayQuery;
    descriptor.required_features = offered & wanted;
    descriptor.required_limits = device_limits_to_request(
        adapter_limits, gpu::has(descriptor.required_features, gpu::Feature::RayQuery));
    return descriptor;
}

void log_gpu_validation_error(const std::string& message) {
    VORN_ERROR("Non-fatal GPU validation error: {}", message);
}

namespace {

void keep_device(const AdapterInfo& adapter, const std::string& label, gpu::Device device,
                 gpu::Queue queue, DeviceBundle* out) {
    auto record = std::make_shared<GpuDevice>();
    record->adapter = adapter;
    record->label = label;
    record->device = std::move(device);
    record->queue = std::move(queue);
    out->device = std::move(record);
}

// The standard road: the layer's own device request with the adapter's limits, which the
// renderer's group 0 needs (it holds more storage buffers per stage than the web minimum).
bool request_standard_device(const AdapterInfo& adapter, const std::string& label,
                             DeviceBundle* out, RenderError* error) {
    auto device = gpu::request_device(
        adapter.handle, renderer_device_descriptor(gpu::adapter_features(adapter.handle),
                                                   gpu::adapter_limits(adapter.handle), label));
    if (!device) {
        if (error != nullptr)
            *error = {RenderErrorKind::InitializationError,
                      "Failed to request device: " + device.error()};
        return false;
    }
    gpu::Queue queue = gpu::device_queue(*device);
    keep_device(adapter, label, *device, std::move(queue), out);
    out->video_encoder.reset();
    // Recordings still encode: frames go to the CPU encoder (av.status() reports it).
    VORN_INFO(
        "No hardware H.264 encode backend on this adapter \u2014 recordings encode on the CPU");
    return true;
}

}  // namespace

bool create_gpu_device_with(const AdapterInfo& adapter, const std::string& label, DeviceBundle* out,
                            RenderError* error, const EncodeProbe& probe,
                            const EncoderBringUp& bring_up) {
    if (!adapter.handle) {
        if (error != nullptr)
            *error = {RenderErrorKind::InitializationError, "Failed to request device: no adapter"};
        return false;
    }
    auto caps = probe(adapter.handle);
    if (!caps) {
        VORN_WARN(
            "H.264 video encode probe errored ({}) \u2014 falling back to standard device "
            "creation",
            caps.error());
        return request_standard_device(adapter, label, out, error);
    }
    if (!caps->has_value()) {
        VORN_INFO("Adapter does not advertise Vulkan Video H.264 encode \u2014 probing VA-API");
        return request_standard_device(adapter, label, out, error);
    }
    const av::EncodeCaps& found = **caps;
    VORN_INFO(
        "H.264 video encode available on this adapter via Vulkan Video (queue family {}, max "
        "DPB {}) \u2014 the device is brought up by the video encoder library",
        found.queue_family_index, found.max_dpb_slots);
    auto brought = bring_up(adapter.handle, found,
                            renderer_device_descriptor(gpu::adapter_features(adapter.handle),
                                                       gpu::adapter_limits(adapter.handle), label));
    if (!brought) {
        VORN_WARN(
            "H.264 encode probe succeeded but VulkanEncoderDevice::from_adapter failed ({}) "
            "\u2014 falling back to standard device creation",
            brought.error());
        return request_standard_device(adapter, label, out, error);
    }
    keep_device(adapter, label, brought->device, brought->queue, out);
    HardwareVideoEncoder encoder;
    encoder.codecs = {"h264"};
    encoder.device = brought->encoder;
    out->video_encoder = std::move(encoder);
    return true;
}

bool create_gpu_device(const AdapterInfo& adapter, const std::string& label, DeviceBundle* out,
                       RenderError* error) {
    return create_gpu_device_with(
        adapter, label, out, error,
        [](const gpu::Adapter& handle) { return probe_encode_support(handle); },
        [](const gpu::Adapter& handle, const av::EncodeCaps& caps,
           const gpu::DeviceDescriptor& descriptor) {
            return av::VulkanEncoderDevice::from_adapter(handle, caps, descriptor);
        });
}

void install_device_lost_handler(GpuDevice& device) {
    auto latch = std::make_shared<std::atomic<bool>>(false);
    device.lost_latch = latch;
    gpu::set_device_lost_callback(
        device.device, [latch](gpu::DeviceLostReason reason, const std::string& message) {
            report_device_lost(*latch, reason, message);
        });
    gpu::set_uncaptured_error_handler(device.device, [](gpu::ErrorKind, const std::string& text) {
        log_gpu_validation_error(text);
    });
}

const char* raytrace_backend_name(RaytraceBackend backend) {
    return backend == RaytraceBackend::Hardware ? "Hardware" : "Compute";
}

bool rt_compute_forced() {
    const char* value = std::getenv("VORN_FORCE_RT_COMPUTE");
    if (value == nullptr) return false;
    const std::string_view text(value);
    if (text == "1") return true;
    if (text.size() != 4) return false;
    constexpr std::string_view kTrue = "true";
    for (std::size_t i = 0; i < 4; ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != kTrue[i]) return false;
    return true;
}

RaytraceBackend raytrace_backend_for(gpu::Feature enabled) {
    if (rt_compute_forced()) return RaytraceBackend::Compute;
    return gpu::has(enabled, gpu::Feature::RayQuery) ? RaytraceBackend::Hardware
                                                     : RaytraceBackend::Compute;
}

RaytraceBackend select_raytrace_backend(const DeviceBundle& bundle) {
    const gpu::Feature enabled = bundle.device && bundle.device->device
                                     ? gpu::device_features(bundle.device->device)
                                     : gpu::Feature::None;
    return raytrace_backend_for(enabled);
}

void log_raytrace_backend(const DeviceBundle& bundle) {
    VORN_INFO("[renderer] ray tracing: {}{}",
              raytrace_backend_name(select_raytrace_backend(bundle)),
              rt_compute_forced() ? " (forced via VORN_FORCE_RT_COMPUTE)" : "");
}

std::uint32_t max_anisotropy_for(const AdapterInfo& adapter) {
    return adapter.handle ? gpu::adapter_max_anisotropy(adapter.handle)
                          : (adapter.anisotropic_filtering ? 16 : 1);
}

gpu::TextureFormat gpu_texture_format(TextureFormat format) {
    switch (format) {
        case TextureFormat::Rgba8Unorm:
            return gpu::TextureFormat::RGBA8Unorm;
        case TextureFormat::Bgra8Unorm:
            return gpu::TextureFormat::BGRA8Unorm;
        case TextureFormat::Rgba8UnormSrgb:
            return gpu::TextureFormat::RGBA8UnormSrgb;
        case TextureFormat::Bgra8UnormSrgb:
            return gpu::TextureFormat::BGRA8UnormSrgb;
    }
    return gpu::TextureFormat::RGBA8Unorm;
}

void create_headless_framebuffer(ecs::World& world, std::uint32_t width, std::uint32_t height) {
    const auto* resource = world.resource<RendererResource>();
    if (resource == nullptr || !resource->renderer) return;
    resize_renderer(*resource->renderer, width, height);
}

}  // namespace vorn::engine
