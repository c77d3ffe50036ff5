// The scene hierarchy `__compute.buildBvh` builds over the scripts' CPU meshes: world-space
// triangles ordered by a binned surface-area split, written into two GPU buffers that compute
// passes walk. Everything happens in the call; the script gets the buffers and the counts.

#include "script_bvh.hpp"

#include <vorn_scripting/codec/mesh_stores.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::engine {
namespace {

using Vec3 = std::array<float, 3>;
using scripting::ScriptValue;

// Floats in one attribute row. The row fills the tail of a triangle record, from float 32 to 71.
constexpr std::size_t kAttributes = 40;
// Positions take floats 0 to 11, normals 12 to 23, texture coordinates 24 to 29, two stay zero,
// and the attribute row takes the last 40. The compute passes that read the buffer depend on this
// layout.
constexpr std::size_t kTriangleFloats = 72;
constexpr std::size_t kNodeWords = 8;
constexpr int kBins = 16;

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 normalized(const Vec3& v, const Vec3& fallback) {
    const float length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // Written as a negated comparison so that a NaN length also takes the fallback.
    if (!(length > 1e-12f)) return fallback;
    return {v[0] / length, v[1] / length, v[2] / length};
}

// Starts inverted, with min at plus and max at minus infinity, so the first point grown into it
// becomes both corners.
struct Box {
    Vec3 min{std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
             std::numeric_limits<float>::infinity()};
    Vec3 max{-std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
             -std::numeric_limits<float>::infinity()};
    void grow(const Vec3& p) {
        for (int i = 0; i < 3; ++i) {
            min[i] = std::min(min[i], p[i]);
            max[i] = std::max(max[i], p[i]);
        }
    }
    // An empty box (min above max) adds nothing; its corners would stretch this one to infinity.
    void grow(const Box& b) {
        if (b.min[0] > b.max[0]) return;
        grow(b.min);
        grow(b.max);
    }
    // Surface area, the weight in the split cost. A 1 x 2 x 3 box gives 2 * (2 + 6 + 3) = 22; the
    // clamps to zero make an empty box count as 0.
    float area() const {
        const float dx = std::max(0.0f, max[0] - min[0]);
        const float dy = std::max(0.0f, max[1] - min[1]);
        const float dz = std::max(0.0f, max[2] - min[2]);
        return 2.0f * (dx * dy + dy * dz + dz * dx);
    }
};

struct Triangle {
    std::array<Vec3, 3> p, n;
    std::array<std::array<float, 2>, 3> uv{};
    Vec3 centroid;
    Box bounds;
    // Index into attribute_rows; 0 is the all-zero row.
    std::uint32_t attributes = 0;
};

// A leaf has count above zero and first_or_left as its first position in the triangle order. An
// inner node keeps count at 0 and holds its children's node indices in first_or_left and right.
struct Node {
    Box bounds;
    std::uint32_t first_or_left = 0, count = 0, right = 0;
};

double number_of(const ScriptValue& value) {
    if (const double* n = value.as_number()) return *n;
    return 0.0;
}

// Rows 1 to 3 of the row-major matrix applied to the point, and the normal matrix of its
// upper-left block.
struct Instance {
    std::string guid;
    // Row-major, with the translation in elements 3, 7 and 11. Identity unless the script gives a
    // transform.
    std::array<double, 16> m{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::uint32_t attributes = 0;
};

// The bottom row is not used, so there is no perspective divide.
Vec3 transform_point(const std::array<double, 16>& m, const Vec3& p) {
    return {static_cast<float>(m[0] * p[0] + m[1] * p[1] + m[2] * p[2] + m[3]),
            static_cast<float>(m[4] * p[0] + m[5] * p[1] + m[6] * p[2] + m[7]),
            static_cast<float>(m[8] * p[0] + m[9] * p[1] + m[10] * p[2] + m[11])};
}

// The inverse transpose of the upper-left 3x3 block, or the block itself when it is singular.
std::array<double, 9> normal_matrix(const std::array<double, 16>& m) {
    // Normals need this matrix to stay perpendicular to a surface under uneven scale. Scaling x by
    // 2 gives a determinant of 2 and a diagonal of 0.5, 1, 1, so normals shrink along the
    // stretched axis; transform_normal restores the unit length.
    const double a = m[0], b = m[1], c = m[2], d = m[4], e = m[5], f = m[6], g = m[8], h = m[9],
                 i = m[10];
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    if (std::abs(det) <= 1e-12) return {a, b, c, d, e, f, g, h, i};
    // The inverse transpose is the cofactor matrix over the determinant.
    return {(e * i - f * h) / det, -(d * i - f * g) / det, (d * h - e * g) / det,
            -(b * i - c * h) / det, (a * i - c * g) / det,  -(a * h - b * g) / det,
            (b * f - c * e) / det,  -(a * f - c * d) / det, (a * e - b * d) / det};
}

Vec3 transform_normal(const std::array<double, 9>& n, const Vec3& v) {
    return normalized({static_cast<float>(n[0] * v[0] + n[1] * v[1] + n[2] * v[2]),
                       static_cast<float>(n[3] * v[0] + n[4] * v[1] + n[5] * v[2]),
                       static_cast<float>(n[6] * v[0] + n[7] * v[1] + n[8] * v[2])},
                      {0, 1, 0});
}

// Builds the tree by reordering the indices in order_, while the triangles stay where they are. It
// keeps a reference to the triangle vector, which must outlive it.
class Builder {
  public:
    Builder(std::vector<Triangle>& triangles, std::uint32_t max_leaf)
        : tris_(triangles), max_leaf_(max_leaf) {
        order_.resize(tris_.size());
        for (std::uint32_t i = 0; i < order_.size(); ++i)
            order_[i] = i;
    }
    std::vector<Node> nodes;
    std::vector<std::uint32_t> order_;

    // Builds the subtree over order_ positions first to first + count - 1 and returns its node
    // index. Nodes are appended parent first, so the root is node 0. Only that range of order_ is
    // rearranged, which keeps the ranges of finished leaves valid.
    std::uint32_t build(std::uint32_t first, std::uint32_t count) {
        const auto index = static_cast<std::uint32_t>(nodes.size());
        nodes.push_back({});
        Box bounds, centroids;
        for (std::uint32_t k = first; k < first + count; ++k) {
            bounds.grow(tris_[order_[k]].bounds);
            centroids.grow(tris_[order_[k]].centroid);
        }
        // Nodes are reached by index throughout, because the recursive calls append to the vector
        // and may move its storage.
        nodes[index].bounds = bounds;
        auto leaf = [&] {
            nodes[index].first_or_left = first;
            nodes[index].count = count;
            return index;
        };
        if (count <= max_leaf_) return leaf();
        int axis = 0;
        const Vec3 extent = sub(centroids.max, centroids.min);
        // Splits along the axis where the centroids spread furthest; ties go to x, then y.
        if (!(extent[0] >= extent[1] && extent[0] >= extent[2])) axis = extent[1] >= extent[2] ? 1 : 2;
        std::uint32_t split = count / 2;
        // The centroids practically coincide, so bins cannot separate them. Up to 32 triangles
        // become one leaf, even above max_leaf_; more are cut in half by position, so 100 become
        // 50 and 50, then leaves of 25.
        if (extent[axis] <= 1e-6f) {
            if (count < 33) return leaf();
        } else {
            auto bin_of = [&](const Triangle& t) {
                const float at = (t.centroid[axis] - centroids.min[axis]) / extent[axis] * kBins;
                if (!(at > 0)) return 0;
                // The largest centroid computes to 16 and is clamped into bin 15. With centroids
                // from 0 to 8, one at 3 falls in bin 3 / 8 * 16 = 6.
                return std::min(kBins - 1, static_cast<int>(std::floor(at)));
            };
            std::array<int, kBins> counts{};
            std::array<Box, kBins> boxes{};
            for (std::uint32_t k = first; k < first + count; ++k) {
                const int b = bin_of(tris_[order_[k]]);
                ++counts[b];
                boxes[b].grow(tris_[order_[k]].bounds);
            }
            std::array<int, kBins> right_count{};
            std::array<float, kBins> right_area{};
            Box right;
            int right_n = 0;
            // Sweeps from the right so that right_count[b] and right_area[b] cover bins b to 15.
            // The left sweep below can then price each cut without regrowing the right side.
            for (int b = kBins - 1; b >= 1; --b) {
                right.grow(boxes[b]);
                right_n += counts[b];
                right_count[b] = right_n;
                right_area[b] = right_n > 0 ? right.area() : 0.0f;
            }
            Box left;
            int left_n = 0;
            float best = std::numeric_limits<float>::infinity();
            int best_split = -1;
            for (int s = 0; s < kBins - 1; ++s) {
                left.grow(boxes[s]);
                left_n += counts[s];
                // A cut with nothing on one side separates no triangles.
                if (left_n == 0 || right_count[s + 1] == 0) continue;
                // The cost of a cut after bin s is the area times the triangle count, summed over
                // both sides.
                const float cost = left.area() * static_cast<float>(left_n) +
                                   static_cast<float>(right_count[s + 1]) * right_area[s + 1];
                if (cost < best) {
                    best = cost;
                    best_split = s;
                }
            }
            if (best_split < 0) {
                if (count < 33) return leaf();
                // No cut had a cost below infinity, so the bins are divided down the middle, 0 to
                // 7 going left.
                best_split = 7;
            } else if (count <= 32 && bounds.area() * static_cast<float>(count) <= best) {
                // Splitting would not be cheaper than testing every triangle here. With area 10, 6
                // triangles and a best cut of 72, the leaf costs 60 and wins. Larger ranges are
                // split regardless, which caps leaves at 32.
                return leaf();
            }
            // Partitions in place: positions from first up to moved hold the left side, and each
            // left triangle found is swapped to the end of that run.
            std::uint32_t moved = first;
            for (std::uint32_t k = first; k < first + count; ++k)
                if (bin_of(tris_[order_[k]]) <= best_split) std::swap(order_[k], order_[moved++]);
            split = moved - first;
            // Both children must get at least one triangle, or the recursion would repeat the same
            // range without end.
            if (split == 0 || split == count) split = count / 2;
        }
        // The left subtree is built first, so the left child directly follows its parent in the
        // node list.
        const std::uint32_t left_child = build(first, split);
        const std::uint32_t right_child = build(first + split, count - split);
        nodes[index].first_or_left = left_child;
        nodes[index].right = right_child;
        return index;
    }

  private:
    std::vector<Triangle>& tris_;
    std::uint32_t max_leaf_;
};

}  // namespace

// Reads the instances, turns their meshes into world-space triangles, builds the tree, packs both
// into float arrays and uploads them. Returns the node count and the triangle count, or an error
// when the buffers cannot be reached or filled.
Result<std::pair<double, double>> build_script_bvh(lua_State* L, const ScriptValue& instances_value,
                                                   const std::string& nodes_buffer,
                                                   const std::string& tris_buffer,
                                                   double max_leaf_value) {
    // Stays 4 when the script's value is not finite. Otherwise the value is limited before the
    // conversion, since casting a negative or oversized double to unsigned is undefined: -3 ends
    // as 1, 2.7 as 2 and 100 as 32.
    std::uint32_t max_leaf = 4;
    if (std::isfinite(max_leaf_value))
        max_leaf = max_leaf_value <= 0 ? 0 : static_cast<std::uint32_t>(std::min(max_leaf_value, 32.0));
    max_leaf = std::clamp<std::uint32_t>(max_leaf, 1, 32);

    std::vector<Instance> instances;
    // Row 0 is all zeros and serves the instances that bring no attributes; given rows start at
    // index 1.
    std::vector<std::array<float, kAttributes>> attribute_rows(1);
    if (const auto* list = instances_value.as_array()) {
        for (const ScriptValue& entry : *list) {
            const auto* object = entry.as_object();
            if (object == nullptr) continue;
            Instance instance;
            if (auto guid = object->find("guid"); guid != object->end())
                if (const auto* text = guid->second.as_string()) instance.guid = *text;
            if (instance.guid.empty()) continue;
            if (auto matrix = object->find("transform"); matrix != object->end())
                if (const auto* numbers = matrix->second.as_array())
                    for (std::size_t k = 0; k < 16; ++k)
                        instance.m[k] = k < numbers->size() ? number_of((*numbers)[k]) : 0.0;
            if (auto extra = object->find("attributes"); extra != object->end())
                if (const auto* numbers = extra->second.as_array(); numbers && !numbers->empty()) {
                    std::array<float, kAttributes> row{};
                    // Values past the 40th are dropped, and a shorter list leaves the rest of the
                    // row at zero.
                    for (std::size_t k = 0; k < std::min(kAttributes, numbers->size()); ++k)
                        row[k] = static_cast<float>(number_of((*numbers)[k]));
                    instance.attributes = static_cast<std::uint32_t>(attribute_rows.size());
                    attribute_rows.push_back(row);
                }
            instances.push_back(std::move(instance));
        }
    }

    std::vector<Triangle> triangles;
    const auto& store = scripting::codec::cpu_mesh_store();
    for (const Instance& instance : instances) {
        auto found = store.find(instance.guid);
        if (found == store.end()) continue;  // the binding named the missing ones already
        const auto& mesh = found->second;
        const auto normals = normal_matrix(instance.m);
        const std::size_t vertices = mesh.positions.size();
        // Stops before an incomplete group of indices at the end.
        for (std::size_t k = 0; k + 2 < mesh.indices.size(); k += 3) {
            const std::array<std::uint32_t, 3> at{mesh.indices[k], mesh.indices[k + 1],
                                                  mesh.indices[k + 2]};
            // An index beyond the positions drops this triangle only, not the mesh.
            if (at[0] >= vertices || at[1] >= vertices || at[2] >= vertices) continue;
            Triangle t;
            for (int v = 0; v < 3; ++v)
                t.p[v] = transform_point(instance.m, mesh.positions[at[v]]);
            const bool with_normals =
                mesh.normals && std::all_of(at.begin(), at.end(), [&](std::uint32_t i) {
                    return i < mesh.normals->size();
                });
            if (with_normals) {
                for (int v = 0; v < 3; ++v)
                    t.n[v] = transform_normal(normals, (*mesh.normals)[at[v]]);
            } else {
                // Without a stored normal for all three corners, they share the face normal. It
                // comes from the transformed points, so it is already in world space: (0, 0, 0),
                // (1, 0, 0), (0, 1, 0) gives (0, 0, 1).
                const Vec3 face = cross(sub(t.p[1], t.p[0]), sub(t.p[2], t.p[0]));
                // The lower limit turns a triangle without area into a zero normal instead of a
                // division by zero.
                const float length =
                    std::max(1e-12f, std::sqrt(face[0] * face[0] + face[1] * face[1] + face[2] * face[2]));
                t.n[0] = t.n[1] = t.n[2] = {face[0] / length, face[1] / length, face[2] / length};
            }
            if (mesh.uvs && std::all_of(at.begin(), at.end(),
                                        [&](std::uint32_t i) { return i < mesh.uvs->size(); }))
                for (int v = 0; v < 3; ++v)
                    t.uv[v] = (*mesh.uvs)[at[v]];
            for (int c = 0; c < 3; ++c)
                t.centroid[c] = (t.p[0][c] + t.p[1][c] + t.p[2][c]) / 3.0f;
            for (int v = 0; v < 3; ++v)
                t.bounds.grow(t.p[v]);
            t.attributes = instance.attributes;
            triangles.push_back(t);
        }
    }

    std::vector<Node> nodes;
    std::vector<std::uint32_t> order;
    // With no triangles there is still one node, with a zero box, so the counts returned are 1 and
    // 0.
    if (triangles.empty()) {
        nodes.push_back({});
        nodes[0].bounds = Box{{0, 0, 0}, {0, 0, 0}};
    } else {
        Builder builder(triangles, max_leaf);
        builder.build(0, static_cast<std::uint32_t>(triangles.size()));
        nodes = std::move(builder.nodes);
        order = std::move(builder.order_);
    }

    std::vector<float> node_words(std::max(kNodeWords, nodes.size() * kNodeWords), 0.0f);
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        float* w = node_words.data() + k * kNodeWords;
        const Node& node = nodes[k];
        std::memcpy(w, node.bounds.min.data(), 3 * sizeof(float));
        std::memcpy(w + 4, node.bounds.max.data(), 3 * sizeof(float));
        // The top bit marks a leaf: 3 triangles give 0x80000003. Without the bit, the word is the
        // right child's index.
        const std::uint32_t last = node.count > 0 ? (node.count | 0x80000000u) : node.right;
        // Stores the integer's bits unchanged in the float array; readers must reinterpret them,
        // not convert the value.
        w[3] = std::bit_cast<float>(node.first_or_left);
        w[7] = std::bit_cast<float>(last);
    }
    // Keeps room for one zeroed record when there are no triangles, so the buffer is not created
    // with size zero.
    std::vector<float> tri_floats(std::max(kTriangleFloats, order.size() * kTriangleFloats), 0.0f);
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Records are written in tree order, so a leaf's first position indexes this buffer
        // directly.
        const Triangle& t = triangles[order[k]];
        float* f = tri_floats.data() + k * kTriangleFloats;
        for (int v = 0; v < 3; ++v) {
            // Each vector sits on a four-float stride, and its fourth float stays zero.
            std::memcpy(f + 4 * v, t.p[v].data(), 3 * sizeof(float));
            std::memcpy(f + 12 + 4 * v, t.n[v].data(), 3 * sizeof(float));
        }
        f[24] = t.uv[0][0], f[25] = t.uv[0][1], f[26] = t.uv[1][0], f[27] = t.uv[1][1];
        f[28] = t.uv[2][0], f[29] = t.uv[2][1];
        std::memcpy(f + 32, attribute_rows[t.attributes].data(), kAttributes * sizeof(float));
    }

    const auto* substrate = scripting::substrate_callbacks(L);
    if (substrate == nullptr || !substrate->gpu_buffer_create || !substrate->gpu_buffer_write)
        return make_error("the GPU buffers of this world are not reachable");
    // The buffer is created at the full padded size, but only the used words are written. An id of
    // 0 means that creation failed.
    auto upload = [&](const std::string& name, const std::vector<float>& words,
                      std::size_t used) -> bool {
        const std::uint64_t id =
            substrate->gpu_buffer_create(substrate->context, std::string_view(name), "f32",
                                         static_cast<std::uint32_t>(words.size()), false, false,
                                         false);
        if (id == 0) return false;
        return used == 0 ||
               substrate->gpu_buffer_write(substrate->context, id, 0, words.data(), used);
    };
    if (!upload(nodes_buffer, node_words, nodes.size() * kNodeWords) ||
        !upload(tris_buffer, tri_floats, order.size() * kTriangleFloats))
        return make_error("could not allocate the hierarchy buffers");
    return std::make_pair(static_cast<double>(nodes.size()), static_cast<double>(order.size()));
}

}  // namespace vorn::engine
