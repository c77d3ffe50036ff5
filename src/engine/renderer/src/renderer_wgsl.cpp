/*
 * Gathers the renderer's WGSL programs into one list of names paired with their full source text.
 * The sources come from the functions of the other shader headers, and a call builds the list
 * afresh, so the caller owns the strings and no state is kept between calls.
 */
#include "vorn_engine/renderer_wgsl.hpp"

#include "vorn_engine/loading_screen.hpp"
#include "vorn_engine/oit.hpp"
#include "vorn_engine/point_shadows.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/shader_scaffold.hpp"
#include "vorn_engine/splat_shaders.hpp"

namespace vorn::engine {

std::vector<RendererWgsl> renderer_wgsl_sources() {
    // The labels are plain strings paired by hand with their source function, so a swapped pair
    // would still compile.
    std::vector<RendererWgsl> sources = {
        {"vertex_bounds_reduce.wgsl", std::string(vertex_bounds_reduce_shader_source())},
        {"Deferred Lighting Shader", deferred_resolve_shader_source()},
        {"Cull Shader", std::string(frustum_cull_shader_source())},
        {"Hi-Z Seed", std::string(hiz_seed_shader_source())},
        {"Hi-Z Reduce", std::string(hiz_reduce_shader_source())},
        {"Hi-Z Cull", std::string(hiz_occlude_shader_source())},
        {"Loading Shader", std::string(loading_shader_source())},
        {"OIT Composite Shader", std::string(oit_composite_shader_source())},
        {"Point Shadow Shader", std::string(point_shadow_shader_source())},
        {"PostProcess DepthCopy Shader", std::string(post_process_depth_copy_source())},
        {"Shadow Transmittance Shader", std::string(shadow_transmittance_shader_source())},
        {"skinning_pre_pass.wgsl", std::string(skinning_prepass_shader_source())},
        {"splat_pass.wgsl", std::string(splat_shader_source())},
    };
    // The copy program goes through the post-process wrapper like any effect; a wrapper that
    // refuses it shows as an empty source.
    auto copy = wrap_post_process_source(post_process_copy_source(), {});
    // Pushing an empty string on refusal keeps the entry, so the list has the same names and
    // length either way.
    sources.push_back({"PostProcess Shader [__blit__]", copy ? *copy : std::string()});
    return sources;
}

}  // namespace vorn::engine
