/*
 * Queues copies of pose floats against sinks registered by handle, for a later caller to collect
 * in one batch. Sinks and pending poses are thread-local, so binding, queueing, taking and
 * unbinding must happen on the same thread. Handles come from a shared counter and never repeat
 * between threads.
 */
#include "vorn_animation/pose_buffer.hpp"

#include <atomic>
#include <unordered_map>
#include <utility>

namespace vorn::animation {
namespace {

std::atomic<std::uint64_t> g_next_sink{1};
thread_local std::unordered_map<std::uint64_t, PoseSink> t_sinks;
thread_local std::vector<PendingPose> t_pending;

}  // namespace

std::uint64_t bind_pose_sink(PoseSink sink) {
    const std::uint64_t handle = g_next_sink.fetch_add(1, std::memory_order_relaxed);
    t_sinks.insert_or_assign(handle, std::move(sink));
    return handle;
}

std::optional<PoseSink> pose_sink(std::uint64_t handle) {
    auto found = t_sinks.find(handle);
    if (found == t_sinks.end()) return std::nullopt;
    return found->second;
}

bool unbind_pose_sink(std::uint64_t handle) {
    return t_sinks.erase(handle) > 0;
}

bool queue_pose_apply(std::uint64_t handle, std::span<const float> floats) {
    auto found = t_sinks.find(handle);
    if (found == t_sinks.end()) return false;
    const PoseSink& sink = found->second;
    const std::size_t total = sink.total_floats();
    // Short input queues nothing; surplus floats are dropped by the copy below.
    if (floats.size() < total) return false;
    t_pending.push_back(PendingPose{sink.entity_id, sink.bone_order, sink.stride,
                                    std::vector<float>(floats.begin(), floats.begin() + total),
                                    handle});
    return true;
}

std::vector<PendingPose> take_pending_poses() {
    // Leaves the queue empty, so each pose is handed out once.
    return std::exchange(t_pending, {});
}

}  // namespace vorn::animation
