// Shader sources from the built-in library, their translation, and the pipeline a shader
// draws with.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>
#include <vorn_engine/builtin_library.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {

std::optional<std::string> builtin_shader_source(const std::string& name) {
    const std::string reference = "@builtin::" + name;
    for (const LibraryRefText& text : compiled_builtin_library().ref_texts) {
        if (text.name == reference) return std::string(text.text);
    }
    return std::nullopt;
}

namespace detail {

Result<gpu::ShaderModule> compile_wgsl_module(RendererState& state, const std::string& label,
                                              const std::string& source) {
    auto module = gpu::create_shader_module_wgsl(state.device, label, source);
    if (!module) {
        VORN_ERROR("Shader compilation failed for '{}': {}", label, module.error());
        return make_error(module.error());
    }
    return *module;
}

const gpu::RenderPipeline* forward_pipeline(const RendererState& state, const std::string& shader,
                                            VertexPool pool) {
    const auto& pipelines = state.pipeline_manager.pipelines;
    auto found = pipelines.find({shader, pool, 0, MeshPass::Forward});
    if (found == pipelines.end())
        found = pipelines.find({kErrorShader, pool, 0, MeshPass::Forward});
    return found == pipelines.end() ? nullptr : &found->second;
}

}  // namespace detail

bool register_shader(Renderer& renderer, const std::string& name, const std::string& wgsl) {
    if (!renderer.state) return false;
    RendererState& state = *renderer.state;
    auto& manager = state.pipeline_manager;
    auto module = gpu::create_shader_module_wgsl(state.device, name, wgsl);
    if (!module) {
        VORN_ERROR("Shader compilation failed for '{}': {} (drawing with {})", name, module.error(),
                   kErrorShader);
        manager.failed[name] = module.error();
        for (auto it = manager.pipelines.begin(); it != manager.pipelines.end();)
            it = it->first.shader == name ? manager.pipelines.erase(it) : std::next(it);
        return false;
    }
    std::map<PipelineKey, gpu::RenderPipeline> made;
    for (VertexPool pool : kVertexPools) {
        gpu::RenderPipelineDescriptor d;
        d.label = name;
        d.layout = state.mesh_pipeline_layout;
        d.vertex = {*module, "vs_main", {vertex_pool_layout(pool)}};
        d.depth_stencil = gpu::DepthStencilState{.format = gpu::TextureFormat::Depth32Float,
                                                 .depth_write_enabled = true,
                                                 .depth_compare = gpu::CompareFunction::Greater};
        d.fragment = gpu::FragmentState{
            *module,
            "fs_main",
            {{state.surface_config.format},
             {gpu::TextureFormat::RG16Float, std::nullopt, gpu::ColorWrite::None}}};
        auto pipeline = gpu::create_render_pipeline(state.device, d);
        if (!pipeline) {
            VORN_ERROR("Pipeline creation failed for '{}': {} (drawing with {})", name,
                       pipeline.error(), kErrorShader);
            manager.failed[name] = pipeline.error();
            return false;
        }
        for (std::uint32_t variant : kBaseVariantKeys)
            made[{name, pool, variant, MeshPass::Forward}] = *pipeline;
    }
    for (auto& [key, pipeline] : made)
        manager.pipelines[key] = std::move(pipeline);
    manager.modules[name] = *module;
    manager.failed.erase(name);
    return true;
}

}  // namespace vorn::engine
