#pragma once
// The inputs of ray-tracing acceleration-structure builds, checked before anything is recorded:
// a build that reads past its buffers or sizes a structure for less than it is given fails on
// the GPU, where no error names the cause.

#include <cstdint>
#include <string>

#include "gpu/types.hpp"

namespace gpu {

// One bottom-level structure's triangles: positions are the first three 32-bit floats of each
// vertex; indices are read from first_index on.
struct BlasTriangles {
    Buffer vertex_buffer;
    uint64_t first_vertex = 0;
    uint32_t vertex_stride = 12;
    uint32_t vertex_count = 0;
    Buffer index_buffer;
    IndexFormat index_format = IndexFormat::Uint32;
    uint64_t first_index = 0;
    uint32_t index_count = 0;
};

// Empty when the device can build acceleration structures; else why not.
std::string acceleration_structure_support_problem(const Device& device);

// Empty when the triangles can be built; else what is wrong with them.
std::string blas_triangles_problem(const BlasTriangles& triangles);

}  // namespace gpu
