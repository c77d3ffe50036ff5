/*
 * Draws and describes a map of the sunlight that translucent casters let through. A pass starts
 * out white, casters multiply their colours into it, and alpha keeps the depth nearest the sun. A
 * flag per object slot decides whether an object belongs to this map or to the opaque depth
 * casters. The depth casters' bind group is reused as group 0, and group 1 supplies a colour per
 * instance. A white 1x1 texture takes the map's place when there is none.
 */
#include "vorn_engine/shadow_transmittance.hpp"
#include "caster_wgsl.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_passes.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <cstdlib>

namespace vorn::engine {
namespace {

// The depth casters' group 0 verbatim, so a cascade's bind groups serve both passes; each
// instance's colour comes from group 1.
constexpr const char* kTransmittanceUniform = R"(
struct DepthUniform {
    view_proj: mat4x4<f32>,
    model_params: vec3<f32>,
    _pad0: f32,
}

@group(0) @binding(0) var<uniform> shadow: DepthUniform;
@group(1) @binding(0) var<storage, read> caster_transmittance: array<vec4<f32>>;
)";

// In model_params, x scales the position, y is where this draw's entries start in gpu_visibility,
// and z above 0.5 turns the visibility test on: with y = 100, instance 3 reads entry 103. All
// vertices of an invisible instance go to one point at depth -1, outside the 0 to 1 clip range, so
// nothing is drawn. The fragment stage writes its own depth to alpha for the minimum blend.
constexpr const char* kTransmittanceRest = R"(
struct CasterOutput {
    @builtin(position) clip: vec4<f32>,
    @location(0) colour: vec3<f32>,
}

@vertex
fn vs_main(input: CasterInput, @builtin(instance_index) instance: u32) -> CasterOutput {
    var out: CasterOutput;
    out.colour = caster_transmittance[instance].rgb;
    if (shadow.model_params.z > 0.5 &&
        gpu_visibility[u32(shadow.model_params.y) + instance] == 0u) {
        out.clip = vec4<f32>(0.0, 0.0, -1.0, 1.0);
        return out;
    }
    let local = vec4<f32>(input.position * shadow.model_params.x, 1.0);
    let model = node_transforms[instance_offsets[instance].node_offset + input.node_index] * local;
    out.clip = shadow.view_proj * (object_transforms[instance] * model);
    return out;
}

@fragment
fn fs_main(input: CasterOutput) -> @location(0) vec4<f32> {
    return vec4<f32>(input.colour, input.clip.z);
}
)";

}  // namespace

std::string_view shadow_transmittance_shader_source() {
    // Assembled on the first call and kept for the life of the program, so the returned view stays
    // valid.
    static const std::string source = caster_shader(kTransmittanceUniform, kTransmittanceRest);
    return source;
}

// Visible to the vertex stage alone, because the colour is read there and handed on to the
// fragment stage.
Result<gpu::BindGroupLayout> create_transmittance_layout(const gpu::Device& device) {
    return gpu::create_bind_group_layout(device,
                                         {"Shadow Transmittance Bind Group Layout",
                                          {{.binding = 0,
                                            .visibility = gpu::ShaderStage::Vertex,
                                            .type = gpu::BindingType::ReadOnlyStorageBuffer}}});
}

Result<gpu::RenderPipeline> create_transmittance_pipeline(const gpu::Device& device,
                                                          const gpu::BindGroupLayout& shadow_layout,
                                                          bool packed) {
    auto module = gpu::create_shader_module_wgsl(device, "Shadow Transmittance Shader",
                                                 std::string(shadow_transmittance_shader_source()));
    if (!module) {
        // Fixed engine text: failing to compile it is a defective build.
        VORN_ERROR("shader compilation failed: {}", module.error());
        std::abort();
    }
    auto own = create_transmittance_layout(device);
    if (!own) return make_error(own.error());
    // Position in this list is the group number: the shared shadow layout is group 0 and the
    // colour buffer is group 1, as the shader declares them.
    auto layout = gpu::create_pipeline_layout(
        device, {"Shadow Transmittance Pipeline Layout", {shadow_layout, *own}});
    if (!layout) return make_error(layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = "Shadow Transmittance Pipeline";
    d.layout = *layout;
    // The vertex layout has to match the pool the mesh is drawn from, so packed and standard
    // meshes need separate pipelines.
    d.vertex = {*module,
                "vs_main",
                {vertex_pool_layout(packed ? VertexPool::PackedStatic : VertexPool::Standard)}};
    // With back faces culled, a closed caster tints the light once and not twice: at 0.5 it leaves
    // 0.5, where both faces would leave 0.25.
    d.primitive.cull_mode = gpu::CullMode::Back;
    gpu::BlendState blend;
    // Colour multiplies what earlier casters left; alpha keeps the nearest depth.
    blend.color = {gpu::BlendOperation::Add, gpu::BlendFactor::Dst, gpu::BlendFactor::Zero};
    // Min ignores the factors, and WebGPU requires both to be One for it.
    blend.alpha = {gpu::BlendOperation::Min, gpu::BlendFactor::One, gpu::BlendFactor::One};
    d.fragment = gpu::FragmentState{
        *module, "fs_main", {{gpu::TextureFormat::RGBA16Float, blend, gpu::ColorWrite::All}}};
    // No depth state is set, so a caster behind another one still adds its tint.
    return gpu::create_render_pipeline(device, d);
}

// Buffer and bind group are returned together because the group refers to this very buffer; a
// larger buffer needs a new group. Capacity must be at least 1, as WebGPU rejects an empty
// binding.
Result<std::pair<gpu::Buffer, gpu::BindGroup>> create_caster_buffer(const gpu::Device& device,
                                                                    std::uint32_t capacity) {
    auto buffer = gpu::create_buffer(
        device, {"Shadow Transmittance Caster Buffer", std::uint64_t{capacity} * 16,
                 gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    auto layout = create_transmittance_layout(device);
    if (!layout) return make_error(layout.error());
    auto group = gpu::create_bind_group(
        device, {"Shadow Transmittance Bind Group", *layout, {{.binding = 0, .buffer = *buffer}}});
    if (!group) return make_error(group.error());
    return std::pair{*buffer, *group};
}

// A single texel of ones changes nothing for a receiver: multiplying by white keeps the light as
// it is, and an alpha of 1 is the farthest depth.
Result<TransmittancePlaceholder> create_transmittance_placeholder(const gpu::Device& device,
                                                                  const gpu::Queue& queue) {
    auto texture = gpu::create_texture(
        device, {.label = "Directional Shadow Transmittance Placeholder",
                 .size = {1, 1, 1},
                 .format = gpu::TextureFormat::RGBA16Float,
                 .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding |
                          gpu::TextureUsage::RenderAttachment});
    if (!texture) return make_error(texture.error());
    const std::array<std::uint16_t, 4> one{0x3C00, 0x3C00, 0x3C00, 0x3C00};  // half 1.0
    // A row is 8 bytes, four half floats of 2 bytes each.
    if (auto w = gpu::queue_write_texture(queue, {*texture}, std::as_bytes(std::span(one)),
                                          {0, 8, 1}, {1, 1, 1});
        !w)
        return make_error(w.error());
    // An array view even for one layer, so it can be bound where the real map's array view goes.
    auto array = gpu::create_texture_view(
        *texture, {.label = "Directional Shadow Transmittance Placeholder View",
                   .dimension = gpu::TextureViewDimension::D2Array});
    if (!array) return make_error(array.error());
    auto layer = gpu::create_texture_view(
        *texture, {.label = "Directional Shadow Transmittance Placeholder Layer View",
                   .dimension = gpu::TextureViewDimension::D2,
                   .base_array_layer = 0,
                   .array_layer_count = 1});
    if (!layer) return make_error(layer.error());
    return TransmittancePlaceholder{*texture, *array, {*layer}};
}

gpu::RenderPassEncoder begin_transmittance_pass(
    const gpu::CommandEncoder& encoder, const gpu::TextureView& layer_view,
    const std::optional<gpu::PassTimestampWrites>& timestamp_writes) {
    gpu::RenderPassDescriptor d;
    d.label = "Directional Shadow Transmittance Pass";
    // Clearing to ones gives both blends their neutral start: 1 for the colour product and the
    // greatest depth for the alpha minimum.
    d.color_attachments = {
        {layer_view, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {1, 1, 1, 1}}};
    d.timestamp_writes = timestamp_writes;
    return gpu::begin_render_pass(encoder, d);
}

// Without flags, or for a slot past their end, the object counts as opaque, so one that has not
// been classified still casts a shadow.
bool casts_opaque_shadow(const RenderObjectInfo& object,
                         const std::vector<std::uint8_t>* caster_flags) {
    if (!object.casts_shadows || object.hidden) return false;
    if (caster_flags == nullptr) return true;
    return object.slot >= caster_flags->size() || (*caster_flags)[object.slot] != 1;
}

// With the same flags this is the complement of casts_opaque_shadow among visible casters, so none
// is drawn in both maps. For flags {0, 1}, slot 1 is translucent, while slots 0 and 5 are opaque.
bool casts_translucent_shadow(const RenderObjectInfo& object,
                              const std::vector<std::uint8_t>& caster_flags) {
    return object.casts_shadows && !object.hidden && object.slot < caster_flags.size() &&
           caster_flags[object.slot] == 1;
}

// Half the shadow map's resolution, but never under 256: 2048 gives 1024, 514 gives 257, and 513
// or less gives 256.
std::uint32_t transmittance_resolution(std::uint32_t shadow_resolution) {
    return shadow_resolution > 513 ? shadow_resolution / 2 : 256;
}

}  // namespace vorn::engine
