#pragma once
// The scripts' shader work: `shader.compile` (an authored surface, sky, post-process or screen
// shader with its declared properties, scaffolded once and registered under every key it
// names) and `shader.registerModule` (a WGSL chunk filed for `#include`).

#include <vorn_scripting/ffi_callbacks/gpu_material_tables.hpp>

#include <cstddef>
#include <vector>

namespace vorn::engine {

struct ShaderRegistry;
struct RendererState;
class MaterialRegistry;

// Applies the requests in order and reports each compiled key's outcome to the scripts'
// `shader.status`. With a renderer, the pipelines built from a key's older source are dropped
// so that its next use builds them anew, and the materials drawing with a key are prepared
// again over its new layouts. How many requests were applied.
std::size_t apply_script_shader_commands(ShaderRegistry& registry, RendererState* state,
                                         std::vector<scripting::ShaderCommand> commands,
                                         MaterialRegistry* materials = nullptr);

}  // namespace vorn::engine
