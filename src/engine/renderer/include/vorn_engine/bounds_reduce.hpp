#pragma once
// The bounds of vertices the GPU wrote (skinned instances after the skinning pre-pass): one
// workgroup per slice reduces its model-space positions to a box, written into the slot's
// pair of the reduced-bounds buffer, so culling covers the pose instead of the bind pose.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vorn::engine {

class GpuTiming;

// One slice to reduce; the shader's uniform is these five words and three of 0.
struct ReduceJob {
    std::uint32_t vertex_word_offset = 0;  // first vertex, in 32-bit words of the buffer
    std::uint32_t vertex_count = 0;
    std::uint32_t slot = 0;  // bounds go to reduced[2 x slot] and reduced[2 x slot + 1]
    std::uint32_t stride_words = 0;
    std::uint32_t position_word = 0;  // of the position's three floats inside a vertex
};

struct VertexBoundsReduce {
    gpu::BindGroupLayout bind_group_layout;
    gpu::ComputePipeline pipeline;
    std::vector<gpu::Buffer> job_pool;  // 32 bytes each; only grows
    std::uint32_t used = 0;             // pool buffers written this frame
};

extern const char* const kVertexBoundsReduceWgsl;

Result<VertexBoundsReduce> create_vertex_bounds_reduce(const gpu::Device& device);

// One compute pass labelled `label` over every job with vertices and a stride (the others are
// skipped); nothing is recorded without jobs. `timing` may be null.
Result<void> dispatch_vertex_bounds_reduce(VertexBoundsReduce& reduce, const gpu::Device& device,
                                           const gpu::Queue& queue,
                                           const gpu::CommandEncoder& encoder,
                                           const gpu::Buffer& vertices,
                                           const gpu::Buffer& reduced_bounds,
                                           std::span<const ReduceJob> jobs,
                                           const std::string& label, GpuTiming* timing);

}  // namespace vorn::engine
