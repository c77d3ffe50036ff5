#include "vorn_engine/bounds_reduce.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include "vorn_engine/gpu_timing.hpp"

#include <gpu/gpu.hpp>

#include <array>
#include <cstring>

namespace vorn::engine {

const char* const kVertexBoundsReduceWgsl = R"(
struct ReduceJob {
    vertex_word_offset: u32,
    vertex_count: u32,
    slot: u32,
    stride_words: u32,
    position_word: u32,
    pad0: u32,
    pad1: u32,
    pad2: u32,
}

@group(0) @binding(0) var<storage, read> vertices: array<u32>;
@group(0) @binding(1) var<storage, read_write> reduced: array<vec4<f32>>;
@group(0) @binding(2) var<uniform> job: ReduceJob;

const WG: u32 = 256u;
var<workgroup> lows: array<vec3<f32>, 256>;
var<workgroup> highs: array<vec3<f32>, 256>;

@compute @workgroup_size(256)
fn cs_reduce(@builtin(local_invocation_index) t: u32) {
    var lo = vec3<f32>(3.0e38, 3.0e38, 3.0e38);
    var hi = vec3<f32>(-3.0e38, -3.0e38, -3.0e38);
    for (var i = t; i < job.vertex_count; i = i + WG) {
        let w = job.vertex_word_offset + i * job.stride_words + job.position_word;
        let p = vec3<f32>(bitcast<f32>(vertices[w]), bitcast<f32>(vertices[w + 1u]),
                          bitcast<f32>(vertices[w + 2u]));
        lo = min(lo, p);
        hi = max(hi, p);
    }
    lows[t] = lo;
    highs[t] = hi;
    workgroupBarrier();
    for (var stride = WG / 2u; stride > 0u; stride = stride / 2u) {
        if (t < stride) {
            lows[t] = min(lows[t], lows[t + stride]);
            highs[t] = max(highs[t], highs[t + stride]);
        }
        workgroupBarrier();
    }
    if (t == 0u) {
        reduced[2u * job.slot] = vec4<f32>(lows[0], 0.0);
        reduced[2u * job.slot + 1u] = vec4<f32>(highs[0], 0.0);
    }
}
)";

std::string_view vertex_bounds_reduce_shader_source() {
    return kVertexBoundsReduceWgsl;
}

Result<VertexBoundsReduce> create_vertex_bounds_reduce(const gpu::Device& device) {
    using gpu::BindingType;
    auto entry = [](std::uint32_t binding, BindingType type) {
        return gpu::BindGroupLayoutEntry{
            .binding = binding, .visibility = gpu::ShaderStage::Compute, .type = type};
    };
    VertexBoundsReduce reduce;
    auto layout = gpu::create_bind_group_layout(
        device, {"vertex_bounds_reduce.bind_group_layout",
                 {entry(0, BindingType::ReadOnlyStorageBuffer),
                  entry(1, BindingType::StorageBuffer), entry(2, BindingType::UniformBuffer)}});
    if (!layout) return make_error(layout.error());
    reduce.bind_group_layout = *layout;
    auto pipeline_layout =
        gpu::create_pipeline_layout(device, {"vertex_bounds_reduce.pipeline_layout", {*layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    auto module = gpu::create_shader_module_wgsl(device, "vertex_bounds_reduce.wgsl",
                                                 kVertexBoundsReduceWgsl);
    if (!module) return make_error(module.error());
    auto pipeline = gpu::create_compute_pipeline(
        device, {"vertex_bounds_reduce.pipeline", *pipeline_layout, *module, "cs_reduce"});
    if (!pipeline) return make_error(pipeline.error());
    reduce.pipeline = *pipeline;
    return reduce;
}

Result<void> dispatch_vertex_bounds_reduce(VertexBoundsReduce& reduce, const gpu::Device& device,
                                           const gpu::Queue& queue,
                                           const gpu::CommandEncoder& encoder,
                                           const gpu::Buffer& vertices,
                                           const gpu::Buffer& reduced_bounds,
                                           std::span<const ReduceJob> jobs,
                                           const std::string& label, GpuTiming* timing) {
    if (jobs.empty()) return {};
    while (reduce.job_pool.size() < reduce.used + jobs.size()) {
        auto made = gpu::create_buffer(
            device, {.label = "vertex_bounds_reduce.job_uniform",
                     .size = 32,
                     .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
        if (!made) return make_error(made.error());
        reduce.job_pool.push_back(*made);
    }
    gpu::ComputePassDescriptor descriptor{label, std::nullopt};
    if (timing != nullptr)
        descriptor.timestamp_writes = timing->span_timestamp_writes("skinning.bounds");
    gpu::ComputePassEncoder compute = gpu::begin_compute_pass(encoder, descriptor);
    compute.set_pipeline(reduce.pipeline);
    // The pass is ended on every road out, or the frame's encoder stays unusable.
    Result<void> outcome;
    for (const ReduceJob& job : jobs) {
        if (job.vertex_count == 0 || job.stride_words == 0) continue;
        // Each job its own uniform: queue writes land before the pass runs.
        const gpu::Buffer& uniform = reduce.job_pool[reduce.used];
        std::array<std::uint32_t, 8> words{job.vertex_word_offset,
                                           job.vertex_count,
                                           job.slot,
                                           job.stride_words,
                                           job.position_word,
                                           0,
                                           0,
                                           0};
        std::array<std::byte, 32> bytes;
        std::memcpy(bytes.data(), words.data(), bytes.size());
        if (auto written = gpu::queue_write_buffer(queue, uniform, 0, bytes); !written) {
            outcome = make_error(written.error());
            break;
        }
        ++reduce.used;
        auto group = gpu::create_bind_group(
            device, {"vertex_bounds_reduce.bind_group",
                     reduce.bind_group_layout,
                     {gpu::BindGroupEntry{.binding = 0, .buffer = vertices},
                      gpu::BindGroupEntry{.binding = 1, .buffer = reduced_bounds},
                      gpu::BindGroupEntry{.binding = 2, .buffer = uniform}}});
        if (!group) {
            outcome = make_error(group.error());
            break;
        }
        compute.set_bind_group(0, *group);
        compute.dispatch_workgroups(1);
    }
    compute.end();
    return outcome;
}

}  // namespace vorn::engine
