/*
 * Skins mesh vertices on the GPU with a compute shader and keeps the results in one large vertex
 * buffer, beside a twin buffer of last frame's positions. Every instance key owns a slice of both
 * buffers, which it keeps from frame to frame while its vertex count stays the same. A frame first
 * calls prepare_skinning_jobs, which hands out slices, grows the buffers and queues jobs, then
 * run_skinning_prepass, which records one dispatch per job and saves the joint matrices for the
 * next frame. Draw code then finds the skinned vertices through drawn_skin_slice.
 */
#include "vorn_engine/skinning_prepass.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include "vorn_engine/gpu_timing.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <gpu/gpu.hpp>

#include <algorithm>
#include <cstring>

namespace vorn::engine {

// Vertices are read as raw 32-bit words, 23 to a vertex: position at 0, normal at 3, two joint
// indices packed in each of words 8 and 9, weights at 10 to 13, node index at 14, tangent at 15. A
// packed word of 0x00050002 gives joints 2 and 5. Weights summing above 0.0001 are normalised and
// blend four joint matrices; otherwise the node transform moves the vertex. Joint and weight words
// are written as zero, so the output carries no skinning of its own. All offsets in the job count
// words, not bytes.
const char* const kSkinningPrePassWgsl = R"(
struct SkinJob {
    source_vertex_offset: u32,
    target_vertex_offset: u32,
    vertex_count: u32,
    joint_base: u32,
    node_base: u32,
    weight_influence: f32,
    prev_joint_base: u32,
    _pad1: u32,
};

@group(0) @binding(0) var<storage, read> source_vertices: array<u32>;
@group(0) @binding(1) var<storage, read_write> target_vertices: array<u32>;
@group(0) @binding(2) var<storage, read> joint_matrices: array<mat4x4<f32>>;
@group(0) @binding(3) var<storage, read> node_transforms: array<mat4x4<f32>>;
@group(0) @binding(4) var<uniform> job: SkinJob;
@group(0) @binding(5) var<storage, read> prev_joint_matrices: array<mat4x4<f32>>;
@group(0) @binding(6) var<storage, read_write> prev_positions: array<u32>;

const WORDS_PER_VERTEX: u32 = 23u;
const NO_PREVIOUS: u32 = 0xFFFFFFFFu;

fn source_f32(word: u32) -> f32 {
    return bitcast<f32>(source_vertices[word]);
}

fn source_vec3(word: u32) -> vec3<f32> {
    return vec3<f32>(source_f32(word), source_f32(word + 1u), source_f32(word + 2u));
}

fn write_target_vec3(word: u32, value: vec3<f32>) {
    target_vertices[word] = bitcast<u32>(value.x);
    target_vertices[word + 1u] = bitcast<u32>(value.y);
    target_vertices[word + 2u] = bitcast<u32>(value.z);
}

@compute @workgroup_size(64)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>) {
    let v = id.x;
    if (v >= job.vertex_count) {
        return;
    }
    let src = job.source_vertex_offset + v * WORDS_PER_VERTEX;
    let dst = job.target_vertex_offset + v * WORDS_PER_VERTEX;

    let position = source_vec3(src);
    let normal = source_vec3(src + 3u);
    let tangent = source_vec3(src + 15u);
    let packed01 = source_vertices[src + 8u];
    let packed23 = source_vertices[src + 9u];
    let joints = vec4<u32>(packed01 & 0xFFFFu, packed01 >> 16u, packed23 & 0xFFFFu,
                           packed23 >> 16u);
    let weights = vec4<f32>(source_f32(src + 10u), source_f32(src + 11u),
                            source_f32(src + 12u), source_f32(src + 13u));
    let node_index = source_vertices[src + 14u];
    let s = weights.x + weights.y + weights.z + weights.w;

    var final_position = position;
    var final_normal = normal;
    var final_tangent = tangent;
    var previous = position;
    if (s > 0.0001) {
        let w = weights / s;
        let m0 = joint_matrices[job.joint_base + joints.x];
        let m1 = joint_matrices[job.joint_base + joints.y];
        let m2 = joint_matrices[job.joint_base + joints.z];
        let m3 = joint_matrices[job.joint_base + joints.w];
        let p = vec4<f32>(position, 1.0);
        let n = vec4<f32>(normal, 0.0);
        let t = vec4<f32>(tangent, 0.0);
        let skinned_position = ((m0 * p) * w.x + (m1 * p) * w.y + (m2 * p) * w.z +
                                (m3 * p) * w.w).xyz;
        let skinned_normal = ((m0 * n) * w.x + (m1 * n) * w.y + (m2 * n) * w.z +
                              (m3 * n) * w.w).xyz;
        let skinned_tangent = ((m0 * t) * w.x + (m1 * t) * w.y + (m2 * t) * w.z +
                               (m3 * t) * w.w).xyz;
        final_position = mix(position, skinned_position, job.weight_influence);
        final_normal = mix(normal, skinned_normal, job.weight_influence);
        final_tangent = mix(tangent, skinned_tangent, job.weight_influence);
        previous = final_position;
        if (job.prev_joint_base != NO_PREVIOUS) {
            let p0 = prev_joint_matrices[job.prev_joint_base + joints.x];
            let p1 = prev_joint_matrices[job.prev_joint_base + joints.y];
            let p2 = prev_joint_matrices[job.prev_joint_base + joints.z];
            let p3 = prev_joint_matrices[job.prev_joint_base + joints.w];
            let prev_skinned = ((p0 * p) * w.x + (p1 * p) * w.y + (p2 * p) * w.z +
                                (p3 * p) * w.w).xyz;
            previous = mix(position, prev_skinned, job.weight_influence);
        }
    } else {
        let node = node_transforms[job.node_base + node_index];
        final_position = (node * vec4<f32>(position, 1.0)).xyz;
        final_normal = (node * vec4<f32>(normal, 0.0)).xyz;
        final_tangent = (node * vec4<f32>(tangent, 0.0)).xyz;
        previous = final_position;
    }

    write_target_vec3(dst, final_position);
    write_target_vec3(dst + 3u, final_normal);
    target_vertices[dst + 6u] = source_vertices[src + 6u];
    target_vertices[dst + 7u] = source_vertices[src + 7u];
    for (var k = 8u; k < 14u; k = k + 1u) {
        target_vertices[dst + k] = 0u;
    }
    target_vertices[dst + 14u] = node_index;
    write_target_vec3(dst + 15u, final_tangent);
    target_vertices[dst + 18u] = source_vertices[src + 18u];
    for (var k = 19u; k < 23u; k = k + 1u) {
        target_vertices[dst + k] = source_vertices[src + k];
    }

    prev_positions[dst] = bitcast<u32>(previous.x);
    prev_positions[dst + 1u] = bitcast<u32>(previous.y);
    prev_positions[dst + 2u] = bitcast<u32>(previous.z);
}
)";

// The view covers a string literal, so it stays valid for the whole run, and it is the same text
// the pipeline is compiled from.
std::string_view skinning_prepass_shader_source() {
    return kSkinningPrePassWgsl;
}

namespace {

using gpu::BufferUsage;

// The compute pass writes these buffers as storage and draws read them as vertices. Both copy
// flags serve growth, where the old buffer is the source and the new one the destination.
constexpr BufferUsage kSkinnedUsage =
    BufferUsage::Vertex | BufferUsage::Storage | BufferUsage::CopySrc | BufferUsage::CopyDst;

Result<gpu::Buffer> make_buffer(const gpu::Device& device, const char* label, std::uint64_t size,
                                BufferUsage usage) {
    auto made = gpu::create_buffer(device, {.label = label, .size = size, .usage = usage});
    if (!made) return make_error(made.error());
    return *made;
}

// Makes the target and previous-position buffers for the given number of vertices. Only the target
// gets extra_usage.
Result<void> make_post_skinned_buffers(SkinningPrePass& pass, const gpu::Device& device,
                                       std::uint64_t vertices) {
    // The shader steps 23 words, or 92 bytes, per vertex, so kSkinnedVertexStride has to agree
    // with it or the slices would overlap or drift apart.
    const std::uint64_t bytes = vertices * kSkinnedVertexStride;
    auto target = make_buffer(device, "skinning.post_skinned_vertex_buffer", bytes,
                              kSkinnedUsage | pass.extra_usage);
    if (!target) return make_error(target.error());
    // The same size as the target, though only three words of each vertex are written, because the
    // shader uses one word offset for both buffers.
    auto previous = make_buffer(device, "skinning.prev_position_buffer", bytes, kSkinnedUsage);
    if (!previous) return make_error(previous.error());
    // The fields are set after both buffers exist, so a failure above leaves the pass with its
    // old, matching pair.
    pass.post_skinned_vertices = *target;
    pass.prev_positions = *previous;
    return {};
}

// Both post-skinned buffers made anew at the larger size, the slices handed out so far copied
// across, so instances skinned before keep their vertices until their next dispatch.
Result<void> grow_post_skinned_buffers(SkinningPrePass& pass, const gpu::Device& device,
                                       const gpu::Queue& queue, std::uint64_t needed) {
    // Doubling keeps regrowth rare, while needed covers a single mesh larger than that. With a
    // capacity of 1000 and 2500 needed, doubling gives 2000 and the result is at least 2500.
    const std::uint64_t vertices =
        std::max({pass.slice_capacity * 2, needed, kMinSkinnedSliceCapacity});
    // These handles have to be taken first, because the next call overwrites both fields and the
    // copies below still read the old buffers.
    const gpu::Buffer old_target = pass.post_skinned_vertices;
    const gpu::Buffer old_previous = pass.prev_positions;
    if (auto made = make_post_skinned_buffers(pass, device, vertices); !made) return made;
    // The caller has not yet added the new slice to slice_used, so this spans just the slices that
    // were handed out before.
    const std::uint64_t used = pass.slice_used * kSkinnedVertexStride;
    if (used > 0) {
        // The copy has its own command buffer, submitted at once. It therefore runs ahead of the
        // dispatches that run_skinning_prepass records later for the queued jobs.
        auto encoder = gpu::create_command_encoder(device, {"skinning.grow"});
        gpu::copy_buffer_to_buffer(encoder, old_target, 0, pass.post_skinned_vertices, 0, used);
        gpu::copy_buffer_to_buffer(encoder, old_previous, 0, pass.prev_positions, 0, used);
        auto commands = gpu::finish(encoder);
        if (!commands) return make_error(commands.error());
        if (auto submitted = gpu::queue_submit(queue, std::span(&*commands, 1)); !submitted)
            return make_error(submitted.error());
    }
    pass.slice_capacity = vertices;
    return {};
}

}  // namespace

// Builds the layout, the pipeline and small first buffers. Any failing step returns its error, and
// no pass is handed out.
Result<SkinningPrePass> create_skinning_prepass(const gpu::Device& device,
                                                gpu::BufferUsage extra_usage) {
    using gpu::BindingType;
    SkinningPrePass pass;
    // This has to be set before the buffers are made, and it stays in the pass because every
    // regrowth needs the same flags again.
    pass.extra_usage = extra_usage;
    auto entry = [](std::uint32_t binding, BindingType type) {
        return gpu::BindGroupLayoutEntry{
            .binding = binding, .visibility = gpu::ShaderStage::Compute, .type = type};
    };
    // Numbers and types mirror the shader's declarations: 1 and 6 are read_write there and so
    // plain storage here, 4 is the uniform, and the rest are read-only. A change on one side needs
    // the same change on the other.
    auto layout = gpu::create_bind_group_layout(
        device,
        {"skinning.bind_group_layout",
         {entry(0, BindingType::ReadOnlyStorageBuffer), entry(1, BindingType::StorageBuffer),
          entry(2, BindingType::ReadOnlyStorageBuffer),
          entry(3, BindingType::ReadOnlyStorageBuffer), entry(4, BindingType::UniformBuffer),
          entry(5, BindingType::ReadOnlyStorageBuffer), entry(6, BindingType::StorageBuffer)}});
    if (!layout) return make_error(layout.error());
    pass.bind_group_layout = *layout;
    auto pipeline_layout =
        gpu::create_pipeline_layout(device, {"skinning.pipeline_layout", {*layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    pass.pipeline_layout = *pipeline_layout;
    auto module =
        gpu::create_shader_module_wgsl(device, "skinning_pre_pass.wgsl", kSkinningPrePassWgsl);
    if (!module) return make_error(module.error());
    auto pipeline = gpu::create_compute_pipeline(
        device, {"skinning.pipeline", *pipeline_layout, *module, "cs_main"});
    if (!pipeline) return make_error(pipeline.error());
    pass.pipeline = *pipeline;
    // Room for one vertex gives both fields a valid buffer from the start; prepare_skinning_jobs
    // replaces them when it grows.
    if (auto made = make_post_skinned_buffers(pass, device, 1); !made)
        return make_error(made.error());
    // One 4x4 float matrix takes 64 bytes. Binding 5 needs a buffer even in the first frame, when
    // no previous matrices exist yet.
    auto previous_joints = make_buffer(device, "skinning.prev_joint_matrices", 64,
                                       BufferUsage::Storage | BufferUsage::CopyDst);
    if (!previous_joints) return make_error(previous_joints.error());
    pass.prev_joint_matrices = *previous_joints;
    return pass;
}

// Builds the pass on first use and returns the same one afterwards. The state owns it, so callers
// just borrow the pointer. A failure stores nothing, and the next call tries again.
Result<SkinningPrePass*> ensure_skinning_prepass(RendererState& state) {
    if (!state.skinning) {
        // Buffer usage is fixed at creation, so the ray tracing backend in force at this first
        // call decides whether skinned vertices can feed acceleration structure builds.
        auto made =
            create_skinning_prepass(state.device, state.ray_tracing == RaytraceBackend::Hardware
                                                      ? gpu::BufferUsage::AccelerationStructureInput
                                                      : gpu::BufferUsage::None);
        if (!made) return make_error(made.error());
        state.skinning = std::make_shared<SkinningPrePass>(std::move(*made));
    }
    return state.skinning.get();
}

// Records the queued jobs into the caller's encoder, then turns this frame's joint matrices and
// bases into the history the next frame reads. An error during the dispatches returns before that
// last step, so the older history stays in place.
Result<void> run_skinning_prepass(SkinningPrePass& pass, const gpu::Device& device,
                                  const gpu::Queue& queue, const gpu::CommandEncoder& encoder,
                                  const gpu::Buffer& joint_matrices, std::uint64_t joint_bytes,
                                  const gpu::Buffer& node_transforms, GpuTiming* timing) {
    // The jobs are taken out of the pass, so a second run without a new prepare_skinning_jobs
    // dispatches nothing. The clear is needed because a moved-from vector has no specified
    // content.
    std::vector<SkinJob> jobs = std::move(pass.jobs);
    pass.jobs.clear();
    // The pool is filled before the compute pass opens, so this early return leaves no pass to
    // end. With 3 jobs, none used and one buffer in the pool, two more are made.
    while (pass.job_uniform_pool.size() < pass.job_uniforms_used + jobs.size()) {
        auto made = make_buffer(device, "skinning.job_uniform", sizeof(SkinJobUniform),
                                BufferUsage::Uniform | BufferUsage::CopyDst);
        if (!made) return make_error(made.error());
        pass.job_uniform_pool.push_back(*made);
    }

    // This frame's bases gather here and replace the old map after the loop, so each lookup below
    // still finds last frame's base.
    std::unordered_map<std::string, std::uint32_t> joint_bases_now;
    gpu::ComputePassDescriptor descriptor{"skinning.pre_pass", std::nullopt};
    if (timing != nullptr) descriptor.timestamp_writes = timing->span_timestamp_writes("skinning");
    gpu::ComputePassEncoder compute = gpu::begin_compute_pass(encoder, descriptor);
    compute.set_pipeline(pass.pipeline);
    // The pass is ended on every road out, or the frame's encoder stays unusable.
    Result<void> outcome;
    for (const SkinJob& job : jobs) {
        auto slice = pass.slices.find(job.key);
        // A key prepared twice with different meshes ends up with the later slice. If the counts
        // were 500 and then 800, the 500-vertex job no longer matches and is dropped instead of
        // writing with the wrong size.
        if (slice == pass.slices.end() || slice->second.vertex_count != job.vertex_count) continue;
        auto previous = pass.prev_joint_bases.find(job.key);
        SkinJobUniform uniform;
        // Byte offsets become word offsets for the shader. A slice starting ten 92-byte vertices
        // in lies at byte 920, which is word 230.
        uniform.source_vertex_offset = static_cast<std::uint32_t>(job.source_offset / 4);
        uniform.target_vertex_offset = static_cast<std::uint32_t>(slice->second.offset / 4);
        uniform.vertex_count = slice->second.vertex_count;
        uniform.joint_base = job.joint_base;
        uniform.node_base = job.node_base;
        uniform.weight_influence = job.weight_influence;
        // A key without a dispatch last frame gets the marker, which has to equal the shader's
        // NO_PREVIOUS. The shader then stores the current position as the previous one, so the
        // instance shows no motion from skinning.
        uniform.prev_joint_base =
            previous == pass.prev_joint_bases.end() ? kNoPreviousJoints : previous->second;
        joint_bases_now[job.key] = job.joint_base;

        // Each job its own uniform buffer: queue writes land before the pass runs, so one
        // shared buffer would leave every dispatch reading the last job's values.
        const gpu::Buffer& uniform_buffer = pass.job_uniform_pool[pass.job_uniforms_used];
        std::array<std::byte, sizeof(SkinJobUniform)> bytes;
        std::memcpy(bytes.data(), &uniform, sizeof uniform);
        if (auto written = gpu::queue_write_buffer(queue, uniform_buffer, 0, bytes); !written) {
            outcome = make_error(written.error());
            break;
        }
        ++pass.job_uniforms_used;

        auto whole = [](std::uint32_t binding, const gpu::Buffer& buffer) {
            return gpu::BindGroupEntry{.binding = binding, .buffer = buffer};
        };
        // Each job has its own source and uniform buffer and so needs its own group. Whole buffers
        // are bound and the offsets travel in the uniform, so slices need not meet the alignment
        // rules for storage binding offsets.
        auto group = gpu::create_bind_group(
            device, {"skinning.bind_group",
                     pass.bind_group_layout,
                     {whole(0, job.source), whole(1, pass.post_skinned_vertices),
                      whole(2, joint_matrices), whole(3, node_transforms), whole(4, uniform_buffer),
                      whole(5, pass.prev_joint_matrices), whole(6, pass.prev_positions)}});
        if (!group) {
            outcome = make_error(group.error());
            break;
        }
        compute.set_bind_group(0, *group);
        // Rounds up to whole workgroups of 64. For 130 vertices this gives 3 groups, or 192
        // invocations, and the shader returns early in the last 62.
        compute.dispatch_workgroups((slice->second.vertex_count + 63) / 64);
    }
    compute.end();
    if (!outcome) return outcome;

    // The old contents need no copying, since the copy below refills the buffer. Dispatches
    // already recorded keep the buffer their bind group was made with.
    if (gpu::buffer_size(pass.prev_joint_matrices) < joint_bytes) {
        auto grown = make_buffer(device, "skinning.prev_joint_matrices",
                                 std::max<std::uint64_t>(joint_bytes, 64),
                                 BufferUsage::Storage | BufferUsage::CopyDst);
        if (!grown) return make_error(grown.error());
        pass.prev_joint_matrices = *grown;
    }
    // Recorded after the compute pass on the same encoder, so the dispatches read last frame's
    // matrices before these overwrite them.
    if (joint_bytes > 0)
        gpu::copy_buffer_to_buffer(encoder, joint_matrices, 0, pass.prev_joint_matrices, 0,
                                   joint_bytes);
    // The bases index into the matrices just copied, so both have to change together. A key that
    // had no dispatch this frame loses its entry and starts again without a previous pose.
    pass.prev_joint_bases = std::move(joint_bases_now);
    return {};
}

// Finds the slice a key holds, even if the instance was not prepared this frame. The result is a
// copy, so later changes to the map do not affect it.
std::optional<SkinSlice> named_record_lookup_pair(const SkinningPrePass& pass,
                                                  std::string_view key) {
    auto found = pass.slices.find(std::string(key));
    if (found == pass.slices.end()) return std::nullopt;
    return found->second;
}

// Answers only for instances prepared since the last reset, and only if the vertex count still
// fits the caller's mesh; otherwise it returns null. The pointer leads into the drawn map and is
// good until prepare_skinning_jobs clears it.
const SkinSlice* drawn_skin_slice(const RendererState& state, std::string_view key,
                                  std::uint32_t vertex_count) {
    if (!state.skinning || state.skinning->drawn.empty()) return nullptr;
    auto found = state.skinning->drawn.find(std::string(key));
    if (found == state.skinning->drawn.end() || found->second.vertex_count != vertex_count)
        return nullptr;
    return &found->second;
}

// Starts a new frame's job list and gives every usable instance a slice. New slices are placed at
// slice_used, which moves forward by the vertex count.
Result<void> prepare_skinning_jobs(SkinningPrePass& pass, const gpu::Device& device,
                                   const gpu::Queue& queue,
                                   std::span<const SkinnedInstance> instances,
                                   const std::unordered_map<std::string, GpuMesh>& meshes) {
    pass.jobs.clear();
    pass.drawn.clear();
    // Uniform buffers are reused from the first one on. Commands from the previous run have to be
    // submitted by then, or the new writes would change what they read.
    pass.job_uniforms_used = 0;
    for (const SkinnedInstance& instance : instances) {
        // Written as a negated comparison so that NaN is skipped along with zero and negative
        // influence.
        if (!(instance.weight_influence > 0.0f)) continue;
        auto mesh = meshes.find(instance.mesh);
        // A skipped instance gets no entry in drawn, so drawn_skin_slice returns null for it.
        if (mesh == meshes.end() || mesh->second.vertex_count == 0 || !mesh->second.vertex_storage)
            continue;
        const std::uint32_t count = mesh->second.vertex_count;
        auto slice = pass.slices.find(instance.key);
        // An unchanged vertex count keeps the old slice and its offset. A new key or a different
        // count takes fresh space at the end.
        if (slice == pass.slices.end() || slice->second.vertex_count != count) {
            // Growth comes before slice_used moves, as the copy relies on the old value. With 900
            // of 1000 used and 200 more wanted, 1100 does not fit and the capacity becomes at
            // least 2000.
            if (pass.slice_used + count > pass.slice_capacity)
                if (auto grown =
                        grow_post_skinned_buffers(pass, device, queue, pass.slice_used + count);
                    !grown)
                    return grown;
            pass.slices[instance.key] = SkinSlice{pass.slice_used * kSkinnedVertexStride, count};
            pass.slice_used += count;
        }
        pass.drawn[instance.key] = pass.slices[instance.key];
        // The zero is the source offset: the mesh's vertices are read from the start of its
        // storage buffer.
        pass.jobs.push_back(SkinJob{instance.key, mesh->second.vertex_storage, 0, count,
                                    instance.joint_base, instance.node_base,
                                    instance.weight_influence});
    }
    return {};
}

}  // namespace vorn::engine
