// Shader sources from the built-in library, their translation, and the pipeline a shader
// draws with.

#include "renderer_internal.hpp"

#include <gpu/gpu.hpp>
#include <vorn_engine/builtin_library.hpp>
#include <vorn_log/log.hpp>

namespace vorn::engine {

// Searches the library linearly for an exact match on the prefixed name, so "lit" looks for
// "@builtin::lit". The result is a copy, or nullopt when no entry matches.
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

// Tries the shader's own pipeline first and then the error shader's for the same surface format
// and vertex pool, so a broken shader still draws visibly. The second lookup's result is returned
// unchecked, so callers must handle null.
const gpu::RenderPipeline* forward_pipeline(const RendererState& state, const std::string& shader,
                                            VertexPool pool) {
    const auto packed = static_cast<std::uint8_t>(pool == VertexPool::PackedStatic);
    const gpu::TextureFormat format = state.surface_config.format;
    if (auto* found = get_pipeline(state.pipeline_manager, shader, format, RenderState{}, packed))
        return found;
    return get_pipeline(state.pipeline_manager, kErrorShader, format, RenderState{}, packed,
                        PipelineFamily::Forward, false);
}

}  // namespace detail

// Returns false when the renderer has no state or the pipeline cannot be built. Invalidation comes
// before the build, so after a failure the old source's pipelines are gone as well and drawing
// falls back to the error shader.
bool register_shader(Renderer& renderer, const std::string& name, const std::string& wgsl) {
    if (!renderer.state) return false;
    RendererState& state = *renderer.state;
    // A new source replaces everything built from the old one.
    invalidate_shader(state.pipeline_manager, name);
    auto made = create_material_pipeline(state.pipeline_manager, state.device, name, wgsl,
                                         "vs_main", "fs_main", state.surface_config.format);
    if (!made) {
        VORN_ERROR("Pipeline creation failed for '{}': {} (drawing with {})", name, made.error(),
                   kErrorShader);
        state.pipeline_manager.failed[name] = made.error();
        return false;
    }
    // Clears the error of an earlier attempt, so a corrected source is no longer listed as failed.
    state.pipeline_manager.failed.erase(name);
    return true;
}

}  // namespace vorn::engine
