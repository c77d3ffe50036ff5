#pragma once
// Skinned meshes deformed on the GPU once per frame, before any pass draws them. A compute
// pass reads each skinned instance's source vertices and joint matrices and writes deformed
// vertices, in the 92-byte standard layout, into that instance's slice of one shared
// post-skinned buffer; surface shaders never see joints or weights. The same pass re-skins
// with the previous frame's joint matrices into a parallel buffer, so motion vectors include
// skeletal deformation.
//
// The job system fills `jobs` and hands out the slices each frame; the frame render then runs
// the pre-pass once into its own encoder.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

class GpuTiming;
struct GpuMesh;
struct RendererState;

inline constexpr std::uint64_t kSkinnedVertexStride = 92;
inline constexpr std::uint32_t kNoPreviousJoints = 0xFFFFFFFFu;
// The post-skinned buffers never regrow to fewer vertices than this.
inline constexpr std::uint64_t kMinSkinnedSliceCapacity = 262'144;

// One skinned instance to deform this frame.
struct SkinJob {
    std::string key;                  // of the slice and of the previous joint base
    gpu::Buffer source;               // the mesh's vertex storage buffer, standard layout
    std::uint64_t source_offset = 0;  // bytes
    std::uint32_t vertex_count = 0;
    std::uint32_t joint_base = 0;   // first matrix of the instance in the joint-matrix buffer
    std::uint32_t node_base = 0;    // first matrix of the instance in the node-transform buffer
    float weight_influence = 1.0f;  // 0 rest pose, 1 full skin
};

// The shader's per-job uniform, word for word.
struct SkinJobUniform {
    std::uint32_t source_vertex_offset = 0;  // words
    std::uint32_t target_vertex_offset = 0;  // words
    std::uint32_t vertex_count = 0;
    std::uint32_t joint_base = 0;
    std::uint32_t node_base = 0;
    float weight_influence = 0.0f;
    std::uint32_t prev_joint_base = kNoPreviousJoints;
    std::uint32_t pad1 = 0;
};
static_assert(sizeof(SkinJobUniform) == 32);

struct SkinSlice {
    std::uint64_t offset = 0;  // bytes into the post-skinned buffer, a multiple of 92
    std::uint32_t vertex_count = 0;
    bool operator==(const SkinSlice&) const = default;
};

struct SkinningPrePass {
    std::vector<SkinJob> jobs;
    std::vector<gpu::Buffer> job_uniform_pool;  // only grows
    std::uint32_t job_uniforms_used = 0;
    gpu::BindGroupLayout bind_group_layout;
    gpu::PipelineLayout pipeline_layout;
    gpu::ComputePipeline pipeline;
    gpu::Buffer post_skinned_vertices;
    gpu::Buffer prev_positions;
    gpu::Buffer prev_joint_matrices;
    std::unordered_map<std::string, std::uint32_t> prev_joint_bases;
    std::unordered_map<std::string, SkinSlice> slices;
    // The slices of the instances given jobs by the last `prepare_skinning_jobs`: the draws
    // show those instances from the post-skinned buffer (an instance left out, say at weight
    // influence 0, is drawn from its own mesh again).
    std::unordered_map<std::string, SkinSlice> drawn;
    std::uint64_t slice_capacity = 1;  // vertices; the first buffers hold one
    std::uint64_t slice_used = 0;
    // Added to the post-skinned buffer's usages (the ray-tracing build inputs' when chosen).
    gpu::BufferUsage extra_usage = gpu::BufferUsage::None;
};

extern const char* const kSkinningPrePassWgsl;

// The pipeline, its layouts and the first (one-vertex) buffers.
Result<SkinningPrePass> create_skinning_prepass(const gpu::Device& device,
                                                gpu::BufferUsage extra_usage = {});

// The renderer's pre-pass, made on first use (the pipeline is not built for worlds that never
// show a skinned mesh).
Result<SkinningPrePass*> ensure_skinning_prepass(RendererState& state);

// Records the pass on `encoder` and takes the jobs; the copy of this frame's joint matrices
// into the previous-frame buffer follows it on the same encoder. `timing` may be null.
Result<void> run_skinning_prepass(SkinningPrePass& pass, const gpu::Device& device,
                                  const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                  const gpu::Buffer& joint_matrices, std::uint64_t joint_bytes,
                                  const gpu::Buffer& node_transforms, GpuTiming* timing = nullptr);

// The post-skinned slice of an instance, for the draws that read it.
std::optional<SkinSlice> named_record_lookup_pair(const SkinningPrePass& pass,
                                                  std::string_view key);

// The slice a draw of the renderable `key` reads instead of its mesh's vertices: only while
// the instance has a job and its slice still holds the mesh's vertex count.
const SkinSlice* drawn_skin_slice(const RendererState& state, std::string_view key,
                                  std::uint32_t vertex_count);

// ---- The job system ----

// A skinned instance as the animation side hands it over: its key, the mesh it shows, and
// where its matrices start in the joint and node buffers.
struct SkinnedInstance {
    std::string key;
    std::string mesh;
    std::uint32_t joint_base = 0;
    std::uint32_t node_base = 0;
    float weight_influence = 1.0f;
};

// This frame's jobs: one per instance whose weight influence is above 0 and whose mesh is on
// the GPU with vertices and a vertex storage buffer; new or resized keys get a slice, the
// post-skinned buffers growing (contents kept) when the slices outrun them.
Result<void> prepare_skinning_jobs(SkinningPrePass& pass, const gpu::Device& device,
                                   const gpu::Queue& queue,
                                   std::span<const SkinnedInstance> instances,
                                   const std::unordered_map<std::string, GpuMesh>& meshes);

}  // namespace vorn::engine
