#include "vorn_assimp/lightmap_unwrap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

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
std::optional<Vec3> normalized(const Vec3& v) {
    const float length = std::sqrt(dot(v, v));
    if (!(length > 1e-12f)) return std::nullopt;
    return Vec3{v[0] / length, v[1] / length, v[2] / length};
}

// Rounded to 1/4096, halves away from zero, saturated; NaN is 0.
std::int32_t quantised(float value) {
    const double scaled = std::round(static_cast<double>(value) * 4096.0);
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
struct PairHash {
    std::size_t operator()(std::uint64_t k) const {
        return static_cast<std::size_t>((k ^ (k >> 31)) * 0x9E3779B97F4A7C15ull);
    }
};
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) {
    return (static_cast<std::uint64_t>(a) << 32) | b;
}

struct Chart {
    std::vector<std::uint32_t> triangles;
    std::unordered_map<std::uint32_t, Vec2> coords;
    Vec2 min{kBig, kBig};
    Vec2 extent{};
};

float cross2(const Vec2& a, const Vec2& b, const Vec2& p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
}

std::vector<Vec2> convex_hull(std::vector<Vec2> points) {
    std::stable_sort(points.begin(), points.end(), [](const Vec2& a, const Vec2& b) {
        if (a[0] < b[0]) return true;
        if (b[0] < a[0]) return false;
        return a[1] < b[1];
    });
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
void orient(Chart& chart) {
    std::vector<Vec2> points;
    points.reserve(chart.coords.size());
    for (const auto& [vertex, point] : chart.coords)
        points.push_back(point);
    const std::vector<Vec2> hull = convex_hull(std::move(points));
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
        for (auto& [vertex, point] : chart.coords)
            point = {c * point[0] + s * point[1], c * point[1] - s * point[0]};
    }
    chart.min = {kBig, kBig};
    for (const auto& [vertex, point] : chart.coords) {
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
        if (auto n = normalized(face_cross[t])) {
            face_normals[t] = *n;
            continue;
        }
        std::optional<Vec3> fallback;
        if (corner(t, 0) < normals.size() && corner(t, 1) < normals.size() &&
            corner(t, 2) < normals.size()) {
            const Vec3 &a = normals[corner(t, 0)], &b = normals[corner(t, 1)],
                       &c = normals[corner(t, 2)];
            fallback = normalized({a[0] + b[0] + c[0], a[1] + b[1] + c[1], a[2] + b[2] + c[2]});
        }
        face_normals[t] = fallback.value_or(Vec3{0.0f, 1.0f, 0.0f});
    }

    // 2. Welded positions and the triangles that share a welded edge.
    std::vector<std::uint32_t> welded(positions.size());
    {
        std::unordered_map<std::array<std::int32_t, 3>, std::uint32_t, TripleHash> ids;
        for (std::size_t v = 0; v < positions.size(); ++v) {
            const std::array<std::int32_t, 3> key{
                quantised(positions[v][0]), quantised(positions[v][1]), quantised(positions[v][2])};
            welded[v] = ids.try_emplace(key, static_cast<std::uint32_t>(ids.size())).first->second;
        }
    }
    std::vector<std::vector<std::uint32_t>> adjacency(triangles);
    {
        std::unordered_map<std::uint64_t, std::uint32_t, PairHash> edges;
        for (std::size_t t = 0; t < triangles; ++t) {
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t a = welded[corner(t, k)];
                const std::uint32_t b = welded[corner(t, (k + 1) % 3)];
                const auto [it, fresh] = edges.try_emplace(pair_key(std::min(a, b), std::max(a, b)),
                                                           static_cast<std::uint32_t>(t));
                if (fresh) continue;
                adjacency[t].push_back(it->second);
                adjacency[it->second].push_back(static_cast<std::uint32_t>(t));
            }
        }
    }

    // 3. Charts grown from each seed, every candidate compared with the seed's normal.
    std::vector<std::uint32_t> chart_of(triangles, kNoChart);
    std::vector<Chart> charts;
    for (std::size_t seed = 0; seed < triangles; ++seed) {
        if (chart_of[seed] != kNoChart) continue;
        const auto id = static_cast<std::uint32_t>(charts.size());
        Chart& chart = charts.emplace_back();
        const Vec3 seed_normal = face_normals[seed];
        chart_of[seed] = id;
        std::vector<std::uint32_t> stack{static_cast<std::uint32_t>(seed)};
        while (!stack.empty()) {
            const std::uint32_t t = stack.back();
            stack.pop_back();
            chart.triangles.push_back(t);
            for (std::uint32_t o : adjacency[t]) {
                if (chart_of[o] != kNoChart) continue;
                if (!(dot(seed_normal, face_normals[o]) >= 0.766f)) continue;
                chart_of[o] = id;
                stack.push_back(o);
            }
        }
    }

    // 4-5. Each chart projected onto its plane and turned to its smallest rectangle.
    for (Chart& chart : charts) {
        Vec3 sum{};
        for (std::uint32_t t : chart.triangles)
            for (int axis = 0; axis < 3; ++axis)
                sum[axis] += face_cross[t][axis];
        const Vec3 n = normalized(sum).value_or(face_normals[chart.triangles.front()]);
        const Vec3 h = std::fabs(n[0]) < 0.9f ? Vec3{1.0f, 0.0f, 0.0f} : Vec3{0.0f, 1.0f, 0.0f};
        const Vec3 u = normalized(cross(h, n)).value_or(Vec3{1.0f, 0.0f, 0.0f});
        const Vec3 v = cross(n, u);
        for (std::uint32_t t : chart.triangles)
            for (int k = 0; k < 3; ++k) {
                const Vec3& p = position(t, k);
                chart.coords.try_emplace(corner(t, k), Vec2{dot(p, u), dot(p, v)});
            }
        orient(chart);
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
    std::unordered_map<std::uint64_t, std::uint32_t, PairHash> made;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::uint32_t c = chart_of[t];
        const Chart& chart = charts[c];
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t vertex = corner(t, k);
            const auto [it, fresh] =
                made.try_emplace(pair_key(c, vertex), static_cast<std::uint32_t>(out.uvs.size()));
            if (fresh) {
                const Vec2& p = chart.coords.at(vertex);
                out.vertex_remap.push_back(vertex);
                out.uvs.push_back({(p[0] - chart.min[0]) * scale + offsets[c][0],
                                   (p[1] - chart.min[1]) * scale + offsets[c][1]});
            }
            out.indices.push_back(it->second);
        }
    }
    return out;
}

}  // namespace vorn::assimp
