#pragma once
// The geometry a compute pass wrote, as the read-backs of its three buffers hand it over: a
// counter buffer whose first two little-endian words count the vertices and the indices, the
// vertices as 32-byte records (position, normal, uv; eight f32) and the indices as u32. The
// bytes come from whatever a script's shader wrote, so every count is checked against them.

#include <vorn_scripting/codec/mesh_streams.hpp>

#include <result/result.hpp>

#include <cstdint>
#include <span>

namespace vorn::engine {

struct ComputeMeshGeometry {
    std::uint32_t vertex_count = 0, index_count = 0;
    // Empty when the counter counts no vertices.
    scripting::codec::MeshStreams streams;
};

// The refusal text when a buffer is too small for what the counter counts.
Result<ComputeMeshGeometry> compute_mesh_geometry(std::span<const std::uint8_t> vertices,
                                                  std::span<const std::uint8_t> indices,
                                                  std::span<const std::uint8_t> counter);

}  // namespace vorn::engine
