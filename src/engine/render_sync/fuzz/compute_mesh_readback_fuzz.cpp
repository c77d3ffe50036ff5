// A compute mesh's read-backs hold whatever a script's shader wrote: the reader must refuse or
// take in every byte string, and what it takes in must be exactly what the counter counts.
// The first two bytes split the rest into the vertex, index and counter read-backs.

#include "compute_mesh_readback.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::span<const std::uint8_t> rest(data + 2, size - 2);
    const std::size_t first = std::min<std::size_t>(std::size_t{data[0]} * 8, rest.size());
    const std::size_t second = std::min<std::size_t>(std::size_t{data[1]} * 4, rest.size() - first);
    auto geometry = vorn::engine::compute_mesh_geometry(
        rest.first(first), rest.subspan(first, second), rest.subspan(first + second));
    if (!geometry || geometry->vertex_count == 0) return 0;
    const auto& streams = geometry->streams;
    if (streams.positions.size() != std::size_t{geometry->vertex_count} * 3 ||
        streams.uvs.size() != std::size_t{geometry->vertex_count} * 2 ||
        streams.indices.size() != geometry->index_count)
        __builtin_trap();
    return 0;
}
