#pragma once
// compute.compile: a `.computeShader`'s author source and its bindings.yaml declarations become
// an extended (volume) shader registration with its parameter block, on the ray-trace backend
// the renderer chose; a shader that does not assemble or validate logs one ERROR line and
// queues nothing, leaving an earlier shader of the name as it was.

#include "vorn_engine/compute_scaffold.hpp"
#include "vorn_engine/gpu_textures.hpp"

#include <string_view>
#include <vector>

namespace vorn::scripting {
struct ComputeCommand;
}  // namespace vorn::scripting

namespace vorn::engine {

// The renderer's texture-format parser, asked about a storage texture's format.
StorageFormatAnswer renderer_storage_format(std::string_view format);

// The commands one "compile" call becomes: the registration, then the parameter block when the
// shader declares parameters; none when it failed.
std::vector<GpuTextureCommand> compile_script_compute_shader(
    const scripting::ComputeCommand& command, const ShaderModuleMap& includes,
    bool hardware_ray_queries);

}  // namespace vorn::engine
