#pragma once
// The cluster-LOD blob "VNCL": six little-endian u32 (magic, format version 1, meshopt version
// 1, vertex, index and cluster counts), then 92-byte vertices, u32 indices and 80-byte cluster
// records. Blobs are outside input: the counts are checked against the bytes before copying.

#include "result/result.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace vorn::scripting::codec {

inline constexpr std::size_t kClusterVertexBytes = 92;
inline constexpr std::size_t kClusterRecordBytes = 80;

struct ClusterPools {
    std::vector<std::uint8_t> vertices, indices, records;
    std::uint32_t vertex_count = 0, index_count = 0, cluster_count = 0;
};

Result<ClusterPools> parse_cluster_blob(std::span<const std::uint8_t> bytes);

}  // namespace vorn::scripting::codec
