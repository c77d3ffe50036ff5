/*
 * Turns three raw byte buffers into vertex and index streams, checking each count against its
 * buffer before the data is read. The counter comes first, then the vertices, then the indices,
 * and the first buffer that is too short ends the work with an error.
 */
#include "compute_mesh_readback.hpp"

#include <fmt/format.h>

#include <cstring>

namespace vorn::engine {
namespace {

// Built byte by byte, so alignment and the host's byte order do not matter: 01 02 00 00 gives 513.
// The caller must have checked that four bytes are there.
std::uint32_t compute_mesh_word(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           static_cast<std::uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<std::uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<std::uint32_t>(bytes[offset + 3]) << 24;
}

}  // namespace

Result<ComputeMeshGeometry> compute_mesh_geometry(std::span<const std::uint8_t> vertices,
                                                  std::span<const std::uint8_t> indices,
                                                  std::span<const std::uint8_t> counter) {
    if (counter.size() < 8)
        return make_error(fmt::format("counter buffer too small: {} bytes", counter.size()));
    ComputeMeshGeometry out;
    out.vertex_count = compute_mesh_word(counter, 0);
    out.index_count = compute_mesh_word(counter, 4);
    // 64-bit sizes: a runaway counter must not wrap the check.
    const std::uint64_t vertex_bytes = std::uint64_t{out.vertex_count} * 32;
    // Three vertices need 96 bytes; a longer buffer is accepted and its tail ignored.
    if (vertices.size() < vertex_bytes)
        return make_error(fmt::format("vertex buffer too small: {} bytes, need {}", vertices.size(),
                                      vertex_bytes));
    // Returns before the indices are checked, so index_count may be non-zero beside empty streams.
    if (out.vertex_count == 0) return out;
    const std::uint64_t index_bytes = std::uint64_t{out.index_count} * 4;
    if (indices.size() < index_bytes)
        return make_error(
            fmt::format("index buffer too small: {} bytes, need {}", indices.size(), index_bytes));
    auto& streams = out.streams;
    streams.positions.reserve(std::size_t{out.vertex_count} * 3);
    streams.normals.reserve(std::size_t{out.vertex_count} * 3);
    streams.uvs.reserve(std::size_t{out.vertex_count} * 2);
    for (std::size_t v = 0; v < out.vertex_count; ++v) {
        float record[8];
        // Copied because the bytes may not be aligned for floats.
        std::memcpy(record, vertices.data() + v * 32, sizeof record);
        streams.positions.insert(streams.positions.end(), record, record + 3);
        streams.normals.insert(streams.normals.end(), record + 3, record + 6);
        streams.uvs.insert(streams.uvs.end(), record + 6, record + 8);
    }
    streams.indices.resize(out.index_count);
    for (std::size_t i = 0; i < out.index_count; ++i)
        streams.indices[i] = compute_mesh_word(indices, i * 4);
    return out;
}

}  // namespace vorn::engine
