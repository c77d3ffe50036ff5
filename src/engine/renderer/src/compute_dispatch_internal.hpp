#pragma once
// The mixed-binding tier's dispatch with buffers of the engine's own beside the scripts'.

#include "vorn_engine/gpu_textures.hpp"

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <functional>
#include <map>
#include <string>

namespace vorn::engine {

// Engine buffers a dispatch binds by name ("@vertex:<guid>"): each one's buffer and window.
using EngineBufferBindings = std::map<std::string, gpu::BindGroupEntry, std::less<>>;

// `GpuTextureManager::dispatch` where a buffer resource may also name one of `engine`, bound
// as storage. With `engine` set the caller records the outcome under its own target.
Result<void> dispatch_with_engine_buffers(GpuTextureManager& manager, const gpu::Device& device,
                                          const gpu::Queue& queue,
                                          const gpu_texture_command::Dispatch& c,
                                          const ComputeDispatchSources& sources,
                                          gpu::CommandEncoder& batch, double now_ms,
                                          const EngineBufferBindings* engine);

}  // namespace vorn::engine
