/*
 * Keeps per-slot arrays of transforms, visuals and instance data on the CPU, all of the same
 * length, and mirrors them into GPU buffers. Changes to a slot's matrices mark it, compose works
 * out the marked slots on the CPU, and upload sends the arrays whose dirty flag is set and runs
 * the same composition as a compute pass. Slots are handed out and taken back by number, and
 * growing keeps the numbers in use. For motion between frames, the previous transforms have to be
 * copied before the new ones are composed, on both sides.
 */
#include "vorn_engine/render_slots.hpp"

#include <gpu/gpu.hpp>
#include <vorn_engine/engine_helpers.hpp>

#include <algorithm>
#include <cmath>
#include <span>

namespace vorn::engine {

namespace {

// Determinant of the upper-left 3x3 part, with the columns starting at 0, 4 and 8. A negative
// value means the matrix mirrors: a scale of (-1, 1, 1) gives -1.
float determinant3(const SlotMatrix& m) {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) - m[4] * (m[1] * m[10] - m[2] * m[9]) +
           m[8] * (m[1] * m[6] - m[2] * m[5]);
}

}  // namespace

// The inverse transpose of the 3x3 part, built from cross products of its columns divided by the
// determinant. For a scale of (2, 1, 1) the determinant is 2 and the first column becomes (0.5, 0,
// 0), while the other two stay unit length. Translation is left out.
SlotMatrix normal_matrix_of(const SlotMatrix& m) {
    using V = std::array<float, 3>;
    const V a{m[0], m[1], m[2]}, b{m[4], m[5], m[6]}, c{m[8], m[9], m[10]};
    auto cross = [](const V& x, const V& y) {
        return V{x[1] * y[2] - x[2] * y[1], x[2] * y[0] - x[0] * y[2], x[0] * y[1] - x[1] * y[0]};
    };
    const V bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
    const float det = a[0] * bc[0] + a[1] * bc[1] + a[2] * bc[2];
    // The negated comparison also catches NaN, which a plain "less than" would let through. A
    // uniform scale of 0.002 has a determinant of 8e-9 and so gets the identity.
    if (!(std::fabs(det) >= 1e-8f)) return kIdentityMatrix;
    return {bc[0] / det, bc[1] / det, bc[2] / det, 0, ca[0] / det, ca[1] / det, ca[2] / det, 0,
            ab[0] / det, ab[1] / det, ab[2] / det, 0, 0,           0,           0,           1};
}

// Resizes the CPU arrays together, so one check against capacity_ holds for each of them. Existing
// slots keep their values; the GPU buffers follow at the next upload, which compares the two
// capacities.
void RenderSlotTable::grow(std::uint32_t capacity) {
    capacity_ = capacity;
    for (auto* array :
         {&local, &parent_world, &object_transforms, &normal_matrices, &previous_transforms})
        array->resize(capacity, kIdentityMatrix);
    visuals.resize(capacity);
    object_data.resize(capacity, ObjectData{});
    instance_data.resize(capacity);
    vertex_pull.resize(capacity);
    dirty_flag_.resize(capacity, 0);
}

// Released slots are reused before new ones are opened, and a full table doubles. Since a reused
// slot still holds its last user's data, the values are reset here and not in release.
std::uint32_t RenderSlotTable::acquire() {
    std::uint32_t slot;
    if (!free_.empty()) {
        slot = *free_.begin();
        free_.erase(free_.begin());
    } else {
        if (next_ == capacity_) grow(capacity_ == 0 ? kInitialCapacity : capacity_ * 2);
        slot = next_++;
    }
    local[slot] = parent_world[slot] = kIdentityMatrix;
    local_dirty_ = true;
    visuals[slot] = ObjectVisuals{};
    object_data[slot] = ObjectData{};
    instance_data[slot] = InstanceData{};
    vertex_pull[slot] = VertexPullEntry{};
    visuals_dirty = object_data_dirty = instances_dirty = true;
    // Marked so that the next compose replaces the old user's world and normal matrices too.
    mark(slot);
    return slot;
}

// A slot that is already free gives false and isn't filed again, so it can't be handed out to two
// users.
bool RenderSlotTable::release(std::uint32_t slot) {
    if (is_free(slot)) return false;
    free_.insert(slot);
    return true;
}

// The flag keeps a slot in the list once, however often it changes before the next compose. The
// index isn't checked here; the two setters do that before they call.
void RenderSlotTable::mark(std::uint32_t slot) {
    if (dirty_flag_[slot]) return;
    dirty_flag_[slot] = 1;
    dirty_.push_back(slot);
}

void RenderSlotTable::set_local(std::uint32_t slot, const SlotMatrix& matrix) {
    if (slot >= capacity_) return;
    local[slot] = matrix;
    local_dirty_ = true;
    mark(slot);
}

void RenderSlotTable::set_parent_world(std::uint32_t slot, const SlotMatrix& matrix) {
    if (slot >= capacity_) return;
    parent_world[slot] = matrix;
    parent_dirty_ = true;
    mark(slot);
}

// Composes only the marked slots and returns how many there were. The mirroring bit is worked out
// here alone, as the shader doesn't touch the instance records.
std::size_t RenderSlotTable::compose() {
    const std::size_t composed = dirty_.size();
    for (std::uint32_t slot : dirty_) {
        dirty_flag_[slot] = 0;
        const SlotMatrix world = multiply(parent_world[slot], local[slot]);
        object_transforms[slot] = world;
        normal_matrices[slot] = normal_matrix_of(world);
        const bool mirrored = determinant3(world) < 0.0f;
        std::uint32_t& flags = instance_data[slot].flags;
        // The bit is flipped only when it differs, so an object that moves without changing its
        // handedness doesn't cause an upload of the instance arrays.
        if (mirrored != ((flags & kInstanceMirrored) != 0)) {
            flags ^= kInstanceMirrored;
            instances_dirty = true;
        }
    }
    dirty_.clear();
    return composed;
}

// Has to run before compose; afterwards both arrays would hold the new frame and the motion would
// come out as zero.
void RenderSlotTable::copy_transforms_to_previous() {
    if (capacity_ == 0) return;
    previous_transforms = object_transforms;
}

namespace {

template <class T>
std::span<const std::byte> bytes_of(const std::vector<T>& values) {
    return std::as_bytes(std::span(values));
}

}  // namespace

// The GPU counterpart of compose and normal_matrix_of; a change to the formula or the 1e-8 limit
// belongs in both. The count check turns away the surplus invocations of the last workgroup, and
// the padding fills the uniforms to 16 bytes.
const char* const kMeshTransformComposeWgsl = R"(
struct ComposeUniforms {
    count: u32,
    _pad0: u32,
    _pad1: u32,
    _pad2: u32,
};

@group(0) @binding(0) var<storage, read> parent_world: array<mat4x4<f32>>;
@group(0) @binding(1) var<storage, read> local_mat: array<mat4x4<f32>>;
@group(0) @binding(2) var<storage, read_write> object_transforms: array<mat4x4<f32>>;
@group(0) @binding(3) var<uniform> uniforms: ComposeUniforms;
@group(0) @binding(4) var<storage, read_write> normal_matrices: array<mat4x4<f32>>;

@compute @workgroup_size(64)
fn cs_main(@builtin(global_invocation_id) id: vec3<u32>) {
    let slot = id.x;
    if (slot >= uniforms.count) {
        return;
    }
    let world = parent_world[slot] * local_mat[slot];
    object_transforms[slot] = world;
    let a = world[0].xyz;
    let b = world[1].xyz;
    let c = world[2].xyz;
    let r0 = cross(b, c);
    let r1 = cross(c, a);
    let r2 = cross(a, b);
    let det = dot(a, r0);
    if (abs(det) < 1e-8) {
        normal_matrices[slot] = mat4x4<f32>(vec4<f32>(1.0, 0.0, 0.0, 0.0),
                                            vec4<f32>(0.0, 1.0, 0.0, 0.0),
                                            vec4<f32>(0.0, 0.0, 1.0, 0.0),
                                            vec4<f32>(0.0, 0.0, 0.0, 1.0));
        return;
    }
    normal_matrices[slot] = mat4x4<f32>(vec4<f32>(r0 / det, 0.0), vec4<f32>(r1 / det, 0.0),
                                        vec4<f32>(r2 / det, 0.0), vec4<f32>(0.0, 0.0, 0.0, 1.0));
}
)";

namespace {

// The handles are stored only after each step has succeeded. A failure leaves compose_pipeline
// unset, so the next upload starts over.
Result<void> make_compose_pipeline(const gpu::Device& device, SlotGpuBuffers& gpu) {
    using gpu::BindingType;
    // The types given below have to match the shader's declarations: 0 and 1 are read, 2 and 4
    // written, 3 is the uniform.
    auto entry = [](std::uint32_t binding, BindingType type) {
        return gpu::BindGroupLayoutEntry{
            .binding = binding, .visibility = gpu::ShaderStage::Compute, .type = type};
    };
    auto layout = gpu::create_bind_group_layout(
        device,
        {"mesh_transform_compose.bind_group_layout",
         {entry(0, BindingType::ReadOnlyStorageBuffer),
          entry(1, BindingType::ReadOnlyStorageBuffer), entry(2, BindingType::StorageBuffer),
          entry(3, BindingType::UniformBuffer), entry(4, BindingType::StorageBuffer)}});
    if (!layout) return make_error(layout.error());
    auto pipeline_layout =
        gpu::create_pipeline_layout(device, {"mesh_transform_compose.layout", {*layout}});
    if (!pipeline_layout) return make_error(pipeline_layout.error());
    auto module = gpu::create_shader_module_wgsl(device, "mesh_transform_compose.wgsl",
                                                 kMeshTransformComposeWgsl);
    if (!module) return make_error(module.error());
    auto pipeline = gpu::create_compute_pipeline(
        device, {"mesh_transform_compose", *pipeline_layout, *module, "cs_main"});
    if (!pipeline) return make_error(pipeline.error());
    auto uniforms = gpu::create_buffer(
        device, {.label = "mesh_transform_compose.uniforms",
                 .size = 16,
                 .usage = gpu::BufferUsage::Uniform | gpu::BufferUsage::CopyDst});
    if (!uniforms) return make_error(uniforms.error());
    gpu.compose_layout = *layout;
    gpu.compose_pipeline = *pipeline;
    gpu.compose_uniforms = *uniforms;
    return {};
}

}  // namespace

// Works in a fixed order: buffers, pipeline, bind group, array writes, then the compute pass that
// reads them. An error returns at once and leaves the remaining dirty flags set for the next call.
Result<void> RenderSlotTable::upload(const gpu::Device& device, const gpu::Queue& queue) {
    if (capacity_ == 0) return {};
    if (gpu.capacity < capacity_) {
        using gpu::BufferUsage;
        const BufferUsage usage =
            BufferUsage::Storage | BufferUsage::CopyDst | BufferUsage::CopySrc;
        // The last number is the byte size of one slot's element and has to equal that of the CPU
        // type written into the buffer. A matrix is 16 floats, so 64 bytes; 100 slots need 6400.
        for (auto [buffer, label, stride] :
             {std::tuple{&gpu.local_mat, "mesh_transform_compose.local_mat", 64u},
              {&gpu.parent_world, "mesh_transform_compose.parent_world", 64u},
              {&gpu.object_transforms, "Object Transforms Buffer", 64u},
              {&gpu.normal_matrices, "Normal Matrices Buffer", 64u},
              {&gpu.prev_object_transforms, "Previous Object Transforms Buffer", 64u},
              {&gpu.object_visuals, "Object Visuals Buffer", 32u},
              {&gpu.object_data, "Object Data Buffer", 64u},
              {&gpu.instance_data, "Instance Data Buffer", 16u},
              {&gpu.vertex_pull_data, "Vertex Pull Data Buffer", 8u}}) {
            auto made = gpu::create_buffer(
                device,
                {.label = label, .size = std::uint64_t{stride} * capacity_, .usage = usage});
            if (!made) return make_error(made.error());
            *buffer = *made;
        }
        // Set only after the last buffer was made; if one fails, the next call creates the whole
        // set again.
        gpu.capacity = capacity_;
        // Wraps from the largest value to 1, so a set of buffers never carries version 0.
        gpu.version = gpu.version == 0xFFFFFFFFu ? 1 : gpu.version + 1;
        // New buffers hold none of the old contents, so the arrays have to be sent again even if
        // nothing changed.
        local_dirty_ = parent_dirty_ = visuals_dirty = object_data_dirty = instances_dirty = true;
    }
    if (!gpu.compose_pipeline)
        if (auto made = make_compose_pipeline(device, gpu); !made) return made;
    // The old bind group still refers to the replaced buffers, so it is rebuilt once per version.
    if (gpu.compose_bind_group_version != gpu.version) {
        auto whole = [](std::uint32_t binding, const gpu::Buffer& buffer) {
            return gpu::BindGroupEntry{.binding = binding, .buffer = buffer};
        };
        auto group = gpu::create_bind_group(
            device,
            {"mesh_transform_compose.bind_group",
             gpu.compose_layout,
             {whole(0, gpu.parent_world), whole(1, gpu.local_mat), whole(2, gpu.object_transforms),
              whole(3, gpu.compose_uniforms), whole(4, gpu.normal_matrices)}});
        if (!group) return make_error(group.error());
        gpu.compose_bind_group = *group;
        gpu.compose_bind_group_version = gpu.version;
    }
    auto write = [&](const gpu::Buffer& buffer, std::span<const std::byte> bytes) -> Result<void> {
        if (auto w = gpu::queue_write_buffer(queue, buffer, 0, bytes); !w)
            return make_error(w.error());
        return {};
    };
    // Here and below, a flag is cleared only after its write succeeded.
    if (local_dirty_) {
        if (auto w = write(gpu.local_mat, bytes_of(local)); !w) return w;
        local_dirty_ = false;
    }
    if (parent_dirty_) {
        if (auto w = write(gpu.parent_world, bytes_of(parent_world)); !w) return w;
        parent_dirty_ = false;
    }
    if (visuals_dirty) {
        if (auto w = write(gpu.object_visuals, bytes_of(visuals)); !w) return w;
        visuals_dirty = false;
    }
    if (object_data_dirty) {
        if (auto w = write(gpu.object_data, bytes_of(object_data)); !w) return w;
        object_data_dirty = false;
    }
    // Two arrays share this flag, so it falls only after both are written.
    if (instances_dirty) {
        if (auto w = write(gpu.instance_data, bytes_of(instance_data)); !w) return w;
        if (auto w = write(gpu.vertex_pull_data, bytes_of(vertex_pull)); !w) return w;
        instances_dirty = false;
    }
    const std::array<std::uint32_t, 4> uniforms{capacity_, 0, 0, 0};
    if (auto w = write(gpu.compose_uniforms, std::as_bytes(std::span(uniforms))); !w) return w;

    // The previous transforms are last frame's composed ones, copied before this compose.
    gpu::CommandEncoder encoder =
        gpu::create_command_encoder(device, {"mesh_transform_compose.encoder"});
    gpu::copy_buffer_to_buffer(encoder, gpu.object_transforms, 0, gpu.prev_object_transforms, 0,
                               std::uint64_t{capacity_} * 64);
    gpu::ComputePassEncoder pass =
        gpu::begin_compute_pass(encoder, {"mesh_transform_compose.dispatch"});
    pass.set_pipeline(gpu.compose_pipeline);
    pass.set_bind_group(0, gpu.compose_bind_group);
    // Rounds up to whole groups of 64: 100 slots give 2 groups, or 128 invocations, of which the
    // shader turns away 28.
    pass.dispatch_workgroups((capacity_ + 63) / 64);
    pass.end();
    auto commands = gpu::finish(encoder);
    if (!commands) return make_error(commands.error());
    if (auto submitted = gpu::queue_submit(queue, std::span(&*commands, 1)); !submitted)
        return make_error(submitted.error());
    return {};
}

}  // namespace vorn::engine
