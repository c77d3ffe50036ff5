// The scene part of a frame: dirty materials prepared, per-object records written by slot,
// the directional cascade shadow pass, the sky pass, the forward main pass and the
// transparent draw, in one command encoder.

#include "vorn_engine/scene_passes.hpp"

#include "renderer_internal.hpp"
#include "vorn_engine/deferred_pass.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/shadow_transmittance.hpp"
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <siphash/siphash.hpp>
#include <vorn_log/log.hpp>

#include <glm/gtc/type_ptr.hpp>
#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <tuple>
#include <type_traits>

namespace vorn::engine {
namespace {

// Upper bound on how many layers of the cascade array get a view and a uniform. A texture with
// more layers has the rest ignored. The culling view numbers lean on this value too: cascades take
// 1 to 4 and the spot layers start at 5, so raising it would make the two ranges overlap.
constexpr std::uint32_t kShadowMapLayers = 4;
// Flag stored in the fourth word of an object's four-word instance record when the object receives
// shadows.
constexpr std::uint32_t kInstanceShadowReceiver = 1;

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    // The span looks into the vector's own storage, so the vector must outlive the span and must
    // not be resized while the bytes are in use. An empty vector gives an empty span.
    return std::as_bytes(std::span<const T>(values));
}

// True the first time a key is seen in the life of the process, false from then on. The callers
// share one set, which is why the keys carry a prefix such as "point|" or "spot|": a point layer
// and a spot layer of the same number must not silence each other. The mutex lets it be called
// from several threads.
bool warn_once(std::string key) {
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard lock(mutex);
    return warned.insert(std::move(key)).second;
}

// Forward-depth compares become their reversed-depth counterparts.
gpu::CompareFunction reversed_compare(std::uint8_t forward) {
    using C = gpu::CompareFunction;
    // Reversed depth clears to 0 and grows towards the camera, so the direction of each ordering
    // test flips while Equal, Always and Never stay as they are. Code 1, less-or-equal in forward
    // terms, becomes GreaterEqual. Code 0 and codes outside the table both land on Greater, the
    // reversed form of a plain less test.
    switch (forward) {
        case 1:
            return C::GreaterEqual;
        case 2:
            return C::Less;
        case 3:
            return C::LessEqual;
        case 4:
            return C::Equal;
        case 5:
            return C::Always;
        case 6:
            return C::Never;
        default:
            return C::Greater;
    }
}

// Turns a resolved material's numeric codes into the state its pipelines are made for.
// prepare_dirty_materials compares the result with the state stored for the same material to
// decide between rewriting its uniform in place and rebuilding it, so a setting that changes the
// pipeline has to end up in here.
RenderState material_render_state(const ResolvedMaterial& m) {
    static constexpr std::uint32_t kQueueBase[] = {2000, 2500, 3000, 4000};
    RenderState s;
    // Cull code 1 removes front faces, code 2 culls nothing, and other codes fall back to removing
    // back faces.
    s.cull = m.cull == 1   ? std::optional(gpu::CullMode::Front)
             : m.cull == 2 ? std::nullopt
                           : std::optional(gpu::CullMode::Back);
    s.topology =
        m.line_topology ? gpu::PrimitiveTopology::LineList : gpu::PrimitiveTopology::TriangleList;
    s.depth_compare = reversed_compare(m.depth_compare);
    // The class is clamped to 3 so that it cannot index past the table, and the sum is made in
    // signed 64-bit so that a negative offset subtracts instead of wrapping. Class 2 with offset
    // -10 gives 3000 - 10 = 2990; class 7 counts as class 3 and starts from 4000.
    s.queue = static_cast<std::uint32_t>(
        static_cast<std::int64_t>(kQueueBase[std::min<std::uint32_t>(m.queue_class, 3)]) +
        m.queue_offset);
    s.depth_bias = m.depth_bias;
    s.depth_bias_slope = m.depth_bias_slope;
    s.depth_bias_clamp = m.depth_bias_clamp;
    s.depth_write = m.depth_write;
    s.key_flag = 1;
    // Blend mode and alpha mode are set together, since one alone does not tell the cases apart:
    // codes 1 and 4 both leave blending off but carry alpha modes 2 and 1, while codes 2 and 5
    // give the same pair. Unknown codes are treated as opaque.
    switch (m.transparency) {
        case 1:
            s.blend = BlendMode::None, s.alpha_mode = 2;
            break;
        case 2:
            s.blend = BlendMode::Alpha, s.alpha_mode = 1;
            break;
        case 3:
            s.blend = BlendMode::Additive, s.alpha_mode = 1;
            break;
        case 4:
            s.blend = BlendMode::None, s.alpha_mode = 1;
            break;
        case 5:
            s.blend = BlendMode::Alpha, s.alpha_mode = 1;
            break;
        default:
            s.blend = BlendMode::None, s.alpha_mode = 0;
            break;
    }
    return s;
}

// A bind group for group 1 of a shader: the uniform, then every slot's fallback texture with
// the material sampler.
// Slot i binds views[i] when it has one, else the white fallback.
// A texture default code (0 white, 1 black, 2 flat normal, 3 transparent); the renderer keeps
// its fallbacks as white, flat normal, black, transparent.
const gpu::TextureView& fallback_texture(const RendererState& state, std::uint8_t code) {
    // Maps a code to the position of its texture in the renderer's list. The two orders differ in
    // the middle: code 1, black, is at index 2 and code 2, flat normal, is at index 1. A code of 4
    // or more takes index 0, white, instead of reading past the table.
    static constexpr std::array<std::size_t, 4> kByCode{0, 2, 1, 3};
    return state.default_textures[code < kByCode.size() ? kByCode[code] : 0].view;
}

Result<gpu::BindGroup> material_bind_group(
    const RendererState& state, const std::string& label, const gpu::BindGroupLayout& layout,
    const gpu::Buffer& uniform, std::uint32_t slots,
    std::span<const std::optional<gpu::TextureView>> views = {}, bool nearest = false,
    std::span<const std::uint8_t> fallbacks = {}) {
    // One sampler is picked for the whole group, so a single texture that asks for nearest
    // filtering switches every slot of the material to it. If the nearest sampler was not made,
    // the default one is used.
    const gpu::Sampler& sampler = nearest && state.nearest_material_sampler
                                      ? state.nearest_material_sampler
                                      : state.default_material_sampler;
    std::vector<gpu::BindGroupEntry> entries = {{.binding = 0, .buffer = uniform}};
    // Bindings interleave: the uniform is 0, the texture of slot i is 2i + 1 and its sampler 2i +
    // 2. Slot 2 therefore uses bindings 5 and 6, and a five-slot shader gets eleven entries. Slots
    // beyond the end of `views` or `fallbacks` are still filled, because a bind group must supply
    // each binding its layout declares.
    for (std::uint32_t i = 0; i < slots; ++i) {
        const bool bound = i < views.size() && views[i];
        const std::uint8_t code = i < fallbacks.size() ? fallbacks[i] : 0;
        entries.push_back({.binding = 2 * i + 1,
                           .texture_view = bound ? *views[i] : fallback_texture(state, code)});
        entries.push_back({.binding = 2 * i + 2, .sampler = sampler});
    }
    auto group = gpu::create_bind_group(state.device, {label, layout, std::move(entries)});
    if (!group) return make_error(group.error());
    return *group;
}

Result<gpu::Buffer> uniform_buffer(const RendererState& state, const std::string& label,
                                   std::span<const std::byte> bytes) {
    // The size is rounded up to a multiple of four and is at least 16 bytes: 18 bytes become 20,
    // and an empty block still gets a 16-byte buffer so that there is something to bind.
    const std::uint64_t size = std::max<std::uint64_t>((bytes.size() + 3) / 4 * 4, 16);
    auto buffer = gpu::create_buffer(
        state.device, {label, size, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    // With no bytes the upload is skipped and the buffer is returned as it was created.
    if (!bytes.empty()) {
        if (auto w = gpu::queue_write_buffer(state.queue, *buffer, 0, bytes); !w)
            return make_error(w.error());
    }
    return *buffer;
}

// The shader's default group 1 (and storage group) for objects without a usable material.
void ensure_default_bind_group(RendererState& state, GpuMaterialStore& store,
                               const std::string& shader) {
    const PipelineManager& manager = state.pipeline_manager;
    auto layout = manager.material_layouts.find(shader);
    // Without a material layout there is nothing to build a default group against. The function
    // returns quietly, and a later frame that has the layout will make the group.
    if (layout == manager.material_layouts.end()) return;
    auto extra = manager.extra_layouts.find(shader);
    MaterialBindGroups& groups = state.material_bind_groups;
    // A shader that does not state its interface is taken to have five texture slots and a
    // 192-byte uniform. The storage layout is passed as null when the shader declares no extra
    // storage group.
    auto made = ensure_default_material_bind_group(
        groups, state.device, state.queue, shader, layout->second.layout,
        layout->second.texture_slots.value_or(5),
        uniform_layout_size(manager, shader).value_or(192),
        extra != manager.extra_layouts.end() ? &extra->second : nullptr,
        {state.default_textures[0].view, state.default_material_sampler});
    if (!made) {
        VORN_ERROR("[MaterialBindGroup] default group of shader '{}': {}", shader, made.error());
        return;
    }
    // The handles are copied from the renderer-wide cache into this material store. Both places
    // therefore hold them, and invalidate_scene_shader has to erase the name from both when the
    // shader is recompiled.
    store.default_uniforms[shader] = groups.uniform_buffers[shader];
    store.default_bind_groups[shader] = groups.default_groups[shader];
    if (auto found = groups.extra_groups.find(shader); found != groups.extra_groups.end())
        store.default_extra_bind_groups[shader] = found->second;
}

// The shader's base pipelines (the sky's for a sky shader); a cached key is returned at once.
Result<void> create_shader_pipelines(RendererState& state, const ShaderRecord& shader) {
    PipelineManager& manager = state.pipeline_manager;
    // An empty source counts as success with nothing made. A success from here does not prove that
    // the shader has layouts, so callers look those up afterwards.
    if (shader.source.empty()) return {};
    const gpu::TextureFormat format = state.surface_config.format;
    auto made = shader.domain == ShaderDomain::Sky
                    ? create_sky_pipeline(manager, state.device, shader.name, shader.source, format)
                    : create_material_pipeline(manager, state.device, shader.name, shader.source,
                                               shader.vertex_entry, shader.fragment_entry, format);
    if (!made) return make_error(made.error());
    return {};
}

// A depth-only caster pipeline over the shadow bind group layout: the caster program, vertex
// buffer 0 of the layout only, back faces culled, no fragment stage.
Result<gpu::RenderPipeline> caster_pipeline(const RendererState& state, const char* module_label,
                                            const char* layout_label, const char* pipeline_label,
                                            const gpu::BindGroupLayout& layout, std::uint8_t packed,
                                            gpu::TextureFormat depth,
                                            gpu::CompareFunction compare) {
    // The cascade and spot shadow maps and the depth pre-pass get their pipelines from this one
    // function, so they share a vertex program and the 80-byte uniform it reads. A change to that
    // program or to its bindings reaches all of them.
    auto source = state.shader_source("shaders.shadow_caster");
    if (!source) return make_error("the shadow caster shader source is missing");
    auto module = compile_shader_module(state.device, module_label, *source);
    if (!module) {
        // Engine programs are fixed text: a failure is a defective build.
        VORN_ERROR("shader compilation failed: {}", module.error());
        return make_error(module.error());
    }
    // The pipeline layout holds a single bind group layout. Bind groups made from that same layout
    // can then be used with both the shadow and the pre-pass pipelines.
    auto pipeline_layout = gpu::create_pipeline_layout(state.device, {layout_label, {layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    gpu::RenderPipelineDescriptor d;
    d.label = pipeline_label;
    d.layout = *pipeline_layout;
    // A nonzero `packed` selects the vertex layout of the packed static pool. draw_casters picks
    // between the two pipelines by the mesh's pool, so the flag given here must match the array
    // index the result is stored under.
    d.vertex = {*module,
                "vs_main",
                {vertex_pool_layout(packed ? VertexPool::PackedStatic : VertexPool::Standard)}};
    d.primitive.cull_mode = gpu::CullMode::Back;
    // The comparison has to suit the depth convention of the target. Shadow maps clear to 1.0 and
    // pass Less, while the pre-pass clears to 0.0 and passes Greater; with the wrong pairing no
    // caster would get past the cleared value.
    d.depth_stencil = gpu::DepthStencilState{.format = depth,
                                             .depth_write_enabled = true,
                                             .depth_compare = compare,
                                             .stencil_read_mask = 0,
                                             .stencil_write_mask = 0};
    auto pipeline = gpu::create_render_pipeline(state.device, d);
    if (!pipeline) return make_error(pipeline.error());
    return *pipeline;
}

// The depth-only casters: their bind group layout, pipelines and per-cascade layer views.
Result<void> ensure_shadow_renderer(RendererState& state, ShadowRenderer& shadow) {
    // The usual case: the pipelines exist and the layer views still belong to the current cascade
    // texture. Otherwise either everything is made for the first time, or just the per-layer
    // objects are remade and the pipelines kept.
    if (shadow.pipelines[0] && shadow.cascade_source == state.shadow_cascades.texture) return {};
    if (shadow.pipelines[0]) {
        // The shadow settings remade the cascade array: its layer views and the groups over
        // them are made anew.
        shadow.cascade_views.clear();
        // The lists are filled by appending, so they must be emptied first; leftover entries would
        // keep the low layer indices and point at the old texture.
        shadow.cascade_uniforms.clear();
        shadow.spot_views.clear();
        shadow.spot_uniforms.clear();
        shadow.cascade_bind_groups.clear();
        shadow.spot_bind_groups.clear();
    }
    // A new array holds nothing defined until its first pass.
    shadow.cascade_clear.clear();
    // Once emptied, this list no longer matches the number of views, so execute_shadow_pass
    // refills it with zeros, and zero means a layer whose content is not known.
    shadow.cascade_drawn_from.clear();
    shadow.spot_clear.clear();
    using gpu::ShaderStage;
    auto storage = [](std::uint32_t binding, ShaderStage stages) {
        return gpu::BindGroupLayoutEntry{.binding = binding,
                                         .visibility = stages,
                                         .type = gpu::BindingType::ReadOnlyStorageBuffer};
    };
    // The uniform's 80 bytes are twenty floats: a 64-byte light matrix, then the scale, the start
    // of the culling slice, a flag that the slice is in use, and one spare. The storage bindings
    // match, number for number, the entries in ensure_shadow_bind_groups and
    // prepare_depth_prepass; a change here has to be made in both.
    auto layout = gpu::create_bind_group_layout(
        state.device, {"Shadow Bind Group Layout",
                       {{.binding = 0,
                         .visibility = ShaderStage::Vertex,
                         .type = gpu::BindingType::UniformBuffer,
                         .min_binding_size = 80},
                        storage(1, ShaderStage::Vertex),
                        storage(2, ShaderStage::Vertex),
                        storage(3, ShaderStage::Vertex),
                        storage(4, ShaderStage::Vertex | ShaderStage::Fragment),
                        storage(11, ShaderStage::Vertex)}});
    if (!layout) return make_error(layout.error());
    if (!shadow.pipelines[0]) {
        // Index 0 holds the pipeline for standard vertices and index 1 the one for packed
        // vertices, the order draw_casters indexes by.
        for (std::uint8_t packed : {0, 1}) {
            auto pipeline = caster_pipeline(
                state, "Shadow Shader", "Shadow Pipeline Layout", "Shadow Pipeline", *layout,
                packed, gpu::TextureFormat::Depth24Plus, gpu::CompareFunction::Less);
            if (!pipeline) return make_error(pipeline.error());
            shadow.pipelines[packed] = *pipeline;
            VORN_INFO("✓ Shadow pipeline created successfully");
        }
        // Stored only when the pipelines are made, so the kept layout is the one they were built
        // with. Remaking the layer views later leaves it alone, and new bind groups stay
        // compatible with the existing pipelines.
        shadow.layout = *layout;
    }
    // One depth view and one 80-byte uniform per layer of a shadow array.
    auto add_layers = [&](const gpu::Texture& texture, std::uint32_t layers, const char* view_label,
                          const char* uniform_label, auto& views, auto& uniforms) -> Result<void> {
        // Every layer gets a uniform of its own because queue writes take effect before the
        // submitted commands run. With one shared buffer, the passes recorded in an encoder would
        // all see the matrix written last.
        for (std::uint32_t layer = 0; layer < layers; ++layer) {
            auto view =
                gpu::create_texture_view(texture, {.label = view_label,
                                                   .dimension = gpu::TextureViewDimension::D2,
                                                   .aspect = gpu::TextureAspect::DepthOnly,
                                                   .base_array_layer = layer,
                                                   .array_layer_count = 1});
            if (!view) return make_error(view.error());
            auto uniform = gpu::create_buffer(
                state.device,
                {uniform_label, 80, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
            if (!uniform) return make_error(uniform.error());
            views.push_back(*view);
            uniforms.push_back(*uniform);
        }
        return {};
    };
    // The number of layers comes from the texture itself, cut off at four. An array made with two
    // cascades gives two views and two uniforms, and the later loops take their bounds from those
    // lists.
    const std::uint32_t cascade_layers =
        std::min(kShadowMapLayers,
                 gpu::texture_descriptor(state.shadow_cascades.texture).size.depth_or_array_layers);
    if (auto added = add_layers(state.shadow_cascades.texture, cascade_layers,
                                "Directional Shadow Cascade Layer View",
                                "Directional Shadow Cascade Uniform Buffer", shadow.cascade_views,
                                shadow.cascade_uniforms);
        !added)
        return added;
    const std::uint32_t spot_layers =
        gpu::texture_descriptor(state.spot_shadow_array.texture).size.depth_or_array_layers;
    if (auto added =
            add_layers(state.spot_shadow_array.texture, spot_layers, "Spot Shadow Layer View",
                       "Spot Shadow Uniform Buffer", shadow.spot_views, shadow.spot_uniforms);
        !added)
        return added;
    // Recorded last on purpose. If a step above fails, the stored texture still differs from the
    // current one, so the next call does not return early: it empties the partly filled lists and
    // builds them again.
    shadow.cascade_source = state.shadow_cascades.texture;
    return {};
}

// The cascade bind groups name the per-object buffers, so they follow their replacement.
Result<void> ensure_shadow_bind_groups(RendererState& state, ShadowRenderer& shadow) {
    const auto& o = state.objects;
    // The order of this list matters twice. Entries 0 to 4 become bindings 1, 2, 3, 4 and 11
    // below, and the list is compared as a whole with the one the existing groups were built from.
    std::vector<gpu::Buffer> bound = {o.joint_matrices, o.node_transforms, o.object_transforms,
                                      o.instance_offsets, o.visibility};
    // Bind groups keep hold of the buffers they were made with. When one of the five has been
    // replaced, for instance because it grew, the old groups would go on reading the old buffer,
    // so any difference rebuilds them all.
    if (bound == shadow.bound_buffers && !shadow.cascade_bind_groups.empty()) return {};
    shadow.cascade_bind_groups.clear();
    shadow.spot_bind_groups.clear();
    // Cascade uniforms come first and spot uniforms after them, so one loop builds both kinds of
    // group.
    std::vector<gpu::Buffer> uniforms = shadow.cascade_uniforms;
    uniforms.insert(uniforms.end(), shadow.spot_uniforms.begin(), shadow.spot_uniforms.end());
    for (const gpu::Buffer& uniform : uniforms) {
        auto group = gpu::create_bind_group(state.device, {"Shadow Uniform Bind Group",
                                                           shadow.layout,
                                                           {{.binding = 0, .buffer = uniform},
                                                            {.binding = 1, .buffer = bound[0]},
                                                            {.binding = 2, .buffer = bound[1]},
                                                            {.binding = 3, .buffer = bound[2]},
                                                            {.binding = 4, .buffer = bound[3]},
                                                            {.binding = 11, .buffer = bound[4]}}});
        if (!group) return make_error(group.error());
        // The target list follows from how many cascade groups exist so far. With 4 cascades and 8
        // spot layers, the first four groups go to the cascades and the remaining eight to the
        // spots, which keeps a group's index equal to its layer.
        auto& groups = shadow.cascade_bind_groups.size() < shadow.cascade_uniforms.size()
                           ? shadow.cascade_bind_groups
                           : shadow.spot_bind_groups;
        groups.push_back(*group);
    }
    shadow.bound_buffers = std::move(bound);
    return {};
}

// Per-slot records: transforms, normal matrices, instance flags, visibility. A slot table's
// adopted arrays hold all but the visibility already.
Result<void> write_object_records(RendererState& state, std::span<const RenderObjectInfo> objects) {
    // This ends as the highest slot in use plus one, not the number of objects. Objects in slots 0
    // and 5 need six records, because shaders find a record by its slot.
    std::uint32_t slots = 0;
    for (const RenderObjectInfo& object : objects)
        if (object.slot != kInvalidSlot) slots = std::max(slots, object.slot + 1);
    auto& o = state.objects;
    // With an adopted table only the visibility is written here. The larger of the table's
    // capacity and the highest slot in use sets the size, so a slot beyond the table still has a
    // visibility word.
    if (state.adopted_slot_capacity > 0) {
        const std::uint64_t n = std::max(state.adopted_slot_capacity, slots);
        detail::ensure_buffer_size(state, o.visibility, n * 4);
        // Each slot starts the frame as visible. Setting the words anew drops whatever culling
        // left in them the frame before.
        state.visibility_scratch.assign(n, 1);
        if (auto w = gpu::queue_write_buffer(state.queue, o.visibility, 0,
                                             bytes_of(state.visibility_scratch));
            !w)
            return make_error(w.error());
        // Differing generations mean that a buffer or view was replaced since the frame's bind
        // group was built. It is rebuilt before any pass is recorded, since a pass would otherwise
        // bind the replaced resource.
        if (state.uniform_bind_group_generation != state.resource_generation)
            return detail::rebuild_uniform_bind_group(state);
        return {};
    }
    // A scene without slots still gets one record, so that no buffer is asked for with a size of
    // zero.
    const std::uint64_t n = std::max<std::uint32_t>(slots, 1);
    // Strides in bytes per slot: 64 for a 4x4 float matrix, 16 for the four-word instance record
    // and 4 for one visibility word. Three slots need 192, 48 and 12 bytes.
    for (auto [buffer, stride] : {std::pair{&o.object_transforms, 64u},
                                  {&o.prev_object_transforms, 64u},
                                  {&o.normal_matrices, 64u},
                                  {&o.instance_offsets, 16u},
                                  {&o.visibility, 4u}})
        detail::ensure_buffer_size(state, *buffer, n * stride);
    if (auto written = detail::write_neutral_object_records(state, n); !written) return written;
    auto& matrices = state.object_matrix_scratch;
    auto& normals = state.normal_matrix_scratch;
    auto& instances = state.instance_scratch;
    // The arrays are cleared before they are filled, so a slot that lost its object does not keep
    // the previous frame's matrix or flags.
    matrices.assign(n * 16, 0.0f);
    normals.assign(n * 16, 0.0f);
    instances.assign(n * 4, 0);
    state.visibility_scratch.assign(n, 1);
    for (const RenderObjectInfo& object : objects) {
        if (object.slot == kInvalidSlot) continue;
        std::memcpy(&matrices[object.slot * 16], object.world.data(), 64);
        // Normals need the inverse transpose of the upper 3x3 part, or a non-uniform scale would
        // tilt them off the surface. A scale of (2, 1, 1) stretches positions by 2 along x and
        // multiplies the normal's x by 0.5. The result is widened to 4x4 to fill the 64-byte
        // stride.
        glm::mat4 normal(
            glm::transpose(glm::inverse(glm::mat3(glm::make_mat4(object.world.data())))));
        std::memcpy(&normals[object.slot * 16], glm::value_ptr(normal), 64);
        // Word 3 of the record carries the flags. The others stay as cleared;
        // cascade_caster_fingerprint reads word 0 of the same record as the node offset.
        instances[object.slot * 4 + 3] = object.receives_shadows ? kInstanceShadowReceiver : 0;
    }
    const auto& queue = state.queue;
    // The previous transforms receive the same matrices as the current ones, so objects show no
    // movement of their own in the motion output. write_frame_uniforms does likewise for the
    // camera.
    for (auto [buffer, bytes] : {std::pair{&o.object_transforms, bytes_of(matrices)},
                                 {&o.prev_object_transforms, bytes_of(matrices)},
                                 {&o.normal_matrices, bytes_of(normals)},
                                 {&o.instance_offsets, bytes_of(instances)},
                                 {&o.visibility, bytes_of(state.visibility_scratch)}}) {
        if (auto w = gpu::queue_write_buffer(queue, *buffer, 0, bytes); !w)
            return make_error(w.error());
    }
    if (state.uniform_bind_group_generation != state.resource_generation)
        return detail::rebuild_uniform_bind_group(state);
    return {};
}

// Fills the frame's uniform block and the cascade block. It has to run before record_scene_graph:
// this write leaves the cascade block's transmittance word at zero, and
// prepare_shadow_transmittance sets that word afterwards.
Result<void> write_frame_uniforms(RendererState& state, const SceneFrameInput& input,
                                  const std::array<float, 16>& view_proj) {
    UniformsCpu& u = state.uniforms;
    u.view_proj = view_proj;
    u.model_params = {1.0f, static_cast<float>(state.shadow_resolution), 0.0f};
    u.light_dir = input.light.direction;
    u.render_flags = {input.shadows ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
    u.dir_color = input.light.color;
    u.dir_intensity = input.light.intensity;
    u.ambient_color = input.light.ambient_color;
    u.ambient_intensity = input.light.ambient_intensity;
    u.point_light_count = 0;
    u.sky_enabled = input.sky_material ? 1u : 0u;
    u.sky_turbidity = state.sky_turbidity;
    detail::copy_sky_colours(state, u);
    u.camera_pos = input.camera.position;
    u.time = state.shader_time;
    // The previous matrix is set to the current one, so a still point has no camera motion between
    // the two.
    u.prev_view_proj = view_proj;
    glm::mat4 inverse = glm::inverse(glm::make_mat4(view_proj.data()));
    // The inverse takes clip-space positions back to the world. It is derived from the same matrix
    // as stored above, so the pair stays consistent within a frame.
    std::memcpy(u.inv_view_proj.data(), glm::value_ptr(inverse), 64);
    if (auto w = gpu::queue_write_buffer(state.queue, state.uniform_buffer, 0,
                                         std::as_bytes(std::span(&u, 1)));
        !w)
        return make_error(w.error());
    // The cascade block: matrices, splits, count, transmittance, fade, softness.
    std::array<std::byte, 288> cascades{};
    // Layout of the 288 bytes: four 64-byte matrices from 0, the splits at 256, the cascade count
    // at 272, and the words from 276 on left at zero. Cascades past the fourth are dropped, since
    // a fifth matrix would overwrite the splits.
    const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(input.cascades.size(), 4));
    for (std::uint32_t i = 0; i < count; ++i)
        std::memcpy(cascades.data() + i * 64, input.cascades[i].data(), 64);
    std::memcpy(cascades.data() + 256, input.cascade_splits.data(), 16);
    std::memcpy(cascades.data() + 272, &count, 4);
    return gpu::queue_write_buffer(state.queue, state.shadow_cascades_buffer, 0, cascades)
               ? Result<void>{}
               : make_error("Failed to write the shadow cascades");
}

// Casters by mesh group: the layout's pipeline, slot 0 the mesh's vertices, runs of
// consecutive slots as one instanced draw. The filter picks the object that starts a run;
// the run takes in the following casting, visible objects of the same mesh.
template <class Filter>
void draw_casters(gpu::RenderPassEncoder& pass, const RendererState& state,
                  const std::array<gpu::RenderPipeline, 2>& pipelines, const gpu::BindGroup& group,
                  std::span<const RenderObjectInfo> objects, Filter&& accepts, FrameStats& stats,
                  const gpu::BindGroup* group1 = nullptr) {
    // Group 0 holds the light matrix and the per-object buffers and stays bound for the whole
    // pass. The pipeline and mesh buffers change along the way and are set again only when they
    // differ from what is bound.
    pass.set_bind_group(0, group);
    const gpu::RenderPipeline* bound = nullptr;
    const GpuMesh* bound_mesh = nullptr;
    // What an object must satisfy to be taken into a run that has already begun. The object that
    // starts a run is checked for its slot, its mesh and the pass's own filter instead, which is
    // how the depth pre-pass can draw objects that cast no shadow.
    auto casts = [](const RenderObjectInfo& o) {
        return o.casts_shadows && !o.hidden && o.slot != kInvalidSlot && o.mesh_guid;
    };
    // The step is made inside the body: by one for a rejected object, by the whole run for a drawn
    // one. The list order matters for batching, since only neighbours in the list can join.
    for (std::size_t i = 0; i < objects.size();) {
        const RenderObjectInfo& first = objects[i];
        if (first.slot == kInvalidSlot || !first.mesh_guid || !accepts(first)) {
            ++i;
            continue;
        }
        auto found = state.gpu_meshes.find(*first.mesh_guid);
        const std::uint32_t vertex_count =
            found == state.gpu_meshes.end() ? 0 : found->second.vertex_count;
        // A slice is returned when the object is drawn from skinned vertices this frame. A mesh
        // that is not loaded passes a vertex count of 0 here, and its run is skipped further down.
        const SkinSlice* skinned = drawn_skin_slice(state, first.name, vertex_count);
        // A skinned caster reads its own post-skinned vertices, so it never joins a run.
        std::size_t end = i + 1;
        // A run takes only what the pass accepts: a blended box must not join the opaque
        // box before it and lay depth, nor an opaque one tint the light.
        while (skinned == nullptr && end < objects.size() && casts(objects[end]) &&
               accepts(objects[end]) && objects[end].mesh_guid == first.mesh_guid &&
               objects[end].slot == objects[end - 1].slot + 1 &&
               !drawn_skin_slice(state, objects[end].name, vertex_count))
            ++end;
        // A mesh that is not on the GPU yet is passed over together with its run; the loop goes on
        // after it without counting a draw.
        if (found != state.gpu_meshes.end()) {
            const GpuMesh& mesh = found->second;
            const gpu::RenderPipeline* pipeline =
                &pipelines[mesh.pool == VertexPool::PackedStatic ? 1 : 0];
            // The optional group 1 is set after the pipeline, and again on each pipeline change.
            // Passes that leave it null use group 0 alone.
            if (pipeline != bound) {
                pass.set_pipeline(*pipeline);
                if (group1 != nullptr) pass.set_bind_group(1, *group1);
                bound = pipeline;
            }
            const bool own = mesh.own_vertices != nullptr;
            // A skinned caster binds again even when its mesh is already bound, since its vertices
            // come from the shared skinned buffer and not from the mesh.
            if (&mesh != bound_mesh || skinned != nullptr) {
                // Skinning moves vertices but leaves the triangles alone, so a skinned caster
                // takes its vertices from the skinned buffer and its indices from the mesh. A mesh
                // with buffers of its own uses those; the others share the slab buffers.
                pass.set_vertex_buffer(0, skinned != nullptr ? state.skinning->post_skinned_vertices
                                          : own              ? mesh.own_vertices
                                                             : state.mesh_slabs.vertex_buffer);
                pass.set_index_buffer(own ? mesh.own_indices : state.mesh_slabs.index_buffer,
                                      gpu::IndexFormat::Uint32);
                // After a skinned caster the next one binds its mesh again.
                bound_mesh = skinned != nullptr ? nullptr : &mesh;
            }
            // Offsets are kept in bytes, but a draw counts in vertices and indices. With a stride
            // of 48, a vertex offset of 4800 becomes base vertex 100; an index offset of 1200
            // becomes first index 300, as indices are four bytes. Meshes with their own buffers
            // start at 0.
            const std::uint32_t stride = vertex_pool_stride(mesh.pool);
            const auto count = static_cast<std::uint32_t>(end - i);
            const std::int32_t base_vertex =
                skinned != nullptr
                    ? static_cast<std::int32_t>(skinned->offset / kSkinnedVertexStride)
                : own ? 0
                      : static_cast<std::int32_t>(mesh.vertex_offset / stride);
            // The first slot is passed as the first instance, so instance k reads the record of
            // slot first + k. Objects in slots 4, 5 and 6 with one mesh become a single draw of
            // three instances starting at 4; one in slot 8 cannot join, because slot 7 would be
            // drawn in its place.
            pass.draw_indexed(mesh.index_count, count,
                              own ? 0 : static_cast<std::uint32_t>(mesh.index_offset / 4),
                              base_vertex, first.slot);
            ++stats.draw_calls;
            stats.instances += count;
        }
        i = end;
    }
}

// Whether the depth pre-pass lays the object's depth down: opaque, depth-writing, unblended
// materials the camera's layers show.
bool lays_prepass_depth(const RenderObjectInfo& o, const SceneFrameInput& input,
                        const GpuMaterialStore& materials) {
    // An object without a material, or whose material is not prepared yet, is left out; it still
    // draws in the main pass and simply lays no early depth.
    if ((o.layer_mask & input.layer_mask) == 0 || o.hidden || o.alpha_mode != AlphaMode::Opaque ||
        !o.material)
        return false;
    auto found = materials.materials.find(*o.material);
    if (found == materials.materials.end()) return false;
    const GpuMaterial& m = found->second;
    // The exclusion flag is set for shaders that bring a vertex function of their own. The
    // pre-pass uses the shared caster program, whose positions could differ from that function's,
    // and the main pass would then fail its depth test against the object's own early depth.
    return !m.excluded_from_depth_prepass && m.render_state.depth_write &&
           m.render_state.blend == BlendMode::None;
}

void draw_depth_prepass(RendererState& state, const ShadowRenderer& shadow,
                        const SceneFrameInput& input, const GpuMaterialStore& materials,
                        const gpu::CommandEncoder& encoder, FrameStats& stats) {
    // Without the pipelines or the bind group nothing is recorded. prepare_depth_prepass makes
    // both and has to run earlier in the frame.
    if (!shadow.depth_prepass_pipelines[0] || !shadow.depth_prepass_bind_group) return;
    gpu::RenderPassDescriptor d;
    d.label = "Depth Prepass";
    // Reversed depth is farthest at 0, so that is the clear value. The main pass later loads this
    // depth instead of clearing it, and so do the passes after it that share the view.
    d.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = state.depth.view, .depth_clear_value = 0.0f};
    if (state.gpu_timing)
        d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.depth_prepass");
    auto pass = gpu::begin_render_pass(encoder, d);
    draw_casters(
        pass, state, shadow.depth_prepass_pipelines, shadow.depth_prepass_bind_group, input.objects,
        [&](const RenderObjectInfo& o) { return lays_prepass_depth(o, input, materials); }, stats);
    pass.end();
}

// The camera's slice loses what the pre-pass's depth hides. Only objects that laid their own
// depth down are tested, and no skinned one: its pose can leave the mesh's box the test uses.
Result<void> occlude_camera_slice(RendererState& state, const SceneFrameInput& input,
                                  const GpuMaterialStore& materials,
                                  const std::array<float, 16>& view_proj,
                                  const gpu::CommandEncoder& encoder) {
    // The number of slots that the camera culling covers this frame. Zero means that there is no
    // slice to refine.
    const std::uint32_t n = state.occlusion_cull_slots;
    if (n == 0) return {};
    auto& o = state.objects;
    std::vector<std::uint32_t>& flags = state.occludable_scratch;
    flags.assign(n, 0);
    const auto& sources = state.bounds_source_scratch;
    for (const RenderObjectInfo& object : input.objects) {
        // Slots past the slice have no flag to set, and an object whose mesh is missing laid no
        // depth to be tested against.
        if (object.slot >= n || !object.mesh_guid || !state.gpu_meshes.contains(*object.mesh_guid))
            continue;
        if (object.slot < sources.size() && sources[object.slot] != 0) continue;
        // Asks the same question as the pre-pass draw did, so the flags match what is in the depth
        // buffer. An object that laid no depth keeps flag 0 and is not tested for occlusion.
        if (lays_prepass_depth(object, input, materials)) flags[object.slot] = 1;
    }
    // Grows to a power of two so that small increases do not remake the buffer each time: 300
    // slots need 1200 bytes and get 2048. The new buffer takes its usage flags from the one it
    // replaces.
    if (gpu::buffer_size(o.occludable) < std::uint64_t{n} * 4) {
        auto grown = gpu::create_buffer(state.device,
                                        {"Occludable Buffer", std::bit_ceil(std::uint64_t{n} * 4),
                                         gpu::buffer_usage(o.occludable)});
        if (!grown) return make_error(grown.error());
        o.occludable = *grown;
    }
    if (auto w =
            gpu::queue_write_buffer(state.queue, o.occludable, 0, std::as_bytes(std::span(flags)));
        !w)
        return make_error(w.error());
    GpuTiming* timing = state.gpu_timing.get();
    // The pyramid must be recorded after the pre-pass and before the cull, because the cull
    // compares each object's bounds with it. Both go into the same encoder, so the passes recorded
    // later read the reduced visibility.
    if (auto built =
            build_hiz_pyramid(state.hi_z, encoder, state.device, state.depth_only_view, timing);
        !built)
        return built;
    if (auto culled = hiz_occlusion_cull(
            state.hi_z, encoder, state.queue, state.device, view_proj, n, true,
            {o.object_transforms, o.mesh_local_bounds, o.visibility, o.occludable}, timing);
        !culled)
        return culled;
    state.occlusion_cull_slots = 0;  // done: the frame copies no zeroed counters
    return {};
}

// This frame's translucent casters: their colours by slot, the map they tint (made when the
// shadow size or cascade count changes) and the cascade block's word telling receivers to
// look at it.
Result<void> prepare_shadow_transmittance(RendererState& state, ShadowRenderer& shadow,
                                          const GpuMaterialStore& materials,
                                          const SceneFrameInput& input) {
    // The lists start empty each frame and are sized to the slots only when translucent shadows
    // are asked for. casts_opaque_shadow and casts_translucent_shadow then read them to divide the
    // casters between the depth pass and the tint pass.
    ShadowTransmittance& t = shadow.transmittance;
    std::uint32_t slots = 0;
    // Without translucent casters the lists stay empty: a slot past them casts opaquely, and
    // a large scene is not walked for nothing.
    t.caster_colours.clear();
    t.caster_flags.clear();
    t.any_translucent = false;
    if (input.shadows && input.transmission_shadows) {
        for (const RenderObjectInfo& o : input.objects)
            if (o.slot != kInvalidSlot) slots = std::max(slots, o.slot + 1);
        // Slots start as white and unflagged, so a caster without a tint counts as opaque.
        t.caster_colours.assign(slots, {1, 1, 1, 1});
        t.caster_flags.assign(slots, 0);
        for (const RenderObjectInfo& o : input.objects) {
            if (!o.casts_shadows || o.hidden || o.slot == kInvalidSlot || !o.material) continue;
            auto found = materials.materials.find(*o.material);
            // The tint is worked out when the material is prepared. Its absence means that the
            // material blocks light entirely, so the caster stays in the depth pass.
            if (found == materials.materials.end() || !found->second.shadow_tint) continue;
            const auto& c = *found->second.shadow_tint;
            t.caster_colours[o.slot] = {c[0], c[1], c[2], 1.0f};
            t.caster_flags[o.slot] = 1;
            t.any_translucent = true;
        }
    }
    // Byte 276 is the word just after the cascade count. It is written whether or not there is a
    // translucent caster, so receivers do not keep sampling the map after the last such caster is
    // gone.
    const std::uint32_t word = t.any_translucent ? 1 : 0;
    if (auto w = gpu::queue_write_buffer(state.queue, state.shadow_cascades_buffer, 276,
                                         std::as_bytes(std::span(&word, 1)));
        !w)
        return make_error(w.error());
    // The pipelines, buffer and map stay as they are in frames without translucent casters, ready
    // for the next frame that has one.
    if (!t.any_translucent) return {};

    // The two pipelines are made on first use, one per vertex layout, over the same group 0 layout
    // as the depth casters. The cascade bind groups therefore fit both passes.
    for (std::uint8_t packed : {0, 1}) {
        if (t.pipelines[packed]) continue;
        auto pipeline = create_transmittance_pipeline(state.device, shadow.layout, packed != 0);
        if (!pipeline) return make_error(pipeline.error());
        t.pipelines[packed] = *pipeline;
    }
    // Capacity is at least 16 and otherwise the next power of two: 5 slots give 16, 40 give 64.
    // The bind group is replaced together with the buffer because it refers to that buffer.
    if (slots > t.capacity) {
        const std::uint32_t capacity = std::bit_ceil(std::max(slots, 16u));
        auto made = create_caster_buffer(state.device, capacity);
        if (!made) return make_error(made.error());
        std::tie(t.caster_buffer, t.caster_bind_group) = *made;
        t.capacity = capacity;
    }
    if (auto w = gpu::queue_write_buffer(state.queue, t.caster_buffer, 0,
                                         std::as_bytes(std::span(t.caster_colours)));
        !w)
        return make_error(w.error());

    const auto layers = static_cast<std::uint32_t>(shadow.cascade_views.size());
    const std::uint32_t resolution = transmittance_resolution(state.shadow_resolution);
    // The map depends on the shadow size and the number of cascade layers alone, so it is kept
    // while both are unchanged.
    if (t.map && t.resolution == resolution && t.layer_count == layers) return {};
    auto map = gpu::create_texture(state.device, {.label = "Directional Shadow Transmittance Array",
                                                  .size = {resolution, resolution, layers},
                                                  .format = gpu::TextureFormat::RGBA16Float,
                                                  .usage = gpu::TextureUsage::TextureBinding |
                                                           gpu::TextureUsage::RenderAttachment});
    if (!map) return make_error(map.error());
    auto array =
        gpu::create_texture_view(*map, {.label = "Directional Shadow Transmittance Array View",
                                        .dimension = gpu::TextureViewDimension::D2Array});
    if (!array) return make_error(array.error());
    // The new texture and views are gathered in locals and handed over only once all of them
    // exist. A failure partway leaves the previous map, its views and its recorded size in
    // agreement.
    std::vector<gpu::TextureView> views;
    for (std::uint32_t layer = 0; layer < layers; ++layer) {
        auto view =
            gpu::create_texture_view(*map, {.label = "Directional Shadow Transmittance Layer View",
                                            .dimension = gpu::TextureViewDimension::D2,
                                            .base_array_layer = layer,
                                            .array_layer_count = 1});
        if (!view) return make_error(view.error());
        views.push_back(*view);
    }
    t.map = *map;
    t.array_view = *array;
    t.layer_views = std::move(views);
    t.layer_count = layers;
    t.resolution = resolution;
    state.shadow_transmittance = {t.map, t.array_view};
    // The frame's bind group names this map, so the generation is advanced and the group rebuilt
    // at once. This happens before the passes are recorded, which would otherwise bind the group
    // with the replaced map.
    ++state.resource_generation;
    return detail::rebuild_uniform_bind_group(state);
}

// The point lights' cube faces. A slot whose light and in-reach casters hash as they did when
// its faces were last drawn keeps them; the others are drawn again, each face culled into its
// own slice of the visibility buffer.
Result<void> execute_point_faces(RendererState& state, ShadowRenderer& shadow,
                                 const SceneFrameInput& input, const gpu::CommandEncoder& encoder,
                                 FrameStats& stats) {
    // First settles, slot by slot, whether the content changed, then records one pass for each
    // face of the slots that did. With no point faces it returns before its pipelines are made, so
    // scenes without point shadows do not pay for them.
    PointShadowRenderer& points = shadow.points;
    if (input.point_faces.empty()) return {};
    if (auto ready = ensure_point_shadow_renderer(state, points); !ready)
        return make_error("Point shadow pipeline not initialized: " + ready.error());
    // One decision serves all faces of a light. It is made at the first face met for a slot and
    // the other faces look it up, so a cube is not left with some faces old and some new.
    std::map<std::uint32_t, bool> redraw;  // by slot
    for (const PointShadowFace& face : input.point_faces) {
        if (redraw.contains(face.slot)) continue;
        const std::uint64_t hash =
            point_shadow_content_hash(state, face, input.objects, shadow.frame_counter);
        bool again = true;
        // Slots outside the cache have nowhere to keep a hash and are marked for drawing each
        // time; the layer check below decides whether they have a face to draw into.
        if (face.slot < kMaxPointShadowSlots) {
            again = points.cached[face.slot] != hash;
            points.cached[face.slot] = hash;
        }
        redraw[face.slot] = again;
        ++points.slots_processed;
        points.slots_rendered += again ? 1 : 0;
    }
    if (shadow.frame_counter % 20 == 0)
        VORN_DEBUG("[ShadowPass] point-shadow slots {}/{} re-rendered (rest cached)",
                   points.slots_rendered, points.slots_processed);
    auto casts = [](const RenderObjectInfo& o) { return o.casts_shadows && !o.hidden; };
    // The usable layers are limited by the shortest of the three lists, since a layer needs a
    // view, a uniform and a bind group.
    const std::size_t cap =
        std::min({points.views.size(), points.uniforms.size(), points.bind_groups.size()});
    for (const PointShadowFace& face : input.point_faces) {
        // Faces of a slot lie next to each other. With six faces to a cube, slot 2 face 3 is layer
        // 2 * 6 + 3 = 15. The clamp to 5 only keeps the reported number within the slot; a face
        // index that is too high is still rejected on the next line.
        const std::uint64_t layer =
            std::uint64_t{face.slot} * kPointShadowFaceCount + std::min(face.face, 5u);
        if (layer >= cap || face.face >= kPointShadowFaceCount) {
            if (warn_once("point|" + std::to_string(layer)))
                VORN_WARN("[ShadowPass] point shadow layer {} out of bounds (cap={}); skipping",
                          layer, points.views.size());
            continue;
        }
        if (!redraw[face.slot]) continue;
        const auto r = static_cast<std::uint32_t>(layer);
        // Culling is recorded before the render pass begins, because compute work cannot be
        // encoded inside one. The view number is the first point view plus the layer, which gives
        // each face a slice apart from those of the cascades and the spots.
        auto culled =
            detail::cull_shadow_view(state, encoder, face.view_proj, kFirstPointShadowView + r);
        if (!culled) return make_error(culled.error());
        const auto uniform = point_face_uniform_bytes(face, 1.0f, *culled);
        if (auto w = gpu::queue_write_buffer(state.queue, points.uniforms[r], 0, uniform); !w)
            return make_error(w.error());
        gpu::RenderPassDescriptor d;
        d.label = "Point Shadow Face Pass";
        d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
            .view = points.views[r], .depth_clear_value = 1.0f};
        if (state.gpu_timing)
            d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.shadow");
        auto pass = gpu::begin_render_pass(encoder, d);
        // The filter here does not look at tints, so a translucent caster blocks a point light
        // like an opaque one. The tint map belongs to the cascades.
        draw_casters(pass, state, points.pipelines, points.bind_groups[r], input.objects, casts,
                     stats);
        pass.end();
    }
    return {};
}

// What a shadow layer's pass cannot go without, named as the frame reports it.
std::optional<std::string> missing_shadow_layer_object(const ShadowRenderer& shadow,
                                                       const gpu::Buffer& uniform,
                                                       const gpu::TextureView& view,
                                                       const gpu::BindGroup& group) {
    // Checks run in a fixed order and the first object missing decides the message, so a layer
    // lacking several things reports the uniform first.
    if (!uniform) return "Shadow uniform buffer not initialized";
    if (!view) return "Shadow map view not initialized";
    if (!shadow.pipelines[0] || !shadow.pipelines[1]) return "Shadow pipeline not initialized";
    if (!group) return "Shadow uniform bind group not initialized";
    return std::nullopt;
}

// Folds one word into a running hash. The result depends on the order of the words, so callers
// have to feed them in a fixed order, and objects that change places in the list give a different
// hash even if nothing else changed.
std::uint64_t mix_word(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdull;
}

// Hashes a value by its bytes, eight at a time, with the last word padded with zeros: a 12-byte
// value becomes two words, a 4x4 matrix eight. Equality is bitwise, so 0.0 and -0.0 count as
// different, which costs at most a needless redraw. Copying through memcpy avoids unaligned reads.
template <typename T>
std::uint64_t mix_bytes(std::uint64_t h, const T& value) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<std::byte, (sizeof(T) + 7) / 8 * 8> bytes{};
    std::memcpy(bytes.data(), &value, sizeof(T));
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes.data() + i, 8);
        h = mix_word(h, word);
    }
    return h;
}

// Everything besides the light matrix that decides what the cascade passes lay down: each
// opaque caster's slot, mesh, world matrix, node offset and culling box, and the generations of
// the buffers they are drawn from. 0 when a caster's vertices may move without any of these
// changing (skinned, written by compute) or a caster tints through the transmittance pass:
// such layers are drawn every time.
std::uint64_t cascade_caster_fingerprint(const RendererState& state, const SceneFrameInput& input,
                                         const ShadowTransmittance& tint) {
    // These exits return 0 before any object is walked; the caller reads 0 as a layer that must be
    // drawn.
    if (tint.any_translucent) return 0;
    if (state.skinning && !state.skinning->drawn.empty()) return 0;
    if (!state.skinned_reduce_jobs.empty() || !state.compute_written_reduce_jobs.empty()) return 0;
    // Starting from the generations means that a replaced buffer or changed mesh source alters the
    // hash even when the object list is the same.
    std::uint64_t h = mix_word(state.resource_generation, state.caster_source_generation);
    // The culling position and slot count belong to the hash because they take part in choosing
    // which casters are drawn into a layer.
    h = mix_bytes(h, state.shadow_cull_position);
    h = mix_word(h, state.shadow_cull_slots);
    for (const RenderObjectInfo& o : input.objects) {
        // Uses the same test as the cascade draw, so an object that would not be drawn cannot
        // force a redraw by moving.
        if (o.slot == kInvalidSlot || !o.mesh_guid || !casts_opaque_shadow(o, &tint.caster_flags))
            continue;
        h = mix_word(h, o.slot);
        h = mix_word(h, std::hash<std::string>{}(*o.mesh_guid));
        h = mix_bytes(h, o.world);
        const std::size_t slot = o.slot;
        // The node offset and the box are read only where the scratch arrays reach the slot. The
        // instance record is four words per slot and the box eight values per slot.
        if (slot * 4 < state.instance_scratch.size()) h = mix_word(h, state.instance_scratch[slot * 4]);
        if (slot * 8 + 8 <= state.local_bounds_scratch.size())
            for (std::size_t i = 0; i < 8; ++i)
                h = mix_bytes(h, state.local_bounds_scratch[slot * 8 + i]);
    }
    // Zero is taken by "draw every time", so a hash that happens to come out as 0 is moved to 1.
    return h == 0 ? 1 : h;
}

// Records the cascades, then the spots, then the point faces. A layer is skipped in two cases: it
// is already clear and there is still no caster, or, for cascades, its hash equals that of its
// last drawing. The error returns leave the encoder partly recorded, and the frame is then given
// up by the callers.
Result<void> execute_shadow_pass(RendererState& state, ShadowRenderer& shadow,
                                 const SceneFrameInput& input, const gpu::CommandEncoder& encoder,
                                 FrameStats& stats) {
    // Advances even when shadows are off; the point-shadow hash and the periodic debug line both
    // read it.
    ++shadow.frame_counter;
    shadow.points.slots_rendered = shadow.points.slots_processed = 0;
    if (!input.shadows) return {};
    const ShadowTransmittance& tint = shadow.transmittance;
    // Broader than the cascade filter, as translucent casters pass it too. It decides whether
    // there is any caster at all and it filters the spot draws, where such casters count as
    // opaque.
    auto casts = [](const RenderObjectInfo& o) { return o.casts_shadows && !o.hidden; };
    // With no caster a pass only clears its layer; one that was left clear stays as it is. On a
    // software rasterizer those clears (four 2048-square layers) were most of an empty frame.
    const bool any_caster = std::any_of(input.objects.begin(), input.objects.end(), casts);
    // Answers whether the layer can be skipped and notes its state for the next frame. Without
    // casters the first frame finds false and records a clearing pass, and the second finds true
    // and skips. A frame with casters sets it back to false. A list of the wrong length starts
    // again as not clear.
    auto already_clear = [&](std::vector<bool>& clear, std::size_t layer, std::size_t layers) {
        if (clear.size() != layers) clear.assign(layers, false);
        const bool skip = !any_caster && clear[layer];
        clear[layer] = !any_caster;
        return skip;
    };
    // A cascade needs an input matrix, a view, a uniform and a bind group, so the shortest list
    // sets how many are drawn. Four matrices over a two-layer array give two passes.
    const std::size_t n =
        std::min({input.cascades.size(), shadow.cascade_views.size(),
                  shadow.cascade_uniforms.size(), shadow.cascade_bind_groups.size()});
    // The casters are hashed once for all cascades; the loop mixes in each cascade's own matrix.
    // When the camera moves and just one matrix changes, only that layer is drawn again.
    const std::uint64_t casters = n > 0 ? cascade_caster_fingerprint(state, input, tint) : 0;
    if (shadow.cascade_drawn_from.size() != shadow.cascade_views.size())
        shadow.cascade_drawn_from.assign(shadow.cascade_views.size(), 0);
    for (std::size_t j = 0; j < n; ++j) {
        if (already_clear(shadow.cascade_clear, j, shadow.cascade_views.size())) continue;
        // A layer drawn from the same casters and light matrix already holds this depth; on a
        // software rasterizer its cull and pass were a fifth of a still frame.
        const std::uint64_t drawn_from =
            casters == 0 ? 0 : mix_bytes(casters, input.cascades[j]) | 1;
        if (auto missing =
                missing_shadow_layer_object(shadow, shadow.cascade_uniforms[j],
                                            shadow.cascade_views[j], shadow.cascade_bind_groups[j]))
            return make_error(*missing);
        if (drawn_from != 0 && shadow.cascade_drawn_from[j] == drawn_from) continue;
        // Zeroed before the work and set again only after the pass has ended. If an error returns
        // in between, the layer counts as unknown and is drawn on the next occasion instead of
        // being taken for current.
        shadow.cascade_drawn_from[j] = 0;
        // Floats 0 to 15 are the light matrix, 16 the scale, 17 the start of the layer's slice in
        // the visibility buffer and 18 the flag that this slice is valid. Twenty floats make the
        // 80 bytes that the bind group layout asks for.
        std::array<float, 20> uniform{};
        std::memcpy(uniform.data(), input.cascades[j].data(), 64);
        uniform[16] = 1.0f;  // model scale
        // Cascade j is culled as view 1 + j and the spots follow from 5, so no two layers of a
        // frame share a slice. Like the other culls it is recorded ahead of the render pass that
        // reads its result.
        auto culled = detail::cull_shadow_view(state, encoder, input.cascades[j],
                                               static_cast<std::uint32_t>(1 + j));
        if (!culled) return make_error(culled.error());
        // Without a slice both values stay 0, which marks the layer as not culled. The offset
        // travels as a float, which holds whole numbers exactly up to 16,777,216.
        if (*culled) uniform[17] = static_cast<float>(**culled), uniform[18] = 1.0f;
        if (auto w = gpu::queue_write_buffer(state.queue, shadow.cascade_uniforms[j], 0,
                                             std::as_bytes(std::span(uniform)));
            !w)
            return make_error(w.error());
        gpu::RenderPassDescriptor d;
        d.label = "Directional Cascade Shadow Pass";
        d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
            .view = shadow.cascade_views[j], .depth_clear_value = 1.0f};
        if (state.gpu_timing)
            d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.shadow");
        auto pass = gpu::begin_render_pass(encoder, d);
        draw_casters(
            pass, state, shadow.pipelines, shadow.cascade_bind_groups[j], input.objects,
            [&](const RenderObjectInfo& o) { return casts_opaque_shadow(o, &tint.caster_flags); },
            stats);
        pass.end();
        shadow.cascade_drawn_from[j] = drawn_from;
        // A second pass over the same cascade lays the tints of the casters that the depth pass
        // left out. It reuses the cascade's bind group and therefore its matrix and culling slice,
        // with the caster colours in group 1.
        if (tint.any_translucent && tint.resolution > 1 && j < tint.layer_views.size()) {
            if (!tint.pipelines[0] || !tint.pipelines[1])
                return make_error("Shadow transmittance pipeline not initialized");
            auto tinted = begin_transmittance_pass(
                encoder, tint.layer_views[j],
                state.gpu_timing
                    ? state.gpu_timing->span_timestamp_writes("scene.shadow.transmittance")
                    : std::nullopt);
            draw_casters(
                tinted, state, tint.pipelines, shadow.cascade_bind_groups[j], input.objects,
                [&](const RenderObjectInfo& o) {
                    return casts_translucent_shadow(o, tint.caster_flags);
                },
                stats, &tint.caster_bind_group);
            tinted.end();
        }
    }
    const std::size_t spot_cap = std::min(
        {shadow.spot_views.size(), shadow.spot_uniforms.size(), shadow.spot_bind_groups.size()});
    for (const SceneFrameInput::SpotShadow& spot : input.spot_shadows) {
        // A light may name a layer that the array does not have. It is skipped with one warning
        // per layer number and the other lights still draw.
        if (spot.layer >= spot_cap) {
            if (warn_once("spot|" + std::to_string(spot.layer)))
                VORN_WARN("[ShadowPass] spot shadow layer {} out of bounds (cap={}); skipping",
                          spot.layer, spot_cap);
            continue;
        }
        if (already_clear(shadow.spot_clear, spot.layer, shadow.spot_views.size())) continue;
        if (auto missing = missing_shadow_layer_object(shadow, shadow.spot_uniforms[spot.layer],
                                                       shadow.spot_views[spot.layer],
                                                       shadow.spot_bind_groups[spot.layer]))
            return make_error(*missing);
        std::array<float, 20> uniform{};
        std::memcpy(uniform.data(), spot.view_proj.data(), 64);
        uniform[16] = 1.0f;
        // Views 1 to 4 belong to the cascades, so spot layer 0 is view 5 and layer 3 is view 8.
        auto culled = detail::cull_shadow_view(state, encoder, spot.view_proj, 5 + spot.layer);
        if (!culled) return make_error(culled.error());
        if (*culled) uniform[17] = static_cast<float>(**culled), uniform[18] = 1.0f;
        if (auto w = gpu::queue_write_buffer(state.queue, shadow.spot_uniforms[spot.layer], 0,
                                             std::as_bytes(std::span(uniform)));
            !w)
            return make_error(w.error());
        gpu::RenderPassDescriptor d;
        d.label = "Spot Shadow Pass";
        d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
            .view = shadow.spot_views[spot.layer], .depth_clear_value = 1.0f};
        if (state.gpu_timing)
            d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.shadow");
        auto pass = gpu::begin_render_pass(encoder, d);
        draw_casters(pass, state, shadow.pipelines, shadow.spot_bind_groups[spot.layer],
                     input.objects, casts, stats);
        pass.end();
    }
    return execute_point_faces(state, shadow, input, encoder, stats);
}

// Records the sky pass in any case, since the pass also clears the target. The draw inside it
// needs a prepared material, a registered shader, a pipeline and the material's bind group; if one
// is absent the clear colour alone remains.
void execute_sky_pass(RendererState& state, ScenePasses& passes, const ShaderRegistry* shaders,
                      const SceneFrameInput& input, const gpu::TextureView& target,
                      const gpu::CommandEncoder& encoder) {
    const std::optional<std::string>& sky_material = input.sky_material;
    gpu::RenderPipeline sky_pipeline;
    const GpuMaterial* material = nullptr;
    if (sky_material && shaders != nullptr) {
        auto found = passes.materials.materials.find(*sky_material);
        if (found != passes.materials.materials.end()) {
            if (const ShaderRecord* shader =
                    shader_map_get_by_name(*shaders, found->second.shader)) {
                // The pipeline is asked for by shader name and output format every frame. It has
                // to be in hand before the pass begins below.
                auto made = create_sky_pipeline(state.pipeline_manager, state.device, shader->name,
                                                shader->source, state.surface_config.format);
                if (made) {
                    sky_pipeline = *made;
                    material = &found->second;
                }
            }
        }
    }
    gpu::RenderPassDescriptor d;
    d.label = "Sky Pass";
    // Without a sky the frame shows its clear colour.
    const auto c = input.clear_color.value_or(std::array<double, 4>{0, 0, 0, 1});
    d.color_attachments = {
        {target, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {c[0], c[1], c[2], c[3]}}};
    if (state.gpu_timing) d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.sky");
    auto pass = gpu::begin_render_pass(encoder, d);
    // The three vertices come without a vertex buffer, so the sky's shader has to work out its
    // positions from the vertex index.
    if (sky_pipeline && material && material->bind_group) {
        pass.set_pipeline(sky_pipeline);
        pass.set_bind_group(0, state.uniform_bind_group);
        pass.set_bind_group(1, material->bind_group);
        pass.draw(3, 1);
    }
    pass.end();
}

// The pipelines prepared materials were left without until a frame needed them: the deferred
// ones on the first deferred frame, the pre-pass copies on a frame with the pre-pass after a
// material was prepared without it. Made before the pass, as every pipeline is.
void make_wanted_material_pipelines(RendererState& state, ScenePasses& passes,
                                    gpu::TextureFormat format, bool deferred) {
    PipelineManager& manager = state.pipeline_manager;
    // The G-buffer flag is sticky: once a deferred frame has been seen, prepare_dirty_materials
    // makes those pipelines as it prepares a material. This loop therefore catches up on materials
    // prepared before that first frame.
    const bool first_deferred = deferred && !passes.gbuffer_pipelines_wanted;
    const bool copies = manager.depth_prepass && !passes.prepass_copies_complete;
    if (!first_deferred && !copies) return;
    // Both flags are set before the loop. The pre-pass flag goes back to false when a material is
    // later prepared while the pre-pass is off, which brings the loop into play again.
    if (deferred) passes.gbuffer_pipelines_wanted = true;
    if (manager.depth_prepass) passes.prepass_copies_complete = true;
    for (const auto& [key, material] : passes.materials.materials) {
        if (material.sky) continue;
        if (material.gbuffer_output && passes.gbuffer_pipelines_wanted)
            create_gbuffer_pipelines(manager, state.device, material.shader, format,
                                     material.render_state);
        // Materials in the default state are passed over, because their pipelines are the shader's
        // base ones and not variants.
        if (copies && !(material.render_state == RenderState{}))
            create_pipeline_variants(manager, state.device, material.shader, format,
                                     material.render_state);
    }
}

// True when the opaque objects went into the G-buffer, for the resolve to copy out.
bool execute_main_pass(RendererState& state, ScenePasses& passes, const ShaderRegistry* shaders,
                       const SceneFrameInput& input, const gpu::TextureView& target,
                       const gpu::CommandEncoder& encoder, FrameStats& stats) {
    // Makes the pipelines the frame's shaders lack, uploads the indirect arguments, records the
    // deferred geometry if it runs, and then the main pass. The order matters: the G-buffer pass
    // fills the motion and depth that the main pass goes on to load.
    const gpu::TextureFormat format = state.surface_config.format;
    const bool deferred = deferred_geometry_runs(state, input);
    // Pipelines are made before the pass begins; only the packed layout's wait for the first
    // draw of a packed mesh, which compiles its pipeline while recording.
    std::set<std::string> names;
    bool any_blend = false;
    // Objects come in runs of one shader: the set is asked once a run, not once an object.
    // The frame's own list is read at its cut runs' first objects alone: a run shares its
    // shader, and a blended object is a run of its own.
    const std::string* last_named = nullptr;
    // When the frame has a run table, `cut[i]` gives the index just past the run that starts at i,
    // and the loops hop from run to run. Runs ending at 40 and 55 make the loop visit 0, 40 and
    // stop at 55. Without the table it visits each object.
    const std::uint32_t* cut = detail::frame_run_ends(state, input.objects);
    for (std::size_t i = 0; i < input.objects.size(); i = cut ? cut[i] : i + 1) {
        const RenderObjectInfo& object = input.objects[i];
        if (object.shader && (last_named == nullptr || !detail::same_name(*last_named, *object.shader))) {
            names.insert(*object.shader);
            last_named = &*object.shader;
        }
        any_blend = any_blend || object.alpha_mode == AlphaMode::Blend;
    }
    for (const std::string& name : names) {
        // The pipeline already exists for the default state, so only the default bind group may
        // still be needed, for instance after a shader was invalidated.
        if (get_pipeline(state.pipeline_manager, name, format, RenderState{}, 0)) {
            ensure_default_bind_group(state, passes.materials, name);
            continue;
        }
        const ShaderRecord* shader =
            shaders != nullptr ? shader_map_get_by_name(*shaders, name) : nullptr;
        // A shader that is not registered, or has no source yet, is passed over without a message;
        // prepare_dirty_materials reports the materials that wait for it.
        if (!shader || shader->source.empty()) continue;
        if (auto made = create_shader_pipelines(state, *shader); !made)
            VORN_ERROR(
                "[MeshPass] Failed to create pipeline for shader '{}': {}. Entities using this "
                "shader will render with error material.",
                name, made.error());
        ensure_default_bind_group(state, passes.materials, name);
    }
    make_wanted_material_pipelines(state, passes, format, deferred);
    // Objects without a material of their own draw with the default state's G-buffer pipelines.
    if (deferred && shaders != nullptr)
        for (const std::string& name : names)
            if (const ShaderRecord* shader = shader_map_get_by_name(*shaders, name);
                shader != nullptr && state.pipeline_manager.material_layouts.contains(name))
                ensure_gbuffer_pipelines(state, *shader);
    // Blended objects may be drawn in a state that writes no depth, so that they do not hide one
    // another. The variants are made here, for each shader of the frame, only when something
    // blends.
    if (any_blend) {
        RenderState blend;
        blend.depth_write = false;
        blend.blend = BlendMode::Alpha;
        for (const std::string& name : names)
            create_pipeline_variants(state.pipeline_manager, state.device, name, format, blend);
    }
    if (input.draw_meshes) {
        // Arguments for the opaque objects come first and those for the blended ones are appended,
        // so one buffer serves the main pass and the transparent pass.
        auto args =
            build_indirect_args(state, input.objects, passes.materials, MeshDrawMode::Opaque,
                                input.layer_mask, input.camera.position);
        if (any_blend) {
            auto blended =
                build_indirect_args(state, input.objects, passes.materials, MeshDrawMode::Blend,
                                    input.layer_mask, input.camera.position);
            args.insert(args.end(), blended.begin(), blended.end());
        }
        auto bytes = std::as_bytes(std::span(args));
        if (!bytes.empty()) {
            // The buffer grows to what the frame needs instead of refusing the upload.
            detail::ensure_buffer_size(state, state.objects.indirect_draws, bytes.size());
            // The upload is left out when the bytes equal the last ones written; a different
            // length counts as a difference too. The copy is updated only after a successful
            // write, so a failed upload is tried again on the next frame.
            if (!std::equal(bytes.begin(), bytes.end(), passes.mesh.last_indirect_args.begin(),
                            passes.mesh.last_indirect_args.end())) {
                if (gpu::queue_write_buffer(state.queue, state.objects.indirect_draws, 0, bytes)) {
                    passes.mesh.last_indirect_args.assign(bytes.begin(), bytes.end());
                    VORN_DEBUG(
                        "[MainPass] indirect args changed: {} args, {} bytes into {} byte "
                        "buffer, {} render_objects",
                        args.size(), bytes.size(), gpu::buffer_size(state.objects.indirect_draws),
                        input.objects.size());
                }
            }
        }
    }
    // A view may bring its own motion and depth targets. The same choice is made in the passes
    // that follow, and they must agree or the later draws would test against a different depth.
    const gpu::TextureView& motion = input.target_motion.value_or(state.motion_vectors.view);
    const gpu::TextureView& depth = input.target_depth.value_or(state.depth.view);
    if (deferred)
        record_deferred_geometry_pass(state, passes, input, depth, motion, encoder, stats);
    gpu::RenderPassDescriptor d;
    d.label = "Main Pass";
    const auto c = input.clear_color.value_or(std::array<double, 4>{0.2, 0.4, 0.8, 1.0});
    // Colour is loaded unless the caller asks for a clear, which keeps the sky drawn just before.
    // With `clear_main` set the clear replaces that sky. Motion is cleared on the forward path,
    // where this pass is its first writer, and loaded on the deferred path.
    d.color_attachments = {{target,
                            nullptr,
                            input.clear_main ? gpu::LoadOp::Clear : gpu::LoadOp::Load,
                            gpu::StoreOp::Store,
                            {c[0], c[1], c[2], c[3]}},
                           {motion,
                            nullptr,
                            deferred ? gpu::LoadOp::Load : gpu::LoadOp::Clear,
                            gpu::StoreOp::Store,
                            {}}};
    // On the deferred path the G-buffer pass laid this frame's depth already.
    d.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
        .view = depth,
        .depth_load_op =
            deferred || prepass_depth_laid(state, input) ? gpu::LoadOp::Load : gpu::LoadOp::Clear,
        .depth_clear_value = 0.0f};
    if (state.gpu_timing)
        d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.main");
    auto pass = gpu::begin_render_pass(encoder, d);
    // On the deferred path the pass draws nothing, but it is still recorded so that its load
    // operations, such as the requested colour clear, take effect before the resolve.
    if (input.draw_meshes && !deferred)
        draw_renderables(passes.mesh, pass, state, input.objects, passes.materials,
                         MeshDrawMode::Opaque, input.layer_mask, format, input.camera.position,
                         stats);
    pass.end();
    return deferred;
}

// On the deferred path, the opaque objects whose shader has no G-buffer stage, drawn forward
// over the resolved image. After the resolve, so that the resolve's depth tolerance cannot let
// a G-buffer surface just behind one of them win along its silhouette.
void execute_beside_gbuffer_pass(RendererState& state, ScenePasses& passes,
                                 const SceneFrameInput& input, const gpu::TextureView& target,
                                 const gpu::CommandEncoder& encoder, FrameStats& stats) {
    // Colour, motion and depth are all loaded here. The drawn objects are tested against the
    // G-buffer surfaces and add their own motion to the same target.
    const gpu::TextureView& motion = input.target_motion.value_or(state.motion_vectors.view);
    const gpu::TextureView& depth = input.target_depth.value_or(state.depth.view);
    gpu::RenderPassDescriptor d;
    d.label = "Forward Beside G-Buffer Pass";
    d.color_attachments = {{target, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}},
                           {motion, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
    d.depth_stencil_attachment =
        gpu::RenderPassDepthStencilAttachment{.view = depth, .depth_load_op = gpu::LoadOp::Load};
    auto pass = gpu::begin_render_pass(encoder, d);
    draw_renderables(passes.mesh, pass, state, input.objects, passes.materials,
                     MeshDrawMode::BesideGBuffer, input.layer_mask, state.surface_config.format,
                     input.camera.position, stats);
    pass.end();
}

// The blended objects over the lit opaque image, farthest first.
void execute_transparent_pass(RendererState& state, ScenePasses& passes,
                              const SceneFrameInput& input, const gpu::TextureView& target,
                              const gpu::CommandEncoder& encoder, FrameStats& stats) {
    // The search stops at the first blended object. Without one no pass is begun, which saves
    // loading and storing the attachments for nothing.
    bool any_blend = false;
    const std::uint32_t* cut = detail::frame_run_ends(state, input.objects);
    for (std::size_t i = 0; i < input.objects.size() && !any_blend; i = cut ? cut[i] : i + 1)
        any_blend = input.objects[i].alpha_mode == AlphaMode::Blend;
    const gpu::TextureFormat format = state.surface_config.format;
    const gpu::TextureView& motion = input.target_motion.value_or(state.motion_vectors.view);
    const gpu::TextureView& depth = input.target_depth.value_or(state.depth.view);
    if (input.draw_meshes && any_blend) {
        gpu::RenderPassDescriptor t;
        t.label = "Transparent Pass";
        t.color_attachments = {{target, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}},
                               {motion, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
        // Depth is loaded, so opaque surfaces in front hide the blended ones.
        t.depth_stencil_attachment = gpu::RenderPassDepthStencilAttachment{
            .view = depth, .depth_load_op = gpu::LoadOp::Load};
        if (state.gpu_timing)
            t.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.transparent");
        auto transparent = gpu::begin_render_pass(encoder, t);
        draw_renderables(passes.mesh, transparent, state, input.objects, passes.materials,
                         MeshDrawMode::Blend, input.layer_mask, format, input.camera.position,
                         stats);
        transparent.end();
    }
}

// With order-independent transparency on, the blended objects add into the accumulation and
// revealage sums that the composite later lays over the image, so their draw order no longer
// matters. False when the sums cannot take this view (a depth of its own the caller did not
// size them to, or another size than the output's depth), and the sorted blend draws instead.
bool execute_oit_transparent_pass(RendererState& state, ScenePasses& passes,
                                  const SceneFrameInput& input,
                                  const gpu::CommandEncoder& encoder, FrameStats& stats) {
    // False tells the caller to fall back to the sorted pass. True means that the blended objects
    // are dealt with, including the case where there are none to draw.
    if (!state.switches.oit || !state.oit || !input.draw_meshes) return false;
    const OitTransparency& oit = *state.oit;
    // With a depth target of its own, the view relies on the caller's word that the sums were
    // sized for it. Otherwise the sums must match the output's size, with 0 counted as 1, because
    // the attachments of one pass have to be of equal size.
    if (input.target_depth ? !input.oit_composited
                           : oit.width != std::max(state.width, 1u) ||
                                 oit.height != std::max(state.height, 1u))
        return false;
    bool any_blend = false;
    // Makes the pipelines before either pass begins. An object without a shader, a mesh name or a
    // loaded mesh cannot be drawn and is ignored. One whose material is not prepared yet uses the
    // default render state.
    for (const RenderObjectInfo& object : input.objects) {
        if (object.alpha_mode != AlphaMode::Blend || !object.shader || !object.mesh_guid) continue;
        auto mesh = state.gpu_meshes.find(*object.mesh_guid);
        if (mesh == state.gpu_meshes.end()) continue;
        any_blend = true;
        RenderState render_state;
        if (object.material)
            if (auto found = passes.materials.materials.find(*object.material);
                found != passes.materials.materials.end())
                render_state = found->second.render_state;
        create_oit_pipelines(state.pipeline_manager, state.device, *object.shader, render_state,
                             mesh->second.pool == VertexPool::PackedStatic ? 1 : 0);
    }
    // Nothing drawable blends, so the sorted pass would find nothing either, and both are avoided.
    if (!any_blend) return true;
    const gpu::TextureView& motion = input.target_motion.value_or(state.motion_vectors.view);
    const gpu::TextureView& depth = input.target_depth.value_or(state.depth.view);
    const std::array<std::pair<const gpu::TextureView*, MeshDrawMode>, 2> sums = {
        std::pair{&oit.accumulation.view, MeshDrawMode::OitAccumulation},
        std::pair{&oit.revealage.view, MeshDrawMode::OitRevealage}};
    // The objects are drawn twice, once into each sum, with the mode choosing the matching
    // pipelines. Both passes load their targets, so what a sum held before is added to and not
    // replaced.
    for (const auto& [view, mode] : sums) {
        gpu::RenderPassDescriptor d;
        d.label = mode == MeshDrawMode::OitAccumulation ? "OIT Accumulation Pass"
                                                        : "OIT Revealage Pass";
        d.color_attachments = {{*view, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}},
                               {motion, nullptr, gpu::LoadOp::Load, gpu::StoreOp::Store, {}}};
        d.depth_stencil_attachment =
            gpu::RenderPassDepthStencilAttachment{.view = depth, .depth_load_op = gpu::LoadOp::Load};
        // Only the accumulation pass carries the timing span, so the time reported as
        // "scene.transparent" leaves out the revealage pass.
        if (state.gpu_timing && mode == MeshDrawMode::OitAccumulation)
            d.timestamp_writes = state.gpu_timing->span_timestamp_writes("scene.transparent");
        auto pass = gpu::begin_render_pass(encoder, d);
        // The format has to match the view of the same mode, as it is part of what the pipeline is
        // looked up by.
        const gpu::TextureFormat format = mode == MeshDrawMode::OitAccumulation
                                              ? gpu::TextureFormat::RGBA16Float
                                              : gpu::TextureFormat::R8Unorm;
        draw_renderables(passes.mesh, pass, state, input.objects, passes.materials, mode,
                         input.layer_mask, format, input.camera.position, stats);
        pass.end();
    }
    return true;
}

class ShadowPass final : public RenderGraphPass {
  public:
    // Binds the shadow recording to one frame. The members are references to record_scene_graph's
    // arguments, so the object must not outlive that call.
    ShadowPass(RendererState& state, ShadowRenderer& shadow, const SceneFrameInput& input,
               const gpu::CommandEncoder& encoder, FrameStats& stats)
        : state_(state), shadow_(shadow), input_(input), encoder_(encoder), stats_(stats) {}
    std::string name() const override { return "ShadowPass"; }
    // Orders leave gaps on purpose for the script hooks: shadows 20, hook 21, sky 25, hook 26,
    // main 30. The graph sorts by these numbers.
    std::uint32_t order() const override { return 20; }
    // In the graph, false means carry on with the next pass, true means stop early without an
    // error, and an error ends the run. This pass never asks for an early stop.
    Result<bool> execute() override {
        if (auto done = execute_shadow_pass(state_, shadow_, input_, encoder_, stats_); !done)
            return make_error(done.error());
        return false;
    }

  private:
    RendererState& state_;
    ShadowRenderer& shadow_;
    const SceneFrameInput& input_;
    const gpu::CommandEncoder& encoder_;
    FrameStats& stats_;
};

class MainPass final : public RenderGraphPass {
  public:
    // The target and the other arguments are kept by reference; the shader registry is a pointer
    // because it may be null, in which case no new shader pipelines are made.
    MainPass(RendererState& state, ScenePasses& passes, const ShaderRegistry* shaders,
             const SceneFrameInput& input, const gpu::TextureView& target,
             const gpu::CommandEncoder& encoder, FrameStats& stats)
        : state_(state),
          passes_(passes),
          shaders_(shaders),
          input_(input),
          target_(target),
          encoder_(encoder),
          stats_(stats) {}
    std::string name() const override { return "MainPass"; }
    std::uint32_t order() const override { return 30; }
    Result<bool> execute() override {
        gbuffer_drawn_ =
            execute_main_pass(state_, passes_, shaders_, input_, target_, encoder_, stats_);
        return false;
    }
    // Valid after the graph has run; until then it is false. The caller uses it to decide whether
    // a resolve has to be recorded.
    bool gbuffer_drawn() const { return gbuffer_drawn_; }

  private:
    RendererState& state_;
    ScenePasses& passes_;
    const ShaderRegistry* shaders_;
    const SceneFrameInput& input_;
    const gpu::TextureView& target_;
    const gpu::CommandEncoder& encoder_;
    FrameStats& stats_;
    bool gbuffer_drawn_ = false;
};

// The sky runs between the graph's shadow and main passes.
class SkyPass final : public RenderGraphPass {
  public:
    SkyPass(RendererState& state, ScenePasses& passes, const ShaderRegistry* shaders,
            const SceneFrameInput& input, const gpu::TextureView& target,
            const gpu::CommandEncoder& encoder)
        : state_(state),
          passes_(passes),
          shaders_(shaders),
          input_(input),
          target_(target),
          encoder_(encoder) {}
    std::string name() const override { return "SkyPass"; }
    std::uint32_t order() const override { return 25; }
    // The sky recording reports no errors: a sky that cannot be drawn leaves the cleared target,
    // so the frame continues.
    Result<bool> execute() override {
        execute_sky_pass(state_, passes_, shaders_, input_, target_, encoder_);
        return false;
    }

  private:
    RendererState& state_;
    ScenePasses& passes_;
    const ShaderRegistry* shaders_;
    const SceneFrameInput& input_;
    const gpu::TextureView& target_;
    const gpu::CommandEncoder& encoder_;
};

}  // namespace

bool prepass_depth_laid(const RendererState& state, const SceneFrameInput& input) {
    // True when the main pass may load the depth instead of clearing it. The flag is set only
    // after this frame's pre-pass was recorded. The pre-pass writes the renderer's own depth, so a
    // view with its own depth target still has to clear that one.
    return state.pipeline_manager.depth_prepass && input.depth_prepass && !input.target_depth;
}

Result<gpu::RenderPipeline> create_depth_prepass_pipeline(const RendererState& state,
                                                          const gpu::BindGroupLayout& layout,
                                                          std::uint8_t packed) {
    // Greater and a 0.0 clear follow the reversed depth of the scene, unlike the shadow maps. The
    // format must be that of the depth view the pre-pass draws into.
    return caster_pipeline(state, "Depth Prepass Shader", "Depth Prepass Pipeline Layout",
                           "Depth Prepass Pipeline", layout, packed,
                           gpu::TextureFormat::Depth32Float, gpu::CompareFunction::Greater);
}

Result<void> prepare_depth_prepass(RendererState& state, ShadowRenderer& shadow) {
    // The pre-pass borrows the shadow renderer's bind group layout, so that has to exist first,
    // even in a frame without shadows.
    if (auto ready = ensure_shadow_renderer(state, shadow); !ready) return ready;
    if (!shadow.depth_prepass_pipelines[0]) {
        // Both pipelines are stored together once both were made. Testing the first alone is then
        // enough to know that the second is there too.
        std::array<gpu::RenderPipeline, 2> made;
        for (std::uint8_t packed : {0, 1}) {
            auto pipeline = create_depth_prepass_pipeline(state, shadow.layout, packed);
            if (!pipeline) return make_error(pipeline.error());
            made[packed] = *pipeline;
        }
        shadow.depth_prepass_pipelines = made;
    }
    if (!shadow.depth_prepass_uniform) {
        auto buffer = gpu::create_buffer(
            state.device,
            {"Depth Prepass Uniform", 80, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        if (!buffer) return make_error(buffer.error());
        shadow.depth_prepass_uniform = *buffer;
    }
    const auto& o = state.objects;
    // Made anew on each call, which keeps it in step with the per-object buffers when they were
    // replaced by larger ones. The binding numbers are those of the shadow layout.
    auto group = gpu::create_bind_group(state.device,
                                        {"Shadow Uniform Bind Group",
                                         shadow.layout,
                                         {{.binding = 0, .buffer = shadow.depth_prepass_uniform},
                                          {.binding = 1, .buffer = o.joint_matrices},
                                          {.binding = 2, .buffer = o.node_transforms},
                                          {.binding = 3, .buffer = o.object_transforms},
                                          {.binding = 4, .buffer = o.instance_offsets},
                                          {.binding = 11, .buffer = o.visibility}}});
    if (!group) return make_error(group.error());
    shadow.depth_prepass_bind_group = *group;
    return {};
}

// Fills the same 80-byte block that the shadow layers use, here with the camera's matrix. The
// slice offset and its flag stay 0.
Result<void> write_depth_prepass_uniform(const gpu::Buffer& buffer,
                                         const std::array<float, 16>& view_proj, float scale,
                                         const gpu::Queue& queue) {
    if (!buffer) return make_error("Depth prepass uniform not initialized");
    std::array<float, 20> uniform{};
    std::memcpy(uniform.data(), view_proj.data(), 64);
    // The scale is kept above zero; a scale of 0 would collapse every object to a point and the
    // pre-pass would lay no depth.
    uniform[16] = std::max(scale, 0.0001f);
    auto written = gpu::queue_write_buffer(queue, buffer, 0, std::as_bytes(std::span(uniform)));
    if (!written) return make_error(written.error());
    return {};
}

// The graph keeps a pointer and does not own the pass, so the pass has to stay alive until run()
// has returned. Name and order are read here once; a later change to them has no effect.
void RenderGraph::add(RenderGraphPass& pass) {
    entries_.push_back(
        {pass.name(), &pass, static_cast<std::uint32_t>(entries_.size()), pass.order()});
}

Result<void> RenderGraph::run(const PassTiming& timing) {
    // The sort is stable, so passes of equal order run in the order they were added. Passes can
    // therefore be added in any sequence as long as their order values differ.
    std::stable_sort(entries_.begin(), entries_.end(),
                     [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& entry : entries_) {
        const auto start = std::chrono::steady_clock::now();
        auto done = entry.pass->execute();
        // The time is reported before the result is looked at, so a pass that failed is timed too.
        // It covers the recording on the CPU, not the work on the GPU.
        if (timing) timing(entry.name, std::chrono::steady_clock::now() - start);
        if (!done) return make_error(done.error());
        // A pass that returns true ends the graph with success, and the passes after it are left
        // out.
        if (*done) break;
    }
    return {};
}

// Counts one more failed attempt and sets the frame of the next one. The result is true once per
// wait, when it has lasted 600 frames, so that the caller can log it a single time.
bool note_material_wait(GpuMaterialStore& store, std::uint64_t frame, const std::string& key) {
    auto [found, fresh] = store.waits.try_emplace(key);
    MaterialWait& wait = found->second;
    if (fresh) wait = MaterialWait{0, frame, 1, false};
    // The back-off starts at 1 and is doubled before use, so the waits go 2, 4, 8 and so on up to
    // 64 frames.
    wait.backoff = std::min<std::uint32_t>(wait.backoff * 2, 64);
    // A hashed jitter of up to half the back-off spreads the retries of many waiting materials.
    hash::SipHasher13 hasher(0, 0);
    hasher.write(key);
    hasher.write_byte(0xFF);
    hasher.write_le(frame, 8);
    // With a back-off of 8 the remainder is 0 to 4, so the retry falls 8 to 12 frames ahead. Since
    // the key and the frame are hashed, the result is repeatable, yet materials that began to wait
    // together drift apart.
    wait.next_retry_frame = frame + wait.backoff + hasher.finish() % (wait.backoff / 2 + 1);
    if (!wait.logged && frame - wait.first_wait_frame >= 600) {
        wait.logged = true;
        return true;
    }
    return false;
}

void clear_material_wait(GpuMaterialStore& store, const std::string& key) {
    // Removes the whole record. If the material fails again later, its back-off, its first frame
    // and its one-time log all start afresh.
    store.waits.erase(key);
}

std::string format_name_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        // Names are quoted but not escaped. Two names give ["a", "b"] and an empty list gives [].
        out += '"' + names[i] + '"';
    }
    return out + "]";
}

std::optional<std::array<float, 3>> material_shadow_tint(const UniformLayout& layout,
                                                         std::span<const std::byte> bytes,
                                                         BlendMode blend) {
    // Finds a uniform member and checks that it lies wholly within the packed bytes. A null result
    // covers both an undeclared member and one that is cut off, so the callers need one test.
    auto read = [&](const char* name, std::uint32_t size) -> const std::byte* {
        auto offset = uniform_member_offset(layout, name);
        if (!offset || *offset + size > bytes.size()) return nullptr;
        return bytes.data() + *offset;
    };
    const std::byte* colour = read("base_color", 16);
    // Without a base colour there is nothing to tint with, and the material casts an opaque
    // shadow.
    if (colour == nullptr) return std::nullopt;
    std::array<float, 4> c{};
    std::memcpy(c.data(), colour, 16);
    float t = 0.0f;
    // The standard surface names its transmission for the specular lobe it drives.
    const std::byte* transmission = read("transmission", 4);
    if (transmission == nullptr) transmission = read("specular_transmission", 4);
    if (transmission != nullptr) std::memcpy(&t, transmission, 4);
    t = std::clamp(t, 0.0f, 1.0f);
    // Alpha counts only for materials that blend. A masked or opaque material may hold any alpha
    // in its colour without letting light through.
    const float alpha = blend == BlendMode::None ? 1.0f : std::clamp(c[3], 0.0f, 1.0f);
    // A caster with practically no transmission and full alpha has no tint, which sends it to the
    // depth pass as an opaque caster.
    if (t <= 0.001f && alpha >= 0.999f) return std::nullopt;
    std::array<float, 3> tint{};
    // The covered part filters the light by colour times transmission and the uncovered part lets
    // it through white. With transmission 0.5, alpha 0.5 and colour (0.8, 0.4, 0.2), the first
    // channel is 0.8 * 0.25 + 0.5 = 0.7 and the others 0.6 and 0.55. Transmission 1 with alpha 1
    // gives the colour itself.
    for (int i = 0; i < 3; ++i)
        tint[i] = std::clamp(c[i] * (t * alpha) + (1.0f - alpha), 0.0f, 1.0f);
    return tint;
}

namespace {

// The group(2) storage buffers of a shader that declares them: each binding the compute buffer
// the material names for it, else the shared placeholder.
Result<gpu::BindGroup> material_extra_bind_group(RendererState& state, GpuMaterialStore& store,
                                                 const PipelineManager::ExtraLayout& extra,
                                                 const ResolvedMaterial& material,
                                                 const ComputeBufferStore* buffers,
                                                 const std::string& label) {
    // The placeholder is fetched once and then shared by the materials of this store.
    if (!store.dummy_storage) {
        auto buffer = material_dummy_storage(state.material_bind_groups, state.device, state.queue);
        if (!buffer) return make_error(buffer.error());
        store.dummy_storage = *buffer;
    }
    std::vector<gpu::BindGroupEntry> entries;
    // Every binding the shader declares gets an entry, because an incomplete group would not fit
    // the layout. The placeholder stays when the material names no buffer, the buffer is unknown,
    // or it was not created for storage use.
    for (std::uint32_t binding : extra.bindings) {
        gpu::Buffer bound = store.dummy_storage;
        auto named = material.bindings.find(binding);
        if (named != material.bindings.end() && buffers != nullptr)
            if (const ComputeBufferRecord* record = buffers->get(named->second);
                record != nullptr && (record->usage & kBufferUsageStorage) != 0)
                bound = record->buffer;
        entries.push_back({.binding = binding, .buffer = bound});
    }
    auto group = gpu::create_bind_group(state.device, {label, extra.layout, std::move(entries)});
    if (!group) return make_error(group.error());
    return *group;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// What a material's texture sources found: views by slot name, the references still missing,
// and whether one of them asks for nearest filtering.
struct MaterialTextures {
    // Holds the slots that found a texture. A slot that is in neither this map nor the missing
    // list binds its fallback without making the material wait.
    std::map<std::string, gpu::TextureView> views;
    std::vector<std::string> missing;
    bool nearest = false;
};

// A reference is found in the texture cache (which makes "default:" and "color:" textures on
// demand), else among the scripts' compute targets. A compute target of a format the material
// sampler cannot filter counts as found and binds the slot's fallback, reported once by name.
MaterialTextures find_material_textures(const RendererState& state, GpuMaterialStore& store,
                                        TextureCache* cache, const std::string& key,
                                        const ResolvedMaterial& material) {
    MaterialTextures found;
    const GpuTextureManager& targets = state.gpu_textures;
    for (const auto& [slot, source] : material.textures) {
        const auto* colour = std::get_if<std::array<float, 4>>(&source.value);
        // A plain colour is turned into a texture name, so colours and references go through the
        // same lookup in the cache.
        const std::string name =
            colour != nullptr ? colour_texture_name(*colour) : std::get<std::string>(source.value);
        std::optional<gpu::TextureView> view;
        // The cache is asked first, so its entry wins over a compute target of the same name. The
        // slot's name decides whether the texture is read as sRGB.
        if (cache != nullptr)
            view = cache->get_or_create_default(name, texture_slot_is_srgb(slot), state.device,
                                                state.queue);
        if (view) {
            found.views[slot] = *view;
            // Colour textures are left out of the filter check, so only a referenced texture can
            // switch the material to nearest filtering.
            if (colour == nullptr)
                if (const TextureCacheEntry* entry = cache->get(name);
                    entry && !entry->linear_filter)
                    found.nearest = true;
            continue;
        }
        // A colour that cannot be made binds its fallback; it never waits.
        if (colour != nullptr) continue;
        // Reached for references the cache did not supply, or when there is no cache at all.
        if (auto target = targets.sampleable_view(name)) {
            found.views[slot] = *target;
            continue;
        }
        if (auto format = targets.unsampleable_format(name)) {
            if (store.reported_compute_targets.insert(name).second)
                VORN_ERROR(
                    "[prepare_dirty_materials] material '{}' binds compute target '{}', which is "
                    "{} — a material samples every slot through a filtering sampler, which reads "
                    "the 8-bit and 16-bit-float formats. Create the target as rgba16f (or rgba8) "
                    "to bind it to a material slot.",
                    key, name, gpu_texture_format_display_name(*format));
            continue;
        }
        // Only a lookup that had a cache can report a name as missing. Without one the slot falls
        // back at once, since waiting would not make the texture appear.
        if (cache != nullptr) found.missing.push_back(name);
    }
    return found;
}

}  // namespace

bool texture_slot_is_srgb(std::string_view slot) {
    // Colour textures are stored in sRGB and have to be converted when read, while data such as
    // normals or roughness must be read as stored. The slot name is the only hint:
    // "base_color_texture" is sRGB, "Normal_Texture" is not, as the comparison ignores ASCII case.
    std::string lower(slot);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
    for (std::string_view linear :
         {"normal", "roughness", "metallic", "occlusion", "_ao", "height", "displacement", "_data"})
        if (lower.find(linear) != std::string::npos) return false;
    // This suffix counts only at the end of the name, unlike the words above, which are found
    // anywhere in it.
    return !lower.ends_with("_orm");
}

std::string colour_texture_name(const std::array<float, 4>& colour) {
    // Equal colours give equal names, so materials using the same colour can share one cached
    // texture. {0.5, 0.25, 0.75, 0.125} becomes "color:0.5,0.25,0.75,0.125".
    return fmt::format("color:{},{},{},{}", colour[0], colour[1], colour[2], colour[3]);
}

// One bit per known slot, joined by OR into the uniform's flags member. A base colour and a normal
// texture give 1 + 1048576 = 1048577. Other slot names give 0: their texture is bound all the
// same, but no bit tells the shader of it.
std::uint32_t material_texture_flag(std::string_view slot) {
    if (slot == "base_color_texture") return 1u << 0;
    if (slot == "emissive_texture") return 1u << 1;
    if (slot == "roughness_metallic_texture") return 1u << 2;
    if (slot == "occlusion_texture") return 1u << 3;
    if (slot == "normal_texture") return 1u << 20;
    return 0;
}

bool material_awaits_use(const GpuMaterialStore& store, const std::string& key,
                         const MaterialDefinition& definition) {
    // A library material is put off until something asks for it. Once it has been prepared it no
    // longer counts as waiting, so later edits to it are picked up like those of any other
    // material.
    return definition.builtin && !store.wanted.contains(key) && !store.materials.contains(key);
}

void want_material(GpuMaterialStore& store, const MaterialRegistry& materials,
                   const std::string& name) {
    // What a name resolves to, and whether that is a library material, change only with the
    // registry's generation.
    if (store.wanted_names_generation != materials.generation()) {
        // Only the memory of names already asked for is dropped. The wanted keys stay, so a
        // library material that was once asked for remains wanted.
        store.wanted_names.clear();
        store.wanted_names_generation = materials.generation();
    }
    if (store.wanted_names.contains(name)) return;
    // The name is remembered before it is resolved, so one that leads nowhere is not looked up
    // again on each frame, only after the registry has changed.
    store.wanted_names.insert(name);
    std::optional<std::string> key = materials.resolve_name(name);
    if (!key) return;
    const MaterialDefinition* definition = materials.get(*key);
    // Materials that are not from the library need no entry, as they are prepared whenever they
    // are dirty.
    if (definition != nullptr && definition->builtin) store.wanted.insert(*key);
}

// Brings the GPU side of changed materials up to date within a small time budget and returns how
// many it dealt with. A material leaves the queue when its dirty flags are cleared; one that
// cannot be finished keeps them and is tried again, mostly through the wait records. A material
// with only new values takes a short path that rewrites its uniform.
std::uint32_t prepare_dirty_materials(RendererState& state, ScenePasses& passes,
                                      ShaderRegistry& shaders, MaterialRegistry& materials,
                                      TextureCache* textures, const ComputeBufferStore* buffers) {
    // After a latched device error nothing is created, and the materials stay dirty.
    if (device_error_latched()) return 0;
    GpuMaterialStore& store = passes.materials;
    const std::uint64_t frame = state.frame_index;
    // Fresh materials first, then at most four whose retry is due, earliest first.
    std::vector<std::string> work;
    std::vector<std::pair<std::uint64_t, std::string>> due;
    for (const auto& [key, definition] : materials.materials()) {
        // Two flags: one for changed values, which may need just a new uniform, and one for
        // changed structure, which needs the bind group rebuilt.
        if (!definition.structure_dirty && !definition.values_dirty) continue;
        if (material_awaits_use(store, key, definition)) continue;
        auto wait = store.waits.find(key);
        // A material without a wait record has not failed yet and is taken at once. One that is
        // waiting and not yet due is left out of this frame altogether.
        if (wait == store.waits.end())
            work.push_back(key);
        else if (frame >= wait->second.next_retry_frame)
            due.emplace_back(wait->second.next_retry_frame, key);
    }
    const bool any_fresh = !work.empty();
    // A world's own materials before the library's: the library's are registered with every
    // world, and mostly go unused, so they must not hold up what the world draws.
    std::stable_partition(work.begin(), work.end(), [&](const std::string& key) {
        const MaterialDefinition* definition = materials.get(key);
        return definition == nullptr || !definition->builtin;
    });
    // Sorted by due frame and then by key, so the longest overdue come first and ties are settled
    // the same way each time.
    std::sort(due.begin(), due.end());
    for (std::size_t i = 0; i < std::min<std::size_t>(due.size(), 4); ++i)
        work.push_back(due[i].second);
    if (work.empty()) return 0;

    const auto start = std::chrono::steady_clock::now();
    std::uint32_t processed = 0;
    std::vector<std::pair<std::string, std::string>> shader_waits;
    for (const std::string& key : work) {
        // The budget of 2 ms is checked between materials and only after one has been processed. A
        // slow material thus cannot block progress: at least one is finished or refused per call,
        // and the rest stay dirty for the next frame.
        if (processed > 0 && milliseconds_since(start) >= 2.0) break;
        auto resolved = resolve_with_parents(materials, key);
        if (!resolved) {
            // The first failure is logged as an error and the retries as debug output, which keeps
            // a broken parent chain from filling the log.
            if (store.waits.contains(key))
                VORN_DEBUG("[prepare_dirty_materials] Failed to resolve '{}': {}", key,
                           resolved.error());
            else
                VORN_ERROR("[prepare_dirty_materials] Failed to resolve '{}': {}", key,
                           resolved.error());
            note_material_wait(store, frame, key);
            ++processed;
            continue;
        }
        // A material that asks for the magenta placeholder draws with the renderer's default
        // material group: there is nothing to build, and no shader of that name will land.
        if (resolved->shader == kErrorShader) {
            if (MaterialDefinition* definition = materials.lookup(key))
                definition->structure_dirty = definition->values_dirty = false;
            clear_material_wait(store, key);
            ++processed;
            continue;
        }
        const RenderState render_state = material_render_state(*resolved);
        const ShaderRecord* shader = shader_map_get_by_name(shaders, resolved->shader);
        if (!shader) {
            // Marks the missing shader as dirty in the registry and lets the material wait. Such
            // materials are not counted as processed, so a group of them does not use up the one
            // guaranteed step before the time check.
            mark_shader_dirty(shaders, resolved->shader);
            shader_waits.emplace_back(key, resolved->shader);
            note_material_wait(store, frame, key);
            continue;
        }
        PipelineManager& manager = state.pipeline_manager;
        // The material layouts are looked up by shader name, so the pipelines are made here once
        // per shader and not once per material. A failure is logged, and the layout check further
        // down makes the material wait.
        if (!manager.material_layouts.contains(shader->name)) {
            if (auto made = create_shader_pipelines(state, *shader); !made)
                VORN_ERROR("[MaterialPrep] shader '{}' pipeline creation failed: {}", shader->name,
                           made.error());
        }
        // Shaders that declare no G-buffer output are drawn forward only.
        const bool gbuffer_output = shader->domain != ShaderDomain::Sky &&
                                    shader->source.find("fn fs_gbuffer(") != std::string::npos;
        if (gbuffer_output && passes.gbuffer_pipelines_wanted)
            create_gbuffer_pipelines(manager, state.device, shader->name,
                                     state.surface_config.format, render_state);
        // A material prepared while the pre-pass is off lacks the pipelines for it. Clearing the
        // flag makes the next frame with the pre-pass add them.
        if (!manager.depth_prepass) passes.prepass_copies_complete = false;
        auto layout = manager.uniform_layouts.find(shader->name);
        if (layout == manager.uniform_layouts.end()) {
            VORN_DEBUG(
                "[prepare_dirty_materials] material '{}' (shader '{}') has no uniform layout yet "
                "— skipping bind-group rebuild (stays dirty, will retry)",
                key, shader->name);
            note_material_wait(store, frame, key);
            ++processed;
            continue;
        }
        // A shader whose interface has no uniform members (the sky's) still binds one word.
        // The shader's defaults fill what the material leaves unset.
        std::map<std::string, PropertyValue> values = shader->default_values;
        // The material's own values are laid over the shader's defaults, so a property set in both
        // takes the material's value.
        for (const auto& [name, value] : resolved->properties)
            values.insert_or_assign(name, value);
        std::vector<std::byte> bytes = pack_material_uniform(layout->second, values);
        // The presence mask of bound textures goes into the uniform's flags member.
        auto write_flags = [&](std::uint32_t flags) {
            // Writes into the packed bytes before the upload. A shader without a flags member, or
            // with one beyond the packed size, is left alone.
            auto offset = uniform_member_offset(layout->second, "flags");
            if (offset && *offset + 4 <= bytes.size())
                std::memcpy(bytes.data() + *offset, &flags, 4);
        };
        // The same rounding as in uniform_buffer, so that the size test below compares like with
        // like: 50 bytes become 52 and anything under 16 becomes 16.
        const std::uint64_t required = std::max<std::size_t>((bytes.size() + 3) / 4 * 4, 16);
        MaterialDefinition* definition = materials.lookup(key);
        auto existing = store.materials.find(key);
        // The short path for edits such as an animated colour: same shader, same render state and
        // no structural change. The bind group stays valid because the buffer is the same and only
        // its contents change.
        if (definition && !definition->structure_dirty && existing != store.materials.end() &&
            existing->second.shader == shader->name &&
            existing->second.render_state == render_state) {
            // The textures are unchanged on this path, so the stored presence bits are put back;
            // the newly packed bytes do not carry them.
            write_flags(existing->second.texture_flags);
            // If the buffer is too small or the write fails, control falls through to the full
            // rebuild below and the material is not left with old values.
            if (existing->second.uniform_size >= required &&
                gpu::queue_write_buffer(state.queue, existing->second.uniform_buffer, 0, bytes)) {
                definition->values_dirty = false;
                clear_material_wait(store, key);
                ++processed;
                continue;
            }
        }
        auto material_layout = manager.material_layouts.find(shader->name);
        if (material_layout == manager.material_layouts.end()) {
            // Nothing to bind: the shader declares no material interface.
            if (definition) definition->structure_dirty = definition->values_dirty = false;
            clear_material_wait(store, key);
            ++processed;
            continue;
        }
        // Textures are looked up only on the rebuild path. A name that is missing puts the
        // material off, unless it has waited too long already.
        MaterialTextures found = find_material_textures(state, store, textures, key, *resolved);
        if (!found.missing.empty()) {
            auto wait = store.waits.find(key);
            // The order of the tests guards the unsigned subtraction: if the frame counter were
            // behind the first wait frame, the difference would wrap to a huge number and look
            // like a wait that had run out.
            const bool gave_up = wait != store.waits.end() &&
                                 frame >= wait->second.first_wait_frame &&
                                 frame - wait->second.first_wait_frame >= kTextureWaitGiveUpFrames;
            if (gave_up) {
                VORN_WARN(
                    "[prepare_dirty_materials] material '{}' gave up after {}+ frames waiting on "
                    "texture(s) {} — binding the shader's fallback texture(s). The reference is "
                    "unresolvable (an orphaned runtime: texture whose session is gone, or a "
                    "missing asset guid).",
                    key, kTextureWaitGiveUpFrames, format_name_list(found.missing));
            } else {
                if (note_material_wait(store, frame, key))
                    VORN_WARN(
                        "[prepare_dirty_materials] material '{}' has been waiting on texture(s) {} "
                        "for {}+ frames — it stays dirty and retries (backoff-capped) until the "
                        "texture lands or it gives up at {} frames (no further logs until then)",
                        key, format_name_list(found.missing), 600, kTextureWaitGiveUpFrames);
                ++processed;
                continue;
            }
        }
        // The slot count has to equal the one the layout was made with. The default of five is the
        // same as in ensure_default_bind_group.
        const std::uint32_t slots = material_layout->second.texture_slots.value_or(5);
        std::vector<std::optional<gpu::TextureView>> views(slots);
        std::vector<std::uint8_t> fallbacks(slots, 0);
        std::uint32_t texture_flags = 0;
        if (auto names = manager.texture_names.find(shader->name);
            names != manager.texture_names.end()) {
            // The shader's list of texture names turns slot names into slot numbers. It is read
            // only as far as both the slot count and the list reach, and slots past either keep
            // the white fallback.
            for (std::uint32_t i = 0; i < slots && i < names->second.size(); ++i) {
                for (const ShaderPropertySchema::Texture& slot : shader->texture_slots)
                    if (slot.name == names->second[i]) fallbacks[i] = slot.fallback;
                auto view = found.views.find(names->second[i]);
                if (view == found.views.end()) continue;
                views[i] = view->second;
                texture_flags |= material_texture_flag(names->second[i]);
            }
        }
        // The flags are settled only now that it is known which textures were found, and must go
        // in before the uniform is uploaded on the next line.
        write_flags(texture_flags);
        auto buffer = uniform_buffer(state, "Material Uniform (" + key + ")", bytes);
        if (!buffer) continue;
        auto group =
            material_bind_group(state, "material_bg_" + key, material_layout->second.layout,
                                *buffer, slots, views, found.nearest, fallbacks);
        if (!group) {
            VORN_ERROR("[prepare_dirty_materials] material '{}': {}", key, group.error());
            continue;
        }
        GpuMaterial gpu_material;
        gpu_material.shader = shader->name;
        // Read back from the packed bytes, so shader defaults and overrides are both included.
        // prepare_shadow_transmittance uses it to sort the casters.
        gpu_material.shadow_tint = material_shadow_tint(layout->second, bytes, render_state.blend);
        gpu_material.render_state = render_state;
        gpu_material.bind_group = *group;
        gpu_material.uniform_buffer = *buffer;
        gpu_material.uniform_size = gpu::buffer_size(*buffer);
        gpu_material.texture_flags = texture_flags;
        // A source with its own vertex function may move vertices, which the shared depth program
        // of the pre-pass would not follow. lays_prepass_depth reads this flag.
        gpu_material.excluded_from_depth_prepass =
            shader->source.find("fn vertex(") != std::string::npos;
        gpu_material.sky = shader->domain == ShaderDomain::Sky;
        gpu_material.gbuffer_output = gbuffer_output;
        if (auto extra = manager.extra_layouts.find(shader->name);
            extra != manager.extra_layouts.end()) {
            auto made = material_extra_bind_group(state, store, extra->second, *resolved, buffers,
                                                  "material_extra_bg_" + key);
            if (!made) {
                VORN_ERROR("[prepare_dirty_materials] material '{}': {}", key, made.error());
                continue;
            }
            gpu_material.extra_bind_group = *made;
        }
        // The entry is replaced only after all of its parts were made. An error before this point
        // leaves the previous version in the store, and the object goes on drawing with it.
        store.materials[key] = std::move(gpu_material);
        VORN_DEBUG(
            "[MaterialBindGroup] Rebuilt bind group for '{}' (shader='{}', {} slots, {} uniform "
            "bytes)",
            key, shader->name, slots, bytes.size());
        // The base pipelines cover the default state, so variants are asked for only when the
        // state differs. Sky shaders have a pipeline of their own kind and take none.
        if (shader->domain != ShaderDomain::Sky && !(render_state == RenderState{}))
            create_pipeline_variants(manager, state.device, shader->name,
                                     state.surface_config.format, render_state);
        if (definition) definition->structure_dirty = definition->values_dirty = false;
        clear_material_wait(store, key);
        ++processed;
    }
    // What was not processed is either cut off by the budget or waiting for a shader, and the
    // waits are taken off because they are reported below. With 10 materials queued, 6 processed
    // and 1 waiting for its shader, the message speaks of 3 deferred.
    const std::size_t remaining = work.size() > processed ? work.size() - processed : 0;
    if (any_fresh && remaining > shader_waits.size())
        VORN_DEBUG(
            "[prepare_dirty_materials] Budgeted: {}/{} materials in {:.1f}ms, {} deferred to next "
            "frame (frame budget)",
            processed, work.size(), milliseconds_since(start), remaining - shader_waits.size());
    for (const auto& [key, shader] : shader_waits) {
        std::string pair = key;
        // The zero byte keeps the two names apart: without it, "ab" with "c" and "a" with "bc"
        // would form one key, and the second warning would be lost.
        pair.push_back('\0');
        pair += shader;
        if (warn_once(pair))
            VORN_WARN(
                "[prepare_dirty_materials] material '{}' is waiting for shader '{}' to compile — "
                "it stays dirty until the shader lands (no further per-frame logs for this pair). "
                "If the mesh is rendering MAGENTA, the shader did NOT just fail to land — it "
                "FAILED to compile: look for an ERROR line `[shader] Compile of '{}' failed: …` (a "
                "shader with a WGSL error never registers).",
                key, shader, shader);
    }
    return processed;
}

ScenePasses& renderer_scene_passes(RendererState& state) {
    // Created on first use and shared with the renderer state from then on, so later calls return
    // the same object with its caches intact.
    if (!state.scene_passes) state.scene_passes = std::make_shared<ScenePasses>();
    return *state.scene_passes;
}

void invalidate_scene_shader(RendererState& state, const std::string& name) {
    invalidate_shader(state.pipeline_manager, name);
    // A recompiled shader has new layouts: its default groups are built again over them.
    state.material_bind_groups.default_groups.erase(name);
    state.material_bind_groups.uniform_buffers.erase(name);
    state.material_bind_groups.extra_groups.erase(name);
    state.material_bind_groups.layouts.erase(name);
    // The scene passes may not have been created yet; then there are no copies to remove.
    // Otherwise the store's copies must go as well, since ensure_default_bind_group put the same
    // handles there.
    if (!state.scene_passes) return;
    GpuMaterialStore& store = state.scene_passes->materials;
    store.default_bind_groups.erase(name);
    store.default_uniforms.erase(name);
    store.default_extra_bind_groups.erase(name);
}

namespace {

// A node of the graph that hands the recording to the scripts' passes of one phase.
class ScriptPhaseHook final : public RenderGraphPass {
  public:
    // Keeps a reference to the caller's function object, which must outlive the graph run.
    ScriptPhaseHook(const std::function<void(render_pass::RenderPassPhase)>& hook,
                    render_pass::RenderPassPhase phase, std::uint32_t order)
        : hook_(hook), phase_(phase), order_(order) {}
    std::string name() const override {
        return std::string("ScriptPasses.") + render_pass::render_pass_phase_name(phase_);
    }
    std::uint32_t order() const override { return order_; }
    Result<bool> execute() override {
        if (hook_) hook_(phase_);
        return false;
    }

  private:
    const std::function<void(render_pass::RenderPassPhase)>& hook_;
    render_pass::RenderPassPhase phase_;
    std::uint32_t order_;
};

}  // namespace

// Records one view into an encoder that the caller has begun and will submit. The resources are
// prepared first, then come the optional pre-pass with occlusion culling, the graph with shadows,
// sky and main pass, the deferred resolve, and the transparent objects. The order values settle
// the sequence inside the graph; the rest runs in the order written here.
Result<void> record_scene_graph(RendererState& state, ScenePasses& passes,
                                const ShaderRegistry* shaders, const SceneFrameInput& input,
                                const std::array<float, 16>& view_proj,
                                const gpu::TextureView& target, const gpu::CommandEncoder& encoder,
                                FrameStats& stats, const RenderGraph::PassTiming& timing) {
    // These three steps build on each other. The bind groups need the layout and uniforms of the
    // first, and the transmittance step needs the layout and the number of cascade views. It may
    // also rebuild the frame's bind group, so it has to come before any pass that uses that group.
    if (auto ready = ensure_shadow_renderer(state, passes.shadow); !ready)
        return make_error("Shadow pipeline not initialized: " + ready.error());
    if (auto groups = ensure_shadow_bind_groups(state, passes.shadow); !groups)
        return make_error(groups.error());
    if (auto tinted = prepare_shadow_transmittance(state, passes.shadow, passes.materials, input);
        !tinted)
        return make_error(tinted.error());
    // The clear is recorded once per view and not once per frame; it is repeated only when the
    // texture was replaced, for instance after a change of size.
    if (passes.scene_occlusion_cleared_for != state.scene_occlusion.view) {
        // Nothing writes occlusion yet: it reads as unoccluded.
        gpu::RenderPassDescriptor clear;
        clear.label = "Scene Occlusion Clear";
        clear.color_attachments = {{state.scene_occlusion.view,
                                    nullptr,
                                    gpu::LoadOp::Clear,
                                    gpu::StoreOp::Store,
                                    {0, 0, 0, 0}}};
        gpu::begin_render_pass(encoder, clear).end();
        passes.scene_occlusion_cleared_for = state.scene_occlusion.view;
    }
    // Reset for each view, so that a failed or unwanted pre-pass cannot leave the flag from an
    // earlier one. The main pass reads it through prepass_depth_laid when choosing whether to load
    // or clear the depth.
    state.pipeline_manager.depth_prepass = false;
    if (input.depth_prepass) {
        // A failure leaves the frame without the pre-pass.
        auto prepared = prepare_depth_prepass(state, passes.shadow);
        if (prepared)
            prepared = write_depth_prepass_uniform(passes.shadow.depth_prepass_uniform, view_proj,
                                                   1.0f, state.queue);
        if (prepared) {
            draw_depth_prepass(state, passes.shadow, input, passes.materials, encoder, stats);
            state.pipeline_manager.depth_prepass = true;
            // The pre-pass depth is valid even if the occlusion step fails, so the error is only
            // logged and the view continues with less culled away.
            if (auto occluded =
                    occlude_camera_slice(state, input, passes.materials, view_proj, encoder);
                !occluded)
                VORN_ERROR("[HiZ] {}", occluded.error());
        } else {
            VORN_ERROR("[DepthPrepass] {}", prepared.error());
        }
    }
    using Phase = render_pass::RenderPassPhase;
    // Runs even when no pre-pass was recorded, so the scripts get this phase in every view.
    if (input.phase_hook) input.phase_hook(Phase::AfterDepthPrepass);
    ShadowPass shadow_pass(state, passes.shadow, input, encoder, stats);
    SkyPass sky_pass(state, passes, shaders, input, target, encoder);
    MainPass main_pass(state, passes, shaders, input, target, encoder, stats);
    // The scripts' hooks after the shadows and after the sky sit between those passes.
    ScriptPhaseHook after_shadows(input.phase_hook, Phase::AfterShadows, 21);
    // 26 lies after the sky's 25 and before the main pass's 30, and the hook above takes 21, just
    // after the shadows.
    ScriptPhaseHook after_sky(input.phase_hook, Phase::AfterSky, 26);
    RenderGraph graph;
    // The order of these calls has no effect, as the graph sorts before it runs. The passes are
    // locals, and the graph is used up before they go out of scope.
    graph.add(main_pass);
    graph.add(shadow_pass);
    graph.add(sky_pass);
    if (input.phase_hook) {
        graph.add(after_shadows);
        graph.add(after_sky);
    }
    if (auto ran = graph.run(timing); !ran) return ran;
    auto hook = [&](Phase phase) {
        if (input.phase_hook) input.phase_hook(phase);
    };
    hook(Phase::AfterOpaque);
    // A failed resolve leaves the deferred surfaces out of this frame's image only.
    if (main_pass.gbuffer_drawn()) {
        if (auto resolved = record_deferred_resolve(state, input, target, encoder); !resolved)
            VORN_ERROR("[deferred] resolve not recorded: {}", resolved.error());
        // The flag asks for the forward pass only when there are opaque objects that the G-buffer
        // could not take. It is drawn even if the resolve failed, since these objects do not
        // depend on it.
        if (passes.mesh.beside_gbuffer_pending)
            execute_beside_gbuffer_pass(state, passes, input, target, encoder, stats);
    }
    hook(Phase::AfterOpaqueLit);
    // The order-independent path is tried first, and the sorted pass runs only when it declines.
    // Both come after the resolve and load the finished depth.
    if (!execute_oit_transparent_pass(state, passes, input, encoder, stats))
        execute_transparent_pass(state, passes, input, target, encoder, stats);
    hook(Phase::AfterTransparent);
    hook(Phase::AfterLighting);
    return {};
}

// Draws one complete headless frame: materials, object records, uniforms, recording, submission,
// and then a wait that bounds the queue. Each step uses what the ones before it made, and the
// first error ends the frame without a submission.
Result<FrameStats> render_scene_frame(Renderer& renderer, ScenePasses& passes,
                                      ShaderRegistry& shaders, MaterialRegistry& materials,
                                      const SceneFrameInput& input, TextureCache* textures) {
    FrameStats stats;
    // A renderer without state gives empty statistics and no error; `presented` is not set in that
    // case, which tells the caller that nothing was drawn.
    if (!renderer.state) return stats;
    RendererState& state = *renderer.state;
    if (!state.headless_color_target) return make_error("the scene frame draws headless only");
    // Comes first so that materials finished now are already used by this frame's passes. Those
    // still waiting leave their objects to the shader's default group.
    prepare_dirty_materials(state, passes, shaders, materials, textures, &renderer.compute_buffers);
    if (auto written = write_object_records(state, input.objects); !written)
        return make_error(written.error());
    if (state.uniform_bind_group_generation != state.resource_generation) {
        if (auto rebuilt = detail::rebuild_uniform_bind_group(state); !rebuilt)
            return make_error(rebuilt.error());
    }
    const auto view_proj = camera_view_projection(input.camera, state.width, state.height);
    // Must come before the scene is recorded, because it rewrites the whole cascade block,
    // including the word that the transmittance step sets later.
    if (auto written = write_frame_uniforms(state, input, view_proj); !written)
        return make_error(written.error());
    // Shader time advances by a fixed step per frame and not by the clock, so 60 frames make one
    // second however long they took to draw. This frame's uniforms were written before the step
    // and hold the earlier value.
    state.shader_time += 1.0f / 60.0f;

    auto encoder = gpu::create_command_encoder(state.device);
    const gpu::TextureView& target =
        input.target ? *input.target : state.headless_color_target->view;
    if (auto recorded =
            record_scene_graph(state, passes, &shaders, input, view_proj, target, encoder, stats);
        !recorded)
        return make_error(recorded.error());
    if (auto submitted = detail::submit_encoder(state, encoder); !submitted)
        return make_error(submitted.error());
    // Only a frame drawn into the renderer's own target becomes its current output; a caller who
    // supplied a target already has the view.
    if (!input.target) state.current_output = state.headless_color_target->texture;
    state.in_flight.push_back(gpu::queue_submission_index(state.device));
    // At most two submissions stay in flight. When a third is added, the CPU waits for the oldest
    // one, which bounds both the delay and the memory held by frames not yet finished.
    while (state.in_flight.size() > 2) {
        gpu::wait_for_submission(state.device, state.in_flight.front());
        state.in_flight.pop_front();
    }
    stats.presented = true;
    return stats;
}

}  // namespace vorn::engine
