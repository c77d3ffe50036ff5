#pragma once

#include "vorn_asset_loader/mesh_format.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace vorn::scripting::codec {

// The mesh as a VNCL cluster-LOD blob (every level of the cluster hierarchy, roots last); none
// when it has no vertices, fewer than 3 indices, or yields no cluster. Deterministic.
std::optional<std::vector<std::uint8_t>> bake_cluster_dag(const asset_loader::MeshBlob& mesh);

}  // namespace vorn::scripting::codec
