#include "vorn_engine/hiz_cull.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include "vorn_engine/gpu_timing.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <bit>
#include <cstring>

namespace vorn::engine {
namespace {

constexpr std::uint64_t kCullUniformBytes = 96;
constexpr std::uint64_t kStatsBytes = 8;

// Depth is reversed (near 1, far 0): the farthest depth of a region is its minimum, and every
// level keeps the farthest of what it covers, so a test against it is never too eager.
constexpr const char* kSeedProgram = R"(
@group(0) @binding(0) var depth: texture_depth_2d;
@group(0) @binding(1) var mip0: texture_storage_2d<r32float, write>;

@compute @workgroup_size(8, 8)
fn cs_seed(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(mip0);
    if (id.x >= size.x || id.y >= size.y) {
        return;
    }
    let source = textureDimensions(depth);
    let x0 = id.x * source.x / size.x;
    let y0 = id.y * source.y / size.y;
    let x1 = min((id.x + 1u) * source.x / size.x, source.x - 1u);
    let y1 = min((id.y + 1u) * source.y / size.y, source.y - 1u);
    var farthest = 1.0;
    for (var y = y0; y <= y1; y = y + 1u) {
        for (var x = x0; x <= x1; x = x + 1u) {
            farthest = min(farthest, textureLoad(depth, vec2<i32>(i32(x), i32(y)), 0));
        }
    }
    textureStore(mip0, vec2<i32>(id.xy), vec4<f32>(farthest, 0.0, 0.0, 1.0));
}
)";

// A source level of odd size leaves its last column or row to the destination texels whose
// base coordinate reaches it, so that every source texel is covered.
constexpr const char* kReduceProgram = R"(
@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var target: texture_storage_2d<r32float, write>;

fn vorn_texel(p: vec2<u32>, size: vec2<u32>) -> f32 {
    let q = min(p, size - vec2<u32>(1u, 1u));
    return textureLoad(source, vec2<i32>(q), 0).r;
}

@compute @workgroup_size(8, 8)
fn cs_reduce(@builtin(global_invocation_id) id: vec3<u32>) {
    let size = textureDimensions(target);
    if (id.x >= size.x || id.y >= size.y) {
        return;
    }
    let s = textureDimensions(source);
    let base = id.xy * 2u;
    var farthest = 1.0;
    farthest = min(farthest, vorn_texel(base, s));
    farthest = min(farthest, vorn_texel(base + vec2<u32>(1u, 0u), s));
    farthest = min(farthest, vorn_texel(base + vec2<u32>(0u, 1u), s));
    farthest = min(farthest, vorn_texel(base + vec2<u32>(1u, 1u), s));
    let odd_x = (s.x & 1u) == 1u && base.x + 2u == s.x - 1u;
    let odd_y = (s.y & 1u) == 1u && base.y + 2u == s.y - 1u;
    if (odd_x) {
        farthest = min(farthest, vorn_texel(vec2<u32>(s.x - 1u, base.y), s));
        farthest = min(farthest, vorn_texel(vec2<u32>(s.x - 1u, base.y + 1u), s));
    }
    if (odd_y) {
        farthest = min(farthest, vorn_texel(vec2<u32>(base.x, s.y - 1u), s));
        farthest = min(farthest, vorn_texel(vec2<u32>(base.x + 1u, s.y - 1u), s));
    }
    if (odd_x && odd_y) {
        farthest = min(farthest, vorn_texel(vec2<u32>(s.x - 1u, s.y - 1u), s));
    }
    textureStore(target, vec2<i32>(id.xy), vec4<f32>(farthest, 0.0, 0.0, 1.0));
}
)";

constexpr const char* kOccludeProgram = R"(
struct HizCullUniforms {
    view_proj: mat4x4<f32>,
    pyramid: vec4<f32>,
    control: vec4<f32>,
}

@group(0) @binding(0) var<uniform> hiz: HizCullUniforms;
@group(0) @binding(1) var<storage, read> object_transforms: array<mat4x4<f32>>;
@group(0) @binding(2) var<storage, read> mesh_bounds: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> visibility: array<u32>;
@group(0) @binding(4) var pyramid: texture_2d<f32>;
@group(0) @binding(5) var<storage, read_write> stats: array<atomic<u32>, 2>;
@group(0) @binding(6) var<storage, read> occludable: array<u32>;

@compute @workgroup_size(64)
fn cs_occlude(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    if (i >= u32(hiz.pyramid.w)) {
        return;
    }
    let entry = u32(hiz.control.x) + i;
    if (visibility[entry] == 0u) {
        return;
    }
    atomicAdd(&stats[0], 1u);
    // What wrote no depth is not tested against what stands in front of it.
    if (hiz.control.y < 0.5 || occludable[i] == 0u) {
        return;
    }
    let lo = mesh_bounds[2u * i].xyz;
    let hi = mesh_bounds[2u * i + 1u].xyz;
    if (all(lo == vec3<f32>(0.0)) && all(hi == vec3<f32>(0.0))) {
        return;
    }
    let to_clip = hiz.view_proj * object_transforms[i];
    var min_uv = vec2<f32>(3.0e38, 3.0e38);
    var max_uv = vec2<f32>(-3.0e38, -3.0e38);
    var nearest = 0.0;
    for (var c = 0u; c < 8u; c = c + 1u) {
        let corner = vec3<f32>(select(lo.x, hi.x, (c & 1u) != 0u),
                               select(lo.y, hi.y, (c & 2u) != 0u),
                               select(lo.z, hi.z, (c & 4u) != 0u));
        let clip = to_clip * vec4<f32>(corner, 1.0);
        // A box crossing the near plane stays visible.
        if (clip.w <= 0.000001) {
            return;
        }
        let ndc = clip.xyz / clip.w;
        let uv = vec2<f32>(ndc.x * 0.5 + 0.5, -ndc.y * 0.5 + 0.5);
        min_uv = min(min_uv, uv);
        max_uv = max(max_uv, uv);
        nearest = max(nearest, ndc.z);
    }
    let rect = (max_uv - min_uv) * hiz.pyramid.xy;
    let longest = max(rect.x, rect.y);
    let top = hiz.pyramid.z - 1.0;
    let mip = u32(clamp(ceil(log2(max(longest, 1.0))), 0.0, top));
    // The level's size from the uniform: a size query with a level that differs between
    // invocations answers the first invocation's level on some drivers.
    let size = vec2<f32>(max(vec2<u32>(hiz.pyramid.xy) >> vec2<u32>(mip), vec2<u32>(1u)));
    let lo_texel = vec2<u32>(clamp(min_uv * size, vec2<f32>(0.0), size - 1.0));
    let hi_texel = vec2<u32>(clamp(max_uv * size, vec2<f32>(0.0), size - 1.0));
    var farthest = 1.0;
    for (var y = lo_texel.y; y <= hi_texel.y; y = y + 1u) {
        for (var x = lo_texel.x; x <= hi_texel.x; x = x + 1u) {
            farthest = min(farthest, textureLoad(pyramid, vec2<i32>(i32(x), i32(y)), i32(mip)).r);
        }
    }
    if (nearest < farthest) {
        visibility[entry] = 0u;
        atomicAdd(&stats[1], 1u);
    }
}
)";

gpu::BindGroupLayoutEntry compute_entry(std::uint32_t binding, gpu::BindingType type) {
    return {.binding = binding, .visibility = gpu::ShaderStage::Compute, .type = type};
}

gpu::BindGroupLayoutEntry texture_entry(std::uint32_t binding, gpu::TextureSampleType sample) {
    gpu::BindGroupLayoutEntry entry = compute_entry(binding, gpu::BindingType::SampledTexture);
    entry.sample_type = sample;
    return entry;
}

gpu::BindGroupLayoutEntry r32_target_entry(std::uint32_t binding) {
    gpu::BindGroupLayoutEntry entry = compute_entry(binding, gpu::BindingType::StorageTexture);
    entry.storage_access = gpu::StorageTextureAccess::WriteOnly;
    entry.storage_format = gpu::TextureFormat::R32Float;
    return entry;
}

std::optional<gpu::PassTimestampWrites> span(GpuTiming* timing, const char* label) {
    if (timing == nullptr) return std::nullopt;
    return timing->span_timestamp_writes(label);
}

std::uint32_t groups_of_8(std::uint32_t extent) {
    return (std::max(extent, 1u) + 7) / 8;
}

}  // namespace

std::string_view hiz_seed_shader_source() {
    return kSeedProgram;
}

std::string_view hiz_reduce_shader_source() {
    return kReduceProgram;
}

std::string_view hiz_occlude_shader_source() {
    return kOccludeProgram;
}

Result<gpu::ComputePipeline> create_compute_pipeline(const gpu::Device& device,
                                                     const std::string& label,
                                                     const std::string& wgsl,
                                                     const gpu::BindGroupLayout& layout,
                                                     const std::string& entry) {
    auto module = gpu::create_shader_module_wgsl(device, label, wgsl);
    if (!module) return make_error(label + ": " + module.error());
    auto pipeline_layout = gpu::create_pipeline_layout(device, {label, {layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    return gpu::create_compute_pipeline(device, {label, *pipeline_layout, *module, entry});
}

Result<void> create_hiz_passes(HiZ& hiz, const gpu::Device& device) {
    using gpu::BindingType;
    using gpu::TextureSampleType;
    auto seed = gpu::create_bind_group_layout(
        device,
        {"Hi-Z Seed Layout", {texture_entry(0, TextureSampleType::Depth), r32_target_entry(1)}});
    if (!seed) return make_error(seed.error());
    auto reduce = gpu::create_bind_group_layout(
        device, {"Hi-Z Reduce Layout",
                 {texture_entry(0, TextureSampleType::UnfilterableFloat), r32_target_entry(1)}});
    if (!reduce) return make_error(reduce.error());
    gpu::BindGroupLayoutEntry uniform = compute_entry(0, BindingType::UniformBuffer);
    uniform.min_binding_size = kCullUniformBytes;
    auto cull = gpu::create_bind_group_layout(
        device, {"Hi-Z Cull Layout",
                 {uniform, compute_entry(1, BindingType::ReadOnlyStorageBuffer),
                  compute_entry(2, BindingType::ReadOnlyStorageBuffer),
                  compute_entry(3, BindingType::StorageBuffer),
                  texture_entry(4, TextureSampleType::UnfilterableFloat),
                  compute_entry(5, BindingType::StorageBuffer),
                  compute_entry(6, BindingType::ReadOnlyStorageBuffer)}});
    if (!cull) return make_error(cull.error());
    auto seed_pipeline =
        create_compute_pipeline(device, "Hi-Z Seed", kSeedProgram, *seed, "cs_seed");
    if (!seed_pipeline) return make_error(seed_pipeline.error());
    auto reduce_pipeline =
        create_compute_pipeline(device, "Hi-Z Reduce", kReduceProgram, *reduce, "cs_reduce");
    if (!reduce_pipeline) return make_error(reduce_pipeline.error());
    auto cull_pipeline =
        create_compute_pipeline(device, "Hi-Z Cull", kOccludeProgram, *cull, "cs_occlude");
    if (!cull_pipeline) return make_error(cull_pipeline.error());
    using gpu::BufferUsage;
    auto uniforms = gpu::create_buffer(device, {"Hi-Z Cull Uniforms", kCullUniformBytes,
                                                BufferUsage::Uniform | BufferUsage::CopyDst});
    if (!uniforms) return make_error(uniforms.error());
    auto stats = gpu::create_buffer(
        device, {"Hi-Z Cull Stats", kStatsBytes,
                 BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc});
    if (!stats) return make_error(stats.error());
    auto readback = CounterReadback::create(device, "Hi-Z Cull Stats Readback", 2);
    if (!readback) return make_error(readback.error());
    hiz.seed_layout = *seed;
    hiz.reduce_layout = *reduce;
    hiz.cull_layout = *cull;
    hiz.seed_pipeline = *seed_pipeline;
    hiz.reduce_pipeline = *reduce_pipeline;
    hiz.cull_pipeline = *cull_pipeline;
    hiz.cull_uniforms = *uniforms;
    hiz.stats = *stats;
    hiz.stats_readback = std::move(*readback);
    return {};
}

Result<bool> resize_hiz_pyramid(HiZ& hiz, const gpu::Device& device, std::uint32_t width,
                                std::uint32_t height) {
    const std::array<std::uint32_t, 2> size{std::max(width, 1u), std::max(height, 1u)};
    if (hiz.texture && hiz.size == size) return false;
    const std::uint32_t mips = std::bit_width(std::max(size[0], size[1]));
    auto texture = gpu::create_texture(
        device, {.label = "Hi-Z Pyramid",
                 .size = {size[0], size[1], 1},
                 .mip_level_count = mips,
                 .format = gpu::TextureFormat::R32Float,
                 // Copy-source as well, so that its levels
                 // can be read back to check them.
                 .usage = gpu::TextureUsage::TextureBinding | gpu::TextureUsage::StorageBinding |
                          gpu::TextureUsage::CopySrc});
    if (!texture) return make_error(texture.error());
    std::vector<gpu::TextureView> views;
    for (std::uint32_t mip = 0; mip < mips; ++mip) {
        auto view = gpu::create_texture_view(
            *texture, {.label = "Hi-Z Mip", .base_mip_level = mip, .mip_level_count = 1});
        if (!view) return make_error(view.error());
        views.push_back(*view);
    }
    auto all = gpu::create_texture_view(*texture, {.label = "Hi-Z Pyramid"});
    if (!all) return make_error(all.error());
    hiz.texture = *texture;
    hiz.mips = std::move(views);
    hiz.all_mips = *all;
    hiz.size = size;
    return true;
}

Result<void> build_hiz_pyramid(HiZ& hiz, const gpu::CommandEncoder& encoder,
                               const gpu::Device& device, const gpu::TextureView& depth,
                               GpuTiming* timing) {
    if (!hiz.texture || !hiz.has_passes() || hiz.mips.empty()) return {};
    const auto [width, height] = hiz.size;
    auto seed = gpu::create_bind_group(device, {"Hi-Z Seed",
                                                hiz.seed_layout,
                                                {{.binding = 0, .texture_view = depth},
                                                 {.binding = 1, .texture_view = hiz.mips[0]}}});
    if (!seed) return make_error(seed.error());
    {
        auto pass = gpu::begin_compute_pass(encoder, {"Hi-Z Seed", span(timing, "hiz.seed")});
        pass.set_pipeline(hiz.seed_pipeline);
        pass.set_bind_group(0, *seed);
        pass.dispatch_workgroups(groups_of_8(width), groups_of_8(height));
        pass.end();
    }
    // One pass per level, so that each reads a finished level.
    for (std::uint32_t mip = 1; mip < hiz.mip_count(); ++mip) {
        auto group =
            gpu::create_bind_group(device, {"Hi-Z Reduce",
                                            hiz.reduce_layout,
                                            {{.binding = 0, .texture_view = hiz.mips[mip - 1]},
                                             {.binding = 1, .texture_view = hiz.mips[mip]}}});
        if (!group) return make_error(group.error());
        auto pass = gpu::begin_compute_pass(encoder, {"Hi-Z Reduce", span(timing, "hiz.reduce")});
        pass.set_pipeline(hiz.reduce_pipeline);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups(groups_of_8(width >> mip), groups_of_8(height >> mip));
        pass.end();
    }
    return {};
}

Result<void> hiz_occlusion_cull(HiZ& hiz, const gpu::CommandEncoder& encoder,
                                const gpu::Queue& queue, const gpu::Device& device,
                                const std::array<float, 16>& view_proj,
                                std::uint32_t instance_count, bool test,
                                const HizCullBuffers& instances, GpuTiming* timing) {
    const std::uint32_t n = instance_count;
    if (n == 0 || !hiz.texture || !hiz.has_passes()) return {};
    // Only the camera is refined, so its slice starts the buffer.
    std::array<float, 24> block{};
    std::copy(view_proj.begin(), view_proj.end(), block.begin());
    block[16] = static_cast<float>(hiz.size[0]);
    block[17] = static_cast<float>(hiz.size[1]);
    block[18] = static_cast<float>(hiz.mip_count());
    block[19] = static_cast<float>(n);
    block[20] = 0.0f;
    block[21] = test ? 1.0f : 0.0f;
    if (auto w =
            gpu::queue_write_buffer(queue, hiz.cull_uniforms, 0, std::as_bytes(std::span(block)));
        !w)
        return make_error(w.error());
    auto group =
        gpu::create_bind_group(device, {"Hi-Z Cull",
                                        hiz.cull_layout,
                                        {{.binding = 0, .buffer = hiz.cull_uniforms},
                                         {.binding = 1, .buffer = instances.object_transforms},
                                         {.binding = 2, .buffer = instances.mesh_bounds},
                                         {.binding = 3, .buffer = instances.visibility},
                                         {.binding = 4, .texture_view = hiz.all_mips},
                                         {.binding = 5, .buffer = hiz.stats},
                                         {.binding = 6, .buffer = instances.occludable}}});
    if (!group) return make_error(group.error());
    {
        auto pass = gpu::begin_compute_pass(encoder, {"Hi-Z Cull", span(timing, "hiz.cull")});
        pass.set_pipeline(hiz.cull_pipeline);
        pass.set_bind_group(0, *group);
        pass.dispatch_workgroups((n + 63) / 64);
        pass.end();
    }
    hiz.stats_readback->record_copy(encoder, hiz.stats);
    return {};
}

Result<void> reset_hiz_stats(const HiZ& hiz, const gpu::Queue& queue) {
    if (!hiz.stats) return {};
    const std::array<std::uint32_t, 2> zero{0, 0};
    if (auto w = gpu::queue_write_buffer(queue, hiz.stats, 0, std::as_bytes(std::span(zero))); !w)
        return make_error(w.error());
    return {};
}

HizStats read_hiz_stats(const HiZ& hiz) {
    if (!hiz.stats_readback) return {};
    const std::vector<std::uint32_t> values = hiz.stats_readback->values();
    if (values.size() < 2) return {};
    return {values[0], values[1]};
}

}  // namespace vorn::engine
