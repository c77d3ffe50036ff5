#pragma once
// The renderer's face towards the start-up: adapters, the device, the target description and
// the renderer record. The GPU objects themselves live in `RendererState`
// (renderer_state.hpp), which only the renderer's own code and its frame callers include.

#include <ecs/world.hpp>
#include <gpu/types.hpp>

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/compute_command.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vorn::av {
class VulkanEncoderDevice;
}

namespace vorn::engine {

enum class RenderErrorKind {
    InitializationError,
    BufferCreationError,
    PipelineCreationError,
    ShaderError,
    RenderError
};

struct RenderError {
    RenderErrorKind kind = RenderErrorKind::InitializationError;
    std::string text;
};
// The debug form the logs show: InitializationError("text").
std::string render_error_debug(const RenderError& error);

enum class TextureFormat { Rgba8Unorm, Bgra8Unorm, Rgba8UnormSrgb, Bgra8UnormSrgb };
const char* texture_format_name(TextureFormat format);

struct AdapterInfo {
    gpu::Adapter handle;
    std::string name;
    std::uint32_t vendor = 0;
    std::uint32_t device = 0;
    std::string backend;      // "Vulkan"
    std::string device_type;  // "DiscreteGpu", "Cpu", ...
    bool anisotropic_filtering = false;
};

// Hardware encoding found at the device set-up: the codecs and the device it encodes on, shared
// with every encoder for the life of the renderer's device.
struct HardwareVideoEncoder {
    std::vector<std::string> codecs;
    std::shared_ptr<av::VulkanEncoderDevice> device;
};

struct GpuDevice {
    AdapterInfo adapter;
    std::string label;
    gpu::Device device;
    gpu::Queue queue;
    // Set once by the device-lost callback; only the exchange that finds it unset reports.
    std::shared_ptr<std::atomic<bool>> lost_latch;
};

// The process's one GPU instance, made on first use. With `validation` (tests) the
// validation layer is loaded when installed; only the first call's choice counts.
gpu::Instance gpu_instance(bool validation = false);

// Every adapter the back end offers.
std::vector<AdapterInfo> enumerate_adapters();
// High-performance adapter; with a surface, one that can present to it. Error text on failure.
std::optional<AdapterInfo> request_adapter(std::string* error,
                                           const gpu::Surface& compatible_surface = nullptr);
// The Vulkan surface of an SDL window made with SDL_WINDOW_VULKAN.
std::optional<gpu::Surface> create_window_surface(void* sdl_window, std::string* error);

struct DeviceBundle {
    std::shared_ptr<GpuDevice> device;
    std::optional<HardwareVideoEncoder> video_encoder;
};
// Also probes hardware video encoding.
bool create_gpu_device(const AdapterInfo& adapter, const std::string& label, DeviceBundle* out,
                       RenderError* error);
void install_device_lost_handler(GpuDevice& device);
// The body of the device's uncaptured-error handler: logged, never fatal.
void log_gpu_validation_error(const std::string& message);
enum class RaytraceBackend : std::uint8_t { Hardware, Compute };
const char* raytrace_backend_name(RaytraceBackend backend);  // "Hardware", "Compute"
// `VORN_FORCE_RT_COMPUTE` is exactly "1" or "true" in any letter case; read on every call.
bool rt_compute_forced();
// Hardware only for a device made with ray queries, and never while the fallback is forced.
RaytraceBackend raytrace_backend_for(gpu::Feature enabled_features);
RaytraceBackend select_raytrace_backend(const DeviceBundle& bundle);
// "[renderer] ray tracing: <backend>", with the forcing named; once at bring-up.
void log_raytrace_backend(const DeviceBundle& bundle);
std::uint32_t max_anisotropy_for(const AdapterInfo& adapter);
// The limits the renderer asks of its device: the adapter's own (group 0 holds more storage
// buffers per stage than the layer's defaults), with the acceleration-structure limits at the
// smallest every ray-query device offers when ray queries are asked for, else 0.
gpu::Limits device_limits_to_request(const gpu::Limits& adapter_limits, bool ray_queries);
// What the renderer asks of a device whose adapter offers `offered`: ray queries whenever the
// adapter has them, so the hardware backend is chosen exactly where it can run.
gpu::DeviceDescriptor renderer_device_descriptor(gpu::Feature offered,
                                                 const gpu::Limits& adapter_limits,
                                                 const std::string& label);

gpu::TextureFormat gpu_texture_format(TextureFormat format);

struct TargetDescription {
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t frame_latency = 2;
};

struct RendererState;
struct LazyCompileRequests;  // world_resources.hpp

struct Renderer {
    // Every GPU object of the renderer; absent in a renderer made without a device (tests of
    // the script side).
    std::shared_ptr<RendererState> state;
    std::shared_ptr<GpuDevice> device;
    TargetDescription target;
    std::optional<HardwareVideoEncoder> video_encoder;
    std::uint32_t max_anisotropy = 1;
    bool keep_presented_frames = false;  // for the audio/video pump
    // Off, a headless frame is drawn only when something takes it: `frame_wanted` (set by the
    // loop for each frame a recording or stream reads), a pending screenshot, script passes or
    // script GPU work of the frame. Nobody sees an offscreen image that nobody reads, and on a
    // software rasteriser drawing it is most of what an idle engine costs.
    bool draw_untaken_frames = true;
    bool frame_wanted = false;
    // Asked when the frame is about to be drawn, after the frame's scripts ran: a recording a
    // script asked for in this frame reads this very frame.
    bool (*frame_wanted_now)() = nullptr;
    bool headless = true;
    // Edge of the directional shadow map in pixels; the renderer is created with 2048.
    std::uint32_t shadow_map_size = 2048;
    // GPU meshes whose vertices a compute pass has written, by mesh name: their culling box is
    // reduced from those vertices every frame instead of taken from their source geometry.
    std::unordered_set<std::string> compute_written_meshes;
    // The buffers compute shaders bind by name, with their pending read-backs.
    ComputeBufferStore compute_buffers;
    // Raw-WGSL compute shaders by name: every group-0 slot a storage buffer.
    std::map<std::string, ComputeShaderRecord, std::less<>> compute_shaders;
    // Script compute commands a batch put off, run ahead of the next batch's own.
    std::vector<compute::DeferredComputeCommand> pending_script_compute;
    // The last failure text of each (shader, target) dispatch, so a failure repeated every
    // frame is logged once until it changes.
    std::map<std::string, std::string> compute_failure_lines;
    // GPU read-backs that completed, by name, until the frame hands them to the scripts; an
    // entry without bytes is dropped then.
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> finished_readbacks;
    // Compute shaders a dispatch found uncompiled, for the scripts to compile.
    // Set by `renderer_new`.
    std::shared_ptr<LazyCompileRequests> lazy_compute_requests;

    // The main camera as its last frame rendered, for what scripts read of the view. All absent
    // until the first main-camera render; the output surface size is `target`'s.
    struct MainCameraProjection {
        bool orthographic = false;
        std::optional<float> fov_y_degrees;  // perspective; none when the camera recorded none
        float ortho_height = 0.0f;           // orthographic
    };
    std::optional<std::array<std::uint32_t, 2>> main_viewport_size;
    std::optional<std::array<float, 16>> main_view_projection;  // column-major
    std::optional<std::array<float, 3>> main_camera_position;
    std::optional<MainCameraProjection> main_camera_projection;

    // Drawn over every finished frame before it is presented (the script UI): records into the
    // encoder over the output view, of the given format and size in pixels.
    using FrameOverlay = std::function<Result<void>(const gpu::Device&, const gpu::CommandEncoder&,
                                                    const gpu::TextureView&, gpu::TextureFormat,
                                                    std::uint32_t, std::uint32_t)>;
    FrameOverlay frame_overlay;
    // The UI's screens whose render-layer mask shares a bit with the last argument, drawn in a
    // GUI pass of their own over the view (format, size in pixels) and submitted; false when
    // nothing was drawn.
    using LayerOverlay =
        std::function<bool(const gpu::Device&, const gpu::Queue&, const gpu::TextureView&,
                           gpu::TextureFormat, std::uint32_t, std::uint32_t, std::uint32_t)>;
    LayerOverlay layer_overlay;
};

// A built-in shader source by library name ("shaders.error"), or none.
using ShaderSourceLookup = std::function<std::optional<std::string>(const std::string& name)>;
// The compiled-in library's sources.
std::optional<std::string> builtin_shader_source(const std::string& name);

struct RendererSetup {
    std::shared_ptr<GpuDevice> device;
    TargetDescription target;  // the output format and size (each at least 1)
    gpu::Surface surface;      // windowed: already configured with `target`
    // Headless: the "Headless Framebuffer" and its view.
    gpu::Texture headless_texture;
    gpu::TextureView headless_view;
    std::optional<HardwareVideoEncoder> video_encoder;
    std::uint32_t max_anisotropy = 1;
    ShaderSourceLookup shader_source = builtin_shader_source;
};

// The "Headless Framebuffer": Rgba8Unorm, attachment + sampled + copy-src, at least 1 x 1.
gpu::Texture create_headless_target(const GpuDevice& device, std::uint32_t width,
                                    std::uint32_t height, gpu::TextureView* view);
// Configures a window surface for the device; false with the error when it cannot be.
bool configure_window_surface(const gpu::Surface& surface, const GpuDevice& device,
                              const TargetDescription& target, std::string* error);

bool renderer_new(const RendererSetup& setup, std::shared_ptr<Renderer>* out, RenderError* error);

struct RendererResource {
    std::shared_ptr<Renderer> renderer;
};

// Resizes the output: the surface is reconfigured, or the offscreen framebuffer remade, and the
// targets that follow the output size with it. A size of 0 (minimised) keeps everything.
void create_headless_framebuffer(ecs::World& world, std::uint32_t width, std::uint32_t height);
void resize_renderer(Renderer& renderer, std::uint32_t width, std::uint32_t height);

// Asks for a screenshot of the next presented frame, written to `path` (its extension names
// the image format).
void request_screenshot(Renderer& renderer, std::string path);

}  // namespace vorn::engine
