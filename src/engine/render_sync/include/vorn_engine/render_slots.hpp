#pragma once
// Render slots: the stable u32 index that addresses every per-object GPU array of a drawn
// object. A freed slot is handed out again before a new one is taken, and the capacity
// doubles from 1024 when every slot is in use. The table keeps the CPU side of each array
// (local and parent-world matrices, composed object transforms and normal matrices, the
// previous frame's transforms, visuals, shader data) and, once a device is known, the GPU
// buffers they are uploaded into.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vorn::engine {

using SlotMatrix = std::array<float, 16>;  // column-major
inline constexpr SlotMatrix kIdentityMatrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// 32 bytes a slot: tint (RGB, blend: 0 none, 2 or more unlit), outline (RGB, intensity).
struct ObjectVisuals {
    std::array<float, 4> tint{1, 1, 1, 0};
    std::array<float, 4> outline{0, 0, 0, 0};
    bool operator==(const ObjectVisuals&) const = default;
};
static_assert(sizeof(ObjectVisuals) == 32);

// 16 bytes a slot, as the shaders read it: node and joint offsets, material index, flags.
struct InstanceData {
    std::uint32_t node_offset = 0;
    std::uint32_t joint_offset = 0;
    std::uint32_t material_index = 0;
    std::uint32_t flags = 0;
    bool operator==(const InstanceData&) const = default;
};
static_assert(sizeof(InstanceData) == 16);
inline constexpr std::uint32_t kInstanceReceivesShadows = 1;
inline constexpr std::uint32_t kInstanceMirrored = 2;  // its triangles' winding flips

// 8 bytes a slot: the first word of the slot's vertices in its pool, and 1 for the packed pool.
struct VertexPullEntry {
    std::uint32_t first_word = 0;
    std::uint32_t packed = 0;
    bool operator==(const VertexPullEntry&) const = default;
};
static_assert(sizeof(VertexPullEntry) == 8);

inline constexpr std::uint32_t kObjectDataLanes = 4;
using ObjectData = std::array<float, kObjectDataLanes * 4>;  // 4 lanes of vec4, 64 bytes

struct SlotGpuBuffers {
    gpu::Buffer local_mat, parent_world, object_transforms, normal_matrices, prev_object_transforms,
        object_visuals, object_data, instance_data, vertex_pull_data;
    std::uint32_t capacity = 0;  // slots the buffers hold
    std::uint32_t version = 0;   // raised when they are remade, never 0 once made
    // The compose dispatch: "mesh_transform_compose.wgsl" and its group 0 over the buffers
    // above (remade with them).
    gpu::ComputePipeline compose_pipeline;
    gpu::BindGroupLayout compose_layout;
    gpu::BindGroup compose_bind_group;
    std::uint32_t compose_bind_group_version = 0;
    gpu::Buffer compose_uniforms;  // count, then three words of 0
};

// The compose shader: object transform = parent world x local, and its normal matrix, for
// every slot below the count.
extern const char* const kMeshTransformComposeWgsl;

class RenderSlotTable {
  public:
    static constexpr std::uint32_t kInitialCapacity = 1024;

    // The slot capacity C: every array holds C entries.
    std::uint32_t capacity() const { return capacity_; }
    // Slots handed out so far (in use or freed); slots at or past it were never used.
    std::uint32_t high_water() const { return next_; }
    std::size_t in_use() const { return next_ - free_.size(); }
    bool is_free(std::uint32_t slot) const { return slot >= next_ || free_.contains(slot); }
    const std::set<std::uint32_t>& free_slots() const { return free_; }

    // The smallest free slot, else the next never handed out, doubling the capacity first
    // when it is full. The slot starts with identity matrices, default visuals and zero data.
    std::uint32_t acquire();
    // False, changing nothing, when the slot is already free or was never handed out.
    bool release(std::uint32_t slot);

    // Writes that mark the slot for the next compose.
    void set_local(std::uint32_t slot, const SlotMatrix& matrix);
    void set_parent_world(std::uint32_t slot, const SlotMatrix& matrix);

    // Parent world times local into the object transform and its normal matrix, for every
    // slot written since the last compose; the slots it composed.
    std::size_t compose();
    // The object transforms become the previous frame's.
    void copy_transforms_to_previous();

    std::vector<SlotMatrix> local, parent_world, object_transforms, normal_matrices,
        previous_transforms;
    std::vector<ObjectVisuals> visuals;
    std::vector<ObjectData> object_data;
    // Written by the render-instance setup; the compose keeps the mirroring flag current.
    std::vector<InstanceData> instance_data;
    std::vector<VertexPullEntry> vertex_pull;

    // GPU side; empty until `upload` first runs with a device.
    SlotGpuBuffers gpu;
    // Every input array into its buffer (remade when the capacity outgrew them), then on the
    // GPU: this frame's transforms copied to the previous ones and the compose dispatched.
    // The CPU arrays above stay the mirror the CPU readers use.
    Result<void> upload(const gpu::Device& device, const gpu::Queue& queue);
    bool visuals_dirty = true;
    bool object_data_dirty = true;
    bool instances_dirty = true;

  private:
    void grow(std::uint32_t capacity);
    void mark(std::uint32_t slot);

    std::uint32_t capacity_ = 0;
    std::uint32_t next_ = 0;
    std::set<std::uint32_t> free_;
    std::vector<std::uint32_t> dirty_;
    std::vector<std::uint8_t> dirty_flag_;
    bool local_dirty_ = false;  // local matrices change only with slot writes
    bool parent_dirty_ = false;
};

// The inverse transpose of the upper 3 x 3 by cofactors (the identity when |det| < 1e-8).
SlotMatrix normal_matrix_of(const SlotMatrix& world);

}  // namespace vorn::engine
