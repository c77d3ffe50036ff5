#pragma once
// The node and joint matrices of model instances on their way to the GPU. Every model instance
// owns a node slot: a run of node transforms and a run of joint matrices in two shared storage
// buffers. The animation systems write a slot's matrices through these calls; the skinning
// pre-pass reads the joints from the slot's joint offset.

#include <result/result.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

namespace vorn::engine {

struct RendererState;

using Matrix4 = std::array<float, 16>;  // column-major

struct NodeSlot {
    std::uint64_t node_offset = 0;  // index of its first node matrix
    std::uint64_t joint_offset = 0;
    std::uint64_t node_count = 0;
    std::uint64_t joint_count = 0;
};

struct NodeSlotTable {
    std::vector<NodeSlot> slots;      // by node slot number
    std::vector<std::uint64_t> free;  // released slots, waiting for a model of the same shape
    std::uint64_t joint_uploads = 0;  // successful joint-matrix uploads
    // Advanced whenever the global joint buffer is replaced; 0 is never used.
    std::uint64_t global_joint_generation = 0;
    std::vector<Matrix4> staging;
};

struct Model;

// Slot 0 is kept for the renderer: one identity node, read by the instances that draw with no
// node slot of their own (their placement is in their vertices) and by skinned draws, whose
// post-skinned vertices are already in model space.
inline constexpr std::uint64_t kIdentityNodeSlot = 0;

// The node slot of a new model instance (`model` null when unknown: one node, no joints): a
// freed slot of exactly the same node and joint counts, else a new one after every other, the
// node and joint buffers grown to hold it (contents kept). A known model's slot starts with its
// global node transforms and, when skinned, its bind-pose joint matrices.
std::uint64_t allocate_node_slot(RendererState& state, const Model* model);
// Hands the slot back for reuse; freeing a slot twice or the identity slot does nothing.
void free_node_slot(RendererState& state, std::uint64_t slot);

// Writes the slot's node transforms when the count is its node count; false otherwise.
bool write_node_transforms(RendererState& state, std::uint64_t slot,
                           std::span<const Matrix4> matrices);

// Writes the slot's skinning joints when the count is its joint count, each matrix with a
// non-finite element or one of magnitude 100,000 or more replaced by the identity (the first
// time in the process with an ERROR). An unknown slot or a count mismatch is warned about
// (rate-limited per slot, `now` for tests) and leaves the slot's joints as they were.
bool upload_joint_matrices(
    RendererState& state, std::uint64_t slot, std::span<const Matrix4> matrices,
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

// Writes the slot's joint world transforms, first replacing the "Global Joint Transforms
// Buffer" by a large enough one (old contents dropped) when it is too small.
Result<bool> write_global_joint_transforms(RendererState& state, std::uint64_t slot,
                                           std::span<const Matrix4> matrices);

// Forgets the once-per-process ERROR and the warning limiters' state (tests).
void reset_joint_upload_warnings();

}  // namespace vorn::engine
