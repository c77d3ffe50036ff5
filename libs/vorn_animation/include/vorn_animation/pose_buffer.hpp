#pragma once
// Pose sinks: scripts bind an entity to a bone order and queue pose snapshots through the
// binding; the render stage drains the queue onto the bones once per frame. Evaluation and
// application stay apart, so queueing touches no component. Sinks and queue belong to the
// thread that made them (scripts and the drain share the main thread); only the handle counter
// is shared, so a handle is never reused, not even after a world is replaced.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vorn::animation {

// Ten floats per bone, first translation x y z, then rotation x y z w, then scale x y z.
inline constexpr std::uint32_t kPoseRecordFloats = 10;

struct PoseSink {
    std::string entity_id;
    std::vector<std::string> bone_order;  // at least one name
    std::uint32_t stride = kPoseRecordFloats;

    std::size_t total_floats() const { return bone_order.size() * std::size_t{stride}; }
};

struct PendingPose {
    std::string entity_id;
    std::vector<std::string> bone_order;
    std::uint32_t stride = kPoseRecordFloats;
    std::vector<float> floats;  // bones × stride, copied at queue time
    std::uint64_t sink = 0;
};

// Registers the sink and answers its handle (never 0).
std::uint64_t bind_pose_sink(PoseSink sink);
std::optional<PoseSink> pose_sink(std::uint64_t handle);
// Applies already queued through the sink stay queued.
bool unbind_pose_sink(std::uint64_t handle);
// Snapshots the first bones × stride floats; false, queueing nothing, for an unknown handle or
// too few floats.
bool queue_pose_apply(std::uint64_t handle, std::span<const float> floats);
// The whole queue in the order of submission, leaving it empty.
std::vector<PendingPose> take_pending_poses();

}  // namespace vorn::animation
