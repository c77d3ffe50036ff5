#pragma once
// The WGSL programs the renderer carries in its own code (not the library's shader files), each
// as the GPU layer receives it, so that a test can hold every one of them to valid SPIR-V.

#include <string>
#include <string_view>
#include <vector>

namespace vorn::engine {

struct RendererWgsl {
    std::string label;   // the shader module's label
    std::string source;  // the full text handed to the translator
};

// Every embedded program, in no particular order.
std::vector<RendererWgsl> renderer_wgsl_sources();

// The programs one at a time, from the files that use them.
std::string_view vertex_bounds_reduce_shader_source();
std::string deferred_resolve_shader_source();
std::string_view frustum_cull_shader_source();
std::string_view hiz_seed_shader_source();
std::string_view hiz_reduce_shader_source();
std::string_view hiz_occlude_shader_source();
std::string_view post_process_depth_copy_source();
std::string_view shadow_transmittance_shader_source();
std::string_view skinning_prepass_shader_source();

}  // namespace vorn::engine
