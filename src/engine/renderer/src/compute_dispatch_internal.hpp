#pragma once
// The mixed-binding tier's dispatch with buffers of the engine's own beside the scripts'.

#include "vorn_engine/gpu_textures.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vorn::engine {

struct RendererState;
struct GpuMesh;

// `GpuTextureManager::dispatch` where a buffer resource may also name one of `engine`: vertex
// buffers bound as storage, their layouts as uniforms. Unless `records`, the caller records
// the outcome under its own target.
Result<void> dispatch_with_engine_buffers(GpuTextureManager& manager, const gpu::Device& device,
                                          const gpu::Queue& queue,
                                          const gpu_texture_command::Dispatch& c,
                                          const ComputeDispatchSources& sources,
                                          gpu::CommandEncoder& batch, double now_ms,
                                          const EngineBufferBindings* engine, bool records);

// The engine's vertex buffers among a dispatch's names, each with its layout uniform; the
// first name that cannot be bound fails the whole.
Result<EngineBufferBindings> engine_vertex_bindings(const RendererState& state,
                                                   const std::vector<std::string>& names);
// The window of the engine's vertex buffers that holds one resident mesh's vertices.
Result<gpu::BindGroupEntry> mesh_vertex_binding(const RendererState& state, const GpuMesh& mesh,
                                                const std::string& guid);

}  // namespace vorn::engine
