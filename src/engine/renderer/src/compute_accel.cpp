#include "vorn_engine/compute_accel.hpp"

#include "vorn_engine/renderer_state.hpp"

#include <gpu/gpu.hpp>
#include <vorn_log/log.hpp>

#include <algorithm>
#include <atomic>
#include <bit>

namespace vorn::engine {

std::uint64_t compute_accel_capacity(std::uint64_t float_count) {
    return std::max<std::uint64_t>(kTriangleRecordFloats, std::bit_ceil(float_count));
}

void gather_scene_triangles(
    const std::unordered_map<std::string, std::vector<std::array<float, 3>>>& mesh_corners,
    const RenderScene& scene, std::span<const std::uint32_t> order,
    std::span<const std::uint32_t> slots, std::vector<float>& out) {
    for (std::size_t k = 0; k < order.size() && k < slots.size(); ++k) {
        const Renderable& object = scene.renderables[order[k]];
        // Hidden objects are not drawn and so not in `order`; the check keeps them out of
        // what rays hit should a caller hand every renderable.
        if (object.flags.hidden) continue;
        auto found = mesh_corners.find(object.mesh);
        if (found == mesh_corners.end()) continue;
        const std::vector<std::array<float, 3>>& corners = found->second;
        const auto& m = object.world;  // column-major: scale, then rotation, then translation
        const float slot = static_cast<float>(slots[k]);
        const std::size_t whole = corners.size() / 3 * 3;
        out.reserve(out.size() + whole / 3 * kTriangleRecordFloats);
        for (std::size_t c = 0; c < whole; ++c) {
            const auto [x, y, z] = corners[c];
            out.push_back(m[0] * x + m[4] * y + m[8] * z + m[12]);
            out.push_back(m[1] * x + m[5] * y + m[9] * z + m[13]);
            out.push_back(m[2] * x + m[6] * y + m[10] * z + m[14]);
            out.push_back(c % 3 == 0 ? slot : 0.0f);
        }
    }
}

Result<void> build_compute_accel(RendererState& state, const RenderScene& scene) {
    ComputeAccel& accel = state.compute_accel;
    accel.records.clear();
    gather_scene_triangles(state.cpu_triangles, scene, state.order_scratch, state.slot_scratch,
                           accel.records);
    const std::uint64_t floats = accel.records.size();
    accel.triangle_count = static_cast<std::uint32_t>(floats / kTriangleRecordFloats);
    if (accel.triangle_count > 0) {
        if (!accel.triangles || accel.capacity_floats < floats) {
            const std::uint64_t capacity = compute_accel_capacity(floats);
            auto made = gpu::create_buffer(state.device,
                                           {"compute-accel-tris", capacity * 4,
                                            gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst});
            if (!made) {
                accel.triangle_count = 0;
                return make_error(made.error());
            }
            accel.triangles = *made;
            accel.capacity_floats = capacity;
        }
        if (auto written = gpu::queue_write_buffer(state.queue, accel.triangles, 0,
                                                   std::as_bytes(std::span(accel.records)));
            !written) {
            accel.triangle_count = 0;
            return make_error(written.error());
        }
    }
    static std::atomic<std::int64_t> last_logged{-1};
    if (last_logged.exchange(accel.triangle_count, std::memory_order_relaxed) !=
        accel.triangle_count)
        VORN_INFO("[raytrace] compute backend: {} scene triangles", accel.triangle_count);
    return {};
}

const gpu::Buffer* compute_accel_scene_buffer(const ComputeAccel& accel, std::uint64_t* bytes) {
    if (accel.triangle_count == 0 || !accel.triangles) return nullptr;
    if (bytes != nullptr) *bytes = std::uint64_t{accel.triangle_count} * kTriangleRecordFloats * 4;
    return &accel.triangles;
}

}  // namespace vorn::engine
