// The renderer's construction: every resource that outlives a frame, in a fixed order, so
// that the first frame finds a complete group 0 and the fallback pipelines.

#include "renderer_internal.hpp"
#include "vorn_engine/accel_structures.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/render_textures.hpp"
#include "vorn_engine/scene_passes.hpp"
#include "vorn_engine/shadow_transmittance.hpp"
#include "vorn_engine/splat_pass.hpp"

#include <vorn_engine/shader_modules.hpp>

#include <gpu/gpu.hpp>
#include <vorn_engine/world_resources.hpp>
#include <vorn_log/log.hpp>

#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::engine {
namespace {

using gpu::BindingType;
using gpu::ShaderStage;
using gpu::TextureUsage;

constexpr ShaderStage kV = ShaderStage::Vertex;
constexpr ShaderStage kF = ShaderStage::Fragment;

// The failure of one creation step, carried out of the builder as a RenderError.
struct BuildFailure {
    // Kind and message as the caller of `renderer_new` receives them: its catch block copies this
    // whole struct into `*error`.
    RenderError error;
};

// Unwraps a creation result or throws. The message is `what`, a colon and the library's own text,
// so a failed buffer reads "Failed to create 'Uniform Buffer': ..." and names the resource that
// stopped the start-up. The made object is moved out, so the result is spent afterwards.
template <class T>
T must(gpu::Result<T> made, RenderErrorKind kind, const std::string& what) {
    if (!made) throw BuildFailure{{kind, what + ": " + made.error()}};
    return std::move(*made);
}

// Creation helpers that throw BuildFailure instead of returning a result, so a long run of steps
// reads straight down without a check after each. It keeps nothing it makes: every object goes
// back to the caller, who stores it in the state.
class Builder {
  public:
    // Only a reference is kept, and the device and queue are read from the state at each call.
    // Both must be set before the first helper runs, and the state must outlive the builder.
    explicit Builder(RendererState& state) : state_(state) {}

    gpu::Buffer buffer(const std::string& label, std::uint64_t size, gpu::BufferUsage usage) {
        return must(gpu::create_buffer(state_.device, {label, size, usage}),
                    RenderErrorKind::BufferCreationError, "Failed to create '" + label + "'");
    }

    // Creates a buffer exactly as large as `bytes` and fills it through the queue. CopyDst is
    // added here because a queue write needs it, so callers pass only the usage the shaders see.
    // The span is read during the call and must point at live data until it returns.
    gpu::Buffer buffer_with(const std::string& label, std::span<const std::byte> bytes,
                            gpu::BufferUsage usage) {
        gpu::Buffer made = buffer(label, bytes.size(), usage | gpu::BufferUsage::CopyDst);
        write(made, bytes);
        return made;
    }

    // Writes from offset 0, so `bytes` may not be longer than the target. A failed write is
    // reported under the same kind as a failed creation, with the library's text alone and no
    // buffer name.
    void write(const gpu::Buffer& target, std::span<const std::byte> bytes) {
        auto written = gpu::queue_write_buffer(state_.queue, target, 0, bytes);
        if (!written) throw BuildFailure{{RenderErrorKind::BufferCreationError, written.error()}};
    }

    // 64 bytes is a starting size, the room of one 4x4 float matrix (16 x 4), enough for the
    // buffer to be bound before there is an object. `ensure_buffer_size` grows such buffers by
    // replacing them, after which a bind group made from the old buffer no longer refers to the
    // current one.
    gpu::Buffer per_object(const std::string& label) {
        using gpu::BufferUsage;
        return buffer(label, 64,
                      BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc);
    }

    // The label also serves as the name in the failure message, so each descriptor should carry
    // one.
    gpu::Texture texture(const gpu::TextureDescriptor& descriptor) {
        return must(gpu::create_texture(state_.device, descriptor),
                    RenderErrorKind::InitializationError,
                    "Failed to create '" + descriptor.label + "'");
    }

    // With the default descriptor the view takes its format, dimension and range from the texture.
    // Array and cube views have to name their dimension, as the layout entry they are bound to
    // checks it.
    gpu::TextureView view(const gpu::Texture& texture,
                          const gpu::TextureViewDescriptor& descriptor = {}) {
        return must(gpu::create_texture_view(texture, descriptor),
                    RenderErrorKind::InitializationError, "Failed to create a view");
    }

    // The view is made from the new texture, so the texture comes first. The two are kept as a
    // pair because replacing the texture alone would leave the view on the old one.
    TextureWithView texture_with_view(const gpu::TextureDescriptor& descriptor,
                                      const gpu::TextureViewDescriptor& view_descriptor = {}) {
        TextureWithView made;
        made.texture = texture(descriptor);
        made.view = view(made.texture, view_descriptor);
        return made;
    }

    // A 1 x 1 texture holding one texel.
    TextureWithView texel(const std::string& label, gpu::TextureFormat format,
                          std::span<const std::byte> value) {
        TextureWithView made =
            texture_with_view({.label = label,
                               .size = {1, 1, 1},
                               .format = format,
                               .usage = TextureUsage::TextureBinding | TextureUsage::CopyDst});
        // The row is one texel long, so the bytes per row equal the size of `value`. It must hold
        // exactly one texel of `format`: four bytes for both RGBA8Unorm and R32Float, the formats
        // used here.
        auto written =
            gpu::queue_write_texture(state_.queue, {made.texture}, value,
                                     {0, static_cast<std::uint32_t>(value.size()), 1}, {1, 1, 1});
        if (!written) throw BuildFailure{{RenderErrorKind::InitializationError, written.error()}};
        return made;
    }

    gpu::Sampler sampler(const gpu::SamplerDescriptor& descriptor) {
        return must(gpu::create_sampler(state_.device, descriptor),
                    RenderErrorKind::InitializationError,
                    "Failed to create '" + descriptor.label + "'");
    }

    // Layout failures are filed as pipeline errors, since pipelines and bind groups alike are
    // built against these layouts.
    gpu::BindGroupLayout layout(const std::string& label,
                                std::vector<gpu::BindGroupLayoutEntry> entries) {
        return must(gpu::create_bind_group_layout(state_.device, {label, std::move(entries)}),
                    RenderErrorKind::PipelineCreationError, "Failed to create '" + label + "'");
    }

  private:
    RendererState& state_;
};

// A `min_size` above 0 puts the size check into the layout, so a buffer that is too small is
// refused when the bind group is made. Under WebGPU's rules 0 sets no such minimum, and the size
// is checked against the shader when drawing.
gpu::BindGroupLayoutEntry uniform_entry(std::uint32_t binding, ShaderStage stages,
                                        std::uint64_t min_size = 0) {
    return {.binding = binding,
            .visibility = stages,
            .type = BindingType::UniformBuffer,
            .min_binding_size = min_size};
}
// Read-only, which WebGPU requires of a storage buffer that the vertex stage can see.
gpu::BindGroupLayoutEntry storage_entry(std::uint32_t binding, ShaderStage stages) {
    return {.binding = binding, .visibility = stages, .type = BindingType::ReadOnlyStorageBuffer};
}
// Visible to the fragment stage alone; a vertex shader that reads one of these textures would not
// match the layout. The sample type and dimension have to agree with the view that is bound later
// and with the WGSL declaration.
gpu::BindGroupLayoutEntry texture_entry(std::uint32_t binding, gpu::TextureSampleType sample,
                                        gpu::TextureViewDimension dimension) {
    return {.binding = binding,
            .visibility = kF,
            .type = BindingType::SampledTexture,
            .sample_type = sample,
            .view_dimension = dimension};
}
// A comparison sampler and a plain one are different binding types. With `comparison` set, the
// bound sampler must have been created with a compare function, as "Shadow Map Sampler" is.
gpu::BindGroupLayoutEntry sampler_entry(std::uint32_t binding, bool comparison = false) {
    return {.binding = binding,
            .visibility = kF,
            .type = comparison ? BindingType::ComparisonSampler : BindingType::Sampler};
}

// The binding numbers are a contract between three places: this list, the entries in
// `rebuild_uniform_bind_group` and the shaders. A bind group must supply exactly the bindings of
// its layout, so one added or removed here has to change there too. Number 16 is left out in both
// lists.
std::vector<gpu::BindGroupLayoutEntry> group0_entries() {
    using D = gpu::TextureViewDimension;
    using S = gpu::TextureSampleType;
    // Binding 0 alone carries a minimum size, so the uniform buffer can never be shorter than
    // UniformsCpu. The depth arrays at 5, 17 and 19 are typed Depth so that a comparison sampler
    // can read them. Binding 29 is unfilterable because the stub bound there is R32Float, a format
    // that WebGPU does not filter without an extra feature.
    return {uniform_entry(0, kV | kF, sizeof(UniformsCpu)),
            uniform_entry(1, kF),
            storage_entry(2, kV),
            storage_entry(3, kV),
            storage_entry(4, kV | kF),
            texture_entry(5, S::Depth, D::D2Array),
            sampler_entry(6, true),
            storage_entry(7, kV),
            storage_entry(8, kF),
            storage_entry(9, kF),
            storage_entry(10, kV),
            storage_entry(11, kV),
            storage_entry(12, kV),
            storage_entry(13, kV),
            texture_entry(14, S::Float, D::CubeArray),
            texture_entry(15, S::Float, D::D2),
            texture_entry(17, S::Depth, D::D2Array),
            storage_entry(18, kF),
            texture_entry(19, S::Depth, D::D2Array),
            storage_entry(20, kF),
            sampler_entry(21),
            storage_entry(22, kF),
            storage_entry(23, kF),
            storage_entry(24, kF),
            texture_entry(25, S::Float, D::D2Array),
            sampler_entry(26),
            texture_entry(27, S::Float, D::D2Array),
            sampler_entry(28),
            texture_entry(29, S::UnfilterableFloat, D::D2)};
}

// Binding 0 the material uniform, then a filterable texture and a filtering sampler per slot.
std::vector<gpu::BindGroupLayoutEntry> material_entries(std::uint32_t slots) {
    std::vector<gpu::BindGroupLayoutEntry> entries = {uniform_entry(0, kV | kF)};
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
        // Slot n takes binding 1 + 2n for its texture and 2 + 2n for its sampler. With 5 slots the
        // last pair is 9 and 10, which makes 11 entries with the uniform.
        entries.push_back(texture_entry(1 + slot * 2, gpu::TextureSampleType::Float,
                                        gpu::TextureViewDimension::D2));
        entries.push_back(sampler_entry(2 + slot * 2));
    }
    return entries;
}

// A view over the value's own memory, without a copy. The value must stay alive while the span is
// in use, so callers pass a named variable or a member of the state.
template <class T>
std::span<const std::byte> bytes_of(const T& value) {
    return std::as_bytes(std::span<const T>(&value, 1));
}

// Red goes first, the byte order of RGBA8Unorm in memory.
std::array<std::byte, 4> rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return {std::byte{r}, std::byte{g}, std::byte{b}, std::byte{a}};
}

}  // namespace

// Builds the uniform block of a standard material byte by byte at fixed offsets, which have to
// match the struct the shader declares. `renderer_new` uploads it for the default material. The
// last write starts at 164 and holds six floats, so it ends at byte 188 and `kSize` must be at
// least that.
std::vector<std::byte> default_standard_material_bytes() {
    // The vector starts zeroed, so any byte that no `put` reaches is 0. That covers the gap from
    // 148 to 152 as well as the flags at 160.
    std::vector<std::byte> bytes(StandardMaterialDefaults::kSize);
    // Writes consecutive floats from a byte offset. `offset` is a copy that moves on by 4 for each
    // value: `put(96, ...)` with three floats fills bytes 96 to 107, so the next field starts at
    // 108.
    auto put = [&](std::size_t offset, std::initializer_list<float> values) {
        for (float value : values) {
            std::memcpy(bytes.data() + offset, &value, 4);
            offset += 4;
        }
    };
    put(0, {1, 1, 1, 1});                                // base_color
    put(16, {0, 0, 0, 0});                               // emissive
    put(32, {1, 1, 1, 1});                               // attenuation_color
    // An identity transform. WGSL pads each column of a mat3x3 in a uniform to 16 bytes, so every
    // fourth float here is padding, and the three columns take 48 bytes, from 48 up to 96.
    put(48, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});       // uv_transform (mat3x3, 16-byte columns)
    put(96, {0.5f, 0.5f, 0.5f});                         // reflectance
    put(108, {0.5f});                                    // roughness
    // Five floats from 112 to 131: the four zeros reach byte 127, and the index of refraction of
    // 1.5 lands at 128.
    put(112, {0, 0, 0, 0, 1.5f});                        // metallic, transmissions, thickness, ior
    put(132, {std::numeric_limits<float>::infinity()});  // attenuation_distance
    put(136, {0, 0, 0});  // clearcoat, clearcoat_roughness, anisotropy
    put(152, {1, 0});     // anisotropy_rotation
    // flags (u32 at 160) stay 0.
    put(164, {0.5f, 0.1f, 16, 1, 1, 1});  // cutoff, parallax, layers, exposure, normal, occlusion
    return bytes;
}

// The colour target of a renderer without a window. Its format must stay the one `renderer_new`
// puts into `surface_config` when there is no surface, because pipelines are built for that
// format. Sizes of 0 are raised to 1, as a texture cannot be empty. CopySrc lets the finished
// image be copied out.
gpu::Texture create_headless_target(const GpuDevice& device, std::uint32_t width,
                                    std::uint32_t height, gpu::TextureView* view) {
    auto texture = gpu::create_texture(
        device.device,
        {.label = "Headless Framebuffer",
         .size = {std::max<std::uint32_t>(width, 1), std::max<std::uint32_t>(height, 1), 1},
         .format = gpu::TextureFormat::RGBA8Unorm,
         .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding |
                  TextureUsage::CopySrc});
    // A failure is logged and answered with a null texture; `*view` is not touched on this path.
    if (!texture) {
        VORN_ERROR("Failed to create the headless framebuffer: {}", texture.error());
        return nullptr;
    }
    // `view` is optional. If only the view fails, `*view` becomes null while the texture is still
    // returned, so a caller that asked for both has to check both. `renderer_new` refuses a
    // headless setup that lacks either.
    if (view != nullptr) {
        auto made = gpu::create_texture_view(*texture);
        *view = made ? *made : nullptr;
    }
    return *texture;
}

// Applies size, format and presentation mode to a window surface. It returns false on failure and
// then writes the reason to `error` if one was given; on success `error` keeps its old content. A
// width or height of 0, as a minimised window can report, is raised to 1.
bool configure_window_surface(const gpu::Surface& surface, const GpuDevice& device,
                              const TargetDescription& target, std::string* error) {
    gpu::SurfaceConfiguration configuration;
    // CopySrc beside RenderAttachment allows a presented image to be copied, not just drawn to.
    configuration.usage = TextureUsage::RenderAttachment | TextureUsage::CopySrc;
    configuration.format = gpu_texture_format(target.format);
    configuration.width = std::max<std::uint32_t>(target.width, 1);
    configuration.height = std::max<std::uint32_t>(target.height, 1);
    // Fifo queues images for the display's refresh, so there is no tearing, and it is the mode
    // that surfaces are required to support, so no fallback is needed.
    configuration.present_mode = gpu::PresentMode::Fifo;
    configuration.alpha_mode = gpu::CompositeAlphaMode::Opaque;
    configuration.desired_maximum_frame_latency = target.frame_latency;
    auto configured = gpu::configure_surface(surface, device.device, configuration);
    if (!configured) {
        if (error != nullptr) *error = configured.error();
        return false;
    }
    return true;
}

namespace detail {

// Replaces everything whose size follows the output. `surface_config.format` must be set
// beforehand, since the one-sample colour target takes it. Most failures leave as a thrown
// BuildFailure, which `renderer_new` turns into its error; G-buffer failures are only logged.
// Group 0 is not rebuilt here, though it holds a view of one of these targets.
void create_size_targets(RendererState& state, std::uint32_t width, std::uint32_t height) {
    Builder make(state);
    // The clamped size is stored first, because the steps below read it from the state rather than
    // from the parameters. A request of 0 x 720 becomes 1 x 720.
    state.width = std::max<std::uint32_t>(width, 1);
    state.height = std::max<std::uint32_t>(height, 1);
    const gpu::TextureFormat output = state.surface_config.format;
    state.depth = make.texture_with_view(
        {.label = "Depth Texture",
         .size = {state.width, state.height, 1},
         .format = gpu::TextureFormat::Depth32Float,
         .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment});
    // A second view of the same depth texture, restricted to its depth aspect for shader reads. It
    // has to be remade along with the texture, or it would go on showing the old one.
    state.depth_only_view =
        make.view(state.depth.texture, {.aspect = gpu::TextureAspect::DepthOnly});
    // One sample: the frame never resolves it (resolving a one-sample view is invalid).
    state.msaa = make.texture_with_view({.label = "MSAA Texture",
                                         .size = {state.width, state.height, 1},
                                         .format = output,
                                         .usage = TextureUsage::RenderAttachment});
    // The factories of other modules return results of their own, so their errors are turned into
    // a BuildFailure by hand here and below.
    auto motion = create_motion_vector_texture(state.device, state.width, state.height);
    if (!motion) throw BuildFailure{{RenderErrorKind::InitializationError, motion.error()}};
    state.motion_vectors = std::move(*motion);
    auto occlusion = create_scene_occlusion_texture(state.device, state.width, state.height);
    if (!occlusion) throw BuildFailure{{RenderErrorKind::InitializationError, occlusion.error()}};
    state.scene_occlusion = std::move(occlusion->target);
    // At start-up this branch is skipped, since `renderer_new` creates the transparency state
    // later, from the size stored above. On later calls its targets are resized with the rest.
    if (state.oit) {
        if (auto sized = resize_oit_targets(state.device, *state.oit, state.width, state.height);
            !sized)
            throw BuildFailure{{RenderErrorKind::InitializationError, sized.error()}};
    }
    // Without its targets the frame draws forward.
    if (state.gbuffer) {
        // The first call makes the G-buffer and later calls resize the one that exists. Neither
        // failure throws, as deferred drawing is optional, unlike the targets above.
        if (auto resized = resize_gbuffer(*state.gbuffer, state.device, state.width, state.height);
            !resized)
            VORN_ERROR("[deferred] G-buffer not resized to {}x{}: {}", state.width, state.height,
                       resized.error());
    } else if (auto made = create_gbuffer(state.device, state.width, state.height, true); made) {
        state.gbuffer = std::move(*made);
    } else {
        VORN_ERROR("[deferred] G-buffer not made: {}", made.error());
    }
    // Counts up once the new targets are in place. `rebuild_uniform_bind_group` stamps its group
    // with this number, so a group with an older stamp may still hold views of replaced targets,
    // such as the scene occlusion at binding 15.
    ++state.resource_generation;
}

// Gathers the current handles of the state into a new group 0. Every resource named below must
// exist already, which is why `renderer_new` calls it only after all of them are made. It has to
// run again whenever one of them is replaced, since a bind group keeps the handles it was made
// from.
Result<void> rebuild_uniform_bind_group(RendererState& state) {
    const auto& o = state.objects;
    auto buffer = [](std::uint32_t binding, const gpu::Buffer& b) {
        return gpu::BindGroupEntry{.binding = binding, .buffer = b};
    };
    auto view = [](std::uint32_t binding, const gpu::TextureView& v) {
        return gpu::BindGroupEntry{.binding = binding, .texture_view = v};
    };
    auto sampler = [](std::uint32_t binding, const gpu::Sampler& s) {
        return gpu::BindGroupEntry{.binding = binding, .sampler = s};
    };
    // One entry for each binding of `group0_entries`, with the same kind of resource under the
    // same number. The morph weights are bound twice, at 12 and 13, so replacing that one buffer
    // affects both.
    gpu::BindGroupDescriptor descriptor{"",
                                        state.uniform_bind_group_layout,
                                        {buffer(0, state.uniform_buffer),
                                         buffer(1, state.shadow_cascades_buffer),
                                         buffer(2, o.node_transforms),
                                         buffer(3, o.object_transforms),
                                         buffer(4, o.instance_offsets),
                                         view(5, state.shadow_map_inputs.array_view),
                                         sampler(6, state.shadow_map_inputs.sampler),
                                         buffer(7, o.normal_matrices),
                                         buffer(8, state.point_lights),
                                         buffer(9, o.object_visuals),
                                         buffer(10, o.prev_object_transforms),
                                         buffer(11, o.visibility),
                                         buffer(12, o.morph_weights),
                                         buffer(13, o.morph_weights),
                                         view(14, state.reflection_probes.view),
                                         view(15, state.scene_occlusion.view),
                                         view(17, state.spot_shadow_array.view),
                                         buffer(18, state.spot_shadows),
                                         view(19, state.point_shadow_array.view),
                                         buffer(20, state.point_shadows),
                                         sampler(21, state.environment_sampler),
                                         buffer(22, state.reflection_probe_buffer),
                                         buffer(23, state.probe_volumes),
                                         buffer(24, o.object_data),
                                         view(25, state.feature_textures.view),
                                         sampler(26, state.feature_sampler),
                                         view(27, state.shadow_transmittance.view),
                                         sampler(28, state.shadow_transmittance_sampler),
                                         view(29, state.scene_depth_stub.view)}};
    auto group = gpu::create_bind_group(state.device, descriptor);
    // On failure the state keeps its previous group and stamp, so the two still belong together.
    if (!group) return make_error(group.error());
    state.uniform_bind_group = *group;
    // The stamp is set together with the group. Comparing it with `resource_generation` tells
    // whether the targets have been remade since.
    state.uniform_bind_group_generation = state.resource_generation;
    return {};
}

// Compiles the fallback shader once and files a pipeline for each pairing of family and vertex
// pool. It needs `mesh_pipeline_layout` and the output format in the state. The first failure
// returns at once, and pipelines filed up to then stay in the manager.
Result<void> create_error_pipelines(RendererState& state, const std::string& source) {
    // The fallback declares the frame's bindings through the one engine module that has them.
    auto expanded = expand_shader_includes(source, builtin_shader_module_map());
    // Includes are resolved as plain text before the translator sees the source, because WGSL has
    // no include of its own.
    if (!expanded) return make_error(expanded.error());
    auto module = compile_wgsl_module(state, "Error Shader", *expanded);
    if (!module) return make_error(module.error());
    PipelineManager& manager = state.pipeline_manager;
    const gpu::TextureFormat output = state.surface_config.format;
    for (PipelineFamily family : {PipelineFamily::Forward, PipelineFamily::GBuffer}) {
        const bool forward = family == PipelineFamily::Forward;
        for (VertexPool pool : kVertexPools) {
            gpu::RenderPipelineDescriptor d;
            d.label = forward ? "Error Pipeline" : "Error GBuffer Pipeline";
            // The same layout as the mesh pipelines, so a fallback draw works with the frame's
            // group 0 and a material group of the default layout.
            d.layout = state.mesh_pipeline_layout;
            d.vertex = {*module, "vs_main", {vertex_pool_layout(pool)}};
            d.primitive.front_face = gpu::FrontFace::Ccw;
            // Nothing is culled, so a mesh shows whichever way its triangles are wound.
            d.primitive.cull_mode = gpu::CullMode::None;
            // Depth runs reversed, with 0 at the far end, so the nearer fragment has the greater
            // value: 0.8 replaces 0.3. Less would keep the farthest surface and reject everything
            // against a buffer cleared to 0.
            d.depth_stencil =
                gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                       .depth_write_enabled = true,
                                       .depth_compare = gpu::CompareFunction::Greater};
            // The second target is listed with writing off. A pipeline's target list has to match
            // the attachments of the pass it is used in, in order and format, even for one it
            // leaves alone.
            if (forward) {
                d.fragment = gpu::FragmentState{
                    *module,
                    "fs_main",
                    {{output},
                     {gpu::TextureFormat::RG16Float, std::nullopt, gpu::ColorWrite::None}}};
            } else {
                // The order is the order of the G-buffer pass's attachments and of the outputs of
                // `fs_gbuffer`. The first five are written; the sixth is listed only to match the
                // pass and stays unwritten.
                d.fragment = gpu::FragmentState{
                    *module,
                    "fs_gbuffer",
                    {{gpu::TextureFormat::RGBA8UnormSrgb},
                     {gpu::TextureFormat::RGB10A2Unorm},
                     {gpu::TextureFormat::RG8Unorm},
                     {gpu::TextureFormat::RGBA16Float},
                     {gpu::TextureFormat::R32Float},
                     {gpu::TextureFormat::RG16Float, std::nullopt, gpu::ColorWrite::None}}};
            }
            // Filed under the default state, so every lookup that falls back finds it.
            const PipelineKey key{kErrorShader,
                                  RenderState{},
                                  output,
                                  1,
                                  static_cast<std::uint8_t>(pool == VertexPool::PackedStatic),
                                  family};
            // The standard layout's pair proves the module at start-up; the packed pair waits
            // for the first packed mesh that falls back.
            if (pool == VertexPool::PackedStatic) {
                // The descriptor is moved into the manager here, so it must not be used again in
                // this round of the loop.
                manager.defer(key, state.device, std::move(d),
                              forward ? "error pipeline" : "error G-buffer pipeline", true);
                // Skips the immediate creation below, which would read the descriptor that was
                // just moved away.
                continue;
            }
            // The descriptor is passed without a move, because the error message on the next line
            // still needs its label.
            auto pipeline = gpu::create_render_pipeline(state.device, d);
            if (!pipeline) return make_error(d.label + ": " + pipeline.error());
            manager.insert(key, *pipeline);
        }
    }
    // Registering the module also makes the fallback one of the known shaders, so the last loop of
    // `renderer_new` prepares a default material group for it.
    manager.shader_modules[kErrorShader] = *module;
    manager.builtin_shaders.insert(kErrorShader);
    VORN_INFO("\u2713 Error pipeline created (magenta fallback, forward + deferred)");
    return {};
}

}  // namespace detail

// Returns true with the new renderer in `*out`, or false with the reason in `*error`. `error` may
// be null, `out` may not, and `*out` is written only on success. Plain settings come first, then
// the GPU resources inside one try block, and the Renderer object is made last, around a complete
// state.
bool renderer_new(const RendererSetup& setup, std::shared_ptr<Renderer>* out, RenderError* error) {
    using gpu::BufferUsage;
    // Checked before anything else, as the handles are copied from this record just below.
    if (!setup.device || !setup.device->device) {
        if (error != nullptr) *error = {RenderErrorKind::InitializationError, "no GPU device"};
        return false;
    }
    auto state = std::make_shared<RendererState>();
    state->device_record = setup.device;
    state->device = setup.device->device;
    state->queue = setup.device->queue;
    state->surface = setup.surface;
    // Narrowed to the width a sampler descriptor takes; the Renderer keeps the value as it was
    // given.
    state->max_anisotropy = static_cast<std::uint16_t>(setup.max_anisotropy);
    state->ray_tracing = select_raytrace_backend(DeviceBundle{setup.device, std::nullopt});
    // Rays of the compute backend hit the triangles uploads keep on the CPU.
    state->keep_cpu_triangles = state->ray_tracing == RaytraceBackend::Compute;
    // Rays of the hardware backend hit structures built from the meshes' own buffers and the
    // post-skinned vertices, which their builds read.
    if (state->ray_tracing == RaytraceBackend::Hardware) {
        state->accel = std::make_shared<AccelState>();
        // The flag is added to the usages already there instead of replacing them.
        state->geometry_usage_extra =
            state->geometry_usage_extra | gpu::BufferUsage::AccelerationStructureInput;
    }
    // A setup without a source of its own uses the built-in shaders. The error shader further down
    // is looked up through this function too.
    state->shader_source = setup.shader_source ? setup.shader_source : builtin_shader_source;
    // This format is fixed before anything is built, because the size targets, the error
    // pipelines, the transparency, the deferred resolve, post-processing and the loading screen
    // all take it. The headless value repeats the format of `create_headless_target`.
    state->surface_config.format =
        setup.surface ? gpu_texture_format(setup.target.format) : gpu::TextureFormat::RGBA8Unorm;
    state->surface_config.width = std::max<std::uint32_t>(setup.target.width, 1);
    state->surface_config.height = std::max<std::uint32_t>(setup.target.height, 1);
    state->surface_config.desired_maximum_frame_latency = setup.target.frame_latency;
    // Without a surface the caller must bring both the texture and its view. Each can be null on
    // its own, since the view may fail after the texture was made.
    if (!setup.surface) {
        if (!setup.headless_texture || !setup.headless_view) {
            if (error != nullptr)
                *error = {RenderErrorKind::InitializationError,
                          "a headless renderer needs its headless framebuffer"};
            return false;
        }
        state->headless_color_target = TextureWithView{setup.headless_texture, setup.headless_view};
    }

    // From here on a failed step throws, and the one catch at the end reports it. The step numbers
    // in the comments are labels and not the running order: 28 runs before 27, and the pipelines
    // of 2 come after 34. What counts is that each step finds what it reads already in the state.
    try {
        Builder make(*state);
        // 1. Group 0.
        state->uniform_bind_group_layout =
            make.layout("Uniform Bind Group Layout", group0_entries());
        VORN_DEBUG("Created uniform bind group layout");

        // 2. Material layout and the layout every mesh pipeline shares.
        state->default_material_layout =
            make.layout("Material Bind Group Layout", material_entries(5));
        state->pipeline_manager.engine_layout = state->uniform_bind_group_layout;
        // Group 0 is the engine's and group 1 the material's, in the order of this list. Changing
        // the order would change the group numbers that the shaders must declare.
        state->mesh_pipeline_layout = must(
            gpu::create_pipeline_layout(state->device, {"Error Pipeline Layout",
                                                        {state->uniform_bind_group_layout,
                                                         state->default_material_layout}}),
            RenderErrorKind::PipelineCreationError, "Failed to create 'Error Pipeline Layout'");

        // 3-4. Frame uniforms and the vertex layout uniforms.
        state->uniform_buffer =
            make.buffer_with("Uniform Buffer", bytes_of(state->uniforms), BufferUsage::Uniform);
        // One small constant buffer per vertex pool, holding that pool's layout as words. `words`
        // is a named local so that the span stays valid during the upload.
        for (VertexPool pool : kVertexPools) {
            auto words = vertex_layout_words(pool);
            state->vertex_layout_uniforms[pool] =
                make.buffer_with(fmt::format("Vertex Layout Uniform ({})", vertex_pool_name(pool)),
                                 std::as_bytes(std::span(words)), BufferUsage::Uniform);
        }

        // 5, 8, 13. Per-object buffers, all 64 bytes at start.
        auto& o = state->objects;
        o.node_transforms = make.per_object("Node Transforms Buffer");
        // Node 0 is the identity, the node of every mesh that has no node tree of its own.
        const std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        // Sixteen floats are 64 bytes, so the identity fills the starting buffer exactly. Without
        // it, meshes that point at node 0 would be transformed by whatever the buffer held.
        make.write(o.node_transforms, std::as_bytes(std::span(identity)));
        o.joint_matrices = make.per_object("Joint Matrices Buffer");
        o.global_joint_transforms = make.per_object("Global Joint Transforms Buffer");
        o.instance_offsets = make.per_object("Instance Offsets Buffer");
        o.object_bounds = make.per_object("Object Bounds Buffer");
        o.mesh_local_bounds = make.per_object("Mesh Local Bounds Buffer");
        o.render_layer_mask = make.per_object("Render Layer Mask Buffer");
        o.skinned_reduced_bounds = make.per_object("Skinned Reduced Bounds Buffer");
        o.bounds_source = make.per_object("Bounds Source Buffer");
        o.occludable = make.per_object("Occludable Buffer");

        // 6-7. Default material resources.
        state->default_textures = {
            make.texel("Default White 1x1", gpu::TextureFormat::RGBA8Unorm,
                       rgba(255, 255, 255, 255)),
            make.texel("Default Flat Normal 1x1", gpu::TextureFormat::RGBA8Unorm,
                       rgba(128, 128, 255, 255)),
            make.texel("Default Black 1x1", gpu::TextureFormat::RGBA8Unorm, rgba(0, 0, 0, 255)),
            make.texel("Default Transparent 1x1", gpu::TextureFormat::RGBA8Unorm,
                       rgba(0, 0, 0, 0))};
        state->default_material_sampler =
            make.sampler(material_sampler_descriptor(state->max_anisotropy));
        // No filters are named, so they stay at the descriptor's defaults, which are nearest in
        // WebGPU.
        state->nearest_material_sampler =
            make.sampler({.label = "Nearest Material Sampler",
                          .address_mode_u = gpu::AddressMode::Repeat,
                          .address_mode_v = gpu::AddressMode::Repeat,
                          .address_mode_w = gpu::AddressMode::Repeat});
        auto material = default_standard_material_bytes();
        state->default_material_uniform_buffer =
            make.buffer_with("Default Material Uniform Buffer", material, BufferUsage::Uniform);

        o.morph_weights = make.per_object("Morph Weights Buffer");
        o.vertex_pull_data = make.per_object("Vertex Pull Data Buffer");

        // 9. Mesh slabs.
        auto slabs = create_mesh_slabs(state->device);
        if (!slabs) throw BuildFailure{{RenderErrorKind::BufferCreationError, slabs.error()}};
        state->mesh_slabs = std::move(*slabs);

        // 11-12. Output-sized targets, the shadow maps and their uniforms.
        detail::create_size_targets(*state, setup.target.width, setup.target.height);
        // The cascade map is created Depth24Plus; shaders read it with loads or comparison
        // sampling only.
        if (auto made = apply_shadow_settings(*state, 2048, 4); !made)
            throw BuildFailure{{RenderErrorKind::InitializationError, made.error()}};
        // A named constant, as the span below needs an object with an address. It gives binding 1
        // defined content before any cascade is computed.
        const ShadowCascadesUniform no_cascades = empty_shadow_cascades_uniform();
        state->shadow_cascades_buffer =
            make.buffer_with("Shadow Cascades Uniform Buffer",
                             std::as_bytes(std::span(&no_cascades, 1)), BufferUsage::Uniform);
        // The compare function makes this a comparison sampler, the kind that binding 6 demands.
        // With linear filtering the results of neighbouring comparisons are blended, not the
        // depths themselves, which softens shadow edges.
        state->shadow_map_sampler = make.sampler({.label = "Shadow Map Sampler",
                                                  .mag_filter = gpu::FilterMode::Linear,
                                                  .min_filter = gpu::FilterMode::Linear,
                                                  .mipmap_filter = gpu::FilterMode::Linear,
                                                  .lod_max_clamp = 100.0f,
                                                  .compare = gpu::CompareFunction::Less});
        // Fills what group 0 reads at bindings 5 and 6. It has to follow `apply_shadow_settings`,
        // which provides the cascade array, and the creation of the sampler.
        set_shadow_map_inputs(state->shadow_map_inputs, state->shadow_cascade_array.array_view,
                              state->shadow_map_sampler);

        o.object_transforms = make.per_object("Object Transforms Buffer");
        o.prev_object_transforms = make.per_object("Previous Object Transforms Buffer");
        o.normal_matrices = make.per_object("Normal Matrices Buffer");
        state->point_lights =
            make.buffer("Point Lights Buffer", 96, BufferUsage::Storage | BufferUsage::CopyDst);
        o.object_visuals = make.per_object("Object Visuals Buffer");
        o.object_data = make.per_object("Object Data Buffer");

        // 14. Feature textures, frame camera and shadow uniforms.
        {
            // A minimal array of one texel and one layer. Group 0 cannot be made with a binding
            // left empty, so 25 and 26 need a texture and a sampler even before there are feature
            // textures.
            auto features = create_feature_texture_array(state->device, state->queue, 1, 1, 1);
            if (!features)
                throw BuildFailure{{RenderErrorKind::InitializationError, features.error()}};
            state->feature_textures = {features->texture, features->view};
            state->feature_sampler = features->sampler;
        }
        state->frame_camera_buffer =
            make.buffer("Frame Camera Buffer", 80, BufferUsage::Storage | BufferUsage::CopyDst);
        state->shadow_uniform_buffer =
            make.buffer("Shadow Uniform Buffer", 80, BufferUsage::Uniform | BufferUsage::CopyDst);

        // 16. The visibility buffer of the frustum cull.
        o.visibility =
            make.buffer("Visibility Buffer", 64,
                        BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc);

        // 17. Shadow transmittance placeholder.
        {
            // It fills binding 27 for the same reason: the layout asks for an array view whether
            // or not anything casts coloured shadows.
            auto placeholder = create_transmittance_placeholder(state->device, state->queue);
            if (!placeholder)
                throw BuildFailure{{RenderErrorKind::InitializationError, placeholder.error()}};
            state->shadow_transmittance = {placeholder->texture, placeholder->array_view};
        }
        state->shadow_transmittance_sampler = make.sampler({.label = "Shadow Transmittance Sampler",
                                                            .mag_filter = gpu::FilterMode::Linear,
                                                            .min_filter = gpu::FilterMode::Linear});

        // 20, 22. Spot and point shadow arrays.
        state->spot_shadow_array = make.texture_with_view(
            {.label = "Spot Shadow Array Texture",
             .size = {512, 512, 32},
             .format = gpu::TextureFormat::Depth24Plus,
             .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment},
            {.label = "Spot Shadow Array View",
             .dimension = gpu::TextureViewDimension::D2Array,
             .aspect = gpu::TextureAspect::DepthOnly});
        state->spot_shadows = make.buffer("Spot Shadows Storage Buffer", 80,
                                          BufferUsage::Storage | BufferUsage::CopyDst);
        // Viewed as a 2D array and not as cubes, matching binding 19, so a shader has to choose
        // the layer itself. The depth-only aspect is what a Depth typed binding reads.
        state->point_shadow_array = make.texture_with_view(
            {.label = "Point Shadow Array Texture",
             .size = {512, 512, 24},
             .format = gpu::TextureFormat::Depth24Plus,
             .usage = TextureUsage::TextureBinding | TextureUsage::RenderAttachment},
            {.label = "Point Shadow Array View",
             .dimension = gpu::TextureViewDimension::D2Array,
             .aspect = gpu::TextureAspect::DepthOnly});
        state->point_shadows = make.buffer("Point Shadows Storage Buffer", 32,
                                           BufferUsage::Storage | BufferUsage::CopyDst);

        // 24. Order-independent transparency.
        {
            // Takes the clamped size that `create_size_targets` stored, so it has to run after
            // that call. Later size changes reach it through the same function.
            auto oit = create_oit_transparency(state->device, state->surface_config.format,
                                               state->width, state->height);
            if (!oit) throw BuildFailure{{RenderErrorKind::PipelineCreationError, oit.error()}};
            state->oit = std::make_shared<OitTransparency>(std::move(*oit));
        }

        // 28. Splat passes.
        {
            auto splat = create_splat_pass_state(state->device, state->queue);
            if (!splat) throw BuildFailure{{RenderErrorKind::PipelineCreationError, splat.error()}};
            renderer_scene_passes(*state).splat =
                std::make_shared<SplatPassState>(std::move(*splat));
        }

        // 27. GPU timing, installed for pass code that has no renderer at hand.
        state->gpu_timing = GpuTiming::create(state->device, state->queue);
        install_gpu_timing(state->gpu_timing);

        // 29. Indirect draws.
        o.indirect_draws = make.buffer("Indirect Draw Buffer", 81920,
                                       BufferUsage::Indirect | BufferUsage::CopyDst);

        // 33. Environment: the probe array starts black.
        const gpu::TextureFormat output = state->surface_config.format;
        // A cube takes six layers, so 48 layers hold 8 probes; the count must stay a multiple of
        // six for the cube array view. Nine mip levels are the full chain from 256 down to 1: 256,
        // 128, 64, 32, 16, 8, 4, 2, 1.
        state->reflection_probes = make.texture_with_view(
            {.label = "Reflection Probe Cube Array",
             .size = {256, 256, 48},
             .mip_level_count = 9,
             .format = output,
             .usage = TextureUsage::CopySrc | TextureUsage::CopyDst | TextureUsage::TextureBinding |
                      TextureUsage::RenderAttachment},
            {.label = "Reflection Probe Cube Array View",
             .dimension = gpu::TextureViewDimension::CubeArray});
        {
            // Four bytes a texel, so the output format has to be a four-byte one. A row is 256 x 4
            // = 1024 bytes, a layer has 256 rows, and the 48 layers come to 12,582,912 bytes in
            // one upload. Only mip level 0 is written here.
            std::vector<std::byte> zeros(std::size_t{256} * 256 * 4 * 48);
            auto written =
                gpu::queue_write_texture(state->queue, {state->reflection_probes.texture}, zeros,
                                         {0, 1024, 256}, {256, 256, 48});
            if (!written)
                throw BuildFailure{{RenderErrorKind::InitializationError, written.error()}};
        }
        // Linear filtering between mip levels as well, so a lookup at a fractional level blends
        // its two neighbours instead of jumping from one to the other.
        state->environment_sampler = make.sampler({.label = "Environment Sampler",
                                                   .mag_filter = gpu::FilterMode::Linear,
                                                   .min_filter = gpu::FilterMode::Linear,
                                                   .mipmap_filter = gpu::FilterMode::Linear});
        std::vector<std::byte> probe_zeros(272);
        state->reflection_probe_buffer =
            make.buffer_with("Reflection Probe Buffer", probe_zeros, BufferUsage::Storage);
        state->probe_volumes = make.buffer("Irradiance Probe Volumes", 1180048,
                                           BufferUsage::Storage | BufferUsage::CopyDst);

        // 34. The scene depth stub (far depth is 0 with reversed depth), then group 0.
        float far_depth = 0.0f;
        // One R32Float texel holding the far value, so a shader that reads scene depth before a
        // real copy exists sees nothing in front. `far_depth` is a variable because `bytes_of`
        // only points at its argument.
        state->scene_depth_stub =
            make.texel("Scene Depth Stub", gpu::TextureFormat::R32Float, bytes_of(far_depth));
        // Runs once every buffer, view and sampler of group 0 exists. A step that replaces one of
        // them after this point would need another rebuild.
        if (auto rebuilt = detail::rebuild_uniform_bind_group(*state); !rebuilt)
            throw BuildFailure{{RenderErrorKind::InitializationError, rebuilt.error()}};

        // 2 (pipelines). The error shader: a built-in source that does not translate is our
        // own fault, but it still ends the start-up with an error rather than a crash.
        auto error_source = state->shader_source("shaders.error");
        // The lookup can come back empty, in particular with a caller's own source function, so
        // that is reported separately from a shader that fails to compile.
        if (!error_source)
            throw BuildFailure{
                {RenderErrorKind::ShaderError, "the error shader source is missing"}};
        if (auto made = detail::create_error_pipelines(*state, *error_source); !made)
            throw BuildFailure{{RenderErrorKind::PipelineCreationError, made.error()}};

        // 26. The deferred resolve; without it every frame draws forward.
        if (auto made = create_deferred_pipeline(state->device, state->surface_config.format); made)
            state->deferred_pipeline = std::move(*made);
        else
            VORN_ERROR("[deferred] resolve pipeline not made: {}", made.error());

        // 36. The post-processing framework with its copy, so that the first frame with an
        // effect builds only the effect; a failure is logged and frames draw without effects.
        compile_post_process_effects(state->post_process, state->device,
                                     state->surface_config.format);

        // 37. The loading screen.
        if (auto made =
                create_loading_screen(*state, state->surface_config.format,
                                      state->surface_config.width, state->surface_config.height);
            !made)
            throw BuildFailure{{RenderErrorKind::ShaderError, made.error()}};

        // 38. The default material group of every known shader.
        auto& d = state->default_textures;
        // The five slots of the default material: white at 1, 5 and 9, the flat normal at 3, black
        // at 7. White leaves a factor it is multiplied with unchanged. The normal texel (128, 128,
        // 255) decodes by 2c - 1 to about (0.004, 0.004, 1), which points straight out of the
        // surface. The bindings must match `material_entries(5)`.
        auto group = gpu::create_bind_group(
            state->device, {"Default Material Bind Group",
                            state->default_material_layout,
                            {{.binding = 0, .buffer = state->default_material_uniform_buffer},
                             {.binding = 1, .texture_view = d[0].view},
                             {.binding = 2, .sampler = state->default_material_sampler},
                             {.binding = 3, .texture_view = d[1].view},
                             {.binding = 4, .sampler = state->default_material_sampler},
                             {.binding = 5, .texture_view = d[0].view},
                             {.binding = 6, .sampler = state->default_material_sampler},
                             {.binding = 7, .texture_view = d[2].view},
                             {.binding = 8, .sampler = state->default_material_sampler},
                             {.binding = 9, .texture_view = d[0].view},
                             {.binding = 10, .sampler = state->default_material_sampler}}});
        if (!group) throw BuildFailure{{RenderErrorKind::InitializationError, group.error()}};
        state->default_material_bind_group = *group;
        const PipelineManager& manager = state->pipeline_manager;
        // Covers the shaders registered up to this point, among them the error shader from
        // `create_error_pipelines`.
        for (const auto& [name, module] : manager.shader_modules) {
            auto own = manager.material_layouts.find(name);
            auto extra = manager.extra_layouts.find(name);
            // A shader with a material layout of its own gets a group for that layout and its
            // number of texture slots; the others share the default layout with 5. The uniform
            // size falls back to 192 bytes when the manager has none for the name, and extra
            // bindings are passed only where they are registered. The white texture and the
            // default sampler go along as fillers.
            auto made = ensure_default_material_bind_group(
                state->material_bind_groups, state->device, state->queue, name,
                own != manager.material_layouts.end() ? own->second.layout
                                                      : state->default_material_layout,
                own != manager.material_layouts.end() ? own->second.texture_slots.value_or(5) : 5,
                uniform_layout_size(manager, name).value_or(192),
                extra != manager.extra_layouts.end() ? &extra->second : nullptr,
                {d[0].view, state->default_material_sampler});
            if (!made) throw BuildFailure{{RenderErrorKind::InitializationError, made.error()}};
        }
    } catch (const BuildFailure& failure) {
        // Only BuildFailure is caught, so other exceptions, such as a failed allocation, pass on
        // to the caller. `*out` has not been written, and the half-built state is given up when
        // the function returns.
        if (error != nullptr) *error = failure.error;
        return false;
    }

    VORN_INFO("\u2713 Renderer initialized successfully ({})",
              setup.surface ? "windowed" : "headless");
    // The Renderer is made only now, so no caller gets to hold one whose state is incomplete.
    auto renderer = std::make_shared<Renderer>();
    renderer->lazy_compute_requests = std::make_shared<LazyCompileRequests>();
    renderer->target = setup.target;
    renderer->video_encoder = setup.video_encoder;
    renderer->max_anisotropy = setup.max_anisotropy;
    renderer->headless = !setup.surface;
    // Has to come before the state is moved into the renderer on the next line, because `state` is
    // null after that.
    renderer->compute_buffers.attach(state->device, state->queue);
    renderer->state = std::move(state);
    *out = std::move(renderer);
    return true;
}

// All three filters are linear because WebGPU refuses an anisotropy above 1 with any other filter.
// The value itself must be at least 1. Repeat on every axis lets coordinates outside 0 to 1 tile
// the texture.
gpu::SamplerDescriptor material_sampler_descriptor(std::uint16_t anisotropy) {
    return {.label = "Default Material Sampler",
            .address_mode_u = gpu::AddressMode::Repeat,
            .address_mode_v = gpu::AddressMode::Repeat,
            .address_mode_w = gpu::AddressMode::Repeat,
            .mag_filter = gpu::FilterMode::Linear,
            .min_filter = gpu::FilterMode::Linear,
            .mipmap_filter = gpu::FilterMode::Linear,
            .max_anisotropy = anisotropy};
}

}  // namespace vorn::engine
