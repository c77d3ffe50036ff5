#include "vorn_assimp/lightmap_unwrap.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vorn::assimp {
namespace {

using Vec3 = std::array<float, 3>;
using Vec2 = std::array<float, 2>;

constexpr std::uint32_t kNoChart = std::numeric_limits<std::uint32_t>::max();
constexpr float kBig = std::numeric_limits<float>::max();

Vec3 sub(const Vec3& a, const Vec3& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}
Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float dot(const Vec3& a, const Vec3& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}
[[gnu::always_inline]] inline std::optional<Vec3> lightmap_unwrap_normalized(const Vec3& v) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 1e-12f)) return std::nullopt;
    return Vec3{v[0] / length, v[1] / length, v[2] / length};
}

// Rounded to 1/4096, halves away from zero, saturated; NaN is 0.
std::int32_t quantised(float value) {
    const double product = static_cast<double>(value) * 4096.0;
    // A float times 4096 has at most 24 significant bits, so inside the int32 range adding a
    // signed half is exact and truncating it is the rounding, without a call per coordinate.
    if (std::fabs(product) < 2147483000.0)
        return static_cast<std::int32_t>(product + std::copysign(0.5, product));
    const double scaled = std::round(product);
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

struct TripleHash {
    std::size_t operator()(const std::array<std::int32_t, 3>& k) const {
        std::uint64_t h = static_cast<std::uint32_t>(k[0]);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k[1]);
        h = h * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint32_t>(k[2]);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

// Keys to the value given when each was first seen, for a count of keys known up front: one
// array probed linearly, which a mesh's many welded vertices need instead of a node per key.
// Values are below the all-ones `u32`, which marks a free slot.
template <class Key, class Hash>
class FirstSeen {
  public:
    explicit FirstSeen(std::size_t most) {
        std::size_t capacity = 16;
        while (capacity < most * 2)
            capacity *= 2;
        slots_.resize(capacity);
    }
    // The value the key was first seen with, and whether that is now.
    std::pair<std::uint32_t, bool> try_emplace(const Key& key, std::uint32_t value) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t at = home(key);; at = (at + 1) & mask) {
            Slot& slot = slots_[at];
            if (slot.value == kFree) {
                slot = {key, value};
                ++size_;
                return {value, true};
            }
            if (slot.key == key) return {slot.value, false};
        }
    }
    std::size_t size() const { return size_; }
    // Asks for the key's first slot ahead of its look-up: the keys of a large mesh land all over
    // a table far larger than the caches, and each look-up would otherwise wait for memory.
    void prefetch(const Key& key) const { __builtin_prefetch(&slots_[home(key)]); }

  private:
    std::size_t home(const Key& key) const {
        // Mixed again so that the low bits the mask keeps depend on every bit of the key.
        std::uint64_t h = Hash{}(key);
        h = (h ^ (h >> 33)) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 33;
        return static_cast<std::size_t>(h) & (slots_.size() - 1);
    }

    static constexpr std::uint32_t kFree = std::numeric_limits<std::uint32_t>::max();
    struct Slot {
        Key key{};
        std::uint32_t value = kFree;
    };
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
};

// A chart's triangles are `taken` from `first` to `first + size`, in the order it took them. Its
// projected coordinates are one per vertex it uses, in the order the chart first meets them;
// `base` is where they start in the list of all charts' coordinates.
struct Chart {
    std::size_t first = 0;
    std::size_t size = 0;
    std::size_t base = 0;
    std::size_t count = 0;
    Vec2 min{kBig, kBig};
    Vec2 extent{};
};

float cross2(const Vec2& a, const Vec2& b, const Vec2& p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

// The bits of a float that is not NaN as an unsigned number in the floats' order, -0 as +0.
std::uint32_t order_key(float value) {
    if (value == 0.0f) value = 0.0f;
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return (bits & 0x80000000u) != 0 ? ~bits : bits | 0x80000000u;
}

// By x, then y; points that compare equal keep their order. Without NaN, which compares with
// nothing, that is the order of integer keys, so a large chart's points are sorted by radix,
// a pass per 11 bits of key (skipped where all points agree), instead of by comparisons.
void sort_points(std::vector<Vec2>& points) {
    constexpr std::size_t kRadixFrom = 1024;
    const bool unordered = std::any_of(points.begin(), points.end(), [](const Vec2& p) {
        return std::isnan(p[0]) || std::isnan(p[1]);
    });
    if (unordered || points.size() < kRadixFrom) {
        std::stable_sort(points.begin(), points.end(), [](const Vec2& a, const Vec2& b) {
            if (a[0] < b[0]) return true;
            if (b[0] < a[0]) return false;
            return a[1] < b[1];
        });
        return;
    }
    const std::size_t n = points.size();
    constexpr int kBits = 11, kPasses = (64 + kBits - 1) / kBits;
    constexpr std::size_t kBuckets = std::size_t{1} << kBits;
    std::vector<std::uint64_t> keys(n), keys_out(n);
    std::vector<std::uint32_t> places(n), places_out(n);
    std::vector<std::array<std::uint32_t, kBuckets>> counts(kPasses);  // zeroed
    const auto digit = [&](std::uint64_t key, int pass) {
        return static_cast<std::size_t>(key >> (kBits * pass)) & (kBuckets - 1);
    };
    for (std::size_t i = 0; i < n; ++i) {
        keys[i] = std::uint64_t{order_key(points[i][0])} << 32 | order_key(points[i][1]);
        places[i] = static_cast<std::uint32_t>(i);
        for (int pass = 0; pass < kPasses; ++pass)
            ++counts[pass][digit(keys[i], pass)];
    }
    for (int pass = 0; pass < kPasses; ++pass) {
        std::array<std::uint32_t, kBuckets>& count = counts[pass];
        if (count[digit(keys[0], pass)] == n) continue;
        std::uint32_t total = 0;
        for (std::uint32_t& c : count) {
            const std::uint32_t here = c;
            c = total;
            total += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t to = count[digit(keys[i], pass)]++;
            keys_out[to] = keys[i];
            places_out[to] = places[i];
        }
        keys.swap(keys_out);
        places.swap(places_out);
    }
    std::vector<Vec2> sorted(n);
    for (std::size_t i = 0; i < n; ++i)
        sorted[i] = points[places[i]];
    points = std::move(sorted);
}

std::vector<Vec2> convex_hull(std::vector<Vec2> points) {
    sort_points(points);
    points.erase(
        std::unique(points.begin(), points.end(),
                    [](const Vec2& a, const Vec2& b) { return a[0] == b[0] && a[1] == b[1]; }),
        points.end());
    if (points.size() < 3) return {};
    std::vector<Vec2> hull;
    for (const Vec2& p : points) {
        while (hull.size() >= 2 && !(cross2(hull[hull.size() - 2], hull.back(), p) > 0.0f))
            hull.pop_back();
        hull.push_back(p);
    }
    const std::size_t lower = hull.size();
    for (std::size_t i = points.size() - 1; i-- > 0;) {
        const Vec2& p = points[i];
        while (hull.size() > lower && !(cross2(hull[hull.size() - 2], hull.back(), p) > 0.0f))
            hull.pop_back();
        hull.push_back(p);
    }
    hull.pop_back();
    return hull;
}

// Turns the chart so that its smallest bounding rectangle lies along the axes, longer side
// along u, and sets its minimum corner and extent.
void orient(Chart& chart, std::span<Vec2> coords) {
    const std::vector<Vec2> hull = convex_hull(std::vector<Vec2>(coords.begin(), coords.end()));
    float c = 1.0f, s = 0.0f;
    if (hull.size() >= 3) {
        float best = kBig;
        for (std::size_t i = 0; i < hull.size(); ++i) {
            const Vec2& a = hull[i];
            const Vec2& b = hull[(i + 1) % hull.size()];
            const float dx = b[0] - a[0], dy = b[1] - a[1];
            const float length = std::sqrt(dx * dx + dy * dy);
            if (length < 1e-12f) continue;
            const Vec2 d{dx / length, dy / length};
            float amin = kBig, amax = -kBig, bmin = kBig, bmax = -kBig;
            for (const Vec2& p : hull) {
                const float pa = d[0] * p[0] + d[1] * p[1];
                const float pb = d[0] * p[1] - d[1] * p[0];
                amin = std::min(amin, pa);
                amax = std::max(amax, pa);
                bmin = std::min(bmin, pb);
                bmax = std::max(bmax, pb);
            }
            const float wa = amax - amin, wb = bmax - bmin;
            const float area = wa * wb;
            if (area < best) {
                best = area;
                if (wa >= wb) {
                    c = d[0];
                    s = d[1];
                } else {
                    c = -d[1];
                    s = d[0];
                }
            }
        }
    }
    Vec2 max{-kBig, -kBig};
    if (s != 0.0f || std::isnan(s)) {
        chart.min = {kBig, kBig};
        for (Vec2& point : coords)
            point = {c * point[0] + s * point[1], c * point[1] - s * point[0]};
    }
    chart.min = {kBig, kBig};
    for (const Vec2& point : coords) {
        chart.min = {std::min(chart.min[0], point[0]), std::min(chart.min[1], point[1])};
        max = {std::max(max[0], point[0]), std::max(max[1], point[1])};
    }
    for (int axis = 0; axis < 2; ++axis) {
        const float extent = max[axis] - chart.min[axis];
        chart.extent[axis] = extent > 1e-6f ? extent : 1e-6f;
    }
}

}  // namespace

std::optional<std::vector<std::array<float, 2>>> pack_charts(
    std::span<const std::uint32_t> order, std::span<const std::array<float, 2>> extents,
    float gutter, float scale) {
    std::vector<Vec2> offsets(extents.size(), Vec2{gutter, gutter});
    float x = gutter, y = gutter, shelf = 0.0f;
    for (std::uint32_t chart : order) {
        if (chart >= extents.size()) return std::nullopt;
        const float w = extents[chart][0] * scale;
        const float h = extents[chart][1] * scale;
        float placed = x;
        if (x + w + gutter > 1.0f) {
            y += shelf + gutter;
            shelf = 0.0f;
            placed = gutter;
        }
        if (placed + w + gutter > 1.0f || y + h + gutter > 1.0f) return std::nullopt;
        offsets[chart] = {placed, y};
        x = placed + w + gutter;
        shelf = std::max(shelf, h);
    }
    return offsets;
}

std::optional<LightmapUnwrap> generate_lightmap_uvs(std::span<const std::array<float, 3>> positions,
                                                    std::span<const std::array<float, 3>> normals,
                                                    std::span<const std::uint32_t> indices) {
    if (indices.size() < 3 || positions.empty()) return std::nullopt;
    for (std::uint32_t index : indices)
        if (index >= positions.size()) return std::nullopt;
    const std::size_t triangles = indices.size() / 3;
    const auto corner = [&](std::size_t t, int k) { return indices[t * 3 + k]; };
    const auto position = [&](std::size_t t, int k) -> const Vec3& {
        return positions[corner(t, k)];
    };

    // 1. Face normals, with the vertex normals or up for a triangle without area.
    std::vector<Vec3> face_normals(triangles);
    std::vector<Vec3> face_cross(triangles);
    for (std::size_t t = 0; t < triangles; ++t) {
        face_cross[t] =
            cross(sub(position(t, 1), position(t, 0)), sub(position(t, 2), position(t, 0)));
        if (auto n = lightmap_unwrap_normalized(face_cross[t])) {
            face_normals[t] = *n;
            continue;
        }
        std::optional<Vec3> fallback;
        if (corner(t, 0) < normals.size() && corner(t, 1) < normals.size() &&
            corner(t, 2) < normals.size()) {
            const Vec3 &a = normals[corner(t, 0)], &b = normals[corner(t, 1)],
                       &c = normals[corner(t, 2)];
            fallback = lightmap_unwrap_normalized(
                {a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]});
        }
        face_normals[t] = fallback.value_or(Vec3{0.0f, 1.0f, 0.0f});
    }

    // 2. Welded positions and the triangles that share a welded edge.
    std::vector<std::uint32_t> welded(positions.size());
    std::size_t welded_count = 0;
    {
        FirstSeen<std::array<std::int32_t, 3>, TripleHash> ids(positions.size());
        std::vector<std::array<std::int32_t, 3>> keys(positions.size());
        for (std::size_t v = 0; v < positions.size(); ++v)
            keys[v] = {quantised(positions[v][0]), quantised(positions[v][1]),
                       quantised(positions[v][2])};
        constexpr std::size_t kAhead = 16;
        for (std::size_t v = 0; v < keys.size(); ++v) {
            if (v + kAhead < keys.size()) ids.prefetch(keys[v + kAhead]);
            welded[v] = ids.try_emplace(keys[v], static_cast<std::uint32_t>(ids.size())).first;
        }
        welded_count = ids.size();
    }
    // Each triangle's neighbours in the order they are found, laid out triangle after triangle
    // in one list (`neighbours` from `first[t]` to `first[t + 1]`). An edge met again pairs its
    // triangle with the one that met it first. The edges are bucketed by their lower welded
    // vertex, in the order they are met, so that finding the first is a look through a few.
    std::vector<std::uint32_t> first(triangles + 1, 0);
    std::vector<std::uint32_t> neighbours;
    {
        const std::size_t edge_count = triangles * 3;
        // Per edge: its (lower, upper) welded ends, found once for the passes below.
        std::vector<std::pair<std::uint32_t, std::uint32_t>> edge_ends(edge_count);
        for (std::size_t t = 0; t < triangles; ++t) {
            const std::uint32_t w[3] = {welded[corner(t, 0)], welded[corner(t, 1)],
                                        welded[corner(t, 2)]};
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = w[k], b = w[k == 2 ? 0 : k + 1];
                edge_ends[t * 3 + k] = {std::min(a, b), std::max(a, b)};
            }
        }
        const auto ends = [&](std::size_t edge) { return edge_ends[edge]; };
        std::vector<std::uint32_t> start(welded_count + 1, 0);
        for (std::size_t edge = 0; edge < edge_count; ++edge)
            ++start[ends(edge).first + 1];
        for (std::size_t v = 0; v < welded_count; ++v)
            start[v + 1] += start[v];
        std::vector<std::pair<std::uint32_t, std::uint32_t>> bucket(edge_count);  // (upper, edge)
        {
            std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
            for (std::size_t edge = 0; edge < edge_count; ++edge) {
                const auto [lower, upper] = ends(edge);
                bucket[next[lower]++] = {upper, static_cast<std::uint32_t>(edge)};
            }
        }
        std::vector<std::uint32_t> met_first(edge_count, kNoChart);  // per edge: that triangle
        std::vector<std::pair<std::uint32_t, std::uint32_t>> sorted;
        for (std::size_t v = 0; v < welded_count; ++v) {
            const auto from = bucket.begin() + start[v], to = bucket.begin() + start[v + 1];
            if (to - from <= 32) {
                for (auto i = from; i != to; ++i)
                    for (auto j = from; j != i; ++j)
                        if (j->first == i->first) {
                            met_first[i->second] = j->second / 3;
                            break;
                        }
                continue;
            }
            // A vertex shared by many edges: grouped by the other end, earliest first.
            sorted.assign(from, to);
            std::sort(sorted.begin(), sorted.end());
            for (std::size_t i = 1; i < sorted.size(); ++i) {
                std::size_t head = i - 1;
                while (i < sorted.size() && sorted[i].first == sorted[head].first)
                    met_first[sorted[i++].second] = sorted[head].second / 3;
            }
        }
        // Each edge met again joins its triangle and the first one's, both ways, in edge order.
        for (std::size_t edge = 0; edge < edge_count; ++edge) {
            if (met_first[edge] == kNoChart) continue;
            ++first[edge / 3 + 1];
            ++first[met_first[edge] + 1];
        }
        for (std::size_t t = 0; t < triangles; ++t)
            first[t + 1] += first[t];
        neighbours.resize(first[triangles]);
        std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
        for (std::size_t edge = 0; edge < edge_count; ++edge) {
            const std::uint32_t o = met_first[edge];
            if (o == kNoChart) continue;
            const auto t = static_cast<std::uint32_t>(edge / 3);
            neighbours[next[t]++] = o;
            neighbours[next[o]++] = t;
        }
    }

    // 3. Charts grown from each seed, every candidate compared with the seed's normal.
    // Every triangle is taken by exactly one chart and pushed at most once, so the charts'
    // lists share one array and the stack never outgrows the triangle count.
    std::vector<std::uint32_t> chart_of(triangles, kNoChart);
    std::vector<Chart> charts;
    std::vector<std::uint32_t> taken(triangles);
    std::vector<std::uint32_t> stack(triangles);
    std::size_t taken_count = 0;
    for (std::size_t seed = 0; seed < triangles; ++seed) {
        if (chart_of[seed] != kNoChart) continue;
        const auto id = static_cast<std::uint32_t>(charts.size());
        Chart& chart = charts.emplace_back();
        chart.first = taken_count;
        const Vec3 seed_normal = face_normals[seed];
        chart_of[seed] = id;
        stack[0] = static_cast<std::uint32_t>(seed);
        std::size_t depth = 1;
        while (depth > 0) {
            const std::uint32_t t = stack[--depth];
            taken[taken_count++] = t;
            for (std::uint32_t j = first[t]; j < first[t + 1]; ++j) {
                const std::uint32_t o = neighbours[j];
                if (chart_of[o] != kNoChart) continue;
                if (!(dot(seed_normal, face_normals[o]) >= 0.766f)) continue;
                chart_of[o] = id;
                stack[depth++] = o;
            }
        }
        chart.size = taken_count - chart.first;
    }
    stack = {};

    // 4-5. Each chart projected onto its plane and turned to its smallest rectangle. A vertex
    // has one coordinate per chart that uses it; `corner_slot` finds it for each corner.
    std::vector<Vec2> coords;
    coords.reserve(positions.size());
    std::vector<std::uint32_t> corner_slot(triangles * 3);
    std::vector<std::uint32_t> slot_chart(positions.size(), kNoChart);
    std::vector<std::uint32_t> slot_of(positions.size(), 0);
    for (std::size_t c = 0; c < charts.size(); ++c) {
        Chart& chart = charts[c];
        // A chart's triangles lie where its growth found them, all over a large mesh: each walk
        // over them asks ahead for what it will read.
        constexpr std::size_t kAhead = 16;
        const std::span<const std::uint32_t> members(taken.data() + chart.first, chart.size);
        Vec3 sum{};
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + kAhead < members.size()) __builtin_prefetch(&face_cross[members[i + kAhead]]);
            for (int axis = 0; axis < 3; ++axis)
                sum[axis] += face_cross[members[i]][axis];
        }
        const Vec3 n = lightmap_unwrap_normalized(sum).value_or(face_normals[members.front()]);
        const Vec3 h = std::fabs(n[0]) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
        const Vec3 u = lightmap_unwrap_normalized(cross(h, n)).value_or(Vec3{1.0f, 0.0f, 0.0f});
        const Vec3 v = cross(n, u);
        chart.base = coords.size();
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + kAhead < members.size()) {
                __builtin_prefetch(&indices[members[i + kAhead] * std::size_t{3}]);
                __builtin_prefetch(&corner_slot[members[i + kAhead] * std::size_t{3}], 1);
            }
            if (i + kAhead / 2 < members.size()) {
                const std::size_t ahead = members[i + kAhead / 2] * std::size_t{3};
                for (int k = 0; k < 3; ++k) {
                    __builtin_prefetch(&slot_chart[indices[ahead + k]], 1);
                    __builtin_prefetch(&slot_of[indices[ahead + k]], 1);
                    __builtin_prefetch(&positions[indices[ahead + k]]);
                }
            }
            const std::uint32_t t = members[i];
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t vertex = corner(t, k);
                if (slot_chart[vertex] != c) {
                    slot_chart[vertex] = static_cast<std::uint32_t>(c);
                    slot_of[vertex] = static_cast<std::uint32_t>(coords.size() - chart.base);
                    const Vec3& p = positions[vertex];
                    coords.push_back(Vec2{dot(p, u), dot(p, v)});
                }
                corner_slot[t * 3 + k] = slot_of[vertex];
            }
        }
        chart.count = coords.size() - chart.base;
        orient(chart, std::span<Vec2>(coords).subspan(chart.base, chart.count));
    }

    // 6. Shelf packing at the largest scale that fits.
    std::vector<std::uint32_t> order(charts.size());
    std::vector<Vec2> extents(charts.size());
    double area = 0.0;
    for (std::size_t c = 0; c < charts.size(); ++c) {
        order[c] = static_cast<std::uint32_t>(c);
        extents[c] = charts[c].extent;
        area += static_cast<double>(extents[c][0]) * extents[c][1];
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return extents[a][1] > extents[b][1];
    });
    const float gutter =
        std::min(0.4f / (std::sqrt(static_cast<float>(charts.size())) + 1.0f), 0.016f);
    std::vector<Vec2> offsets = pack_charts(order, extents, gutter, 0.0f)
                                    .value_or(std::vector<Vec2>(charts.size(), {gutter, gutter}));
    float scale = 1.0f;
    if (!charts.empty()) {
        const float first = area > 1e-12 ? static_cast<float>(std::sqrt(1.0 / area)) : 1.0f;
        if (auto fitted = pack_charts(order, extents, gutter, first)) {
            offsets = std::move(*fitted);
            scale = first;
        } else {
            float lo = 0.0f, hi = first;
            for (int step = 0; step < 40; ++step) {
                const float mid = (lo + hi) * 0.5f;
                if (auto packed = pack_charts(order, extents, gutter, mid)) {
                    offsets = std::move(*packed);
                    lo = mid;
                } else {
                    hi = mid;
                }
            }
            scale = lo;
        }
        scale = std::max(scale, 1e-9f);
    }

    // 7. One output vertex per chart a vertex is used in.
    LightmapUnwrap out;
    out.indices.reserve(triangles * 3);
    out.vertex_remap.reserve(coords.size());
    out.uvs.reserve(coords.size());
    std::vector<std::uint32_t> made(coords.size(), kNoChart);  // per coordinate: its output vertex
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t c = chart_of[t];
        const Chart& chart = charts[c];
        for (int k = 0; k < 3; ++k) {
            const std::size_t slot = chart.base + corner_slot[t * 3 + k];
            if (made[slot] == kNoChart) {
                made[slot] = static_cast<std::uint32_t>(out.uvs.size());
                const Vec2& p = coords[slot];
                out.vertex_remap.push_back(corner(t, k));
                out.uvs.push_back({(p[0] - chart.min[0]) * scale + offsets[c][0],
                                   (p[1] - chart.min[1]) * scale + offsets[c][1]});
            }
            out.indices.push_back(made[slot]);
        }
    }
    return out;
}

}  // namespace vorn::assimp
