// The bind groups of the shadow depth passes, the formats of the script texture kinds and the
// plain render-target textures other passes build on.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>

namespace vorn::engine {
namespace {

using gpu::BindingType;
using gpu::ShaderStage;

// Lists the bindings shared by both shadow layouts, which differ just in the size of the uniform
// block and the stages that read it. The numbers have to match the shader's declarations and the
// entries of create_shadow_uniform_bind_group, including the jump from 4 to 11.
std::vector<gpu::BindGroupLayoutEntry> shadow_entries(std::uint64_t uniform_size,
                                                      ShaderStage uniform_stages) {
    const auto storage = [](std::uint32_t binding, ShaderStage stages) {
        return gpu::BindGroupLayoutEntry{
            .binding = binding, .visibility = stages, .type = BindingType::ReadOnlyStorageBuffer};
    };
    return {{.binding = 0,
             .visibility = uniform_stages,
             .type = BindingType::UniformBuffer,
             .min_binding_size = uniform_size},
            storage(1, ShaderStage::Vertex),
            storage(2, ShaderStage::Vertex),
            storage(3, ShaderStage::Vertex),
            storage(4, ShaderStage::Vertex | ShaderStage::Fragment),
            storage(11, ShaderStage::Vertex)};
}

}  // namespace

// 80 bytes is a 4x4 matrix (64), a vec3 (12) and a float of padding (4).
Result<gpu::BindGroupLayout> create_shadow_bind_group_layout(const gpu::Device& device) {
    return gpu::create_bind_group_layout(
        device, {"Shadow Bind Group Layout", shadow_entries(80, ShaderStage::Vertex)});
}

// The point shadow block is 16 bytes larger than the directional one, and its fragment stage reads
// the uniform too.
Result<gpu::BindGroupLayout> create_point_shadow_bind_group_layout(const gpu::Device& device) {
    return gpu::create_bind_group_layout(
        device, {"Point Shadow Bind Group Layout",
                 shadow_entries(96, ShaderStage::Vertex | ShaderStage::Fragment)});
}

// Builds its own layout on each call. WebGPU treats separately created layouts with identical
// entries as equivalent, so the group still fits pipelines made from another result of
// create_shadow_bind_group_layout.
Result<gpu::BindGroup> create_shadow_uniform_bind_group(const gpu::Device& device,
                                                        const ShadowBindGroupBuffers& buffers) {
    auto layout = create_shadow_bind_group_layout(device);
    if (!layout) return make_error(layout.error());
    // WebGPU requires the group to fill exactly the bindings in the layout, so a binding added to
    // shadow_entries needs a buffer here as well.
    return gpu::create_bind_group(device, {"Shadow Uniform Bind Group",
                                           *layout,
                                           {{.binding = 0, .buffer = buffers.uniform},
                                            {.binding = 1, .buffer = buffers.joint_matrices},
                                            {.binding = 2, .buffer = buffers.node_transforms},
                                            {.binding = 3, .buffer = buffers.object_transforms},
                                            {.binding = 4, .buffer = buffers.instance_offsets},
                                            {.binding = 11, .buffer = buffers.visibility}}});
}

// Kinds 0 to 2 are one channel of 8, 16 and 32 bits, and 3 to 5 are the same widths with four
// channels. Any other code gives nullopt and not a default format, so the caller has to handle it.
std::optional<gpu::TextureFormat> texture_kind_format(std::uint8_t kind) {
    switch (kind) {
        case 0:
            return gpu::TextureFormat::R8Unorm;
        case 1:
            return gpu::TextureFormat::R16Float;
        case 2:
            return gpu::TextureFormat::R32Float;
        case 3:
            return gpu::TextureFormat::RGBA8Unorm;
        case 4:
            return gpu::TextureFormat::RGBA16Float;
        case 5:
            return gpu::TextureFormat::RGBA32Float;
        default:
            return std::nullopt;
    }
}

// The texture can be drawn into and then sampled. It has no copy usage, so copying to or from it
// or writing it from the queue would need another flag here.
Result<gpu::Texture> create_render_target_texture(const gpu::Device& device, std::uint32_t width,
                                                  std::uint32_t height, gpu::TextureFormat format,
                                                  const std::string& label) {
    return gpu::create_texture(
        device, {.label = label,
                 .size = {width, height, 1},
                 .format = format,
                 .usage = gpu::TextureUsage::RenderAttachment | gpu::TextureUsage::TextureBinding});
}

}  // namespace vorn::engine
