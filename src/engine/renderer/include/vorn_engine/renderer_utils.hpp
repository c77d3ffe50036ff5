#pragma once
// Small pieces several frame steps share: the lost-device report, the cascade split
// distances, the storage-texture format names and the blend-candidate walks.

#include <gpu/types.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vorn::engine {

struct RenderObjectInfo;
enum class GpuTextureFormat;

// The device-lost callback's body. `registration` is the flag of one callback registration:
// only the call that finds it clear logs, so a device reported lost twice says so once.
// Every call marks the process's device as lost.
void report_device_lost(std::atomic<bool>& registration, gpu::DeviceLostReason reason,
                        const std::string& message);
// True once any device of this process was reported lost.
bool render_device_was_lost();

// The far distance of cascade i (1 <= i <= count) in the practical split scheme: a blend,
// by lambda, of the even split between near and far and the geometric one.
float cascade_split_distance(std::uint32_t i, std::uint32_t count, float near, float far,
                             float far_over_near, float lambda);

// The WGSL texel-format name of a storage-texture format ("r8unorm" ... "rgba32float").
std::string_view storage_format_wgsl_name(GpuTextureFormat format);

// The blended objects a pass draws: alpha mode Blend, a render slot, not hidden and sharing
// a bit with the pass mask. Each call advances `cursor` past the next candidate and yields
// it with its squared distance to the camera; nothing once the list is exhausted.
struct BlendCandidate {
    std::size_t index = 0;
    float distance_squared = 0.0f;
};
struct BlendSlot {
    std::uint32_t slot = 0;
    float distance_squared = 0.0f;
};
std::optional<BlendCandidate> next_blend_candidate(std::span<const RenderObjectInfo> objects,
                                                   std::size_t& cursor, std::uint32_t pass_mask,
                                                   const std::array<float, 3>& camera);
std::optional<BlendSlot> next_blend_slot(std::span<const RenderObjectInfo> objects,
                                         std::size_t& cursor, std::uint32_t pass_mask,
                                         const std::array<float, 3>& camera);

}  // namespace vorn::engine
