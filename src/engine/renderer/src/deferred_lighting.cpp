/*
 * Copies the stored albedo of a G-buffer onto a colour target with one fullscreen draw, skipping
 * pixels that hold no surface or that something nearer has since covered. The pipeline is created
 * once for a given colour format, then each resolve packs its inputs into a uniform block, binds
 * it with the G-buffer views and shadow resources, and records a pass into the caller's encoder.
 * The fragment stage does no lighting itself: it outputs albedo unchanged, while the wider layout
 * and uniform block carry what lighting modules need. Bindings have to agree across the WGSL text,
 * the layout entries and the bind group.
 */
#include "vorn_engine/deferred_lighting.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include "fullscreen_wgsl.hpp"

#include "vorn_engine/gpu_timing.hpp"

#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gpu/gpu.hpp>

#include <cstring>
#include <span>

namespace vorn::engine {
namespace {

// Only albedo, the scene depth and the surface depth are read; the other bindings stay declared
// in the layout so the lighting modules can share it.
constexpr std::string_view kDeferredResolveBindings = R"wgsl(
@group(0) @binding(1) var gbuffer_albedo: texture_2d<f32>;
@group(0) @binding(4) var gbuffer_depth: texture_depth_2d;
@group(0) @binding(13) var gbuffer_char_depth: texture_2d<f32>;
)wgsl";

constexpr std::string_view kDeferredResolveFragment = R"wgsl(
@fragment
fn fs_deferred(in: FullscreenOut) -> @location(0) vec4<f32> {
    let p = vec2<i32>(in.position.xy);
    let color = textureLoad(gbuffer_albedo, p, 0);
    if (color.a < 0.01) {
        discard;
    }
    let depth = textureLoad(gbuffer_depth, p, 0);
    let surface_depth = textureLoad(gbuffer_char_depth, p, 0).r;
    // Reversed depth: a nearer forward-drawn surface holds the greater scene depth.
    if (surface_depth < depth - 0.0005) {
        discard;
    }
    return vec4<f32>(color.rgb, 1.0);
}
)wgsl";

// Copies the raw bytes of the value, so T must be trivially copyable and its size must match the
// field in the block. Nothing checks the range: offset plus sizeof(T) has to stay within
// kDeferredUniformBytes.
template <typename T>
void put(std::array<std::byte, kDeferredUniformBytes>& out, std::size_t offset, const T& value) {
    std::memcpy(out.data() + offset, &value, sizeof(T));
}

}  // namespace

// Yields the same text that create_deferred_pipeline compiles, so the shader can be examined
// without a device.
std::string deferred_resolve_shader_source() {
    return fullscreen_shader(kDeferredResolveBindings, kDeferredResolveFragment);
}

// Packs the block at fixed byte offsets; moving a field here means moving it in every shader that
// reads the block. Bytes that no put covers stay zero.
std::array<std::byte, kDeferredUniformBytes> deferred_uniform_bytes(
    const DeferredUniformInputs& inputs) {
    std::array<std::byte, kDeferredUniformBytes> out{};
    std::array<float, 16> inverse{};
    if (inputs.view_proj) {
        const glm::mat4 inv = glm::inverse(glm::make_mat4(inputs.view_proj->data()));
        std::memcpy(inverse.data(), glm::value_ptr(inv), sizeof(inverse));
    } else {
        // Without a view-projection the inverse is the identity: indices 0, 5, 10 and 15 are the
        // diagonal of a 4 x 4 matrix.
        for (std::size_t i = 0; i < 4; ++i)
            inverse[i * 5] = 1.0f;
    }
    put(out, 0, inverse);
    put(out, 64, inputs.camera_position);
    put(out, 80, inputs.light_dir);
    put(out, 96, inputs.light_color);
    put(out, 112, inputs.ambient_color);
    // The count fills the four bytes right after a 12-byte ambient colour, 112 + 12 = 124, so a
    // wider colour type would have its tail overwritten.
    put(out, 124, inputs.point_light_count);
    put(out, 128,
        std::array<float, 2>{static_cast<float>(inputs.width), static_cast<float>(inputs.height)});
    put(out, 136, inputs.shadows_enabled ? 1.0f : 0.0f);
    // With no matrix given, its bytes from 144 on remain zero rather than becoming an identity.
    if (inputs.shadow_matrix) put(out, 144, *inputs.shadow_matrix);
    return out;
}

Result<DeferredPipeline> create_deferred_pipeline(const gpu::Device& device,
                                                  gpu::TextureFormat color_format) {
    using gpu::BindingType;
    using gpu::TextureSampleType;
    using gpu::TextureViewDimension;
    auto entry = [](std::uint32_t binding, BindingType type,
                    TextureSampleType sample = TextureSampleType::Float,
                    TextureViewDimension dimension = TextureViewDimension::D2) {
        return gpu::BindGroupLayoutEntry{.binding = binding,
                                         .visibility = gpu::ShaderStage::Fragment,
                                         .type = type,
                                         .sample_type = sample,
                                         .view_dimension = dimension};
    };
    const auto texture = BindingType::SampledTexture;
    // Every entry listed here must be supplied by the bind group in resolve_deferred, including
    // those the resolve shader never reads. Colour textures are declared unfilterable because the
    // shader fetches texels with textureLoad.
    std::vector<gpu::BindGroupLayoutEntry> entries{
        entry(0, BindingType::UniformBuffer),
        entry(1, texture, TextureSampleType::UnfilterableFloat),
        entry(2, texture, TextureSampleType::UnfilterableFloat),
        entry(3, texture, TextureSampleType::UnfilterableFloat),
        entry(4, texture, TextureSampleType::Depth),
        entry(5, BindingType::Sampler),
        entry(6, BindingType::ReadOnlyStorageBuffer),
        entry(7, texture, TextureSampleType::Depth, TextureViewDimension::D2Array),
        entry(8, BindingType::ComparisonSampler),
        entry(9, BindingType::UniformBuffer),
        entry(10, texture, TextureSampleType::Depth, TextureViewDimension::D2Array),
        entry(11, BindingType::ReadOnlyStorageBuffer),
        entry(12, texture, TextureSampleType::UnfilterableFloat),
        entry(13, texture, TextureSampleType::UnfilterableFloat)};
    // Relies on the uniform block being first in the list; a smaller buffer is then refused at
    // binding 0.
    entries[0].min_binding_size = kDeferredUniformBytes;
    auto layout = gpu::create_bind_group_layout(
        device, {"Deferred Lighting Bind Group Layout", std::move(entries)});
    if (!layout) return make_error(layout.error());
    auto pipeline_layout =
        gpu::create_pipeline_layout(device, {"Deferred Lighting Pipeline Layout", {*layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    auto module = gpu::create_shader_module_wgsl(
        device, "Deferred Lighting Shader",
        fullscreen_shader(kDeferredResolveBindings, kDeferredResolveFragment));
    if (!module) return make_error(module.error());
    gpu::RenderPipelineDescriptor descriptor;
    descriptor.label = "Deferred Lighting Pipeline";
    descriptor.layout = *pipeline_layout;
    descriptor.vertex = {*module, "vs_fullscreen", {}};
    // No blend state, so surviving fragments replace the target's colour. The view later passed to
    // resolve_deferred must have this format.
    descriptor.fragment =
        gpu::FragmentState{*module, "fs_deferred", {{color_format, std::nullopt}}};
    auto pipeline = gpu::create_render_pipeline(device, descriptor);
    if (!pipeline) return make_error(pipeline.error());
    return DeferredPipeline{*layout, *pipeline_layout, *pipeline, color_format};
}

// Only records the pass; submitting the encoder is left to the caller. A failure before the pass
// begins returns its error with nothing recorded.
Result<void> resolve_deferred(const gpu::Device& device, const gpu::CommandEncoder& encoder,
                              const DeferredPipeline& pipeline, const DeferredResources& resources,
                              const gpu::TextureView& color, const DeferredUniformInputs& inputs) {
    const auto bytes = deferred_uniform_bytes(inputs);
    // A fresh buffer per call lets several resolves share one encoder, each keeping its own
    // values. It is created mapped, so the bytes go in directly, and it must be unmapped before
    // the commands are submitted.
    auto uniforms =
        gpu::create_buffer(device, {"Deferred Uniforms", kDeferredUniformBytes,
                                    gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst, true});
    if (!uniforms) return make_error(uniforms.error());
    std::memcpy(gpu::mapped_range(*uniforms, 0, kDeferredUniformBytes).data(), bytes.data(),
                bytes.size());
    gpu::unmap(*uniforms);
    auto sampler = gpu::create_sampler(device, {.label = "Deferred G-Buffer Sampler"});
    if (!sampler) return make_error(sampler.error());
    auto group = gpu::create_bind_group(
        device, {"Deferred Lighting Bind Group",
                 pipeline.layout,
                 {{.binding = 0, .buffer = *uniforms},
                  {.binding = 1, .texture_view = resources.albedo},
                  {.binding = 2, .texture_view = resources.normal},
                  {.binding = 3, .texture_view = resources.metallic_roughness},
                  {.binding = 4, .texture_view = resources.scene_depth},
                  {.binding = 5, .sampler = *sampler},
                  {.binding = 6, .buffer = resources.lights},
                  {.binding = 7, .texture_view = resources.shadow_map},
                  {.binding = 8, .sampler = resources.shadow_sampler},
                  {.binding = 9, .buffer = resources.cascades},
                  {.binding = 10, .texture_view = resources.point_shadow_maps},
                  {.binding = 11, .buffer = resources.point_shadows},
                  {.binding = 12, .texture_view = resources.emissive},
                  {.binding = 13, .texture_view = resources.char_depth}}});
    if (!group) return make_error(group.error());
    gpu::RenderPassDescriptor pass;
    pass.label = "Deferred Lighting Pass";
    // Load, not Clear, since discarded fragments must show what was drawn before. No depth
    // attachment is set; the scene depth is bound as a texture instead.
    pass.color_attachments = {{color, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
    pass.timestamp_writes = gpu_timing_timestamp_writes("scene.deferred_light");
    auto recorder = gpu::begin_render_pass(encoder, pass);
    recorder.set_pipeline(pipeline.pipeline);
    recorder.set_bind_group(0, *group);
    // Three vertices make the one fullscreen triangle; no vertex buffer is bound.
    recorder.draw(3, 1);
    recorder.end();
    return {};
}

}  // namespace vorn::engine
