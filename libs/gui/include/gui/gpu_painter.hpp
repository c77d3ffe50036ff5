#pragma once
// The painter over the GPU layer: uploads the GUI's textures and meshes and records them into
// the caller's open render pass. One pipeline per colour format (no depth, one sample,
// dithering), managed textures through upload and free, native views registered or re-pointed
// with a filter, a scissor per clip rectangle, callbacks given the pass.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "gpu/gpu.hpp"
#include "gui/svg.hpp"
#include "gui/tessellate.hpp"
#include "gui/text.hpp"

namespace gui {

class GpuPainter {
  public:
    static vorn::Result<std::unique_ptr<GpuPainter>> create(const gpu::Device& device,
                                                            gpu::TextureFormat format,
                                                            bool dithering = true);
    ~GpuPainter();
    gpu::TextureFormat format() const { return format_; }

    // Managed textures: the font atlas (id 0) from its deltas, images from pixels.
    vorn::Result<void> update_font_atlas(const AtlasDelta& delta);
    vorn::Result<void> set_managed_texture(uint64_t id, const RgbaImage& image,
                                           gpu::FilterMode filter);
    void free_texture(TextureId id);
    bool has_texture(TextureId id) const;
    // Native views: registered once, re-pointed later without a new id.
    TextureId register_native_texture(const gpu::TextureView& view, gpu::FilterMode filter);
    bool update_native_texture(TextureId id, const gpu::TextureView& view, gpu::FilterMode filter);
    // A native view under a user id the caller chose (registered, or re-pointed when known), so
    // that several painters show one texture under the same id; the painter's own ids count up
    // from 1, so callers choose theirs well above.
    bool set_native_texture(TextureId id, const gpu::TextureView& view, gpu::FilterMode filter);
    size_t texture_count() const { return textures_.size(); }
    // Bytes of the textures the painter owns (managed ones; native views belong to others).
    size_t texture_bytes() const;

    // Uploads the meshes of `primitives` (before the pass begins).
    vorn::Result<void> prepare(const std::vector<ClippedPrimitive>& primitives, uint32_t width_px,
                               uint32_t height_px, float pixels_per_point);
    // Records them into an open pass on a target of this painter's format and that size.
    void record(gpu::RenderPassEncoder& pass, const std::vector<ClippedPrimitive>& primitives);

  private:
    struct Texture {
        gpu::TextureView view;
        gpu::Texture texture;  // managed only
        gpu::BindGroup bind_group;
        uint32_t width = 0, height = 0;
    };
    GpuPainter() = default;
    bool dithering_on_ = true;
    vorn::Result<gpu::BindGroup> bind(const gpu::TextureView& view, gpu::FilterMode filter);
    vorn::Result<void> ensure_buffer(gpu::Buffer& buffer, uint64_t size, gpu::BufferUsage usage,
                                     const char* label);

    gpu::Device device_;
    gpu::Queue queue_;
    gpu::TextureFormat format_ = gpu::TextureFormat::RGBA8Unorm;
    gpu::RenderPipeline pipeline_;
    gpu::BindGroupLayout uniform_layout_, texture_layout_;
    gpu::BindGroup uniform_group_;
    gpu::Buffer uniforms_, vertices_, indices_;
    gpu::Sampler linear_, nearest_;
    std::unordered_map<uint64_t, Texture> textures_;  // key: kind bit 63 | id
    uint64_t next_user_id_ = 1;
    uint32_t width_ = 0, height_ = 0;
    float ppp_ = 1;
    float dithering_ = 1;
    std::vector<std::pair<uint64_t, uint64_t>>
        offsets_;  // per mesh primitive: vertex, index offset
};

}  // namespace gui
