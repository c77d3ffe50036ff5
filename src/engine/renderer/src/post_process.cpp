/*
 * Runs a chain of fullscreen shader effects over a rendered picture. compile_post_process_effects
 * builds the shared layouts, fallback textures and each effect's pipeline;
 * ensure_post_process_targets supplies two colour targets and a float depth copy;
 * run_post_process_layer then passes the picture back and forth between the two colour targets,
 * one draw per built effect. Group 0 holds the engine block, scene, depth, sampler and motion, and
 * group 1 the effect's own parameters and textures. The standalone functions draw one effect or a
 * plain copy outside the chain, with uniform buffers from a pool that advance_post_process_clock
 * rewinds. PostProcessRenderer holds all the shared state, so layouts and targets must exist
 * before a layer runs.
 */
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/pipeline_manager.hpp"
#include "vorn_engine/post_process_variants.hpp"
#include "vorn_engine/shader_scaffold.hpp"

#include <fmt/format.h>
#include <glm/glm.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <gpu/gpu.hpp>
#include <siphash/siphash.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace vorn::engine {
// Fills the uniform block by float index: 0-7 the head, 8-23 view_proj, 24-39 prev_view_proj,
// 40-55 inv_view_proj, 56-59 params. The shader reads the same offsets, so any move here has to be
// made in the WGSL declaration as well. Width and height must not be zero because they are divided
// by; the callers here reject zero or raise it to 1.
std::array<float, 60> post_engine_block(const PostProcessRenderer& post, std::uint32_t width,
                                        std::uint32_t height, const PostProcessView& view,
                                        const std::array<float, 4>& params) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    std::array<float, 60> block{};
    // The trailing zero fills the head up to eight floats, 32 bytes, so the first matrix starts on
    // the 16-byte boundary WGSL requires. For a 1920 by 1080 target the first four are 1920, 1080,
    // about 0.00052 and about 0.00093.
    const std::array<float, 8> head{w,
                                    h,
                                    1.0f / w,
                                    1.0f / h,
                                    static_cast<float>(post.time),
                                    static_cast<float>(post.time - post.previous_time),
                                    static_cast<float>(post.frame_count),
                                    0.0f};
    std::copy(head.begin(), head.end(), block.begin());
    std::copy(view.view_proj.begin(), view.view_proj.end(), block.begin() + 8);
    std::copy(view.prev_view_proj.begin(), view.prev_view_proj.end(), block.begin() + 24);
    std::copy(view.inv_view_proj.begin(), view.inv_view_proj.end(), block.begin() + 40);
    std::copy(params.begin(), params.end(), block.begin() + 56);
    return block;
}

namespace {

// Has to equal the size of the 60-float array above, 60 * 4 = 240. It sizes the uniform buffers
// and is the layout's minimum binding size, so the two must change together.
constexpr std::uint64_t kEngineBlockBytes = 240;  // resolution, time, three matrices, params

// Just a fragment function: PostInput and vorn_sample_scene are not declared here, so this text
// must go through wrap_post_process_source, as effect sources do, before it can compile.
constexpr const char* kCopySource = R"wgsl(
fn fragment(in: PostInput) -> vec4<f32> {
    return vorn_sample_scene(in.uv);
}
)wgsl";

// Depth as a float colour: effects load it where a depth texture cannot be bound.
constexpr const char* kDepthCopyWgsl = R"wgsl(
@group(0) @binding(0) var scene_depth: texture_depth_2d;

struct DepthCopyOut {
    @builtin(position) position: vec4<f32>,
}

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> DepthCopyOut {
    let x = f32(index & 1u) * 4.0 - 1.0;
    let y = f32(index & 2u) * 2.0 - 1.0;
    var out: DepthCopyOut;
    out.position = vec4<f32>(x, y, 0.0, 1.0);
    return out;
}

@fragment
fn fs_main(in: DepthCopyOut) -> @location(0) vec4<f32> {
    let depth = textureLoad(scene_depth, vec2<i32>(in.position.xy), 0);
    return vec4<f32>(depth, 0.0, 0.0, 1.0);
}
)wgsl";

// Reduces the parameters to name and kind, in order and without values. Two equal results mean the
// packed bytes have the same size and offsets, which is what write_material checks before it
// writes into an existing buffer.
std::vector<std::pair<std::string, std::uint8_t>> layout_of(
    const std::vector<PostProcessParam>& params) {
    std::vector<std::pair<std::string, std::uint8_t>> out;
    for (const PostProcessParam& param : params)
        out.emplace_back(param.name, param.kind);
    return out;
}

// Size and alignment of each property kind in a uniform block.
std::pair<std::size_t, std::size_t> uniform_shape(std::uint8_t kind) {
    // Returns size first, then alignment. A vec3 takes 12 bytes but aligns to 16, so a scalar that
    // follows one lands in its tail at offset 12 rather than at 16.
    switch (kind) {
        case 1:
            return {8, 8};
        case 2:
            return {12, 16};
        case 3:
        // Both kinds are packed as four floats, so they share one shape.
        case 6:
            return {16, 16};
        default:
            return {4, 4};
    }
}

// Limits the names written into the warning; the count it prints is still the full one.
constexpr std::size_t kMaxReportedArrays = 6;

// The vertex state lists no buffers because vs_main derives its corners from the vertex index. The
// module must hold both vs_main and fs_main.
Result<gpu::RenderPipeline> fullscreen_pipeline(const gpu::Device& device, const std::string& label,
                                                const gpu::PipelineLayout& layout,
                                                const gpu::ShaderModule& module,
                                                gpu::TextureFormat format) {
    gpu::RenderPipelineDescriptor pipeline;
    pipeline.label = label;
    pipeline.layout = layout;
    pipeline.vertex = {module, "vs_main", {}};
    pipeline.fragment = gpu::FragmentState{module, "fs_main", {{format, std::nullopt}}};
    return gpu::create_render_pipeline(device, pipeline);
}

// Takes the composed module text, not the effect's own source, so arrays brought in by the wrapper
// are listed too. compile_effect calls it just when a module is compiled, so a texture or sampler
// change does not repeat the warning.
void report_local_arrays(const std::string& name, std::string_view module_source) {
    if (const auto arrays = function_local_arrays(module_source); !arrays.empty()) {
        std::string listed;
        for (std::size_t i = 0; i < std::min(arrays.size(), kMaxReportedArrays); ++i)
            listed += (i == 0 ? "`" : ", `") + arrays[i] + "`";
        // With 8 arrays found, six are named and this becomes " (+2 more)"; with six or fewer it
        // is empty.
        const std::string more =
            arrays.size() > kMaxReportedArrays
                ? " (+" + std::to_string(arrays.size() - kMaxReportedArrays) + " more)"
                : std::string();
        VORN_WARN(
            "[perf] post-process shader '{}' declares {} function-local array(s): {}{} — a "
            "fullscreen pass reserves that scratch for EVERY pixel it covers, including pixels "
            "that early-out, so the pass costs the same whether or not it draws anything. Read "
            "each element from its uniform directly, or hand them to a function as arguments, so "
            "an idle pass costs nothing.",
            name, arrays.size(), listed, more);
    }
}

// Builds a shader straight from source against a given layout, without the caching compile_effect
// does. The pipeline writes to post.format and replaces what is there, so post.format must be set
// before the call.
Result<gpu::RenderPipeline> post_pipeline(PostProcessRenderer& post, const gpu::Device& device,
                                          const std::string& name, const std::string& source,
                                          const ShaderPropertySchema& schema,
                                          const gpu::PipelineLayout& layout,
                                          gpu::ShaderModule* built = nullptr) {
    auto wrapped = wrap_post_process_source(source, schema);
    if (!wrapped) return make_error(wrapped.error());
    report_local_arrays(name, *wrapped);
    auto module = compile_shader_module(device, "PostProcess Shader [" + name + "]", *wrapped);
    if (!module) return make_error(module.error());
    // Handed out before the pipeline is attempted, so the caller has the module even when the
    // pipeline then fails.
    if (built != nullptr) *built = *module;
    return create_pipeline_variant(device, *module, layout,
                                   {{post.format, render_pass::OutputBlend::Replace}});
}

// Creates what all effects share: the layouts, the depth copy pipeline, samplers, the blit uniform
// buffer and the 1x1 fallback textures. Each step returns its own error, and later steps use the
// handles made by earlier ones, so the order matters.
Result<void> make_layouts(PostProcessRenderer& post, const gpu::Device& device,
                          gpu::TextureFormat format) {
    using gpu::BindingType;
    using gpu::ShaderStage;
    auto texture = [](std::uint32_t binding, gpu::TextureSampleType type) {
        return gpu::BindGroupLayoutEntry{.binding = binding,
                                         .visibility = ShaderStage::Fragment,
                                         .type = BindingType::SampledTexture,
                                         .sample_type = type};
    };
    // Group 0 of each post-process pipeline. Binding 2 is unfilterable because it receives the
    // R32Float depth copy, a format WebGPU does not filter by default. An ordinary colour texture
    // is accepted there too, which run_standalone relies on.
    auto engine = gpu::create_bind_group_layout(
        device, {"PostProcess Bind Group Layout",
                 {{.binding = 0,
                   .visibility = ShaderStage::Fragment,
                   .type = BindingType::UniformBuffer,
                   .min_binding_size = kEngineBlockBytes},
                  texture(1, gpu::TextureSampleType::Float),
                  texture(2, gpu::TextureSampleType::UnfilterableFloat),
                  {.binding = 3, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler},
                  texture(4, gpu::TextureSampleType::Float)}});
    if (!engine) return make_error(engine.error());
    // Group 1 for shaders without texture properties, namely the plain copy. Effects get a layout
    // of their own in compile_effect, since their textures differ in number and sample type.
    auto material = gpu::create_bind_group_layout(device, {"post.material",
                                                           {{.binding = 0,
                                                             .visibility = ShaderStage::Fragment,
                                                             .type = BindingType::UniformBuffer}}});
    if (!material) return make_error(material.error());
    // No sampler is needed: the depth shader reads the exact texel under each pixel with
    // textureLoad.
    auto depth = gpu::create_bind_group_layout(
        device,
        {"PostProcess DepthCopy Bind Group Layout", {texture(0, gpu::TextureSampleType::Depth)}});
    if (!depth) return make_error(depth.error());
    auto layout = gpu::create_pipeline_layout(device, {"post.layout", {*engine, *material}});
    if (!layout) return make_error(layout.error());
    auto depth_layout =
        gpu::create_pipeline_layout(device, {"PostProcess DepthCopy Pipeline Layout", {*depth}});
    if (!depth_layout) return make_error(depth_layout.error());
    post.engine_layout = *engine;
    post.material_layout = *material;
    post.depth_layout = *depth;
    post.layout = *layout;
    post.format = format;

    // This WGSL is complete, with its own vertex stage, so it is compiled directly instead of
    // going through the post-process wrapper.
    auto depth_module =
        gpu::create_shader_module_wgsl(device, "PostProcess DepthCopy Shader", kDepthCopyWgsl);
    if (!depth_module) return make_error(depth_module.error());
    auto depth_pipeline =
        fullscreen_pipeline(device, "PostProcess DepthCopy Pipeline", *depth_layout, *depth_module,
                            gpu::TextureFormat::R32Float);
    if (!depth_pipeline) return make_error(depth_pipeline.error());
    post.depth_pipeline = *depth_pipeline;

    auto sampler = gpu::create_sampler(device, {.label = "PostProcess Sampler",
                                                .mag_filter = gpu::FilterMode::Linear,
                                                .min_filter = gpu::FilterMode::Linear});
    if (!sampler) return make_error(sampler.error());
    post.sampler = *sampler;
    auto block = gpu::create_buffer(
        device, {.label = "PostProcess Blit Uniform Buffer",
                 .size = kEngineBlockBytes,
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!block) return make_error(block.error());
    post.engine = *block;
    // The copy has no parameters, but its pipeline layout still has a group 1, and a draw needs
    // every group of the layout bound. The 16 bytes match the smallest block
    // pack_post_process_params returns.
    auto unused = gpu::create_buffer(
        device, {.label = "post.material.empty",
                 .size = 16,
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!unused) return make_error(unused.error());
    auto group = gpu::create_bind_group(
        device, {"post.material.empty", *material, {{.binding = 0, .buffer = *unused}}});
    if (!group) return make_error(group.error());
    post.empty_material = *group;

    // Bound in place of a texture property that has no texture. Sampling it gives 1 in each
    // channel, so a shader that multiplies by the texture is left unchanged.
    auto white = gpu::create_texture(
        device, {.label = "PostProcess Default White Texture",
                 .size = {1, 1, 1},
                 .format = gpu::TextureFormat::RGBA8Unorm,
                 .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
    if (!white) return make_error(white.error());
    const std::array<std::uint8_t, 4> texel{0xFF, 0xFF, 0xFF, 0xFF};
    // RGBA8Unorm, R32Float and RG16Float all take four bytes a texel, so the three 1x1 uploads in
    // this function pass the same row size of 4.
    if (auto written =
            gpu::queue_write_texture(gpu::device_queue(device), {*white},
                                     std::as_bytes(std::span(texel)), {0, 4, 1}, {1, 1, 1});
        !written)
        return make_error(written.error());
    auto white_view = gpu::create_texture_view(*white);
    if (!white_view) return make_error(white_view.error());
    post.default_white = *white;
    post.default_white_view = *white_view;

    auto far = gpu::create_texture(
        device, {.label = "PostProcess Far Scene Depth",
                 .size = {1, 1, 1},
                 .format = gpu::TextureFormat::R32Float,
                 .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
    if (!far) return make_error(far.error());
    // The far plane is depth 0 here, so depth is reversed: nearer surfaces hold larger values.
    // Shaders run through blit_view_to see this value everywhere and treat the scene as infinitely
    // distant.
    const float far_plane = 0.0f;
    if (auto written =
            gpu::queue_write_texture(gpu::device_queue(device), {*far},
                                     std::as_bytes(std::span(&far_plane, 1)), {0, 4, 1}, {1, 1, 1});
        !written)
        return make_error(written.error());
    auto far_view = gpu::create_texture_view(*far);
    if (!far_view) return make_error(far_view.error());
    // Written once with zeros: the GPU layer does not clear a fresh texture.
    auto motion = gpu::create_texture(
        device, {.label = "PostProcess Dummy Motion Vector",
                 .size = {1, 1, 1},
                 .format = gpu::TextureFormat::RG16Float,
                 .usage = gpu::TextureUsage::CopyDst | gpu::TextureUsage::TextureBinding});
    if (!motion) return make_error(motion.error());
    // Half floats with all bits zero are 0.0, so plain 16-bit integers can be uploaded without a
    // conversion.
    const std::array<std::uint16_t, 2> still{0, 0};
    if (auto written =
            gpu::queue_write_texture(gpu::device_queue(device), {*motion},
                                     std::as_bytes(std::span(still)), {0, 4, 1}, {1, 1, 1});
        !written)
        return make_error(written.error());
    auto motion_view = gpu::create_texture_view(*motion);
    if (!motion_view) return make_error(motion_view.error());
    // Has the same filters as post.sampler. blit_view_to binds this one, while the chain and the
    // other standalone passes bind post.sampler.
    auto blit_sampler =
        gpu::create_sampler(device, {.label = "PostProcess Blit Sampler (Linear/Clamp)",
                                     .mag_filter = gpu::FilterMode::Linear,
                                     .min_filter = gpu::FilterMode::Linear});
    if (!blit_sampler) return make_error(blit_sampler.error());
    // Stored together once the last of them has been created, so a failure among these steps
    // leaves none of these fields half replaced.
    post.far_depth = *far;
    post.far_depth_view = *far_view;
    post.dummy_motion = *motion;
    post.dummy_motion_view = *motion_view;
    post.blit_sampler = *blit_sampler;
    return {};
}

// Returns one shared sampler per pair of filter and wrap, made on first request. Effects with the
// same settings therefore use the same object, and recompiling an effect does not create more of
// them.
Result<gpu::Sampler> user_sampler(PostProcessRenderer& post, const gpu::Device& device,
                                  gpu::FilterMode filter, gpu::AddressMode wrap) {
    auto& slot = post.user_samplers[{filter, wrap}];
    if (slot) return slot;
    // Used for the label alone, in the numeric order of the address modes. The at() call throws
    // for a value beyond the third, so a new mode needs a name here.
    static constexpr std::array<const char*, 3> kWraps{"ClampToEdge", "Repeat", "MirrorRepeat"};
    auto made = gpu::create_sampler(
        device, {.label = fmt::format("PostProcess User Sampler [{}/{}]",
                                      filter == gpu::FilterMode::Linear ? "Linear" : "Nearest",
                                      kWraps.at(static_cast<std::size_t>(wrap))),
                 .address_mode_u = wrap,
                 .address_mode_v = wrap,
                 .address_mode_w = wrap,
                 .mag_filter = filter,
                 .min_filter = filter,
                 .mipmap_filter = filter});
    if (!made) {
        // The lookup above had already inserted an empty slot; removing it leaves no entry without
        // a sampler in the map.
        post.user_samplers.erase({filter, wrap});
        return make_error(made.error());
    }
    slot = *made;
    return slot;
}

// The module text and what the effect's build was made from decide what is built again: the
// module only when the composed text changed, the layouts and pipeline only when the module or
// a texture's filterability changed; the material block and bind group every time.
Result<void> compile_effect(PostProcessRenderer& post, const gpu::Device& device,
                            PostProcessEffect& effect) {
    // The module and pipeline failures name themselves; the rest is said here.
    auto fail = [&](const std::string& text) -> Result<void> {
        VORN_ERROR("[postprocess] effect '{}' not built: {}", effect.name, text);
        return make_error(text);
    };
    const ShaderPropertySchema schema = post_process_schema(effect);
    auto wrapped = wrap_post_process_source(effect.source, schema);
    if (!wrapped) return fail(wrapped.error());
    // Hashes the composed text rather than effect.source, so a change to the declared properties
    // that alters the generated declarations also counts as a new module, even when the author's
    // code is the same.
    hash::SipHasher13 hasher(0, 0);
    hasher.write(*wrapped);
    const std::uint64_t source_hash = hasher.finish();
    // Yields a pointer into the map, or null when nothing is bound to the property. It stays valid
    // through this function because bound_textures is not changed here.
    auto bound_of = [&](const std::string& prop) {
        auto found = effect.bound_textures.find(prop);
        return found != effect.bound_textures.end() ? &found->second : nullptr;
    };
    // One flag per entry of effect.textures, in the same order. The layout, the sampler choice and
    // the rebuild test all index it by that position.
    std::vector<bool> filterable;
    for (const std::string& prop : effect.textures) {
        const auto* bound = bound_of(prop);
        using gpu::TextureFormat;
        // WebGPU cannot filter 32-bit float formats without an optional feature. An unbound
        // property counts as filterable because the white RGBA8 texture takes its place.
        filterable.push_back(bound == nullptr || (bound->second != TextureFormat::R32Float &&
                                                  bound->second != TextureFormat::RG32Float &&
                                                  bound->second != TextureFormat::RGBA32Float));
    }

    // An effect whose pipeline was cleared after a format change still has its module, so matching
    // text skips the shader compile and goes straight to the pipeline.
    const bool same_module = effect.module && effect.source_hash == source_hash;
    gpu::ShaderModule module = effect.module;
    if (!same_module) {
        report_local_arrays(effect.name, *wrapped);
        auto made =
            compile_shader_module(device, "PostProcess Shader [" + effect.name + "]", *wrapped);
        // Nothing in the effect has been changed up to here, so a source that fails to compile
        // leaves the previous pipeline, buffer and bind group in use. The caller records the
        // error.
        if (!made) return make_error(made.error());
        module = *made;
    }
    // A module that built clears the error even when the pipeline then fails.
    effect.error.reset();

    // The new build is gathered in local copies and stored in the effect at the end. Any failure
    // in between keeps the old pipeline and bind group as a matching pair.
    gpu::BindGroupLayout material_layout = effect.material_layout;
    gpu::PipelineLayout layout = effect.pipeline_layout;
    gpu::RenderPipeline pipeline = effect.pipeline;
    // Filterability is part of the bind group layout. Replacing an RGBA8 texture with an
    // RGBA16Float one keeps the pipeline and remakes just the bind group, while replacing it with
    // an R32Float one flips the flag from true to false and needs a new layout and pipeline.
    const bool rebuild =
        !same_module || filterable != effect.filterable || !pipeline || !material_layout;
    if (rebuild) {
        // Each texture property is a texture and its sampler, after the uniform block.
        std::vector<gpu::BindGroupLayoutEntry> entries{{.binding = 0,
                                                        .visibility = gpu::ShaderStage::Fragment,
                                                        .type = gpu::BindingType::UniformBuffer}};
        for (std::size_t i = 0; i < effect.textures.size(); ++i) {
            // Binding 0 is the parameter block, so texture 0 takes bindings 1 and 2, texture 1
            // takes 3 and 4. The numbers must agree with the shader's declarations and with the
            // bind group filled further down.
            const auto binding = static_cast<std::uint32_t>(2 * i + 1);
            entries.push_back({.binding = binding,
                               .visibility = gpu::ShaderStage::Fragment,
                               .type = gpu::BindingType::SampledTexture,
                               .sample_type = filterable[i]
                                                  ? gpu::TextureSampleType::Float
                                                  : gpu::TextureSampleType::UnfilterableFloat});
            entries.push_back({.binding = binding + 1,
                               .visibility = gpu::ShaderStage::Fragment,
                               .type = gpu::BindingType::Sampler});
        }
        auto made = gpu::create_bind_group_layout(
            device, {"PostProcess Group1 Layout [" + effect.name + "]", std::move(entries)});
        if (!made) return fail(made.error());
        auto pipeline_layout = gpu::create_pipeline_layout(
            device,
            {"PostProcess Pipeline Layout [" + effect.name + "]", {post.engine_layout, *made}});
        if (!pipeline_layout) return fail(pipeline_layout.error());
        auto built = create_pipeline_variant(device, module, *pipeline_layout,
                                             {{post.format, render_pass::OutputBlend::Replace}});
        if (!built) {
            // An empty error still yields a readable reason, ending in "unknown", so effect.error
            // does not end up as a bare prefix. This branch logs its own line instead of using
            // fail, which keeps the failure to one log entry.
            const std::string text =
                "Pipeline creation panicked: " +
                (built.error().empty() ? std::string("unknown") : built.error());
            VORN_ERROR("✗ Post-process pipeline creation failed for '{}': {}", effect.name, text);
            return make_error(text);
        }
        material_layout = *made;
        layout = *pipeline_layout;
        pipeline = *built;
        VORN_INFO("✓ Compiled post-process shader '{}'", effect.name);
    }

    const std::vector<std::byte> packed = pack_post_process_params(effect.params);
    // A new buffer is made each time because the parameters may now pack to another size. It is
    // not filled here; the dirty flag set at the end makes the next write_material do that. The
    // packed size is at least 16, so the buffer is not empty.
    auto buffer = gpu::create_buffer(
        device, {.label = "PostProcess Group1 Uniform [" + effect.name + "]",
                 .size = packed.size(),
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!buffer) return fail(buffer.error());
    std::vector<gpu::BindGroupEntry> bound{{.binding = 0, .buffer = *buffer}};
    if (!effect.textures.empty()) {
        // Two samplers are fetched up front: the effect's own choice, and a nearest one with the
        // same wrap for the textures that cannot be filtered. If the effect already asks for
        // nearest, both are the same cached sampler.
        auto sampler = user_sampler(post, device, effect.filter, effect.wrap);
        if (!sampler) return fail(sampler.error());
        auto nearest = user_sampler(post, device, gpu::FilterMode::Nearest, effect.wrap);
        if (!nearest) return fail(nearest.error());
        for (std::size_t i = 0; i < effect.textures.size(); ++i) {
            const auto binding = static_cast<std::uint32_t>(2 * i + 1);
            const auto* texture = bound_of(effect.textures[i]);
            // An unbound property gets the white texture, since the layout demands an entry for
            // each declared texture.
            bound.push_back({.binding = binding,
                             .texture_view = texture ? texture->first : post.default_white_view});
            bound.push_back(
                {.binding = binding + 1, .sampler = filterable[i] ? *sampler : *nearest});
        }
    }
    auto group = gpu::create_bind_group(
        device,
        {"PostProcess Group1 Bind Group [" + effect.name + "]", material_layout, std::move(bound)});
    if (!group) return fail(group.error());
    // From here nothing can fail, so the new build replaces the old one as a whole.
    effect.pipeline = pipeline;
    effect.module = module;
    effect.source_hash = source_hash;
    effect.filterable = std::move(filterable);
    effect.material_layout = material_layout;
    effect.pipeline_layout = layout;
    effect.material = *buffer;
    effect.material_group = *group;
    // Records which names and kinds the new buffer was sized for. Without it write_material could
    // not tell a buffer that fits from one left over from an earlier declaration.
    effect.built_layout = layout_of(effect.params);
    // The buffer just created holds none of the parameter values yet, even if no parameter
    // changed.
    effect.params_dirty = true;
    return {};
}

// Each target is written by one pass and sampled by a later one, which is why it needs both the
// attachment and the binding usage. CopySrc also lets its contents be copied out.
Result<PostProcessTarget> make_target(const gpu::Device& device, const char* label,
                                      std::uint32_t width, std::uint32_t height,
                                      gpu::TextureFormat format) {
    using gpu::TextureUsage;
    auto texture = gpu::create_texture(
        device, {.label = label,
                 .size = {width, height, 1},
                 .format = format,
                 .usage = TextureUsage::RenderAttachment | TextureUsage::TextureBinding |
                          TextureUsage::CopySrc});
    if (!texture) return make_error(texture.error());
    auto view = gpu::create_texture_view(*texture);
    if (!view) return make_error(view.error());
    return PostProcessTarget{*texture, *view};
}

// Records one complete render pass. The output must not be among the textures bound in the groups,
// because WebGPU forbids sampling a texture in the pass that renders to it.
void fullscreen_pass(const gpu::CommandEncoder& encoder, const std::string& label,
                     const std::string& span, const gpu::TextureView& output,
                     const gpu::RenderPipeline& pipeline, std::span<const gpu::BindGroup> groups) {
    gpu::RenderPassDescriptor pass;
    pass.label = label;
    pass.timestamp_writes = gpu_timing_timestamp_writes(span);
    // The draw covers the whole target, so nothing from before needs to be loaded and the pass can
    // start with a clear.
    pass.color_attachments = {{output, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}};
    auto recorder = gpu::begin_render_pass(encoder, pass);
    recorder.set_pipeline(pipeline);
    // The position in the span is the group number: the engine group must come first and the
    // effect's group second. The depth copy passes a single group.
    for (std::size_t i = 0; i < groups.size(); ++i)
        recorder.set_bind_group(static_cast<std::uint32_t>(i), groups[i]);
    // Three vertices make one triangle larger than the screen. In the depth copy, for instance,
    // indices 0, 1 and 2 give (-1, -1), (3, -1) and (-1, 3), which covers every pixel without the
    // diagonal seam of two triangles.
    recorder.draw(3, 1);
    recorder.end();
}

// Writes to post.engine unless another buffer is given, and sends zero params by default. Queue
// writes take effect before the commands submitted after them, so two passes recorded into one
// encoder would both read the last values written to a shared buffer. Passes that need different
// contents need different buffers.
Result<void> write_engine_block(PostProcessRenderer& post, const gpu::Queue& queue,
                                std::uint32_t width, std::uint32_t height,
                                const PostProcessView& view, const gpu::Buffer* into = nullptr,
                                const std::array<float, 4>& params = {}) {
    const auto block = post_engine_block(post, width, height, view, params);
    if (auto w8 = gpu::queue_write_buffer(queue, into != nullptr ? *into : post.engine, 0,
                                          std::as_bytes(std::span(block)));
        !w8)
        return make_error(w8.error());
    return {};
}

// Uploads the parameters when they are marked dirty and the buffer was built for the same names
// and kinds. On a mismatch the values are skipped: a buffer built for one float is 16 bytes, while
// five vec4s need 80 and would run past its end. The flag stays set then, and also after a failed
// write, so the upload is tried again later.
Result<void> write_material(const gpu::Queue& queue, PostProcessEffect& effect) {
    if (!effect.params_dirty) return {};
    // A build kept from before the effect was declared anew keeps the values it was made with.
    if (effect.built_layout != layout_of(effect.params)) return {};
    const std::vector<std::byte> bytes = pack_post_process_params(effect.params);
    if (auto written = gpu::queue_write_buffer(queue, effect.material, 0, bytes); !written)
        return make_error(written.error());
    effect.params_dirty = false;
    return {};
}

}  // namespace

const char* post_process_copy_source() {
    return kCopySource;
}

std::string_view post_process_depth_copy_source() {
    return kDepthCopyWgsl;
}

// Gives code outside this file the same upload the passes make, with the same dirty and layout
// checks. Calling it early is harmless, as the next pass then finds nothing to write.
Result<void> upload_post_process_params(const gpu::Queue& queue, PostProcessEffect& effect) {
    return write_material(queue, effect);
}

// Lays the parameters out in declaration order by WGSL uniform rules. A float, a vec3 and a vec2
// land at offsets 0, 16 and 32, end at 40 and are padded to 48. Reordering the parameters
// therefore moves their offsets, so the shader's struct must list them in the same order.
std::vector<std::byte> pack_post_process_params(const std::vector<PostProcessParam>& params) {
    std::vector<std::byte> out;
    for (const PostProcessParam& param : params) {
        const auto [size, align] = uniform_shape(param.kind);
        // Rounds the end up to the next multiple of the alignment: with 4 bytes used and an
        // alignment of 16, (4 + 15) / 16 * 16 = 16. Bytes added by resize are zero, so the padding
        // is defined.
        out.resize((out.size() + align - 1) / align * align);
        const std::size_t at = out.size();
        out.resize(at + size);
        if (param.kind == 4) {
            // Clamped before the cast because converting a double outside the range of int32 is
            // undefined. Truncation goes toward zero, so -2.7 becomes -2, and 3e9 becomes
            // 2147483647.
            const double clamped =
                std::clamp(std::trunc(param.value[0]), -2147483648.0, 2147483647.0);
            const auto word = static_cast<std::int32_t>(clamped);
            std::memcpy(out.data() + at, &word, 4);
        } else if (param.kind == 5) {
            // WGSL does not allow bool in a uniform block, so the flag travels as a u32. Any value
            // other than zero counts as true, 0.5 and -1 included.
            const std::uint32_t word = param.value[0] != 0.0 ? 1u : 0u;
            std::memcpy(out.data() + at, &word, 4);
        } else {
            // Keeps each component finite as a float: 1e300 or infinity is stored as the largest
            // float instead of overflowing in the narrowing cast.
            constexpr double most = std::numeric_limits<float>::max();
            for (std::size_t c = 0; c < size / 4; ++c) {
                const auto component = static_cast<float>(std::clamp(param.value[c], -most, most));
                std::memcpy(out.data() + at + c * 4, &component, 4);
            }
        }
    }
    // Pads to a multiple of 16 with a floor of 16, so 20 bytes become 32. An effect without
    // parameters still gets 16 bytes, as its layout has a uniform buffer at binding 0 that must be
    // given something.
    out.resize(std::max<std::size_t>(16, (out.size() + 15) / 16 * 16));
    return out;
}

// Looks for array variables by scanning lines and counting braces, without parsing WGSL. A line
// counts when it lies inside braces, starts with "var " and mentions array<; struct members do not
// start with var, and module-level variables sit at depth zero. The text is returned up to the
// semicolon, for instance "var k: array<f32, 4>".
std::vector<std::string> function_local_arrays(std::string_view module_source) {
    auto trim = [](std::string_view text) {
        const auto first = text.find_first_not_of(" \t\r");
        if (first == std::string_view::npos) return std::string_view();
        const auto last = text.find_last_not_of(" \t\r");
        return text.substr(first, last - first + 1);
    };
    std::vector<std::string> found;
    long depth = 0;
    std::size_t start = 0;
    // The test includes the end itself: for text that ends in a newline, or is empty, start equals
    // the size and substr yields one last empty line. The next start lies beyond the size and ends
    // the loop.
    while (start <= module_source.size()) {
        const std::size_t end = std::min(module_source.find('\n', start), module_source.size());
        std::string_view code = module_source.substr(start, end - start);
        // Cuts off a line comment, so braces or declarations inside it are not counted. Without
        // one, find returns npos and substr keeps the whole line.
        code = code.substr(0, code.find("//"));
        const std::string_view lead = trim(code);
        // The depth used is that before this line's own braces are counted, so the line that opens
        // a function is still judged as being outside it.
        if (depth > 0 && lead.starts_with("var ") && code.find("array<") != std::string_view::npos)
            found.emplace_back(trim(lead.substr(0, lead.find(';'))));
        depth += std::count(code.begin(), code.end(), '{');
        // Held at zero, so a surplus closing brace cannot push the depth negative and hide the
        // functions that follow.
        depth = std::max(0L, depth - static_cast<long>(std::count(code.begin(), code.end(), '}')));
        start = end + 1;
    }
    return found;
}

// Adds an effect, or replaces the one with the same name, and keeps the list sorted by priority.
// Insertion and sorting move elements, so pointers obtained from find_post_process_effect must not
// be kept across this call.
void add_post_process_effect(PostProcessRenderer& post, PostProcessEffect effect) {
    effect.compiled = false;
    effect.error.reset();
    auto same = std::find_if(post.effects.begin(), post.effects.end(),
                             [&](const PostProcessEffect& e) { return e.name == effect.name; });
    if (same == post.effects.end()) {
        post.effects.push_back(std::move(effect));
    } else {
        // The working build stays on screen until the new one builds.
        effect.pipeline = same->pipeline;
        // The module and its hash are carried over together, so redeclaring an effect with
        // unchanged text and properties does not compile the shader again.
        effect.module = same->module;
        effect.pipeline_layout = same->pipeline_layout;
        effect.material_layout = same->material_layout;
        effect.source_hash = same->source_hash;
        effect.filterable = same->filterable;
        effect.material = same->material;
        effect.material_group = same->material_group;
        // Describes the old buffer, not the new parameters. If the declaration changed,
        // write_material sees the difference and leaves the old buffer alone until the rebuild.
        effect.built_layout = same->built_layout;
        // Copied first because the move on the next line takes effect.name with it.
        const std::string name = effect.name;
        *same = std::move(effect);
        std::erase_if(post.effects, [&, seen = false](const PostProcessEffect& e) mutable {
            if (e.name != name) return false;
            const bool duplicate = seen;
            seen = true;
            return duplicate;
        });
    }
    // Equal priorities keep the order in which they were first added.
    std::stable_sort(post.effects.begin(), post.effects.end(),
                     [](const PostProcessEffect& a, const PostProcessEffect& b) {
                         // Lower numbers run earlier, so their result is the input of the effects
                         // with higher ones.
                         return a.priority < b.priority;
                     });
}

PostProcessEffect* find_post_process_effect(PostProcessRenderer& post, const std::string& name) {
    for (PostProcessEffect& effect : post.effects)
        if (effect.name == name) return &effect;
    return nullptr;
}

// Records the choice and marks the effect for compile_post_process_effects, because the sampler is
// fixed inside the bind group. With unchanged text and textures, that pass reuses the module and
// pipeline. Until then the effect draws with its old bind group.
bool set_post_process_sampler(PostProcessRenderer& post, const std::string& effect,
                              gpu::FilterMode filter, gpu::AddressMode wrap) {
    PostProcessEffect* found = find_post_process_effect(post, effect);
    if (found == nullptr) return false;
    found->filter = filter;
    found->wrap = wrap;
    found->compiled = false;
    found->error.reset();
    return true;
}

// Binds a texture to a declared property and refuses names missing from the effect's textures. It
// returns false for an unknown effect or property. The bind group holds the view, so the effect is
// marked for rebuilding even when the format stays the same.
bool set_post_process_texture(
    PostProcessRenderer& post, const std::string& effect, const std::string& prop,
    std::optional<std::pair<gpu::TextureView, gpu::TextureFormat>> texture) {
    PostProcessEffect* found = find_post_process_effect(post, effect);
    if (found == nullptr ||
        std::find(found->textures.begin(), found->textures.end(), prop) == found->textures.end())
        return false;
    // Passing no texture removes the binding, and the next build then puts the white texture in
    // its place.
    if (texture)
        found->bound_textures[prop] = *texture;
    else
        found->bound_textures.erase(prop);
    found->compiled = false;
    found->error.reset();
    return true;
}

// Changes just the first component, so a vector parameter keeps its other three. The value reaches
// the GPU at the next write_material; no rebuild is needed. It returns false when the effect or
// the parameter does not exist.
bool set_post_process_param(PostProcessRenderer& post, const std::string& effect,
                            const std::string& param, float value) {
    PostProcessEffect* found = find_post_process_effect(post, effect);
    if (found == nullptr) return false;
    for (PostProcessParam& current : found->params) {
        if (current.name != param) continue;
        if (current.value[0] != value) found->params_dirty = true;
        current.value[0] = value;
        return true;
    }
    return false;
}

// Replaces and compares all four components, including those the kind does not use, so a change in
// an unused one also causes an upload.
bool set_post_process_param(PostProcessRenderer& post, const std::string& effect,
                            const std::string& param, const std::array<double, 4>& value) {
    PostProcessEffect* found = find_post_process_effect(post, effect);
    if (found == nullptr) return false;
    for (PostProcessParam& current : found->params) {
        if (current.name != param) continue;
        if (current.value != value) found->params_dirty = true;
        current.value = value;
        return true;
    }
    return false;
}

// Counts enabled effects even when they have no pipeline, unlike any_all_layer_effect.
bool any_post_process_enabled(const PostProcessRenderer& post) {
    return std::any_of(post.effects.begin(), post.effects.end(),
                       [](const PostProcessEffect& e) { return e.enabled; });
}

// An active backdrop keeps post-processing on even when no effect is enabled.
bool post_processing_active(const PostProcessRenderer& post) {
    return any_post_process_enabled(post) || post.backdrop_active;
}

// Applies the same three conditions by which run_post_process_layer picks the effects of the all
// layer, so true means that at least one such pass would be drawn with the current state.
bool any_all_layer_effect(const PostProcessRenderer& post) {
    return std::any_of(post.effects.begin(), post.effects.end(), [](const PostProcessEffect& e) {
        return e.enabled && !e.scene_layer && e.pipeline;
    });
}

void set_camera_matrices(PostProcessRenderer& post, const std::array<float, 16>& view_proj,
                         const std::array<float, 16>& prev_view_proj) {
    post.view_proj = view_proj;
    post.prev_view_proj = prev_view_proj;
    const glm::mat4 m = glm::make_mat4(view_proj.data());
    const float det = glm::determinant(m);
    // The inverse stays all zero when the matrix cannot be inverted. A flattened or all-zero
    // view_proj has determinant 0, and dividing by it would put infinities or NaN into every
    // shader that rebuilds positions.
    post.inv_view_proj = {};
    if (std::isfinite(det) && det != 0.0f) {
        const glm::mat4 inverse = glm::inverse(m);
        std::memcpy(post.inv_view_proj.data(), glm::value_ptr(inverse), 64);
    }
}

// Copies just the matrices; depth and motion are not filled in. It suits the standalone passes,
// which bind their own textures in those places, but not run_post_process_layer, which reads
// view.depth and view.motion.
PostProcessView camera_post_view(const PostProcessRenderer& post) {
    PostProcessView view;
    view.view_proj = post.view_proj;
    view.prev_view_proj = post.prev_view_proj;
    view.inv_view_proj = post.inv_view_proj;
    return view;
}

// Rewinds the pool of standalone uniform buffers, so buffers handed out before are written again.
// Commands that use them must have been submitted by then, or they would read the newer values.
// The previous time has to be saved before the new one is stored, as shaders receive the
// difference. The frame count also ages the unused target sets.
void advance_post_process_clock(PostProcessRenderer& post, double now) {
    post.exec_uniform_next = 0;
    post.previous_time = post.time;
    post.time = now;
    ++post.frame_count;
}

void compile_post_process_effects(PostProcessRenderer& post, const gpu::Device& device,
                                  gpu::TextureFormat format) {
    // The output format is part of every pipeline made here, so a new format rebuilds the shared
    // objects as well as the effects.
    if (!post.layout || post.format != format) {
        if (auto made = make_layouts(post, device, format); !made) {
            VORN_ERROR("[postprocess] the post-processing framework was not built: {}",
                       made.error());
            return;
        }
        VORN_INFO("✓ Post-process renderer created");
        // Without the copy the effects still run; what would be copied is left as it is.
        post.copy_pipeline = {};
        post.copy_module = {};
        if (auto copy = post_pipeline(post, device, "__blit__", kCopySource, {}, post.layout,
                                      &post.copy_module))
            post.copy_pipeline = *copy;
        else
            VORN_ERROR("✗ Failed to bake post-process blit shader: {}", copy.error());
        // Pipelines for the old format cannot draw into targets of the new one. The modules do not
        // depend on the format and are kept, so the loop below usually has just the layouts and
        // pipelines to remake.
        for (PostProcessEffect& effect : post.effects) {
            effect.compiled = false;
            effect.pipeline = {};
        }
    }
    for (PostProcessEffect& effect : post.effects) {
        if (effect.compiled) continue;
        // Set before the attempt, so an effect that fails is not compiled again on each call.
        // Adding it anew or changing its sampler or texture clears the flag and allows another
        // try.
        effect.compiled = true;
        if (auto built = compile_effect(post, device, effect); !built) effect.error = built.error();
    }
}

namespace {

// Ticks of the chain's clock (which every drawn view advances) a set of another size outlives
// its last use, and how many such sets are kept: a window dragged through many sizes leaves
// only the last few, and only for a moment.
constexpr std::uint64_t kTargetSetFrames = 240;
constexpr std::size_t kTargetSetsKept = 4;

// Takes a snapshot of the targets in use, stamped with the current frame so that their age counts
// from the moment they are set aside. The format is read back from colour A, so A must exist; the
// caller checks that first.
PostProcessTargetSet current_targets(const PostProcessRenderer& post) {
    return {post.color_a,    post.color_b, post.depth_copy,
            post.width,      post.height,  gpu::texture_descriptor(post.color_a.texture).format,
            post.frame_count};
}

}  // namespace

Result<void> ensure_post_process_targets(PostProcessRenderer& post, const gpu::Device& device,
                                         std::uint32_t width, std::uint32_t height,
                                         gpu::TextureFormat format) {
    // A minimised window can report zero, but a texture needs at least one texel each way, and the
    // engine block divides by the size.
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    // A set put aside at frame 100 survives through frame 340 and is dropped at 341. Adding to the
    // used frame, rather than subtracting from the current one, avoids unsigned wraparound.
    std::erase_if(post.other_targets, [&](const PostProcessTargetSet& set) {
        return set.used_frame + kTargetSetFrames < post.frame_count;
    });
    // Expired sets are removed before this return, so they are freed even while the size stays the
    // same.
    if (post.color_a.view && post.width == width && post.height == height &&
        gpu::texture_descriptor(post.color_a.texture).format == format)
        return {};
    // Views of different sizes drawn in turn swap between kept sets here instead of allocating
    // textures at each change.
    auto kept = std::find_if(
        post.other_targets.begin(), post.other_targets.end(), [&](const PostProcessTargetSet& set) {
            return set.width == width && set.height == height && set.format == format;
        });
    PostProcessTargetSet next;
    if (kept != post.other_targets.end()) {
        next = std::move(*kept);
        post.other_targets.erase(kept);
    } else {
        // All three targets are created before anything in post changes, so a failed allocation
        // leaves the current set in use.
        auto a = make_target(device, "PostProcess Color A", width, height, format);
        if (!a) return make_error(a.error());
        auto b = make_target(device, "PostProcess Color B", width, height, format);
        if (!b) return make_error(b.error());
        auto depth = make_target(device, "PostProcess Depth Copy (R32Float)", width, height,
                                 gpu::TextureFormat::R32Float);
        if (!depth) return make_error(depth.error());
        next = {*a, *b, *depth, width, height, format, 0};
        // Counts newly allocated sets; bringing back a kept one leaves the number as it was.
        ++post.targets_generation;
    }
    if (post.color_a.view) {
        // Sets are appended as they are put aside, so the front is the one unused for longest and
        // is the one dropped when a fifth arrives.
        post.other_targets.push_back(current_targets(post));
        if (post.other_targets.size() > kTargetSetsKept)
            post.other_targets.erase(post.other_targets.begin());
    }
    post.color_a = next.color_a;
    post.color_b = next.color_b;
    post.depth_copy = next.depth_copy;
    post.width = width;
    post.height = height;
    return {};
}

Result<void> run_post_process_layer(PostProcessRenderer& post, const gpu::Device& device,
                                    const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                    bool scene_layer, const PostProcessView& view,
                                    const gpu::TextureView& output) {
    if (!post.layout || !post.color_a.view) return make_error("post-processing is not set up");
    auto depth_group =
        gpu::create_bind_group(device, {"PostProcess DepthCopy Bind Group",
                                        post.depth_layout,
                                        {{.binding = 0, .texture_view = view.depth}}});
    if (!depth_group) return make_error(depth_group.error());
    fullscreen_pass(encoder, "PostProcess DepthCopy Pass", "post.depth_copy", post.depth_copy.view,
                    post.depth_pipeline, std::span(&*depth_group, 1));

    // The scene was drawn into A; the scene layer's result is where the all layer starts.
    bool& current_is_a = post.current_is_a;
    // The all layer does not reset this: it starts from wherever the scene layer left the picture.
    if (scene_layer) current_is_a = true;
    // The input varies from pass to pass and the depth and motion from view to view, so the group
    // is made for each pass rather than cached.
    auto engine_group = [&](const std::string& label, const gpu::Buffer& block,
                            const gpu::TextureView& input) {
        return gpu::create_bind_group(device,
                                      {label,
                                       post.engine_layout,
                                       {{.binding = 0, .buffer = block},
                                        {.binding = 1, .texture_view = input},
                                        {.binding = 2, .texture_view = post.depth_copy.view},
                                        {.binding = 3, .sampler = post.sampler},
                                        {.binding = 4, .texture_view = view.motion}}});
    };
    // Collected first so that the number of passes is known, both for growing the buffers and for
    // recognising the last one. An enabled effect that has not built is left out and the picture
    // passes on to the next.
    std::vector<PostProcessEffect*> run;
    for (PostProcessEffect& effect : post.effects)
        if (effect.enabled && effect.scene_layer == scene_layer && effect.pipeline)
            run.push_back(&effect);
    if (auto grown = ensure_pass_uniforms(post, device, run.size()); !grown) return grown;
    for (std::size_t i = 0; i < run.size(); ++i) {
        PostProcessEffect& effect = *run[i];
        if (auto written = write_material(queue, effect); !written) return written;
        // Each pass has its own buffer, because all the queue writes land before the encoder's
        // commands run. One shared buffer would show its last contents to every pass.
        if (auto written = write_engine_block(post, queue, post.width, post.height, view,
                                              &post.pass_uniforms[i]);
            !written)
            return written;
        // The picture is read from the current target and written to the other. Three scene
        // effects go A to B, B to A, A to B, which leaves the result in B.
        const PostProcessTarget& input = current_is_a ? post.color_a : post.color_b;
        const PostProcessTarget& next = current_is_a ? post.color_b : post.color_a;
        // The last effect of the all layer draws straight into the output when one is given, which
        // saves a final copy.
        const bool last_out = !scene_layer && i + 1 == run.size() && output;
        auto group = engine_group("PostProcess Bind Group [" + effect.name + "]",
                                  post.pass_uniforms[i], input.view);
        if (!group) return make_error(group.error());
        const std::array<gpu::BindGroup, 2> groups{*group, effect.material_group};
        fullscreen_pass(encoder, "PostProcess Pass [" + effect.name + "]", "post." + effect.name,
                        last_out ? output : next.view, effect.pipeline, groups);
        // current_is_a is left alone here, since the result went to the output and neither colour
        // target received it.
        if (last_out) return {};
        current_is_a = !current_is_a;
    }
    // What the scene layer leaves is copied back into A, where the passes and the UI drawn over
    // the scene, the backdrop and the all layer look for it.
    const bool carry_back = scene_layer && !current_is_a;
    // Stops when a scene layer already ended in A, or when an all layer has no output and leaves
    // its result in the current target. An all layer with an output gets past this point just when
    // it ran no effect, and the unchanged picture is then copied out.
    if (!carry_back && (scene_layer || !output)) return {};
    if (!post.copy_pipeline) return {};
    const PostProcessTarget& result = current_is_a ? post.color_a : post.color_b;
    if (auto written = write_engine_block(post, queue, post.width, post.height, view); !written)
        return written;
    auto group = engine_group("PostProcess Blit Bind Group", post.engine, result.view);
    if (!group) return make_error(group.error());
    const std::array<gpu::BindGroup, 2> groups{*group, post.empty_material};
    fullscreen_pass(encoder, "PostProcess Blit Pass", "post.blit",
                    carry_back ? post.color_a.view : output, post.copy_pipeline, groups);
    if (carry_back) current_is_a = true;
    return {};
}

// Grows the list and does not shrink it, so later frames reuse the buffers. Buffers made before a
// failure stay in the list and count at the next call.
Result<void> ensure_pass_uniforms(PostProcessRenderer& post, const gpu::Device& device,
                                  std::size_t count) {
    while (post.pass_uniforms.size() < count) {
        auto made =
            gpu::create_buffer(device, {"PostProcess Pass Uniform", kEngineBlockBytes,
                                        gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        if (!made) return make_error(made.error());
        post.pass_uniforms.push_back(*made);
    }
    return {};
}

// Hands out the next unused buffer and adds one when the pool is used up, so its size settles at
// the largest number of standalone passes between two clock ticks. Three passes take buffers 0, 1
// and 2, and after the tick the next pass takes 0 again. The label applies just when a buffer is
// created.
Result<gpu::Buffer> take_exec_uniform(PostProcessRenderer& post, const gpu::Device& device,
                                      const char* label) {
    if (post.exec_uniform_next >= post.exec_uniforms.size()) {
        auto made = gpu::create_buffer(
            device,
            {label, kEngineBlockBytes, gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        if (!made) return make_error(made.error());
        post.exec_uniforms.push_back(*made);
    }
    return post.exec_uniforms[post.exec_uniform_next++];
}

namespace {

// One fullscreen draw from `input` into `output` outside a view: nothing here has a depth or
// motion of its own, so the shader sees its input in their place.
Result<void> run_standalone(PostProcessRenderer& post, const gpu::Device& device,
                            const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                            const std::string& name, const gpu::RenderPipeline& pipeline,
                            const gpu::BindGroup& material, const gpu::TextureView& input,
                            const gpu::TextureView& output, std::uint32_t width,
                            std::uint32_t height) {
    // Zero is refused because the engine block stores 1 / width and 1 / height.
    if (width == 0 || height == 0) return make_error("an empty target");
    auto uniform = take_exec_uniform(post, device, "PostProcess PassExec Uniform");
    if (!uniform) return make_error(uniform.error());
    if (auto written =
            write_engine_block(post, queue, width, height, camera_post_view(post), &*uniform);
        !written)
        return written;
    // Affects labels and the timing span alone; pipeline and material already come from the
    // caller.
    const bool copy = name == "__blit__";
    // The input fills the scene, depth and motion bindings, as the layout needs all three. The
    // output must be another texture than the input, since one texture cannot be sampled and
    // rendered to in the same pass.
    auto group = gpu::create_bind_group(device, {copy ? std::string("PostProcess Blit Bind Group")
                                                      : "PostProcess Bind Group [" + name + "]",
                                                 post.engine_layout,
                                                 {{.binding = 0, .buffer = *uniform},
                                                  {.binding = 1, .texture_view = input},
                                                  {.binding = 2, .texture_view = input},
                                                  {.binding = 3, .sampler = post.sampler},
                                                  {.binding = 4, .texture_view = input}}});
    if (!group) return make_error(group.error());
    const std::array<gpu::BindGroup, 2> groups{*group, material};
    fullscreen_pass(encoder,
                    copy ? std::string("PostProcess Blit Pass") : "PostProcess Pass [" + name + "]",
                    copy ? std::string("post.blit") : "post." + name, output, pipeline, groups);
    return {};
}

}  // namespace

// Draws one effect from input to output without touching the chain's colour targets, whether or
// not the effect is enabled. The output must have post.format, the format the effect's pipeline
// was built for; blit_view_to handles others.
Result<void> run_post_process_effect(PostProcessRenderer& post, const gpu::Device& device,
                                     const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                     PostProcessEffect& effect, const gpu::TextureView& input,
                                     const gpu::TextureView& output, std::uint32_t width,
                                     std::uint32_t height) {
    // A broken edit keeps the last working build, which still draws.
    if (!post.layout || !effect.pipeline)
        return make_error("the effect '" + effect.name + "' is not built");
    // Done before the draw so that parameter changes since the last use are seen by this pass.
    if (auto written = write_material(queue, effect); !written) return written;
    return run_standalone(post, device, queue, encoder, effect.name, effect.pipeline,
                          effect.material_group, input, output, width, height);
}

// Copies with the same rules as run_post_process_effect: the output needs post.format and neither
// size may be zero. The empty material fills group 1.
Result<void> run_post_process_copy(PostProcessRenderer& post, const gpu::Device& device,
                                   const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                   const gpu::TextureView& input, const gpu::TextureView& output,
                                   std::uint32_t width, std::uint32_t height) {
    if (!post.layout || !post.copy_pipeline) return make_error("the copy is not built");
    return run_standalone(post, device, queue, encoder, "__blit__", post.copy_pipeline,
                          post.empty_material, input, output, width, height);
}

Result<void> blit_view_to(PostProcessRenderer& post, const std::string& effect_name,
                          const gpu::Device& device, const gpu::Queue& queue,
                          const gpu::CommandEncoder& encoder, const gpu::TextureView& source,
                          const gpu::TextureView& target, std::uint32_t width, std::uint32_t height,
                          const std::array<float, 4>& params, gpu::TextureFormat target_format,
                          bool blend) {
    if (!post.layout) return make_error("post-processing is not set up");
    auto uniform = take_exec_uniform(post, device, "PostProcess PassExec Uniform");
    if (!uniform) return make_error(uniform.error());
    // A zero size is raised to 1 here instead of being refused as in run_standalone. The caller's
    // params go into the last four floats of the block.
    if (auto written = write_engine_block(post, queue, std::max<std::uint32_t>(width, 1),
                                          std::max<std::uint32_t>(height, 1),
                                          camera_post_view(post), &*uniform, params);
        !written)
        return written;
    // "__blit__" is the plain copy; any other name an effect that built. Other formats and
    // blending come from the same variant cache the scripts' feature passes use.
    const std::optional<PostProgram> program = post_program(post, effect_name);
    if (!program) {
        // Reported as success, so one effect that is missing or failed to build does not stop the
        // caller's remaining passes; the warning is the sign that nothing was drawn.
        VORN_WARN("[renderpass] blit_view_to: effect '{}' not compiled — pass skipped",
                  effect_name);
        return {};
    }
    // The plain copy normally has no entry in the effect list, so the lookup gives null and
    // nothing is uploaded.
    if (PostProcessEffect* effect = find_post_process_effect(post, effect_name); effect != nullptr)
        if (auto written = write_material(queue, *effect); !written) return written;
    // A pipeline is tied to its output format and blend mode, so the effect's own one, built for
    // post.format with Replace, cannot serve every target.
    const ProgramPipeline made =
        program_pipeline(post, device, *program,
                         {{target_format, blend ? render_pass::OutputBlend::Alpha
                                                : render_pass::OutputBlend::Replace}});
    if (!made.pipeline) return make_error(made.error);
    const gpu::RenderPipeline pipeline = made.pipeline;
    // Outside a view there is no depth or motion: the far plane and no motion stand in.
    auto group =
        gpu::create_bind_group(device, {"PassExec Blit Bind Group",
                                        post.engine_layout,
                                        {{.binding = 0, .buffer = *uniform},
                                         {.binding = 1, .texture_view = source},
                                         {.binding = 2, .texture_view = post.far_depth_view},
                                         {.binding = 3, .sampler = post.blit_sampler},
                                         {.binding = 4, .texture_view = post.dummy_motion_view}}});
    if (!group) return make_error(group.error());
    // Recorded by hand because fullscreen_pass clears its target in all cases, and blending needs
    // the existing picture.
    gpu::RenderPassDescriptor pass;
    pass.label = "PassExec Blit Pass";
    // Blending loads what the target holds so the result is laid over it; otherwise the target
    // starts as opaque black.
    pass.color_attachments = {{target, nullptr, blend ? gpu::LoadOp::Load : gpu::LoadOp::Clear,
                               gpu::StoreOp::Store, gpu::Color{0, 0, 0, 1}}};
    auto recorder = gpu::begin_render_pass(encoder, pass);
    recorder.set_pipeline(pipeline);
    recorder.set_bind_group(0, *group);
    recorder.set_bind_group(1, program->material);
    recorder.draw(3, 1);
    recorder.end();
    return {};
}

}  // namespace vorn::engine
