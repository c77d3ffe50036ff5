#pragma once
// Vorn's GPU layer: a thin, explicit API over Vulkan 1.2+ with the object model of
// the renderer (adapters, devices, buffers, textures, bind groups, pipelines,
// command encoders and passes). Every fallible call returns a Result; recording
// calls on encoders and passes keep the first error and report it from finish().
//
// Resource lifetime: objects are reference counted, and command buffers in flight
// keep what they use alive, so dropping a handle never destroys something the GPU
// may still read.
//
// Conventions:
// - Clip space has y pointing up and depth in [0, 1]; counter-clockwise triangles
//   face front. Viewports and scissors are in framebuffer pixels from the top left.
// - Map callbacks run inside poll(), on the thread that calls it. The device-lost
//   callback and the uncaptured-error handler may run on any thread.
// - Queue writes and texture set-up happen before the command buffers of the next
//   submission; every pass and copy is ordered after everything recorded earlier.
// - An encoder and its passes are used from one thread at a time; different
//   encoders may be recorded on different threads.

#include <cstdint>
#include <span>
#include <string_view>

#include "gpu/result.hpp"
#include "gpu/types.hpp"

namespace gpu {

// ---- Instance and adapters ----

Result<Instance> create_instance(const InstanceDescriptor& descriptor = {});
// Hardware adapters first (ordered by the power preference); a software adapter
// only when nothing else qualifies, unless the options force or forbid it.
Result<Adapter> request_adapter(const Instance& instance, const AdapterOptions& options = {});
std::vector<Adapter> enumerate_adapters(const Instance& instance);
AdapterInfo adapter_info(const Adapter& adapter);
Feature adapter_features(const Adapter& adapter);
Limits adapter_limits(const Adapter& adapter);
FormatCapability adapter_format_capabilities(const Adapter& adapter, TextureFormat format);
// 16 with anisotropic filtering, 1 without.
uint16_t adapter_max_anisotropy(const Adapter& adapter);

// ---- Device and queue ----

Result<Device> request_device(const Adapter& adapter, const DeviceDescriptor& descriptor = {});
Queue device_queue(const Device& device);
Feature device_features(const Device& device);
const Limits& device_limits(const Device& device);
const Adapter& device_adapter(const Device& device);
// Replaces any callback registered before. Called at most once, from whichever
// thread notices the loss (or from destroy_device).
void set_device_lost_callback(const Device& device, DeviceLostCallback callback);
// Validation-layer messages and errors detected outside a Result land here.
void set_uncaptured_error_handler(const Device& device, UncapturedErrorHandler handler);
// Waits for the GPU, then marks the device lost with reason Destroyed.
void destroy_device(const Device& device);
bool device_is_lost(const Device& device);
MemoryReport device_memory_report(const Device& device);
// Runs completion callbacks of finished work; with wait, first waits for all
// submitted work. Returns true when no submitted work is left.
bool poll(const Device& device, bool wait);
// The index of the latest submission (0 before any); frame pacing waits on it.
uint64_t queue_submission_index(const Device& device);
// Blocks until the GPU finished every submission up to `index`, then polls; false on loss.
bool wait_for_submission(const Device& device, uint64_t index);

// ---- Buffers ----

Result<Buffer> create_buffer(const Device& device, const BufferDescriptor& descriptor);
uint64_t buffer_size(const Buffer& buffer);
BufferUsage buffer_usage(const Buffer& buffer);
// The callback runs from poll() once the GPU finished with the buffer.
void map_async(const Buffer& buffer, MapMode mode, uint64_t offset, uint64_t size,
               MapCallback callback);
// The mapped bytes of a mapped range (or of a buffer mapped at creation); empty when
// the range is not mapped.
std::span<std::byte> mapped_range(const Buffer& buffer, uint64_t offset, uint64_t size);
void unmap(const Buffer& buffer);

// ---- Textures, views, samplers ----

Result<Texture> create_texture(const Device& device, const TextureDescriptor& descriptor);
const TextureDescriptor& texture_descriptor(const Texture& texture);
Result<TextureView> create_texture_view(const Texture& texture,
                                        const TextureViewDescriptor& descriptor = {});
Result<Sampler> create_sampler(const Device& device, const SamplerDescriptor& descriptor);

// ---- Binding ----

Result<BindGroupLayout> create_bind_group_layout(const Device& device,
                                                 const BindGroupLayoutDescriptor& descriptor);
Result<BindGroup> create_bind_group(const Device& device, const BindGroupDescriptor& descriptor);
Result<PipelineLayout> create_pipeline_layout(const Device& device,
                                              const PipelineLayoutDescriptor& descriptor);

// ---- Shaders and pipelines ----

Result<ShaderModule> create_shader_module_spirv(const Device& device,
                                                const ShaderModuleDescriptor& descriptor);
// WGSL text goes through the shader translator (libs/wgsl) to SPIR-V.
Result<ShaderModule> create_shader_module_wgsl(const Device& device, std::string_view label,
                                               std::string_view wgsl);
Result<RenderPipeline> create_render_pipeline(const Device& device,
                                              const RenderPipelineDescriptor& descriptor);
Result<ComputePipeline> create_compute_pipeline(const Device& device,
                                                const ComputePipelineDescriptor& descriptor);

// ---- Queries ----

Result<QuerySet> create_query_set(const Device& device, const QuerySetDescriptor& descriptor);
// Nanoseconds per timestamp tick.
float queue_timestamp_period(const Queue& queue);

// ---- Queue ----

// Both writes take effect before any command buffer submitted afterwards.
Result<void> queue_write_buffer(const Queue& queue, const Buffer& buffer, uint64_t offset,
                                std::span<const std::byte> data);
Result<void> queue_write_texture(const Queue& queue, const TexelCopyTextureInfo& destination,
                                 std::span<const std::byte> data,
                                 const TexelCopyBufferLayout& layout, const Extent3D& size);
Result<void> queue_submit(const Queue& queue, std::span<const CommandBuffer> command_buffers);
inline Result<void> queue_submit(const Queue& queue, const CommandBuffer& command_buffer) {
    return queue_submit(queue, std::span<const CommandBuffer>(&command_buffer, 1));
}

// ---- Command encoding ----

class RenderPassEncoder;
class ComputePassEncoder;

CommandEncoder create_command_encoder(const Device& device,
                                      const CommandEncoderDescriptor& descriptor = {});
void copy_buffer_to_buffer(const CommandEncoder& encoder, const Buffer& source,
                           uint64_t source_offset, const Buffer& destination,
                           uint64_t destination_offset, uint64_t size);
void copy_buffer_to_texture(const CommandEncoder& encoder, const TexelCopyBufferInfo& source,
                            const TexelCopyTextureInfo& destination, const Extent3D& size);
void copy_texture_to_buffer(const CommandEncoder& encoder, const TexelCopyTextureInfo& source,
                            const TexelCopyBufferInfo& destination, const Extent3D& size);
void copy_texture_to_texture(const CommandEncoder& encoder, const TexelCopyTextureInfo& source,
                             const TexelCopyTextureInfo& destination, const Extent3D& size);
void clear_buffer(const CommandEncoder& encoder, const Buffer& buffer, uint64_t offset = 0,
                  uint64_t size = 0);
// Writes query results as 64-bit values (timestamps in ticks, see
// queue_timestamp_period); destination_offset must be a multiple of 256.
void resolve_query_set(const CommandEncoder& encoder, const QuerySet& query_set,
                       uint32_t first_query, uint32_t query_count, const Buffer& destination,
                       uint64_t destination_offset);
RenderPassEncoder begin_render_pass(const CommandEncoder& encoder,
                                    const RenderPassDescriptor& descriptor);
ComputePassEncoder begin_compute_pass(const CommandEncoder& encoder,
                                      const ComputePassDescriptor& descriptor = {});
// The encoder cannot record after finish; the first recording error, if any.
Result<CommandBuffer> finish(const CommandEncoder& encoder);

// Pass encoders are light views of their command encoder; one pass at a time.
class RenderPassEncoder {
  public:
    RenderPassEncoder() = default;
    explicit RenderPassEncoder(CommandEncoderObject* encoder) : encoder_(encoder) {}

    void set_pipeline(const RenderPipeline& pipeline);
    void set_bind_group(uint32_t index, const BindGroup& group,
                        std::span<const uint32_t> dynamic_offsets = {});
    void set_vertex_buffer(uint32_t slot, const Buffer& buffer, uint64_t offset = 0);
    void set_index_buffer(const Buffer& buffer, IndexFormat format, uint64_t offset = 0);
    void set_viewport(float x, float y, float width, float height, float min_depth,
                      float max_depth);
    void set_scissor_rect(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    void set_blend_constant(const Color& color);
    void set_stencil_reference(uint32_t reference);
    void draw(uint32_t vertex_count, uint32_t instance_count = 1, uint32_t first_vertex = 0,
              uint32_t first_instance = 0);
    void draw_indexed(uint32_t index_count, uint32_t instance_count = 1, uint32_t first_index = 0,
                      int32_t base_vertex = 0, uint32_t first_instance = 0);
    void draw_indirect(const Buffer& indirect, uint64_t offset);
    void draw_indexed_indirect(const Buffer& indirect, uint64_t offset);
    void end();

  private:
    CommandEncoderObject* encoder_ = nullptr;
};

class ComputePassEncoder {
  public:
    ComputePassEncoder() = default;
    explicit ComputePassEncoder(CommandEncoderObject* encoder) : encoder_(encoder) {}

    void set_pipeline(const ComputePipeline& pipeline);
    void set_bind_group(uint32_t index, const BindGroup& group,
                        std::span<const uint32_t> dynamic_offsets = {});
    void dispatch_workgroups(uint32_t x, uint32_t y = 1, uint32_t z = 1);
    void dispatch_workgroups_indirect(const Buffer& indirect, uint64_t offset);
    void end();

  private:
    CommandEncoderObject* encoder_ = nullptr;
};

// ---- Surfaces ----

// `sdl_window` is an SDL_Window* created with SDL_WINDOW_VULKAN.
Result<Surface> create_surface_from_sdl_window(const Instance& instance, void* sdl_window);
SurfaceCapabilities surface_capabilities(const Surface& surface, const Adapter& adapter);
Result<void> configure_surface(const Surface& surface, const Device& device,
                               const SurfaceConfiguration& configuration);
// Waits at most timeout_ns for the next image.
SurfaceTexture surface_current_texture(const Surface& surface, uint64_t timeout_ns = 1'000'000'000);
// Presents the texture of the last successful surface_current_texture.
SurfaceStatus surface_present(const Surface& surface);

}  // namespace gpu
