// The weighted blended transparency targets and their composite over the opaque scene.

#include "vorn_engine/oit.hpp"

#include "fullscreen_wgsl.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>

namespace vorn::engine {
namespace {

// Blends transparent surfaces without sorting them: one target sums their weighted colours, the
// other multiplies up how much of the background still shows, and a fullscreen pass turns the pair
// into one colour over the scene. `create_oit_transparency` builds the fixed parts and then calls
// `resize_oit_targets`, which owns everything that depends on the size. In a frame the targets
// must be cleared before the surfaces are drawn into them and composited afterwards. The bindings
// below must agree with the layout and the bind group made further down.
constexpr std::string_view kOitBindings = R"(
@group(0) @binding(0) var accumulation: texture_2d<f32>;
@group(0) @binding(1) var revealage: texture_2d<f32>;
@group(0) @binding(2) var composite_sampler: sampler;
)";

// Accumulation holds the sum of colour times alpha, with the sum of alpha in its fourth channel,
// so the division gives the average colour. Red and blue at alpha 0.5 each leave (0.5, 0, 0.5,
// 1.0) and a revealage of 0.25, which gives the colour (0.5, 0, 0.5) at opacity 0.75. Revealage is
// stored in 8 bits, so the highest value below 1 is about 0.996 and the discard takes just the
// pixels that read as untouched. The small floor under the divisor prevents a division by zero.
constexpr std::string_view kOitFragment = R"(
@fragment
fn fs_composite(in: FullscreenOut) -> @location(0) vec4<f32> {
    let accum = textureSample(accumulation, composite_sampler, in.uv);
    let reveal = textureSample(revealage, composite_sampler, in.uv).r;
    if (reveal >= 0.999) {
        discard;
    }
    let colour = accum.rgb / max(accum.a, 0.00001);
    return vec4<f32>(colour, 1.0 - reveal);
}
)";

// Makes one texture that can be both drawn into and sampled, as each of the two targets is first
// written by surfaces and then read by the composite.
Result<TextureWithView> target(const gpu::Device& device, const char* label,
                               gpu::TextureFormat format, std::uint32_t width,
                               std::uint32_t height) {
    auto texture = gpu::create_texture(
        device, {.label = label,
                 .size = {width, height, 1},
                 .format = format,
                 .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment});
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture, {});
    if (!view) return make_error(view.error());
    return TextureWithView{*texture, *view};
}

}  // namespace

// The joined text lives in a static, built on the first call, so the returned view stays valid for
// the rest of the program.
std::string_view oit_composite_shader_source() {
    static const std::string source = fullscreen_shader(kOitBindings, kOitFragment);
    return source;
}

// Remakes both textures and the bind group when the size changes. `oit.layout` and `oit.sampler`
// must already be set. The new objects are held in locals and assigned together at the end, so a
// failure leaves the old set whole.
Result<void> resize_oit_targets(const gpu::Device& device, OitTransparency& oit,
                                std::uint32_t width, std::uint32_t height) {
    width = std::max(width, 1u);
    height = std::max(height, 1u);
    // The null test makes the first call build the targets whatever width and height the struct
    // starts with.
    if (oit.accumulation.texture != nullptr && oit.width == width && oit.height == height)
        return {};
    auto accumulation =
        target(device, "OIT Accumulation", gpu::TextureFormat::RGBA16Float, width, height);
    if (!accumulation) return make_error(accumulation.error());
    auto revealage = target(device, "OIT Revealage", gpu::TextureFormat::R8Unorm, width, height);
    if (!revealage) return make_error(revealage.error());
    // A bind group refers to particular views, so it has to be made again with the textures; the
    // old one would go on sampling the old targets.
    auto group =
        gpu::create_bind_group(device, {"OIT Composite Bind Group",
                                        oit.layout,
                                        {{.binding = 0, .texture_view = accumulation->view},
                                         {.binding = 1, .texture_view = revealage->view},
                                         {.binding = 2, .sampler = oit.sampler}}});
    if (!group) return make_error(group.error());
    oit.accumulation = *accumulation;
    oit.revealage = *revealage;
    oit.bind_group = *group;
    oit.width = width;
    oit.height = height;
    return {};
}

// Builds the composite's layout, pipeline and sampler, then the sized targets. An error at any
// step returns before the struct is handed out, so a caller gets a complete one or none.
Result<OitTransparency> create_oit_transparency(const gpu::Device& device,
                                                gpu::TextureFormat format, std::uint32_t width,
                                                std::uint32_t height) {
    OitTransparency oit;
    oit.format = format;
    auto texture_entry = [](std::uint32_t binding) {
        return gpu::BindGroupLayoutEntry{.binding = binding,
                                         .visibility = gpu::ShaderStage::Fragment,
                                         .type = gpu::BindingType::SampledTexture,
                                         .sample_type = gpu::TextureSampleType::Float,
                                         .view_dimension = gpu::TextureViewDimension::D2};
    };
    auto layout = gpu::create_bind_group_layout(device, {"OIT Composite Bind Group Layout",
                                                         {texture_entry(0),
                                                          texture_entry(1),
                                                          {.binding = 2,
                                                           .visibility = gpu::ShaderStage::Fragment,
                                                           .type = gpu::BindingType::Sampler}}});
    if (!layout) return make_error(layout.error());
    oit.layout = *layout;
    auto pipeline_layout =
        gpu::create_pipeline_layout(device, {"OIT Composite Pipeline Layout", {oit.layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    oit.pipeline_layout = *pipeline_layout;
    auto module = gpu::create_shader_module_wgsl(device, "OIT Composite Shader",
                                                 oit_composite_shader_source());
    if (!module) {
        VORN_ERROR("Shader compilation failed for 'OIT Composite Shader': {}", module.error());
        return make_error(module.error());
    }
    using gpu::BlendFactor;
    // Ordinary "over" blending, fed by the average colour and the opacity from the shader. The
    // alpha channel uses a factor of One so that coverage adds up properly: 0.75 over an existing
    // 0.5 gives 0.75 + 0.5 * 0.25 = 0.875.
    const gpu::BlendState over{
        .color = {gpu::BlendOperation::Add, BlendFactor::SrcAlpha, BlendFactor::OneMinusSrcAlpha},
        .alpha = {gpu::BlendOperation::Add, BlendFactor::One, BlendFactor::OneMinusSrcAlpha}};
    gpu::RenderPipelineDescriptor d;
    d.label = "OIT Composite Pipeline";
    d.layout = oit.pipeline_layout;
    d.vertex = {*module, "vs_fullscreen", {}};
    d.fragment = gpu::FragmentState{*module, "fs_composite", {{format, over}}};
    auto pipeline = gpu::create_render_pipeline(device, d);
    if (!pipeline) return make_error(pipeline.error());
    oit.pipeline = *pipeline;
    auto sampler = gpu::create_sampler(device, {.label = "OIT Composite Sampler"});  // nearest
    if (!sampler) return make_error(sampler.error());
    oit.sampler = *sampler;
    // Comes last because the bind group made inside needs the layout and the sampler.
    if (auto sized = resize_oit_targets(device, oit, width, height); !sized)
        return make_error(sized.error());
    return oit;
}

// Records a pass with no draws, whose load operations do the clearing. Each target starts at the
// neutral value of its blend: 0 for the sum and 1 for the product, so an untouched pixel reads as
// fully revealed.
void clear_oit_targets(const OitTransparency& oit, const gpu::CommandEncoder& encoder) {
    gpu::RenderPassDescriptor d;
    d.label = "OIT Buffer Clear";
    d.color_attachments = {
        {oit.accumulation.view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {0, 0, 0, 0}},
        {oit.revealage.view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 1, 1, 1}}};
    gpu::begin_render_pass(encoder, d).end();
}

void composite_oit(const OitTransparency& oit, const gpu::CommandEncoder& encoder,
                   const gpu::TextureView& target,
                   std::optional<gpu::PassTimestampWrites> timestamps) {
    // A struct that was never filled in has no pipeline or bind group, and compositing it records
    // nothing.
    if (!oit.pipeline || !oit.bind_group) return;
    gpu::RenderPassDescriptor d;
    d.label = "OIT Composite Pass";
    // Load keeps the scene already in the target, which the blend needs as its background.
    d.color_attachments = {{target, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
    d.timestamp_writes = std::move(timestamps);
    auto pass = gpu::begin_render_pass(encoder, d);
    pass.set_pipeline(oit.pipeline);
    pass.set_bind_group(0, oit.bind_group);
    // Three vertices with no vertex buffer bound: the vertex shader has to place them without any
    // input attributes.
    pass.draw(3, 1);
    pass.end();
}

}  // namespace vorn::engine
