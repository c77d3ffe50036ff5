#include "gpu/acceleration.hpp"

#include <limits>

#include "gpu/gpu.hpp"

namespace gpu {

namespace {

// first * stride + count * stride within `size`, without wrapping on hostile counts.
bool range_fits(uint64_t first, uint64_t count, uint64_t stride, uint64_t size) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    if (stride != 0 && (first > kMax / stride || count > kMax / stride)) return false;
    const uint64_t start = first * stride;
    const uint64_t bytes = count * stride;
    return start <= size && bytes <= size - start;
}

}  // namespace

std::string acceleration_structure_support_problem(const Device& device) {
    if (!device) return "no device";
    if (!has(device_features(device), Feature::RayQuery))
        return "the device was made without acceleration structures and ray queries";
    return {};
}

std::string blas_triangles_problem(const BlasTriangles& t) {
    if (!t.vertex_buffer) return "no vertex buffer";
    if (!t.index_buffer) return "no index buffer";
    if (t.vertex_count == 0) return "no vertices";
    if (t.index_count < 3 || t.index_count % 3 != 0)
        return "the index count " + std::to_string(t.index_count) +
               " is not a whole number of triangles";
    if (t.vertex_stride < 12 || t.vertex_stride % 4 != 0)
        return "the vertex stride " + std::to_string(t.vertex_stride) +
               " cannot hold three 32-bit floats on a 4-byte boundary";
    if (t.index_format != IndexFormat::Uint16 && t.index_format != IndexFormat::Uint32)
        return "no index format";
    if (!range_fits(t.first_vertex, t.vertex_count, t.vertex_stride, buffer_size(t.vertex_buffer)))
        return "the vertices run past the end of the vertex buffer";
    const uint64_t index_bytes = t.index_format == IndexFormat::Uint16 ? 2 : 4;
    if (!range_fits(t.first_index, t.index_count, index_bytes, buffer_size(t.index_buffer)))
        return "the indices run past the end of the index buffer";
    return {};
}

}  // namespace gpu
