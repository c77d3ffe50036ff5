#include "vorn_ui/background.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <cstring>
#include <span>

namespace vorn::ui {
namespace {

// One oversized triangle from the vertex index alone; v runs 0 at the top to 1 at the bottom.
constexpr const char* kBackgroundVertexWgsl = R"(
struct BackgroundVertex {
    @builtin(position) position: vec4<f32>,
    @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) idx: u32) -> BackgroundVertex {
    let uv = vec2<f32>(f32((idx << 1u) & 2u), f32(idx & 2u));
    var out: BackgroundVertex;
    out.position = vec4<f32>(uv * 2.0 - 1.0, 0.0, 1.0);
    out.uv = vec2<f32>(uv.x, 1.0 - uv.y);
    return out;
}
)";

constexpr std::uint64_t kEngineBlockBytes = 32;

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

Result<void> UiBackground::initialize(const gpu::Device& device) {
    auto layout =
        gpu::create_bind_group_layout(device, {"ui_background_uniforms",
                                               {{.binding = 0,
                                                 .visibility = gpu::ShaderStage::Fragment,
                                                 .type = gpu::BindingType::UniformBuffer,
                                                 .min_binding_size = kEngineBlockBytes}}});
    if (!layout) return make_error(layout.error());
    auto module =
        gpu::create_shader_module_wgsl(device, "ui_background_vertex", kBackgroundVertexWgsl);
    if (!module) return make_error(module.error());
    engine_layout_ = *layout;
    vertex_module_ = *module;
    return {};
}

CompiledBackground* UiBackground::find(const std::string& name) {
    auto found = compiled_.find(name);
    return found == compiled_.end() ? nullptr : &found->second;
}

void UiBackground::compile_pending(const gpu::Device& device, const gpu::Queue& queue,
                                   std::vector<BackgroundRequest> requests) {
    for (const BackgroundRequest& request : requests) {
        if (compiled_.contains(request.name)) continue;  // compiled once, never again
        if (!engine_layout_) {
            VORN_ERROR("[UiBackground] Not initialized — call initialize() first");
            continue;
        }
        if (!vertex_module_) continue;
        if (auto done = compile(device, queue, request); !done)
            VORN_ERROR("[UiBackground] shader '{}' not compiled: {}", request.name, done.error());
    }
}

Result<void> UiBackground::compile(const gpu::Device& device, const gpu::Queue& queue,
                                   const BackgroundRequest& request) {
    using gpu::BindingType;
    using gpu::BufferUsage;
    using gpu::ShaderStage;
    const std::string& name = request.name;
    const std::string& source = request.source;
    CompiledBackground made;
    made.width = request.width;
    made.height = request.height;

    if (contains(source, "@group(1)") || contains(source, "struct VornMaterial")) {
        if (!white_) {
            auto white = gpu::create_texture(
                device, {.label = "ui_bg_default_white",
                         .size = {1, 1, 1},
                         .format = gpu::TextureFormat::RGBA8Unorm,
                         .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::CopyDst});
            if (!white) return make_error(white.error());
            const std::array<std::uint8_t, 4> texel{0xFF, 0xFF, 0xFF, 0xFF};
            if (auto w = gpu::queue_write_texture(queue, {*white}, std::as_bytes(std::span(texel)),
                                                  {0, 4, 1}, {1, 1, 1});
                !w)
                return make_error(w.error());
            auto view = gpu::create_texture_view(*white);
            if (!view) return make_error(view.error());
            white_ = *white;
            white_view_ = *view;
        }
        gpu::BindGroupLayoutDescriptor layout{"ui_bg_group1_layout_" + name,
                                              {{.binding = 0,
                                                .visibility = ShaderStage::Fragment,
                                                .type = BindingType::UniformBuffer}}};
        const auto slots = static_cast<std::uint32_t>(request.texture_slots.size());
        for (std::uint32_t i = 0; i < slots; ++i) {
            layout.entries.push_back({.binding = 2 * i + 1,
                                      .visibility = ShaderStage::Fragment,
                                      .type = BindingType::SampledTexture});
            layout.entries.push_back({.binding = 2 * i + 2,
                                      .visibility = ShaderStage::Fragment,
                                      .type = BindingType::Sampler});
        }
        auto group_layout = gpu::create_bind_group_layout(device, layout);
        if (!group_layout) return make_error(group_layout.error());
        std::vector<std::byte> bytes = request.uniforms;
        if (bytes.empty()) bytes.assign(16, std::byte{0});
        auto uniforms =
            gpu::create_buffer(device, {.label = "ui_bg_group1_uniform_" + name,
                                        .size = bytes.size(),
                                        .usage = BufferUsage::Uniform | BufferUsage::CopyDst,
                                        .mapped_at_creation = true});
        if (!uniforms) return make_error(uniforms.error());
        std::memcpy(gpu::mapped_range(*uniforms, 0, bytes.size()).data(), bytes.data(),
                    bytes.size());
        gpu::unmap(*uniforms);
        gpu::BindGroupDescriptor group{
            "ui_bg_group1_bindgroup_" + name, *group_layout, {{.binding = 0, .buffer = *uniforms}}};
        if (slots > 0) {
            auto sampler = gpu::create_sampler(device, {.label = "ui_bg_group1_sampler_" + name,
                                                        .mag_filter = gpu::FilterMode::Linear,
                                                        .min_filter = gpu::FilterMode::Linear});
            if (!sampler) return make_error(sampler.error());
            for (std::uint32_t i = 0; i < slots; ++i) {
                group.entries.push_back({.binding = 2 * i + 1, .texture_view = white_view_});
                group.entries.push_back({.binding = 2 * i + 2, .sampler = *sampler});
            }
        }
        auto bound = gpu::create_bind_group(device, group);
        if (!bound) return make_error(bound.error());
        made.material_layout = *group_layout;
        made.material_uniforms = *uniforms;
        made.material_group = *bound;
    }

    const bool own_vertex = contains(source, "fn vertexMain") || contains(source, "fn vs_main");
    made.vertex_entry = own_vertex && contains(source, "fn vertexMain") ? "vertexMain" : "vs_main";
    made.fragment_entry =
        own_vertex && contains(source, "fn fragmentMain") ? "fragmentMain" : "fs_main";
    // A shader that does not compile is reported and its background kept, drawing nothing:
    // the name stays taken like any other.
    auto module = gpu::create_shader_module_wgsl(
        device, (own_vertex ? "ui_bg_full_" : "ui_bg_frag_") + name, source);
    if (!module) VORN_ERROR("[UiBackground] shader '{}': {}", name, module.error());
    std::vector<gpu::BindGroupLayout> groups{engine_layout_};
    if (made.material_layout) groups.push_back(made.material_layout);
    auto pipeline_layout = gpu::create_pipeline_layout(device, {"ui_bg_layout_" + name, groups});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    if (module) {
        const gpu::BlendComponent replace{gpu::BlendOperation::Add, gpu::BlendFactor::One,
                                          gpu::BlendFactor::Zero};
        gpu::RenderPipelineDescriptor pipeline;
        pipeline.label = "ui_bg_pipeline_" + name;
        pipeline.layout = *pipeline_layout;
        pipeline.vertex = {own_vertex ? *module : vertex_module_, made.vertex_entry, {}};
        pipeline.fragment = gpu::FragmentState{
            *module,
            made.fragment_entry,
            {{gpu::TextureFormat::RGBA8Unorm, gpu::BlendState{replace, replace}}}};
        auto built = gpu::create_render_pipeline(device, pipeline);
        if (built)
            made.pipeline = *built;
        else
            VORN_ERROR("[UiBackground] pipeline of '{}': {}", name, built.error());
    }

    auto engine =
        gpu::create_buffer(device, {.label = "ui_bg_uniforms_" + name,
                                    .size = kEngineBlockBytes,
                                    .usage = BufferUsage::Uniform | BufferUsage::CopyDst});
    if (!engine) return make_error(engine.error());
    auto engine_group = gpu::create_bind_group(
        device, {"ui_bg_bindgroup_" + name, engine_layout_, {{.binding = 0, .buffer = *engine}}});
    if (!engine_group) return make_error(engine_group.error());
    made.engine_uniforms = *engine;
    made.engine_group = *engine_group;

    auto target = gpu::create_texture(
        device, {.label = "ui_bg_target_" + name,
                 .size = {request.width, request.height, 1},
                 .format = gpu::TextureFormat::RGBA8Unorm,
                 // Also copied from, so that a background can be read back like any target.
                 .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::RenderAttachment |
                          gpu::TextureUsage::CopySrc});
    if (!target) return make_error(target.error());
    auto view = gpu::create_texture_view(*target);
    if (!view) return make_error(view.error());
    made.target = *target;
    made.target_view = *view;
    compiled_[name] = std::move(made);
    VORN_INFO("[UiBackground] Compiled shader '{}' ({}x{})", name, request.width, request.height);
    return {};
}

Result<void> UiBackground::render_all(const gpu::Device& device, const gpu::Queue& queue,
                                      float time, std::array<float, 2> mouse) {
    for (auto& [name, background] : compiled_) {
        const std::array<float, 8> block{time,
                                         background.scroll,
                                         static_cast<float>(background.width),
                                         static_cast<float>(background.height),
                                         mouse[0],
                                         mouse[1],
                                         background.velocity,
                                         0.0f};
        if (auto w = gpu::queue_write_buffer(queue, background.engine_uniforms, 0,
                                             std::as_bytes(std::span(block)));
            !w)
            return make_error(w.error());
        auto encoder = gpu::create_command_encoder(device, {"ui_bg_encoder_" + name});
        gpu::RenderPassDescriptor d;
        d.label = "ui_bg_pass_" + name;
        d.color_attachments = {{background.target_view,
                                nullptr,
                                gpu::LoadOp::Clear,
                                gpu::StoreOp::Store,
                                {0.0, 0.0, 0.0, 1.0}}};
        auto pass = gpu::begin_render_pass(encoder, d);
        if (background.pipeline) {
            pass.set_pipeline(background.pipeline);
            pass.set_bind_group(0, background.engine_group);
            if (background.material_group) pass.set_bind_group(1, background.material_group);
            pass.draw(3, 1);
        }
        pass.end();
        auto commands = gpu::finish(encoder);
        if (!commands) return make_error(commands.error());
        if (auto submitted = gpu::queue_submit(queue, *commands); !submitted)
            return make_error(submitted.error());
    }
    return {};
}

}  // namespace vorn::ui
