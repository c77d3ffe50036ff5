#include "vorn_engine/renderer_utils.hpp"

#include "vorn_engine/gpu_textures.hpp"
#include "vorn_engine/scene_passes.hpp"

#include <vorn_log/log.hpp>

#include <cmath>

namespace vorn::engine {
namespace {

// Written from whichever thread the GPU layer reports on: one byte, never cleared.
std::atomic<bool> g_device_lost{false};

bool is_blend_candidate(const RenderObjectInfo& o, std::uint32_t mask) {
    return o.alpha_mode == AlphaMode::Blend && o.slot != kInvalidSlot && !o.hidden &&
           (o.layer_mask & mask) != 0;
}

float distance_squared(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
    return x * x + y * y + z * z;
}

}  // namespace

void report_device_lost(std::atomic<bool>& registration, gpu::DeviceLostReason reason,
                        const std::string& message) {
    g_device_lost.store(true);
    if (registration.exchange(true)) return;
    // The GPU layer's own tag leads, as on every line the layer itself writes.
    VORN_ERROR(
        "[gpu] RENDER DEVICE LOST ({}): {}. Every GPU resource is invalid for the rest of "
        "this session \u2014 restart to recover.",
        reason == gpu::DeviceLostReason::Destroyed ? "Destroyed" : "Unknown", message);
}

bool render_device_was_lost() {
    return g_device_lost.load();
}

float cascade_split_distance(std::uint32_t i, std::uint32_t count, float near, float far,
                             float far_over_near, float lambda) {
    const float p = static_cast<float>(i) / static_cast<float>(count);
    return (1.0f - lambda) * (near + (far - near) * p) + lambda * near * std::pow(far_over_near, p);
}

std::string_view storage_format_wgsl_name(GpuTextureFormat format) {
    switch (format) {
        case GpuTextureFormat::R8Unorm:
            return "r8unorm";
        case GpuTextureFormat::R16Float:
            return "r16float";
        case GpuTextureFormat::R32Float:
            return "r32float";
        case GpuTextureFormat::Rgba8Unorm:
            return "rgba8unorm";
        case GpuTextureFormat::Rgba16Float:
            return "rgba16float";
        case GpuTextureFormat::Rgba32Float:
            return "rgba32float";
    }
    return "rgba8unorm";
}

std::optional<BlendCandidate> next_blend_candidate(std::span<const RenderObjectInfo> objects,
                                                   std::size_t& cursor, std::uint32_t pass_mask,
                                                   const std::array<float, 3>& camera) {
    while (cursor < objects.size()) {
        const std::size_t index = cursor++;
        const RenderObjectInfo& o = objects[index];
        if (is_blend_candidate(o, pass_mask))
            return BlendCandidate{index, distance_squared(o.world_position, camera)};
    }
    return std::nullopt;
}

std::optional<BlendSlot> next_blend_slot(std::span<const RenderObjectInfo> objects,
                                         std::size_t& cursor, std::uint32_t pass_mask,
                                         const std::array<float, 3>& camera) {
    auto next = next_blend_candidate(objects, cursor, pass_mask, camera);
    if (!next) return std::nullopt;
    return BlendSlot{objects[next->index].slot, next->distance_squared};
}

}  // namespace vorn::engine
