/*
 * Decides on the GPU, per instance and per view, whether to draw: a compute program writes 1 or 0
 * for each instance into a visibility buffer. Creation builds the layout, pipeline and buffers
 * once; each dispatch then fills the view's uniform slot, binds the instance buffers and records
 * one compute pass. The views share one uniform buffer and one visibility buffer, each with its
 * own part chosen by the view index. The planes that the program tests have the form which
 * frustum_planes derives from a view-projection matrix.
 */
#include "vorn_engine/frustum_cull.hpp"
#include "vorn_engine/renderer_wgsl.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vorn::engine {
namespace {

// Dynamic uniform offsets must be multiples of the device's alignment, 256 by default in WebGPU,
// so each 128-byte block takes a whole slot.
constexpr std::uint64_t kSlotBytes = 256;
// Six planes take 96 bytes, the four scalars 16 and the camera vector 16. This must stay equal to
// the size of CullUniforms in the shader.
constexpr std::uint64_t kUniformBytes = 128;
// Copy-source as well, so that the answers can be read back to check them.
constexpr gpu::BufferUsage kVisibilityUsage =
    gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc;

// The cheap tests come first and the first failure answers 0. The w parts of the two bounds hold a
// distance band, near inclusive and far exclusive; a far of 0 turns it off. Bounds that are all
// zero count as unknown and stay visible, though layer and band still apply. For each plane only
// the box corner furthest along the normal is tested: with plane (1, 0, 0, 1) and a box from x =
// -3 to -2, that corner gives -2 + 1 = -1, so the whole box is outside.
constexpr const char* kCullProgram = R"(
struct CullUniforms {
    planes: array<vec4<f32>, 6>,
    instance_count: u32,
    camera_layer_mask: u32,
    min_screen_radius_px: f32,
    visibility_base: u32,
    camera_pos: vec4<f32>,
}

@group(0) @binding(0) var<uniform> cull: CullUniforms;
@group(0) @binding(1) var<storage, read> object_transforms: array<mat4x4<f32>>;
@group(0) @binding(2) var<storage, read> mesh_bounds: array<vec4<f32>>;
@group(0) @binding(3) var<storage, read_write> visibility: array<u32>;
@group(0) @binding(4) var<storage, read> layer_masks: array<u32>;
@group(0) @binding(5) var<storage, read> reduced_bounds: array<vec4<f32>>;
@group(0) @binding(6) var<storage, read> bounds_source: array<u32>;

fn vorn_answer(i: u32) -> u32 {
    if ((layer_masks[i] & cull.camera_layer_mask) == 0u) {
        return 0u;
    }
    var lo = mesh_bounds[2u * i];
    var hi = mesh_bounds[2u * i + 1u];
    if (bounds_source[i] == 1u) {
        lo = reduced_bounds[2u * i];
        hi = reduced_bounds[2u * i + 1u];
    }
    let band_near = lo.w;
    let band_far = hi.w;
    let world = object_transforms[i];
    let translation = world[3].xyz;
    if (band_far > 0.0) {
        let offset = translation - cull.camera_pos.xyz;
        let d2 = dot(offset, offset);
        if (d2 < band_near * band_near || d2 >= band_far * band_far) {
            return 0u;
        }
    }
    if (all(lo.xyz == vec3<f32>(0.0)) && all(hi.xyz == vec3<f32>(0.0))) {
        return 1u;
    }
    let c = (lo.xyz + hi.xyz) * 0.5;
    let h = (hi.xyz - lo.xyz) * 0.5;
    if (cull.min_screen_radius_px > 0.0) {
        let s = vec3<f32>(length(world[0].xyz), length(world[1].xyz), length(world[2].xyz));
        let r = length(h * s);
        let distance = max(length(translation + s * c - cull.camera_pos.xyz), 0.0001);
        if (r * cull.camera_pos.w / distance < cull.min_screen_radius_px) {
            return 0u;
        }
    }
    let centre = (world * vec4<f32>(c, 1.0)).xyz;
    let extent = abs(world[0].xyz) * h.x + abs(world[1].xyz) * h.y + abs(world[2].xyz) * h.z;
    let box_min = centre - extent;
    let box_max = centre + extent;
    for (var p = 0u; p < 6u; p = p + 1u) {
        let plane = cull.planes[p];
        let corner = select(box_min, box_max, plane.xyz >= vec3<f32>(0.0));
        if (dot(plane.xyz, corner) + plane.w < 0.0) {
            return 0u;
        }
    }
    return 1u;
}

@compute @workgroup_size(64)
fn cs_cull(@builtin(global_invocation_id) id: vec3<u32>) {
    let i = id.x;
    if (i >= cull.instance_count) {
        return;
    }
    visibility[cull.visibility_base + i] = vorn_answer(i);
}
)";

}  // namespace

std::string_view frustum_cull_shader_source() {
    return kCullProgram;
}

// A disabled culler still gets all its GPU objects; the flag is read only at dispatch.
Result<FrustumCull> create_frustum_cull(const gpu::Device& device, bool enabled) {
    FrustumCull cull;
    cull.enabled = enabled;
    using gpu::BindingType;
    auto entry = [](std::uint32_t binding, BindingType type) {
        return gpu::BindGroupLayoutEntry{
            .binding = binding, .visibility = gpu::ShaderStage::Compute, .type = type};
    };
    gpu::BindGroupLayoutEntry uniform = entry(0, BindingType::UniformBuffer);
    // One bind group can then reach any view's slot, with the offset given when it is set on the
    // pass.
    uniform.has_dynamic_offset = true;
    uniform.min_binding_size = kUniformBytes;
    auto layout = gpu::create_bind_group_layout(
        device,
        {"Cull Bind Group Layout",
         {uniform, entry(1, BindingType::ReadOnlyStorageBuffer),
          entry(2, BindingType::ReadOnlyStorageBuffer), entry(3, BindingType::StorageBuffer),
          entry(4, BindingType::ReadOnlyStorageBuffer),
          entry(5, BindingType::ReadOnlyStorageBuffer),
          entry(6, BindingType::ReadOnlyStorageBuffer)}});
    if (!layout) return make_error(layout.error());
    cull.layout = *layout;
    auto module = gpu::create_shader_module_wgsl(device, "Cull Shader", kCullProgram);
    if (!module) {
        // Fixed engine text: failing to compile it is a defective build.
        VORN_ERROR("shader compilation failed: {}", module.error());
        std::abort();
    }
    auto pipeline_layout = gpu::create_pipeline_layout(device, {"Cull Pipeline Layout", {*layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    auto pipeline = gpu::create_compute_pipeline(
        device, {"Cull Compute Pipeline", *pipeline_layout, *module, "cs_cull"});
    if (!pipeline) return make_error(pipeline.error());
    cull.pipeline = *pipeline;
    // View indices run from 0 to kMaxCullView inclusive, hence the extra slot.
    auto uniforms =
        gpu::create_buffer(device, {"Cull Uniforms", (kMaxCullView + 1) * kSlotBytes,
                                    gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!uniforms) return make_error(uniforms.error());
    cull.uniforms = *uniforms;
    auto visibility = gpu::create_buffer(device, {"Visibility Buffer", 64, kVisibilityUsage});
    if (!visibility) return make_error(visibility.error());
    cull.visibility = *visibility;
    // Counted in 32-bit answers, not bytes: the 64 bytes above hold 16.
    cull.capacity = 16;
    return cull;
}

Result<void> dispatch_frustum_cull(FrustumCull& cull, const gpu::CommandEncoder& encoder,
                                   const gpu::Queue& queue, const gpu::Device& device,
                                   const CullInstanceBuffers& instances,
                                   std::uint32_t instance_count, const CullView& view,
                                   const std::optional<gpu::PassTimestampWrites>& timing) {
    const std::uint32_t n = instance_count;
    // These cases succeed without recording a pass, so the visibility buffer keeps whatever it
    // held.
    if (view.view > kMaxCullView || n == 0 || !cull.enabled) return {};
    // View v owns entries n * v up to n * (v + 1), so a reader must use the same n to find them.
    // With n = 100 and view 2, 300 entries are needed, the buffer grows to 512 and the answers
    // start at 200.
    const std::uint64_t needed = std::uint64_t{n} * (view.view + 1);
    if (needed > cull.capacity) {
        const std::uint64_t entries = std::max<std::uint64_t>(64, std::bit_ceil(needed));
        auto grown =
            gpu::create_buffer(device, {"Visibility Buffer", entries * 4, kVisibilityUsage});
        if (!grown) return make_error(grown.error());
        // The handle changes here, so a bind group made with the former buffer still points at
        // that one.
        cull.visibility = *grown;
        cull.capacity = static_cast<std::uint32_t>(entries);
    }
    // The byte offsets below mirror the field order of CullUniforms; change both together.
    std::array<std::byte, kUniformBytes> block{};
    std::memcpy(block.data(), view.planes.data(), 96);
    const std::uint32_t base = n * view.view;
    std::memcpy(block.data() + 96, &n, 4);
    std::memcpy(block.data() + 100, &view.layer_mask, 4);
    std::memcpy(block.data() + 104, &view.min_screen_radius, 4);
    std::memcpy(block.data() + 108, &base, 4);
    // The fourth value turns radius over distance into pixels: radius 1 at distance 100 with 500
    // gives 5, which a minimum of 6 hides.
    const std::array<float, 4> camera{view.camera_position[0], view.camera_position[1],
                                      view.camera_position[2], view.pixels_per_unit};
    std::memcpy(block.data() + 112, camera.data(), 16);
    // Queue writes land before the commands of a later submit run, so views sharing a submit need
    // separate slots or the last write would serve them all.
    if (auto w = gpu::queue_write_buffer(queue, cull.uniforms, kSlotBytes * view.view, block); !w)
        return make_error(w.error());
    auto group = gpu::create_bind_group(
        device, {"Cull Bind Group",
                 cull.layout,
                 {{.binding = 0, .buffer = cull.uniforms, .offset = 0, .size = kUniformBytes},
                  {.binding = 1, .buffer = instances.object_transforms},
                  {.binding = 2, .buffer = instances.mesh_bounds},
                  {.binding = 3, .buffer = cull.visibility},
                  {.binding = 4, .buffer = instances.layer_masks},
                  {.binding = 5, .buffer = instances.reduced_bounds},
                  {.binding = 6, .buffer = instances.bounds_source}}});
    if (!group) return make_error(group.error());
    auto pass = gpu::begin_compute_pass(encoder, {"Frustum Cull Pass", timing});
    pass.set_pipeline(cull.pipeline);
    const std::array<std::uint32_t, 1> offset{static_cast<std::uint32_t>(kSlotBytes * view.view)};
    pass.set_bind_group(0, *group, offset);
    // Rounds up to whole groups of 64: 65 instances give 2 groups, and the shader's index check
    // drops the 63 spare invocations.
    pass.dispatch_workgroups((n + 63) / 64);
    pass.end();
    return {};
}

// A point is inside a plane when dot(xyz, point) + w is at least 0, so the normals face inwards.
std::array<std::array<float, 4>, 6> frustum_planes(const std::array<float, 16>& m) {
    // Rows of the column-major matrix.
    auto row = [&](int r) { return std::array<float, 4>{m[r], m[4 + r], m[8 + r], m[12 + r]}; };
    const auto r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    auto add = [](const std::array<float, 4>& a, const std::array<float, 4>& b, float s) {
        return std::array<float, 4>{a[0] + s * b[0], a[1] + s * b[1], a[2] + s * b[2],
                                    a[3] + s * b[3]};
    };
    // Clip space keeps -w <= x <= w, which gives r3 + r0 and r3 - r0, and likewise for y. Depth
    // starts at 0, so the near plane is r2 alone. For the identity matrix the first plane is (1,
    // 0, 0, 1), meaning x >= -1.
    std::array<std::array<float, 4>, 6> planes = {
        add(r3, r0, 1.0f),  add(r3, r0, -1.0f), add(r3, r1, 1.0f), add(r3, r1, -1.0f), r2,
        add(r3, r2, -1.0f),  // 0 <= z <= w
    };
    for (auto& p : planes) {
        const float length = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        // Scaling by a positive length keeps the sign of the test and makes its result a true
        // distance; a zero normal is left as it is to avoid dividing by zero.
        if (length > 0.0f)
            for (float& v : p)
                v /= length;
    }
    return planes;
}

}  // namespace vorn::engine
