// GPU device and renderer creation for the headless mode (records typed RENDERER).

#include "modes.hpp"
#include "run.hpp"

#include <vorn_engine/loading_screen.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>

namespace vorn::native {

Result<std::shared_ptr<engine::Renderer>> create_headless_renderer(const Args& args) {
    VORN_INFO("Initializing Renderer (headless, {}x{})...", args.headless_width,
              args.headless_height);
    VORN_DEBUG("Enumerating available adapters (headless)...");
    for (const engine::AdapterInfo& adapter : engine::enumerate_adapters())
        VORN_DEBUG("Adapter: name = '{}', vendor = {:#X}, device = {:#X}, backend = {}, type = {}",
                   adapter.name, adapter.vendor, adapter.device, adapter.backend,
                   adapter.device_type);

    std::string adapter_error;
    auto adapter = engine::request_adapter(&adapter_error);
    if (!adapter) {
        std::string message = fmt::format(
            "Failed to find a Vulkan GPU adapter for headless rendering: {}. Ensure Vulkan drivers "
            "are "
            "installed (e.g. mesa-vulkan-drivers, nvidia-vulkan-icd). For software rendering, "
            "install "
            "mesa's lavapipe (llvmpipe Vulkan).",
            adapter_error);
        VORN_ERROR("Failed to create headless renderer: {}", message);
        return text_error(message);
    }
    VORN_INFO("Headless adapter: '{}' ({}, {})", adapter->name, adapter->backend,
              adapter->device_type);

    engine::DeviceBundle bundle;
    engine::RenderError error;
    if (!engine::create_gpu_device(*adapter, "Headless Device", &bundle, &error)) {
        VORN_ERROR("Failed to create headless renderer: {}", error.text);
        return Error{engine::render_error_debug(error)};
    }
    engine::install_device_lost_handler(*bundle.device);
    VORN_INFO("\u2713 Headless device created (video encode: {})",
              bundle.video_encoder ? "available" : "unavailable");
    engine::log_raytrace_backend(bundle);

    engine::RendererSetup setup;
    setup.device = bundle.device;
    setup.target.format = engine::TextureFormat::Rgba8Unorm;
    setup.target.width = std::max<std::uint32_t>(args.headless_width, 1);
    setup.target.height = std::max<std::uint32_t>(args.headless_height, 1);
    setup.target.frame_latency = 2;
    setup.headless_texture = engine::create_headless_target(
        *bundle.device, setup.target.width, setup.target.height, &setup.headless_view);
    setup.video_encoder = bundle.video_encoder;
    setup.max_anisotropy = engine::max_anisotropy_for(*adapter);
    std::shared_ptr<engine::Renderer> renderer;
    if (!engine::renderer_new(setup, &renderer, &error)) {
        VORN_ERROR("Failed to create headless renderer: {}", error.text);
        return Error{engine::render_error_debug(error)};
    }
    return renderer;
}

}  // namespace vorn::native

namespace vorn::native {

Result<std::shared_ptr<engine::Renderer>> create_window_renderer(void* sdl_window,
                                                                 std::uint32_t width,
                                                                 std::uint32_t height) {
    VORN_INFO("Initializing Renderer (native)...");
    VORN_DEBUG("GPU back ends compiled in: Vulkan");
    VORN_DEBUG("Enumerating available adapters (native)...");
    for (const engine::AdapterInfo& adapter : engine::enumerate_adapters())
        VORN_DEBUG("Adapter: name = '{}', vendor = {:#X}, device = {:#X}, backend = {}",
                   adapter.name, adapter.vendor, adapter.device, adapter.backend);
    std::string adapter_error;
    engine::RenderError error;
    auto surface = engine::create_window_surface(sdl_window, &adapter_error);
    if (!surface) {
        error = {engine::RenderErrorKind::InitializationError,
                 "Failed to create surface: " + adapter_error};
        VORN_ERROR("Failed to create renderer: {}", engine::render_error_debug(error));
        return Error{engine::render_error_debug(error)};
    }
    auto adapter = engine::request_adapter(&adapter_error, *surface);
    if (!adapter) {
        error = {engine::RenderErrorKind::InitializationError,
                 "Failed to request adapter: " + adapter_error};
        VORN_ERROR("Failed to create renderer: {}", engine::render_error_debug(error));
        return Error{engine::render_error_debug(error)};
    }
    engine::DeviceBundle bundle;
    if (!engine::create_gpu_device(*adapter, "Main Device", &bundle, &error)) {
        VORN_ERROR("Failed to create renderer: {}", engine::render_error_debug(error));
        return Error{engine::render_error_debug(error)};
    }
    engine::install_device_lost_handler(*bundle.device);
    VORN_INFO("\u2713 Device created (native)");
    engine::log_raytrace_backend(bundle);

    engine::RendererSetup setup;
    setup.device = bundle.device;
    setup.target.format = engine::TextureFormat::Bgra8Unorm;
    setup.target.width = std::max<std::uint32_t>(width, 1);
    setup.target.height = std::max<std::uint32_t>(height, 1);
    VORN_DEBUG("Surface config (native): format={}, present_mode=Fifo, alpha_mode=Opaque",
               engine::texture_format_name(setup.target.format));
    std::string surface_error;
    if (!engine::configure_window_surface(*surface, *bundle.device, setup.target, &surface_error)) {
        error = {engine::RenderErrorKind::InitializationError,
                 "Failed to configure surface: " + surface_error};
        VORN_ERROR("Failed to create renderer: {}", engine::render_error_debug(error));
        return Error{engine::render_error_debug(error)};
    }
    setup.surface = *surface;
    setup.video_encoder = bundle.video_encoder;
    setup.max_anisotropy = engine::max_anisotropy_for(*adapter);
    std::shared_ptr<engine::Renderer> renderer;
    if (!engine::renderer_new(setup, &renderer, &error)) {
        VORN_ERROR("Failed to create renderer: {}", engine::render_error_debug(error));
        return Error{engine::render_error_debug(error)};
    }
    // The window shows the loading animation while the engine starts, until the first frame
    // that draws a GUI (or the hold runs out); headless runs draw their scene from the start.
    engine::start_loading_screen(*renderer);
    return renderer;
}

}  // namespace vorn::native
