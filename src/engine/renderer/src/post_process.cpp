#include "vorn_engine/post_process.hpp"

#include "vorn_engine/shader_scaffold.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <cstring>
#include <span>

namespace vorn::engine {
namespace {

constexpr std::uint64_t kEngineBlockBytes = 240;  // resolution, time, three matrices, params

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

std::uint64_t material_bytes(const PostProcessEffect& effect) {
    const std::uint64_t bytes = effect.params.size() * 4;
    return std::max<std::uint64_t>(16, (bytes + 15) / 16 * 16);
}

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

Result<gpu::RenderPipeline> post_pipeline(PostProcessRenderer& post, const gpu::Device& device,
                                          const std::string& name, const std::string& source,
                                          const ShaderPropertySchema& schema) {
    auto wrapped = wrap_post_process_source(source, schema);
    if (!wrapped) return make_error(wrapped.error());
    auto module = gpu::create_shader_module_wgsl(device, "post." + name, *wrapped);
    if (!module) return make_error(module.error());
    return fullscreen_pipeline(device, "post." + name, post.layout, *module, post.format);
}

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
    auto engine = gpu::create_bind_group_layout(
        device, {"post.engine",
                 {{.binding = 0,
                   .visibility = ShaderStage::Fragment,
                   .type = BindingType::UniformBuffer,
                   .min_binding_size = kEngineBlockBytes},
                  texture(1, gpu::TextureSampleType::Float),
                  texture(2, gpu::TextureSampleType::UnfilterableFloat),
                  {.binding = 3, .visibility = ShaderStage::Fragment, .type = BindingType::Sampler},
                  texture(4, gpu::TextureSampleType::Float)}});
    if (!engine) return make_error(engine.error());
    auto material = gpu::create_bind_group_layout(device, {"post.material",
                                                           {{.binding = 0,
                                                             .visibility = ShaderStage::Fragment,
                                                             .type = BindingType::UniformBuffer}}});
    if (!material) return make_error(material.error());
    auto depth = gpu::create_bind_group_layout(
        device, {"post.depth_copy", {texture(0, gpu::TextureSampleType::Depth)}});
    if (!depth) return make_error(depth.error());
    auto layout = gpu::create_pipeline_layout(device, {"post.layout", {*engine, *material}});
    if (!layout) return make_error(layout.error());
    auto depth_layout = gpu::create_pipeline_layout(device, {"post.depth_copy", {*depth}});
    if (!depth_layout) return make_error(depth_layout.error());
    post.engine_layout = *engine;
    post.material_layout = *material;
    post.depth_layout = *depth;
    post.layout = *layout;
    post.format = format;

    auto depth_module = gpu::create_shader_module_wgsl(device, "post.depth_copy", kDepthCopyWgsl);
    if (!depth_module) return make_error(depth_module.error());
    auto depth_pipeline = fullscreen_pipeline(device, "post.depth_copy", *depth_layout,
                                              *depth_module, gpu::TextureFormat::R32Float);
    if (!depth_pipeline) return make_error(depth_pipeline.error());
    post.depth_pipeline = *depth_pipeline;
    auto copy = post_pipeline(post, device, "copy", kCopySource, {});
    if (!copy) return make_error(copy.error());
    post.copy_pipeline = *copy;

    auto sampler = gpu::create_sampler(device, {.label = "post.sampler",
                                                .mag_filter = gpu::FilterMode::Linear,
                                                .min_filter = gpu::FilterMode::Linear});
    if (!sampler) return make_error(sampler.error());
    post.sampler = *sampler;
    auto block = gpu::create_buffer(
        device, {.label = "post.engine",
                 .size = kEngineBlockBytes,
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!block) return make_error(block.error());
    post.engine = *block;
    auto unused = gpu::create_buffer(
        device, {.label = "post.material.empty",
                 .size = 16,
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!unused) return make_error(unused.error());
    auto group = gpu::create_bind_group(
        device, {"post.material.empty", *material, {{.binding = 0, .buffer = *unused}}});
    if (!group) return make_error(group.error());
    post.empty_material = *group;
    return {};
}

Result<void> compile_effect(PostProcessRenderer& post, const gpu::Device& device,
                            PostProcessEffect& effect) {
    ShaderPropertySchema schema;
    for (const auto& [name, value] : effect.params)
        schema.uniforms.push_back({name, 0});
    auto pipeline = post_pipeline(post, device, effect.name, effect.source, schema);
    if (!pipeline) return make_error(pipeline.error());
    auto buffer = gpu::create_buffer(
        device, {.label = "post.material." + effect.name,
                 .size = material_bytes(effect),
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!buffer) return make_error(buffer.error());
    auto group = gpu::create_bind_group(device, {"post.material." + effect.name,
                                                 post.material_layout,
                                                 {{.binding = 0, .buffer = *buffer}}});
    if (!group) return make_error(group.error());
    effect.pipeline = *pipeline;
    effect.material = *buffer;
    effect.material_group = *group;
    effect.params_dirty = true;
    return {};
}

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

void fullscreen_pass(const gpu::CommandEncoder& encoder, const std::string& label,
                     const gpu::TextureView& output, const gpu::RenderPipeline& pipeline,
                     std::span<const gpu::BindGroup> groups) {
    gpu::RenderPassDescriptor pass;
    pass.label = label;
    pass.color_attachments = {{output, nullptr, gpu::LoadOp::Clear, gpu::StoreOp::Store, {}}};
    auto recorder = gpu::begin_render_pass(encoder, pass);
    recorder.set_pipeline(pipeline);
    for (std::size_t i = 0; i < groups.size(); ++i)
        recorder.set_bind_group(static_cast<std::uint32_t>(i), groups[i]);
    recorder.draw(3, 1);
    recorder.end();
}

Result<void> write_engine_block(PostProcessRenderer& post, const gpu::Queue& queue,
                                std::uint32_t width, std::uint32_t height,
                                const PostProcessView& view) {
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    std::array<float, kEngineBlockBytes / 4> block{};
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
    if (auto w8 = gpu::queue_write_buffer(queue, post.engine, 0, std::as_bytes(std::span(block)));
        !w8)
        return make_error(w8.error());
    return {};
}

Result<void> write_material(const gpu::Queue& queue, PostProcessEffect& effect) {
    if (!effect.params_dirty) return {};
    std::vector<float> values(material_bytes(effect) / 4, 0.0f);
    for (std::size_t p = 0; p < effect.params.size(); ++p)
        values[p] = effect.params[p].second;
    if (auto written =
            gpu::queue_write_buffer(queue, effect.material, 0, std::as_bytes(std::span(values)));
        !written)
        return make_error(written.error());
    effect.params_dirty = false;
    return {};
}

}  // namespace

void add_post_process_effect(PostProcessRenderer& post, PostProcessEffect effect) {
    std::erase_if(post.effects, [&](const PostProcessEffect& e) { return e.name == effect.name; });
    effect.compiled = false;
    effect.error.reset();
    auto at = std::upper_bound(
        post.effects.begin(), post.effects.end(), effect.priority,
        [](std::uint32_t priority, const PostProcessEffect& e) { return priority < e.priority; });
    post.effects.insert(at, std::move(effect));
}

PostProcessEffect* find_post_process_effect(PostProcessRenderer& post, const std::string& name) {
    for (PostProcessEffect& effect : post.effects)
        if (effect.name == name) return &effect;
    return nullptr;
}

bool set_post_process_param(PostProcessRenderer& post, const std::string& effect,
                            const std::string& param, float value) {
    PostProcessEffect* found = find_post_process_effect(post, effect);
    if (found == nullptr) return false;
    for (auto& [name, current] : found->params) {
        if (name != param) continue;
        if (current != value) found->params_dirty = true;
        current = value;
        return true;
    }
    return false;
}

bool any_post_process_enabled(const PostProcessRenderer& post) {
    return std::any_of(post.effects.begin(), post.effects.end(),
                       [](const PostProcessEffect& e) { return e.enabled; });
}

bool any_all_layer_effect(const PostProcessRenderer& post) {
    return std::any_of(post.effects.begin(), post.effects.end(), [](const PostProcessEffect& e) {
        return e.enabled && !e.scene_layer && !e.error;
    });
}

void advance_post_process_clock(PostProcessRenderer& post, double now) {
    post.previous_time = post.time;
    post.time = now;
    ++post.frame_count;
}

void compile_post_process_effects(PostProcessRenderer& post, const gpu::Device& device,
                                  gpu::TextureFormat format) {
    if (!post.layout || post.format != format) {
        if (auto made = make_layouts(post, device, format); !made) {
            VORN_ERROR("[postprocess] the post-processing framework was not built: {}",
                       made.error());
            return;
        }
        for (PostProcessEffect& effect : post.effects)
            effect.compiled = false;
    }
    for (PostProcessEffect& effect : post.effects) {
        if (effect.compiled) continue;
        effect.compiled = true;
        if (auto built = compile_effect(post, device, effect); !built) {
            effect.error = built.error();
            VORN_ERROR("[postprocess] effect '{}' not built: {}", effect.name, built.error());
        }
    }
}

Result<void> ensure_post_process_targets(PostProcessRenderer& post, const gpu::Device& device,
                                         std::uint32_t width, std::uint32_t height,
                                         gpu::TextureFormat format) {
    width = std::max<std::uint32_t>(width, 1);
    height = std::max<std::uint32_t>(height, 1);
    if (post.color_a.view && post.width == width && post.height == height && post.format == format)
        return {};
    auto a = make_target(device, "PostProcess Color A", width, height, format);
    if (!a) return make_error(a.error());
    auto b = make_target(device, "PostProcess Color B", width, height, format);
    if (!b) return make_error(b.error());
    auto depth = make_target(device, "PostProcess Depth Copy (R32Float)", width, height,
                             gpu::TextureFormat::R32Float);
    if (!depth) return make_error(depth.error());
    post.color_a = *a;
    post.color_b = *b;
    post.depth_copy = *depth;
    post.width = width;
    post.height = height;
    return {};
}

Result<void> run_post_process_layer(PostProcessRenderer& post, const gpu::Device& device,
                                    const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                    bool scene_layer, const PostProcessView& view,
                                    const gpu::TextureView& output) {
    if (!post.layout || !post.color_a.view) return make_error("post-processing is not set up");
    auto depth_group = gpu::create_bind_group(
        device,
        {"post.depth_copy", post.depth_layout, {{.binding = 0, .texture_view = view.depth}}});
    if (!depth_group) return make_error(depth_group.error());
    fullscreen_pass(encoder, "post.depth_copy", post.depth_copy.view, post.depth_pipeline,
                    std::span(&*depth_group, 1));

    if (auto written = write_engine_block(post, queue, post.width, post.height, view); !written)
        return written;

    // The scene was drawn into A; the scene layer's result is where the all layer starts.
    bool& current_is_a = post.current_is_a;
    if (scene_layer) current_is_a = true;
    auto engine_group = [&](const gpu::TextureView& input) {
        return gpu::create_bind_group(device,
                                      {"post.engine",
                                       post.engine_layout,
                                       {{.binding = 0, .buffer = post.engine},
                                        {.binding = 1, .texture_view = input},
                                        {.binding = 2, .texture_view = post.depth_copy.view},
                                        {.binding = 3, .sampler = post.sampler},
                                        {.binding = 4, .texture_view = view.motion}}});
    };
    std::vector<PostProcessEffect*> run;
    for (PostProcessEffect& effect : post.effects)
        if (effect.enabled && effect.scene_layer == scene_layer && effect.pipeline && !effect.error)
            run.push_back(&effect);
    for (std::size_t i = 0; i < run.size(); ++i) {
        PostProcessEffect& effect = *run[i];
        if (auto written = write_material(queue, effect); !written) return written;
        const PostProcessTarget& input = current_is_a ? post.color_a : post.color_b;
        const PostProcessTarget& next = current_is_a ? post.color_b : post.color_a;
        const bool last_out = !scene_layer && i + 1 == run.size() && output;
        auto group = engine_group(input.view);
        if (!group) return make_error(group.error());
        const std::array<gpu::BindGroup, 2> groups{*group, effect.material_group};
        fullscreen_pass(encoder, "post." + effect.name, last_out ? output : next.view,
                        effect.pipeline, groups);
        if (last_out) return {};
        current_is_a = !current_is_a;
    }
    if (scene_layer || !output) return {};
    const PostProcessTarget& result = current_is_a ? post.color_a : post.color_b;
    auto group = engine_group(result.view);
    if (!group) return make_error(group.error());
    const std::array<gpu::BindGroup, 2> groups{*group, post.empty_material};
    fullscreen_pass(encoder, "post.final_copy", output, post.copy_pipeline, groups);
    return {};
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
    if (width == 0 || height == 0) return make_error("an empty target");
    if (auto written = write_engine_block(post, queue, width, height, {}); !written) return written;
    auto group = gpu::create_bind_group(device, {"post.engine",
                                                 post.engine_layout,
                                                 {{.binding = 0, .buffer = post.engine},
                                                  {.binding = 1, .texture_view = input},
                                                  {.binding = 2, .texture_view = input},
                                                  {.binding = 3, .sampler = post.sampler},
                                                  {.binding = 4, .texture_view = input}}});
    if (!group) return make_error(group.error());
    const std::array<gpu::BindGroup, 2> groups{*group, material};
    fullscreen_pass(encoder, "post." + name, output, pipeline, groups);
    return {};
}

}  // namespace

Result<void> run_post_process_effect(PostProcessRenderer& post, const gpu::Device& device,
                                     const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                     PostProcessEffect& effect, const gpu::TextureView& input,
                                     const gpu::TextureView& output, std::uint32_t width,
                                     std::uint32_t height) {
    if (!post.layout || !effect.pipeline || effect.error)
        return make_error("the effect '" + effect.name + "' is not built");
    if (auto written = write_material(queue, effect); !written) return written;
    return run_standalone(post, device, queue, encoder, effect.name, effect.pipeline,
                          effect.material_group, input, output, width, height);
}

Result<void> run_post_process_copy(PostProcessRenderer& post, const gpu::Device& device,
                                   const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                   const gpu::TextureView& input, const gpu::TextureView& output,
                                   std::uint32_t width, std::uint32_t height) {
    if (!post.layout || !post.copy_pipeline) return make_error("the copy is not built");
    return run_standalone(post, device, queue, encoder, "__blit__", post.copy_pipeline,
                          post.empty_material, input, output, width, height);
}

}  // namespace vorn::engine
