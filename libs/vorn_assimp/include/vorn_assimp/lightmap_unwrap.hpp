#pragma once
// A second UV set for baked lighting: every triangle of an indexed mesh gets its own area of
// the unit square. Triangles facing within about 40 degrees of a chart's first triangle and
// joined by welded edges share a chart; each chart is projected onto its plane, turned to its
// smallest bounding rectangle and packed on shelves at the largest scale that fits. A vertex
// used by several charts is split, one copy per chart.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vorn::assimp {

struct LightmapUnwrap {
    std::vector<std::uint32_t> vertex_remap;  // per output vertex: the input vertex it copies
    std::vector<std::uint32_t> indices;       // three per input triangle, in input order
    std::vector<std::array<float, 2>> uvs;    // per output vertex, inside the unit square
};

// Nothing for fewer than 3 indices, no positions, or an index (trailing ones too) past the
// last vertex. `normals` may be shorter than `positions`; it only stands in for the face
// normal of a triangle without area.
std::optional<LightmapUnwrap> generate_lightmap_uvs(std::span<const std::array<float, 3>> positions,
                                                    std::span<const std::array<float, 3>> normals,
                                                    std::span<const std::uint32_t> indices);

// Shelf placement of chart rectangles (`order` lists chart numbers), each scaled by `scale`,
// with `gutter` around them: one offset per chart number, or nothing when they do not fit.
std::optional<std::vector<std::array<float, 2>>> pack_charts(
    std::span<const std::uint32_t> order, std::span<const std::array<float, 2>> extents,
    float gutter, float scale);

}  // namespace vorn::assimp
