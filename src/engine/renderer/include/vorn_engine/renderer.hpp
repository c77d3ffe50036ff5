#pragma once
// The renderer's face towards the start-up: adapters, the device, the target description and
// the renderer record. Until the GPU layer lands, the device is a software stand-in that has
// no GPU objects, so an empty frame needs nothing from it.

#include <ecs/world.hpp>

#include "vorn_engine/compute_buffers.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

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
    std::string name;
    std::uint32_t vendor = 0;
    std::uint32_t device = 0;
    std::string backend;      // "Vulkan"
    std::string device_type;  // "DiscreteGpu", "Cpu", ...
    bool anisotropic_filtering = false;
};

struct HardwareVideoEncoder {
    std::vector<std::string> codecs;
};

struct GpuDevice {
    AdapterInfo adapter;
    std::string label;
};

// Every adapter the back end offers.
std::vector<AdapterInfo> enumerate_adapters();
// High-performance adapter, no surface. Error text on failure.
std::optional<AdapterInfo> request_adapter(std::string* error);

struct DeviceBundle {
    std::shared_ptr<GpuDevice> device;
    std::optional<HardwareVideoEncoder> video_encoder;
};
// Also probes hardware video encoding.
bool create_gpu_device(const AdapterInfo& adapter, const std::string& label, DeviceBundle* out,
                       RenderError* error);
void install_device_lost_handler(GpuDevice& device);
void select_raytrace_backend(const DeviceBundle& bundle);
std::uint32_t max_anisotropy_for(const AdapterInfo& adapter);

struct TargetDescription {
    TextureFormat format = TextureFormat::Rgba8Unorm;
    std::uint32_t width = 1;
    std::uint32_t height = 1;
    std::uint32_t frame_latency = 2;
};

struct Renderer {
    std::shared_ptr<GpuDevice> device;
    TargetDescription target;
    std::optional<HardwareVideoEncoder> video_encoder;
    std::uint32_t max_anisotropy = 1;
    bool keep_presented_frames = false;  // for the audio/video pump
    bool headless = true;
    // Edge of the directional shadow map in pixels; the renderer is created with 2048.
    std::uint32_t shadow_map_size = 2048;
    // GPU meshes whose vertices a compute pass has written, by mesh name: their culling box is
    // reduced from those vertices every frame instead of taken from their source geometry.
    std::unordered_set<std::string> compute_written_meshes;
    // The buffers compute shaders bind by name, with their pending read-backs.
    ComputeBufferStore compute_buffers;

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
};

bool renderer_new(std::shared_ptr<GpuDevice> device, const TargetDescription& target,
                  std::optional<HardwareVideoEncoder> encoder, std::uint32_t max_anisotropy,
                  bool headless, std::shared_ptr<Renderer>* out, RenderError* error);

struct RendererResource {
    std::shared_ptr<Renderer> renderer;
};

// Resizes the render targets (surface or offscreen framebuffer).
void create_headless_framebuffer(ecs::World& world, std::uint32_t width, std::uint32_t height);

}  // namespace vorn::engine
