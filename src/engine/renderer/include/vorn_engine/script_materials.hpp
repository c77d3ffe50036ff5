#pragma once
// The scripts' material work (`materialgpu.register`, `setProperty`, `setTexture`) applied to
// the renderer's material table before the frame prepares its dirty materials.

#include <vorn_scripting/ffi_callbacks/gpu_material_tables.hpp>

#include <cstddef>
#include <vector>

namespace vorn::engine {

struct ShaderRegistry;
class MaterialRegistry;

// Applies the requests in order. A registration builds the material from its source
// definition, or brings an existing one of that key in line with it: every texture slot the
// source names goes through `set_material_texture`, so an unchanged slot leaves the material's
// bind group alone. How many requests were applied.
std::size_t apply_script_material_commands(MaterialRegistry& materials,
                                           const ShaderRegistry* shaders,
                                           std::vector<scripting::MaterialGpuCommand> commands);

}  // namespace vorn::engine
