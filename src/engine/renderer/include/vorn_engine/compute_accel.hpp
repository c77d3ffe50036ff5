#pragma once
// The scene that shaders trace rays against on a device without ray queries: every drawn
// triangle of the frame in world space, in one storage buffer that script compute passes bind
// where they declare an acceleration structure. Rebuilt each frame while ray tracing is on.

#include <gpu/types.hpp>
#include <result/result.hpp>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace vorn::engine {

struct RenderScene;
struct RendererState;

// Floats per triangle record: three corners of (x, y, z, w); w of the first corner is the
// renderable's slot, w of the other two is 0.
inline constexpr std::size_t kTriangleRecordFloats = 12;

struct ComputeAccel {
    gpu::Buffer triangles;  // "compute-accel-tris"
    std::uint64_t capacity_floats = 0;
    std::uint32_t triangle_count = 0;  // this frame's; 0 while ray tracing is off
    std::vector<float> records;        // this frame's, before the upload
};

// Floats the triangle buffer is made for: a power of two, at least one triangle's.
std::uint64_t compute_accel_capacity(std::uint64_t float_count);

// The triangle records of the drawn renderables (`order` indexes the scene's renderables,
// `slots` holds each one's slot), appended to `out`, from the renderer's triangle map (three
// corners a triangle, kept at upload). A renderable whose mesh has no corners adds nothing.
void gather_scene_triangles(
    const std::unordered_map<std::string, std::vector<std::array<float, 3>>>& mesh_corners,
    const RenderScene& scene, std::span<const std::uint32_t> order,
    std::span<const std::uint32_t> slots, std::vector<float>& out);

// Rebuilds the triangle buffer from the objects this frame draws (after their slots are given
// out); a frame without triangles leaves the buffer as it was.
Result<void> build_compute_accel(RendererState& state, const RenderScene& scene);

// The triangle buffer while it holds this frame's triangles, and the bytes they fill.
const gpu::Buffer* compute_accel_scene_buffer(const ComputeAccel& accel, std::uint64_t* bytes);

}  // namespace vorn::engine
