#pragma once
// Ray-tracing acceleration structures: bottom-level ones over triangles, top-level ones over
// instances of those, and their builds recorded on an encoder. Every input is checked before
// anything is recorded: a build that reads past its buffers or sizes a structure for less than
// it is given fails on the GPU, where no error names the cause. On a device made without
// Feature::RayQuery every call refuses.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "gpu/result.hpp"
#include "gpu/types.hpp"

namespace gpu {

struct BlasObject;
struct TlasObject;
using Blas = std::shared_ptr<BlasObject>;
using Tlas = std::shared_ptr<TlasObject>;

enum class AccelerationStructureFlags : uint32_t {
    None = 0,
    AllowUpdate = 1u << 0,
    AllowCompaction = 1u << 1,
    PreferFastTrace = 1u << 2,
    PreferFastBuild = 1u << 3,
    LowMemory = 1u << 4,
};
constexpr AccelerationStructureFlags operator|(AccelerationStructureFlags a,
                                               AccelerationStructureFlags b) {
    return static_cast<AccelerationStructureFlags>(static_cast<uint32_t>(a) |
                                                   static_cast<uint32_t>(b));
}

// A bottom-level structure's one triangle geometry: positions three 32-bit floats, opaque.
struct BlasGeometrySizeDescriptor {
    uint32_t vertex_count = 0;
    IndexFormat index_format = IndexFormat::Uint32;
    uint32_t index_count = 0;
};

struct BlasDescriptor {
    std::string label;
    AccelerationStructureFlags flags = AccelerationStructureFlags::PreferFastTrace;
    BlasGeometrySizeDescriptor size;
};

struct TlasDescriptor {
    std::string label;
    AccelerationStructureFlags flags = AccelerationStructureFlags::PreferFastTrace;
    uint32_t max_instances = 0;
};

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

// One entry of a top-level structure; its transform is the rows of a 3 x 4 affine matrix.
struct TlasInstance {
    Blas blas;
    std::array<float, 12> transform{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    uint32_t custom_index = 0;  // 24 bits reach the shader
    uint8_t mask = 0xFF;
};

// Bytes of one instance in the instance buffer a top-level build reads.
inline constexpr std::size_t kTlasInstanceBytes = 64;
inline constexpr uint32_t kMaxTlasCustomIndex = (1u << 24) - 1;

// The instance record as the GPU reads it: the transform rows, the custom index in the low 24
// bits of the next word with the mask above it, the hit-group offset (24 bits) with the
// instance flags above it, then the bottom-level structure's device address. An address of 0
// is an inactive instance, which rays never hit.
std::array<std::byte, kTlasInstanceBytes> encode_tlas_instance(
    const std::array<float, 12>& transform, uint32_t custom_index, uint8_t mask,
    uint32_t hit_group_offset, uint8_t instance_flags, uint64_t blas_address);

// What a bottom-level build of `triangles` records, in the units the GPU reads: where the
// vertices and indices start (bytes into their buffers), the highest vertex index, the
// triangles, and the index type and build flags as Vulkan numbers.
struct BlasBuildRecord {
    uint64_t vertex_offset = 0;
    uint32_t vertex_stride = 0;
    uint32_t max_vertex = 0;
    uint64_t index_offset = 0;
    uint32_t vk_index_type = 0;
    uint32_t primitive_count = 0;
    uint32_t vk_build_flags = 0;
};
BlasBuildRecord blas_build_record(const BlasTriangles& triangles, AccelerationStructureFlags flags);
uint32_t vk_acceleration_structure_flags(AccelerationStructureFlags flags);

// The scratch a build gets: its size rounded up to the device's scratch alignment.
uint64_t acceleration_scratch_bytes(uint64_t build_scratch_size, uint32_t alignment);

// Structures are backed by a buffer of the size the driver asks for; they live until their
// last reference is gone and no submitted build or pass uses them any more.
Result<Blas> create_blas(const Device& device, const BlasDescriptor& descriptor);
Result<Tlas> create_tlas(const Device& device, const TlasDescriptor& descriptor);
const BlasDescriptor& blas_descriptor(const Blas& blas);
const TlasDescriptor& tlas_descriptor(const Tlas& tlas);

struct BlasBuildEntry {
    Blas blas;
    BlasTriangles triangles;
};

// Records the bottom-level builds, then (with a top-level structure) the top-level build over
// `instances` (at most its max_instances; an empty entry is inactive), each full builds, with a
// barrier after them so that any later use on the queue sees finished structures. The
// instances are written to the structure's instance buffer before the encoder's submission.
// Errors are kept by the encoder and reported by finish().
void build_acceleration_structures(const CommandEncoder& encoder,
                                   std::span<const BlasBuildEntry> blas_builds, const Tlas& tlas,
                                   std::span<const std::optional<TlasInstance>> instances);

// Empty when the device can build acceleration structures; else why not.
std::string acceleration_structure_support_problem(const Device& device);

// Empty when the triangles can be built; else what is wrong with them.
std::string blas_triangles_problem(const BlasTriangles& triangles);

}  // namespace gpu
