#include "vorn_engine/post_process_variants.hpp"

#include "vorn_engine/gpu_timing.hpp"

#include <fmt/format.h>
#include <gpu/gpu.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <span>
#include <tuple>

namespace vorn::engine {

namespace rp = render_pass;

// Entries remember the base build they were made beside: a rebuilt effect has a new one, so
// what was made for the old build is made again instead of drawing the old shader.
struct PostProcessPassVariants {
    struct Variant {
        gpu::RenderPipeline base, pipeline;
    };
    std::map<std::tuple<std::string, std::vector<gpu::TextureFormat>, std::vector<rp::OutputBlend>>,
             Variant>
        variants;
    struct Mrt {
        gpu::RenderPipeline base;
        gpu::ShaderModule module;
    };
    std::map<std::pair<std::string, std::uint32_t>, Mrt> mrt_modules;
};

namespace {

PostProcessPassVariants& variants_of(PostProcessRenderer& post) {
    if (!post.pass_variants) post.pass_variants = std::make_shared<PostProcessPassVariants>();
    return *post.pass_variants;
}

}  // namespace

ShaderPropertySchema post_process_schema(const PostProcessEffect& effect) {
    ShaderPropertySchema schema;
    for (const PostProcessParam& param : effect.params)
        schema.uniforms.push_back({param.name, param.kind});
    for (const std::string& texture : effect.textures)
        schema.textures.push_back({texture, 0, 0});
    return schema;
}

std::optional<gpu::BlendState> output_blend_state(rp::OutputBlend blend) {
    using F = gpu::BlendFactor;
    auto both = [](F src, F dst) {
        return gpu::BlendState{{gpu::BlendOperation::Add, src, dst},
                               {gpu::BlendOperation::Add, src, dst}};
    };
    switch (blend) {
        case rp::OutputBlend::Replace:
            return std::nullopt;
        case rp::OutputBlend::Alpha:
            return gpu::BlendState{{gpu::BlendOperation::Add, F::SrcAlpha, F::OneMinusSrcAlpha},
                                   {gpu::BlendOperation::Add, F::One, F::OneMinusSrcAlpha}};
        case rp::OutputBlend::Additive:
            return both(F::One, F::One);
        case rp::OutputBlend::Under:
            return both(F::OneMinusDstAlpha, F::One);
    }
    return std::nullopt;
}

Result<gpu::RenderPipeline> create_pipeline_variant(const gpu::Device& device,
                                                    const gpu::ShaderModule& module,
                                                    const gpu::PipelineLayout& layout,
                                                    const std::vector<PostTarget>& targets) {
    gpu::RenderPipelineDescriptor d;
    d.label = "PostProcess Pipeline Variant";
    d.layout = layout;
    d.vertex = {module, "vs_main", {}};
    std::vector<gpu::ColorTargetState> colour;
    for (const PostTarget& target : targets)
        colour.push_back({target.format, output_blend_state(target.blend), gpu::ColorWrite::All});
    d.fragment = gpu::FragmentState{module, "fs_main", std::move(colour)};
    return gpu::create_render_pipeline(device, d);
}

Result<std::string> post_mrt_source(const std::string& source, const ShaderPropertySchema& schema,
                                    std::uint32_t targets) {
    if (!is_scaffolded_post(ShaderDomain::PostProcess, source))
        return make_error(
            "not a vorn-scaffolding post-process shader: needs `fn fragment(in: PostInput) -> "
            "vec4<f32>` and may not hand-write `vs_main` / `fs_main`");
    if (targets == 0) return make_error("MRT post-process shader needs at least one output target");
    std::string entry =
        "\n// ── Engine-generated fullscreen MRT fragment entry (wraps author fragment()) ──\n"
        "struct VornPostMrtOutput {\n";
    for (std::uint32_t i = 0; i < targets; ++i)
        entry += fmt::format("    @location({}) target{}: vec4<f32>,\n", i, i);
    entry +=
        "}\n@fragment\nfn fs_main(vorn_in: PostInput) -> VornPostMrtOutput {\nlet vorn_color = "
        "fragment(vorn_in);\nvar out: VornPostMrtOutput;\n";
    for (std::uint32_t i = 0; i < targets; ++i)
        entry += fmt::format("    out.target{} = vorn_color;\n", i);
    entry += "    return out;\n}\n";
    return generate_material_interface(schema) + "#include \"vorn::post\"\n" + source + "\n" +
           entry;
}

std::optional<PostProgram> post_program(PostProcessRenderer& post, const std::string& name) {
    if (name == "__blit__") {
        if (!post.copy_pipeline || !post.copy_module) return std::nullopt;
        return PostProgram{name,
                           post_process_copy_source(),
                           {},
                           post.copy_module,
                           post.layout,
                           post.copy_pipeline,
                           post.empty_material};
    }
    PostProcessEffect* effect = find_post_process_effect(post, name);
    if (effect == nullptr || !effect->pipeline || !effect->module || effect->error)
        return std::nullopt;
    return PostProgram{effect->name,          effect->source,          post_process_schema(*effect),
                       effect->module,        effect->pipeline_layout, effect->pipeline,
                       effect->material_group};
}

ProgramPipeline program_pipeline(PostProcessRenderer& post, const gpu::Device& device,
                                 const PostProgram& program,
                                 const std::vector<PostTarget>& targets) {
    using Failure = ProgramPipeline::Failure;
    if (targets.size() == 1 && targets[0].format == post.format &&
        targets[0].blend == rp::OutputBlend::Replace)
        return {program.base};
    PostProcessPassVariants& cache = variants_of(post);
    std::tuple<std::string, std::vector<gpu::TextureFormat>, std::vector<rp::OutputBlend>> key{
        program.name, {}, {}};
    for (const PostTarget& target : targets) {
        std::get<1>(key).push_back(target.format);
        std::get<2>(key).push_back(target.blend);
    }
    if (auto found = cache.variants.find(key);
        found != cache.variants.end() && found->second.base == program.base)
        return {found->second.pipeline};
    gpu::ShaderModule module = program.module;
    if (targets.size() > 1) {
        const auto count = static_cast<std::uint32_t>(targets.size());
        const std::pair<std::string, std::uint32_t> mrt_key{program.name, count};
        auto kept = cache.mrt_modules.find(mrt_key);
        if (kept != cache.mrt_modules.end() && kept->second.base == program.base) {
            module = kept->second.module;
        } else {
            auto text = post_mrt_source(program.source, program.schema, count);
            if (!text) return {{}, Failure::Codegen, text.error()};
            auto finished = finalize_scaffolded_source(*text, program.schema, {});
            if (!finished) return {{}, Failure::Module, finished.error()};
            auto made = gpu::create_shader_module_wgsl(
                device, fmt::format("PostProcess MRT Shader [{} x{}]", program.name, count),
                *finished);
            if (!made) return {{}, Failure::Module, made.error()};
            module = *made;
            cache.mrt_modules[mrt_key] = {program.base, module};
        }
    }
    auto pipeline = create_pipeline_variant(device, module, program.layout, targets);
    if (!pipeline) return {{}, Failure::Pipeline, pipeline.error()};
    cache.variants[key] = {program.base, *pipeline};
    return {*pipeline};
}

PassVariantCounts pass_variant_counts(const PostProcessRenderer& post) {
    if (!post.pass_variants) return {};
    return {post.pass_variants->variants.size(), post.pass_variants->mrt_modules.size()};
}

void forget_post_process_variants(PostProcessRenderer& post, const std::string& name) {
    if (!post.pass_variants) return;
    std::erase_if(post.pass_variants->variants,
                  [&](const auto& entry) { return std::get<0>(entry.first) == name; });
    std::erase_if(post.pass_variants->mrt_modules,
                  [&](const auto& entry) { return entry.first.first == name; });
}

Result<void> draw_post_program(PostProcessRenderer& post, const gpu::Device& device,
                               const gpu::CommandEncoder& encoder, const PostProgram& program,
                               const gpu::RenderPipeline& pipeline, const gpu::TextureView& source,
                               const gpu::TextureView& depth,
                               const std::vector<PostDrawTarget>& targets, std::uint32_t width,
                               std::uint32_t height, const std::array<float, 4>& params,
                               const std::string& span) {
    const auto block =
        post_engine_block(post, std::max<std::uint32_t>(width, 1),
                          std::max<std::uint32_t>(height, 1), camera_post_view(post), params);
    auto uniform = take_exec_uniform(post, device, "PostProcess Feature Pass Uniform");
    if (!uniform) return make_error(uniform.error());
    if (auto written = gpu::queue_write_buffer(gpu::device_queue(device), *uniform, 0,
                                               std::as_bytes(std::span(block)));
        !written)
        return make_error(written.error());
    auto group =
        gpu::create_bind_group(device, {"PostProcess Feature Pass Group0",
                                        post.engine_layout,
                                        {{.binding = 0, .buffer = *uniform},
                                         {.binding = 1, .texture_view = source},
                                         {.binding = 2, .texture_view = depth},
                                         {.binding = 3, .sampler = post.blit_sampler},
                                         {.binding = 4, .texture_view = post.dummy_motion_view}}});
    if (!group) return make_error(group.error());
    gpu::RenderPassDescriptor pass;
    pass.label = "PostProcess Feature Pass";
    for (const PostDrawTarget& target : targets)
        pass.color_attachments.push_back({target.view, nullptr,
                                          target.load ? gpu::LoadOp::Load : gpu::LoadOp::Clear,
                                          gpu::StoreOp::Store, gpu::Color{0, 0, 0, 1}});
    pass.timestamp_writes = gpu_timing_timestamp_writes(span);
    auto recorder = gpu::begin_render_pass(encoder, pass);
    recorder.set_pipeline(pipeline);
    recorder.set_bind_group(0, *group);
    recorder.set_bind_group(1, program.material);
    recorder.draw(3, 1);
    recorder.end();
    return {};
}

}  // namespace vorn::engine
