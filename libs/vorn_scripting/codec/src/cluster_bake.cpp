// The cluster-LOD bake: a static mesh cut into clusters, then level after level of clusters of
// simplified groups, written as one VNCL blob the renderer's cluster path selects a cut from.
//
// The system's meshoptimizer offers meshlets, bounds and border-locked simplification but no
// cluster partitioning, per-vertex locks or absolute errors. So groups are grown here from
// clusters sharing vertices, each group is simplified as its own small mesh with its open
// border locked (the vertices it shares with clusters outside lie on that border), and the
// simplifier's relative error is scaled back to mesh units.
#include "cluster_bake.hpp"

#include "vorn_scripting/codec/cluster_blob.hpp"

#include <meshoptimizer.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <map>
#include <tuple>

namespace vorn::scripting::codec {
namespace {

// Meshlet triangles name their vertices in one byte each, so the vertex limit has to stay within
// what a byte can address. The triangle limit is a multiple of four, which meshoptimizer may
// demand.
constexpr std::size_t kMaxClusterVertices = 128;
constexpr std::size_t kMaxClusterTriangles = 124;
// Weighs agreement of triangle normals against compactness while clusters grow; at 0 the normals
// would have no say.
constexpr float kConeWeight = 0.5f;
// Eight full clusters hold 992 triangles; halved to 496 they refill at least four clusters, so a
// pass over well-filled groups roughly halves the cluster count.
constexpr std::size_t kGroupSize = 8;
// The bake gives up when this pass number is reached, before taking that pass's result, so levels
// run from 0 to at most 23.
constexpr std::uint32_t kMaxPasses = 24;

struct Sphere {
    std::array<float, 3> center{};
    float radius = 0;
};

// A cluster carries its own bound and error (lod, lod_error) next to those of the simplified group
// that replaces it (parent, parent_error). Whether it belongs to a cut can then be decided from
// its own record, without links to other clusters.
struct BuildCluster {
    std::vector<std::uint32_t> triangles;  // pool vertex numbers, 3 per triangle
    Sphere lod, parent;
    std::array<float, 3> cone_axis{};
    float cone_cutoff = 0;
    float lod_error = 0, parent_error = 0;
    std::uint32_t level = 0, primitive_index = 0;
};

using Positions = std::vector<float>;  // 3 per vertex

// Cuts one triangle list into meshlets and rewrites them in pool vertex numbers. The errors stay 0
// and the parent sphere unset: that is right for level 0, whose triangles are exact, while
// bake_cluster_dag overwrites lod and lod_error on simplified levels and fills in the parents
// later.
std::vector<BuildCluster> build_level_clusters(const std::vector<std::uint32_t>& indices,
                                               const Positions& positions, std::uint32_t level,
                                               std::uint32_t primitive) {
    std::vector<BuildCluster> out;
    if (indices.size() < 3) return out;
    const std::size_t vertex_count = positions.size() / 3;
    // The bound is the worst case for this index count. All three output arrays are sized from it
    // because meshopt_buildMeshlets is told no capacities and would write past smaller ones.
    const std::size_t bound =
        meshopt_buildMeshletsBound(indices.size(), kMaxClusterVertices, kMaxClusterTriangles);
    std::vector<meshopt_Meshlet> meshlets(bound);
    std::vector<unsigned int> meshlet_vertices(bound * kMaxClusterVertices);
    std::vector<unsigned char> meshlet_triangles(bound * kMaxClusterTriangles * 3);
    const std::size_t count = meshopt_buildMeshlets(
        meshlets.data(), meshlet_vertices.data(), meshlet_triangles.data(), indices.data(),
        indices.size(), positions.data(), vertex_count, sizeof(float) * 3, kMaxClusterVertices,
        kMaxClusterTriangles, kConeWeight);
    out.reserve(count);
    for (std::size_t m = 0; m < count; ++m) {
        const meshopt_Meshlet& meshlet = meshlets[m];
        const unsigned int* local_vertices = &meshlet_vertices[meshlet.vertex_offset];
        const unsigned char* local_triangles = &meshlet_triangles[meshlet.triangle_offset];
        const meshopt_Bounds bounds =
            meshopt_computeMeshletBounds(local_vertices, local_triangles, meshlet.triangle_count,
                                         positions.data(), vertex_count, sizeof(float) * 3);
        BuildCluster cluster;
        cluster.triangles.reserve(std::size_t{meshlet.triangle_count} * 3);
        // Two lookups per corner: the byte picks an entry of the meshlet's own vertex list, and
        // that entry is the pool number. A byte of 5 with local_vertices[5] = 1040 stores 1040.
        for (std::size_t c = 0; c < std::size_t{meshlet.triangle_count} * 3; ++c)
            cluster.triangles.push_back(local_vertices[local_triangles[c]]);
        cluster.lod = {{bounds.center[0], bounds.center[1], bounds.center[2]}, bounds.radius};
        cluster.cone_axis = {bounds.cone_axis[0], bounds.cone_axis[1], bounds.cone_axis[2]};
        cluster.cone_cutoff = bounds.cone_cutoff;
        cluster.level = level;
        cluster.primitive_index = primitive;
        out.push_back(std::move(cluster));
    }
    return out;
}

// Folds the spheres one by one into a sphere that encloses them all. The list must not be empty.
// The result depends on the order and need not be the smallest possible, so callers pass the
// spheres in a fixed order to keep the bake deterministic.
Sphere merge_spheres(const std::vector<const Sphere*>& spheres) {
    Sphere s = *spheres.front();
    for (std::size_t i = 1; i < spheres.size(); ++i) {
        const Sphere& next = *spheres[i];
        const float dx = next.center[0] - s.center[0], dy = next.center[1] - s.center[1],
                    dz = next.center[2] - s.center[2];
        const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The sphere so far already holds the next one; the test after this covers the reverse
        // case, where the next one holds everything so far.
        if (s.radius >= d + next.radius) continue;
        if (next.radius >= s.radius + d) {
            s = next;
            continue;
        }
        // The new sphere spans both far ends. With radius 1 at x = 0 and radius 2 at x = 4, d is
        // 4, r is 3.5 and move is 0.625, which puts the centre at 2.5 and covers -1 to 6.
        const float r = (s.radius + d + next.radius) / 2;
        // Nearly coincident centres give no usable direction and would divide by almost nothing,
        // so the centre stays and just the radius grows.
        if (d > 0.000001f) {
            const float move = (r - s.radius) / d;
            s.center = {s.center[0] + dx * move, s.center[1] + dy * move, s.center[2] + dz * move};
        }
        s.radius = r;
    }
    return s;
}

// Groups of up to kGroupSize clusters, each grown from the first free cluster by adding the
// free cluster sharing the most vertices with it (the lowest on a tie); clusters in each group
// in cluster order.
std::vector<std::vector<std::size_t>> partition_clusters(const std::vector<BuildCluster>& level,
                                                         std::size_t vertex_count) {
    // The reverse index, from a pool vertex to the clusters using it. Neighbours are found through
    // vertex numbers, not positions, so two clusters that meet at duplicated vertices do not count
    // as neighbours.
    std::vector<std::vector<std::uint32_t>> users(vertex_count);
    std::vector<std::vector<std::uint32_t>> unique(level.size());
    for (std::size_t c = 0; c < level.size(); ++c) {
        // Corners repeat within a cluster; without removing the repeats, shared would count
        // triangle corners instead of vertices.
        unique[c] = level[c].triangles;
        std::sort(unique[c].begin(), unique[c].end());
        unique[c].erase(std::unique(unique[c].begin(), unique[c].end()), unique[c].end());
        for (std::uint32_t v : unique[c])
            users[v].push_back(static_cast<std::uint32_t>(c));
    }
    std::vector<bool> taken(level.size(), false);
    std::vector<std::vector<std::size_t>> groups;
    for (std::size_t seed = 0; seed < level.size(); ++seed) {
        if (taken[seed]) continue;
        std::vector<std::size_t> group{seed};
        taken[seed] = true;
        // Counts build up as the group grows: a free cluster gains from each member it touches,
        // and a vertex it shares with two members counts twice. This favours clusters that fill
        // gaps and keeps the group's border, which simplification cannot change, short.
        std::map<std::size_t, std::size_t> shared;  // free neighbour -> vertices shared
        auto add_neighbours = [&](std::size_t c) {
            for (std::uint32_t v : unique[c])
                for (std::uint32_t other : users[v])
                    if (!taken[other]) ++shared[other];
        };
        add_neighbours(seed);
        while (group.size() < kGroupSize) {
            std::size_t best = 0, best_count = 0;
            for (auto it = shared.begin(); it != shared.end();) {
                if (taken[it->first]) {
                    it = shared.erase(it);
                    continue;
                }
                // The map is walked in rising cluster number and a candidate needs a strictly
                // higher count to win, which is what settles ties on the lowest number. An
                // unordered container here would make the baked blob vary.
                if (it->second > best_count) best = it->first, best_count = it->second;
                ++it;
            }
            // No free cluster touches the group, so it closes short. A cluster without free
            // neighbours becomes a group of one.
            if (best_count == 0) break;
            taken[best] = true;
            shared.erase(best);
            group.push_back(best);
            add_neighbours(best);
        }
        std::sort(group.begin(), group.end());
        groups.push_back(std::move(group));
    }
    return groups;
}

struct GroupSimplification {
    std::vector<std::uint32_t> indices;  // pool vertex numbers
    float error = 0;                     // in mesh units
};

// Reduces a group's triangles to about half and returns them in pool numbers again, with the error
// this step added. The error is measured against the triangles passed in, not against the original
// mesh; the caller combines it with earlier errors.
GroupSimplification simplify_group(const std::vector<std::uint32_t>& triangles,
                                   const Positions& positions) {
    // The group as its own mesh, so its open border is what the simplifier keeps in place.
    std::vector<std::uint32_t> pool_of_local;
    std::map<std::uint32_t, std::uint32_t> local_of_pool;
    std::vector<std::uint32_t> local_indices;
    local_indices.reserve(triangles.size());
    for (std::uint32_t v : triangles) {
        // Local numbers are given in order of first use: pool vertices 40, 12, 40 become 0, 1, 0
        // and pool_of_local holds 40, 12.
        auto [it, fresh] =
            local_of_pool.try_emplace(v, static_cast<std::uint32_t>(pool_of_local.size()));
        if (fresh) pool_of_local.push_back(v);
        local_indices.push_back(it->second);
    }
    Positions local_positions;
    local_positions.reserve(pool_of_local.size() * 3);
    for (std::uint32_t v : pool_of_local)
        local_positions.insert(local_positions.end(), positions.begin() + 3 * std::ptrdiff_t{v},
                               positions.begin() + 3 * std::ptrdiff_t{v} + 3);
    const std::size_t t = triangles.size() / 3;
    // The half is rounded down and kept at one triangle or more: 7 triangles give a target of 3,
    // or 9 indices, and a single triangle gives 3 indices.
    const auto half = static_cast<std::size_t>(static_cast<float>(t) / 2.0f);
    const std::size_t target = 3 * std::max<std::size_t>(1, half);
    // Sized for the whole input, not the target, since the simplifier needs room for every index
    // while it works.
    std::vector<std::uint32_t> simplified(local_indices.size());
    float relative_error = 0;
    // With the error limit out of the way, the target count and the locked border decide where
    // simplification ends. It may stop above the target when the border leaves too little to
    // collapse.
    const std::size_t kept = meshopt_simplify(
        simplified.data(), local_indices.data(), local_indices.size(), local_positions.data(),
        pool_of_local.size(), sizeof(float) * 3, target, std::numeric_limits<float>::max(),
        meshopt_SimplifyLockBorder, &relative_error);
    GroupSimplification out;
    out.indices.reserve(kept);
    // The simplifier picks among existing vertices and creates none, so each result has a pool
    // number and all levels can share the one vertex array.
    for (std::size_t i = 0; i < kept; ++i)
        out.indices.push_back(pool_of_local[simplified[i]]);
    // The scale has to come from the same local positions the simplifier saw, as the relative
    // error refers to their extent. An error of 0.01 in a group of scale 20 is 0.2 mesh units.
    out.error = relative_error * meshopt_simplifyScale(local_positions.data(), pool_of_local.size(),
                                                       sizeof(float) * 3);
    return out;
}

std::size_t index_total(const std::vector<BuildCluster>& level) {
    std::size_t total = 0;
    for (const auto& c : level)
        total += c.triangles.size();
    return total;
}

// Appends blob fields to a byte vector in little-endian order, independent of the host.
class BlobWriter {
  public:
    explicit BlobWriter(std::size_t size) { bytes_.reserve(size); }
    void byte(std::uint8_t v) { bytes_.push_back(v); }
    void u32(std::uint32_t v) {
        // Low byte first, as word() in the blob parser expects: 0x01020304 is written as 04 03 02
        // 01.
        for (int b = 0; b < 4; ++b)
            bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
    }
    void f32(float v) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        u32(bits);
    }
    template <std::size_t N>
    void f32s(const std::array<float, N>& values) {
        for (float v : values)
            f32(v);
    }
    void zeros(std::size_t words) {
        for (std::size_t i = 0; i < words; ++i)
            u32(0);
    }
    // Moves the bytes out, so this ends the writer's use.
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

  private:
    std::vector<std::uint8_t> bytes_;
};

// Missing or short streams are filled with zeros, because every vertex must take the same number
// of bytes for the parser to find what follows.
template <std::size_t N>
void write_stream(BlobWriter& out, const std::optional<std::vector<std::array<float, N>>>& stream,
                  std::size_t v) {
    if (stream && v < stream->size())
        out.f32s((*stream)[v]);
    else
        out.zeros(N);
}

}  // namespace

// Level 0 is cut from the input; each pass then groups the current clusters, simplifies every
// group and cuts the result into the next level. A level moves to output once its parents are
// known, and whatever is current when the loop ends becomes the roots.
std::optional<std::vector<std::uint8_t>> bake_cluster_dag(const asset_loader::MeshBlob& mesh) {
    const std::size_t vertex_count = mesh.positions.size();
    if (vertex_count == 0 || mesh.indices.size() < 3 ||
        vertex_count > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    // Drops one or two trailing indices that form no triangle: 8 indices become 6.
    std::vector<std::uint32_t> indices(mesh.indices.begin(),
                                       mesh.indices.end() - mesh.indices.size() % 3);
    // Stored meshes are validated, but the simplifier would read outside the pool otherwise.
    if (std::any_of(indices.begin(), indices.end(),
                    [&](std::uint32_t i) { return i >= vertex_count; }))
        return std::nullopt;
    Positions positions;
    positions.reserve(vertex_count * 3);
    for (const auto& p : mesh.positions)
        positions.insert(positions.end(), p.begin(), p.end());

    std::vector<BuildCluster> output;
    std::vector<BuildCluster> current = build_level_clusters(indices, positions, 0, 0);
    for (std::uint32_t pass = 0; current.size() > 1;) {
        const auto groups = partition_clusters(current, vertex_count);
        // As many groups as clusters means that no two clusters were joined, so there is no inner
        // border to free and the hierarchy ends here.
        if (groups.empty() || groups.size() >= current.size()) break;
        ++pass;
        // A vertex used by clusters of two groups is on a seam the next level must keep.
        constexpr std::int64_t kShared = -1, kUnused = -2;
        std::vector<std::int64_t> owner(vertex_count, kUnused);
        for (std::size_t g = 0; g < groups.size(); ++g)
            for (std::size_t c : groups[g])
                for (std::uint32_t v : current[c].triangles)
                    if (owner[v] == kUnused)
                        owner[v] = static_cast<std::int64_t>(g);
                    else if (owner[v] != static_cast<std::int64_t>(g))
                        owner[v] = kShared;
        std::vector<BuildCluster> next;
        // Parents are kept aside until the pass is accepted. If it is rejected below, the current
        // clusters must stay untouched to serve as roots.
        std::vector<std::pair<Sphere, float>> parent_of(current.size());
        for (const auto& group : groups) {
            std::vector<const Sphere*> spheres;
            std::vector<std::uint32_t> triangles;
            float error = 0;
            for (std::size_t c : group) {
                spheres.push_back(&current[c].lod);
                triangles.insert(triangles.end(), current[c].triangles.begin(),
                                 current[c].triangles.end());
                error = std::max(error, current[c].lod_error);
            }
            // Built from the members' lod spheres, not from the simplified triangles, so a parent
            // sphere encloses those of its children.
            const Sphere sphere = merge_spheres(spheres);
            const GroupSimplification simplified = simplify_group(triangles, positions);
            // Errors must not shrink towards the roots, or a cluster and its replacement could
            // both be chosen. Members at 0.1 and 0.3 with a simplification error of 0.2 give 0.3.
            error = std::max(error, simplified.error);
            for (std::size_t c : group)
                parent_of[c] = {sphere, error};
            for (auto& made : build_level_clusters(simplified.indices, positions, pass, 0)) {
                // Every cluster made from the group gets exactly the sphere and error its members
                // got as parent. Equal values let the whole group switch at once; the tighter
                // bounds from the meshlet would let neighbours disagree and open cracks. The cone
                // stays the cluster's own.
                made.lod = sphere;
                made.lod_error = error;
                next.push_back(std::move(made));
            }
        }
        // A pass that yields nothing, saves no indices or reaches the limit is thrown away, and
        // the current level remains the top.
        if (next.empty() || index_total(next) >= index_total(current) || pass >= kMaxPasses) break;
        for (std::size_t c = 0; c < current.size(); ++c)
            std::tie(current[c].parent, current[c].parent_error) = parent_of[c];
        std::move(current.begin(), current.end(), std::back_inserter(output));
        current = std::move(next);
    }
    // Nothing coarser replaces a root, so its parent error is infinite and no error threshold can
    // favour a parent over it. A mesh that fits one cluster comes straight here.
    for (auto& root : current) {
        root.parent = root.lod;
        root.parent_error = std::numeric_limits<float>::infinity();
    }
    std::move(current.begin(), current.end(), std::back_inserter(output));
    if (output.empty()) return std::nullopt;

    const std::size_t index_count = index_total(output);
    // The 24 bytes are the four magic bytes and five header words.
    BlobWriter out(24 + kClusterVertexBytes * vertex_count + 4 * index_count +
                   kClusterRecordBytes * output.size());
    for (std::uint8_t c : {'V', 'N', 'C', 'L'})
        out.byte(c);
    // parse_cluster_blob refuses a blob unless both version words are 1, so a layout change has to
    // be made on both sides.
    out.u32(1);  // format version
    out.u32(1);  // meshopt version
    out.u32(static_cast<std::uint32_t>(vertex_count));
    out.u32(static_cast<std::uint32_t>(index_count));
    out.u32(static_cast<std::uint32_t>(output.size()));
    // A vertex is 23 words: position 3, normal 3, UV 2, seven zeros, tangent 4 and colour 4. That
    // has to agree with kClusterVertexBytes, by which the parser steps over the vertices.
    for (std::size_t v = 0; v < vertex_count; ++v) {
        out.f32s(mesh.positions[v]);
        write_stream(out, mesh.normals, v);
        write_stream(out, mesh.uvs, v);
        out.zeros(2 + 4 + 1);  // joints, weights, node index: the bake is static
        write_stream(out, mesh.tangents, v);
        write_stream(out, mesh.colors, v);
    }
    for (const auto& cluster : output)
        for (std::uint32_t i : cluster.triangles)
            out.u32(i);
    // Records follow the order in which the indices were written, so a running sum locates each
    // cluster: after one of 124 triangles the next starts at index 372.
    std::uint32_t index_offset = 0;
    for (const auto& cluster : output) {
        const auto triangle_count = static_cast<std::uint32_t>(cluster.triangles.size() / 3);
        out.u32(0);
        // Indices are pool numbers, so each record gives the count of the whole pool and not a
        // range of its own.
        out.u32(static_cast<std::uint32_t>(vertex_count));
        out.u32(index_offset);
        out.u32(triangle_count);
        out.f32s(cluster.lod.center);
        out.f32(cluster.lod.radius);
        out.f32s(cluster.parent.center);
        out.f32(cluster.parent.radius);
        out.f32s(cluster.cone_axis);
        out.f32(cluster.cone_cutoff);
        out.f32(cluster.lod_error);
        out.f32(cluster.parent_error);
        out.u32(cluster.primitive_index);
        out.u32(cluster.level);
        index_offset += triangle_count * 3;
    }
    return out.take();
}

}  // namespace vorn::scripting::codec
