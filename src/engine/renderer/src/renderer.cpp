#include "vorn_engine/renderer.hpp"

#include <vorn_log/log.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>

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

// The software adapter: what the engine draws with until the GPU layer provides real ones.
static AdapterInfo software_adapter() {
    AdapterInfo info;
    info.name = "Vorn software device";
    info.vendor = 0x10005;
    info.device = 0;
    info.backend = "Vulkan";
    info.device_type = "Cpu";
    info.anisotropic_filtering = false;
    return info;
}

std::vector<AdapterInfo> enumerate_adapters() {
    return {software_adapter()};
}

std::optional<AdapterInfo> request_adapter(std::string* error) {
    auto adapters = enumerate_adapters();
    if (adapters.empty()) {
        if (error != nullptr) *error = "no adapter found";
        return std::nullopt;
    }
    return adapters.front();
}

bool create_gpu_device(const AdapterInfo& adapter, const std::string& label, DeviceBundle* out,
                       RenderError*) {
    out->device = std::make_shared<GpuDevice>(GpuDevice{adapter, label});
    out->video_encoder.reset();  // the software device offers no hardware encoder
    return true;
}

void install_device_lost_handler(GpuDevice&) {}

void select_raytrace_backend(const DeviceBundle&) {
    const char* forced = std::getenv("VORN_FORCE_RT_COMPUTE");
    std::string value = forced != nullptr ? forced : "";
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (value == "1" || value == "true")
        VORN_INFO("[renderer] ray tracing: compute (forced via VORN_FORCE_RT_COMPUTE)");
    else
        VORN_INFO("[renderer] ray tracing: compute");
}

std::uint32_t max_anisotropy_for(const AdapterInfo& adapter) {
    return adapter.anisotropic_filtering ? 16 : 1;
}

bool renderer_new(std::shared_ptr<GpuDevice> device, const TargetDescription& target,
                  std::optional<HardwareVideoEncoder> encoder, std::uint32_t max_anisotropy,
                  bool headless, std::shared_ptr<Renderer>* out, RenderError*) {
    auto renderer = std::make_shared<Renderer>();
    renderer->device = std::move(device);
    renderer->target = target;
    renderer->video_encoder = std::move(encoder);
    renderer->max_anisotropy = max_anisotropy;
    renderer->headless = headless;
    *out = std::move(renderer);
    return true;
}

void create_headless_framebuffer(ecs::World& world, std::uint32_t width, std::uint32_t height) {
    const auto* resource = world.resource<RendererResource>();
    if (resource == nullptr || !resource->renderer) return;
    resource->renderer->target.width = std::max<std::uint32_t>(width, 1);
    resource->renderer->target.height = std::max<std::uint32_t>(height, 1);
}

}  // namespace vorn::engine
