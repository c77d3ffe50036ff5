// The lightmap UV unwrap: charts by normal cone over welded edges, their minimum-area
// orientation, shelf packing and the split of vertices shared between charts.

#include "vorn_assimp/lightmap_unwrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <tuple>

namespace vorn::assimp {
namespace {

using P3 = std::array<float, 3>;

constexpr float kPiF = 3.14159265358979f;

std::optional<LightmapUnwrap> unwrap(const std::vector<P3>& positions,
                                     const std::vector<std::uint32_t>& indices,
                                     const std::vector<P3>& normals = {}) {
    return generate_lightmap_uvs(positions, normals, indices);
}

std::size_t charts_of(const LightmapUnwrap& out) {
    // A chart's triangles share output vertices with each other and with no other chart.
    std::vector<std::size_t> parent(out.uvs.size());
    for (std::size_t i = 0; i < parent.size(); ++i)
        parent[i] = i;
    const auto find = [&](std::size_t i) {
        while (parent[i] != i)
            i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::size_t t = 0; t + 2 < out.indices.size(); t += 3) {
        parent[find(out.indices[t + 1])] = find(out.indices[t]);
        parent[find(out.indices[t + 2])] = find(out.indices[t]);
    }
    std::set<std::size_t> roots;
    for (std::size_t i = 0; i < parent.size(); ++i)
        roots.insert(find(i));
    return roots.size();
}

void expect_inside_unit_square(const LightmapUnwrap& out) {
    for (const auto& uv : out.uvs) {
        EXPECT_GE(uv[0], 0.0f);
        EXPECT_LE(uv[0], 1.0f);
        EXPECT_GE(uv[1], 0.0f);
        EXPECT_LE(uv[1], 1.0f);
    }
}

// Two triangles on the edge (0,0,0)-(1,0,0), the second folded up by `degrees`.
std::vector<P3> hinge(float degrees) {
    const float a = degrees * kPiF / 180.0f;
    return {{0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {0, 0, 0}, {1, 0, 0}, {0, std::sin(a), std::cos(a)}};
}

TEST(LightmapUnwrap, BadInputGivesNothing) {
    const std::vector<P3> tri = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    EXPECT_FALSE(unwrap(tri, {0, 1}));
    EXPECT_FALSE(unwrap({}, {0, 0, 0}));
    EXPECT_FALSE(unwrap(tri, {0, 1, 3}));
    EXPECT_FALSE(unwrap(tri, {0, 1, 2, 3})) << "a trailing index is checked too";
    const auto seven = unwrap({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {0, 1, 2, 1, 3, 2, 0});
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->indices.size(), 6u) << "the seventh index is ignored";
}

TEST(LightmapUnwrap, OneTriangleFillsTheSquareAlongU) {
    const auto out = unwrap({{0, 0, 0}, {2, 0, 0}, {0, 0, -1}}, {0, 1, 2});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->uvs.size(), 3u);
    EXPECT_EQ(out->indices, (std::vector<std::uint32_t>{0, 1, 2}));
    EXPECT_EQ(out->vertex_remap, (std::vector<std::uint32_t>{0, 1, 2}));
    float umin = 1, umax = 0, vmin = 1, vmax = 0;
    for (const auto& uv : out->uvs) {
        umin = std::min(umin, uv[0]);
        umax = std::max(umax, uv[0]);
        vmin = std::min(vmin, uv[1]);
        vmax = std::max(vmax, uv[1]);
    }
    EXPECT_NEAR(umin, 0.016f, 1e-5f);
    EXPECT_NEAR(vmin, 0.016f, 1e-5f);
    EXPECT_NEAR(umax, 0.984f, 1e-4f) << "the longer side spans u";
    EXPECT_LT(vmax - vmin, umax - umin);
}

// Charts of thousands of vertices, some at the same place (a seam where a fan closes), turned
// 30 degrees in their plane: the smallest rectangle around each is its own, 3 by 1.
TEST(LightmapUnwrap, LargeTurnedChartsLieAlongTheirSides) {
    const float c = std::cos(30.0f * kPiF / 180.0f), s = std::sin(30.0f * kPiF / 180.0f);
    const auto turned = [&](float x, float z) { return P3{c * x - s * z, 0.0f, s * x + c * z}; };
    struct Case {
        const char* name;
        std::vector<P3> positions;
        std::vector<std::uint32_t> indices;
    };
    std::vector<Case> cases;
    {
        // A 90 x 30 grid whose middle column is doubled on the right half.
        constexpr std::uint32_t kLong = 90, kShort = 30;
        Case grid{"grid with a seam", {}, {}};
        std::vector<std::uint32_t> left((kLong + 1) * (kShort + 1)), right(left.size());
        for (std::uint32_t z = 0; z <= kShort; ++z)
            for (std::uint32_t x = 0; x <= kLong; ++x) {
                const std::uint32_t at = z * (kLong + 1) + x;
                grid.positions.push_back(turned(static_cast<float>(x), static_cast<float>(z)));
                left[at] = static_cast<std::uint32_t>(grid.positions.size() - 1);
                right[at] = left[at];
                if (x == kLong / 2) {
                    grid.positions.push_back(grid.positions.back());
                    right[at] = left[at] + 1;
                }
            }
        for (std::uint32_t z = 0; z < kShort; ++z)
            for (std::uint32_t x = 0; x < kLong; ++x) {
                const std::vector<std::uint32_t>& ids = x < kLong / 2 ? left : right;
                const std::uint32_t row = z * (kLong + 1), next = row + kLong + 1;
                for (std::uint32_t at :
                     {row + x, next + x, row + x + 1, row + x + 1, next + x, next + x + 1})
                    grid.indices.push_back(ids[at]);
            }
        cases.push_back(std::move(grid));
    }
    {
        // A fan over an ellipse of 3000 rim points, half-axes 3 and 1; the last rim point
        // repeats the first.
        constexpr std::uint32_t kRim = 3000;
        Case fan{"ellipse fan", {turned(0.0f, 0.0f)}, {}};
        for (std::uint32_t i = 0; i <= kRim; ++i) {
            const float a = 2.0f * kPiF * static_cast<float>(i % kRim) / kRim;
            fan.positions.push_back(turned(3.0f * std::cos(a), std::sin(a)));
            if (i > 0)
                for (std::uint32_t v : {0u, i + 1, i})
                    fan.indices.push_back(v);
        }
        cases.push_back(std::move(fan));
    }
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const auto out = unwrap(test.positions, test.indices);
        ASSERT_TRUE(out);
        float umin = 1, umax = 0, vmin = 1, vmax = 0;
        for (const auto& uv : out->uvs) {
            umin = std::min(umin, uv[0]);
            umax = std::max(umax, uv[0]);
            vmin = std::min(vmin, uv[1]);
            vmax = std::max(vmax, uv[1]);
        }
        EXPECT_NEAR(umin, 0.016f, 1e-4f);
        EXPECT_NEAR(umax, 0.984f, 1e-3f) << "the long side spans u";
        EXPECT_NEAR((umax - umin) / (vmax - vmin), 3.0f, 2e-3f)
            << "one chart across the seam, turned back onto its sides";
    }
}

TEST(LightmapUnwrap, ChartsFollowTheNormalCone) {
    // One quad of four vertices folded along the shared edge 0-1.
    for (const auto& [degrees, vertices, charts] :
         {std::tuple{30.0f, 4u, 1u}, std::tuple{50.0f, 6u, 2u}}) {
        const std::vector<P3> h = hinge(degrees);
        const auto out = unwrap({h[0], h[1], h[2], h[5]}, {0, 1, 2, 1, 0, 3});
        ASSERT_TRUE(out) << degrees;
        EXPECT_EQ(out->uvs.size(), vertices) << degrees;
        EXPECT_EQ(charts_of(*out), charts) << degrees;
        expect_inside_unit_square(*out);
    }
}

// A seam: the second triangle's edge uses its own vertices at (nearly) the same positions.
// Welded, both triangles lie in one chart and the seam's twins meet in the atlas too.
TEST(LightmapUnwrap, VerticesWeldAcrossASeamAtOne4096th) {
    struct Case {
        float first_x, twin_x;
        bool one_chart;
    };
    for (const Case& c :
         {Case{0.0f, 0.0f, true}, Case{0.0001f, 0.00001f, true}, Case{0.0001f, 0.0002f, false}}) {
        std::vector<P3> positions = hinge(0.0f);
        positions[0][0] = c.first_x;
        positions[3][0] = c.twin_x;
        const auto out = unwrap(positions, {0, 1, 2, 4, 3, 5});
        ASSERT_TRUE(out) << c.twin_x;
        ASSERT_EQ(out->uvs.size(), 6u) << c.twin_x;
        ASSERT_EQ(out->vertex_remap, (std::vector<std::uint32_t>{0, 1, 2, 4, 3, 5}));
        const auto& a = out->uvs[1];  // input vertex 1
        const auto& b = out->uvs[3];  // its twin, input vertex 4
        const float gap = std::hypot(a[0] - b[0], a[1] - b[1]);
        if (c.one_chart)
            EXPECT_LT(gap, 1e-3f) << c.twin_x;
        else
            EXPECT_GT(gap, 0.01f) << c.twin_x;
    }
}

TEST(LightmapUnwrap, ACubeGivesSixChartsThatDoNotOverlap) {
    const std::vector<P3> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},
                                     {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    const std::vector<std::uint32_t> indices = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7,
                                                0, 1, 5, 0, 5, 4, 3, 7, 6, 3, 6, 2,
                                                0, 4, 7, 0, 7, 3, 1, 2, 6, 1, 6, 5};
    const auto out = unwrap(corners, indices);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->uvs.size(), 24u);
    EXPECT_EQ(charts_of(*out), 6u);
    expect_inside_unit_square(*out);
    // Each face's rectangle is its own.
    std::vector<std::array<float, 4>> boxes;
    for (std::size_t face = 0; face < 6; ++face) {
        std::array<float, 4> box{1, 1, 0, 0};
        for (std::size_t k = 0; k < 6; ++k) {
            const auto& uv = out->uvs[out->indices[face * 6 + k]];
            box = {std::min(box[0], uv[0]), std::min(box[1], uv[1]), std::max(box[2], uv[0]),
                   std::max(box[3], uv[1])};
        }
        for (const auto& other : boxes)
            EXPECT_TRUE(box[2] <= other[0] || other[2] <= box[0] || box[3] <= other[1] ||
                        other[3] <= box[1])
                << "face " << face;
        boxes.push_back(box);
    }
}

// A strip of quads bent 10 degrees at each joint: the seed's cone holds the next four quads
// (40 degrees), the fifth starts a chart of its own, though it is only 10 degrees from its
// neighbour.
TEST(LightmapUnwrap, AChartComparesWithItsSeedNotItsNeighbour) {
    std::vector<P3> positions;
    for (int i = 0; i <= 6; ++i) {
        const float a = static_cast<float>(i) * 10.0f * kPiF / 180.0f;
        positions.push_back({0.0f, std::sin(a), std::cos(a)});
        positions.push_back({1.0f, std::sin(a), std::cos(a)});
    }
    std::vector<std::uint32_t> indices;
    for (std::uint32_t q = 0; q < 6; ++q)
        indices.insert(indices.end(),
                       {2 * q, 2 * q + 1, 2 * q + 2, 2 * q + 1, 2 * q + 3, 2 * q + 2});
    const auto out = unwrap(positions, indices);
    ASSERT_TRUE(out);
    EXPECT_EQ(charts_of(*out), 2u);
    EXPECT_EQ(out->uvs.size(), 16u) << "the joint between the charts is split";
    // Quads 0 to 4 share the seed's chart: their first output vertices are the seed's.
    EXPECT_EQ(out->indices[4 * 6 + 0], out->indices[3 * 6 + 2]);
    EXPECT_NE(out->indices[5 * 6 + 0], out->indices[4 * 6 + 2]);
}

TEST(LightmapUnwrap, AFlatTriangleWithoutNormalsFacesUp) {
    // A triangle without area and a floor triangle beside it: both take up as their normal.
    const auto out = unwrap({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {0, 1, 2, 0, 3, 1});
    ASSERT_TRUE(out);
    EXPECT_EQ(charts_of(*out), 1u);
    const auto down = unwrap({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 1}}, {0, 1, 2, 0, 3, 1},
                             {{0, -1, 0}, {0, -1, 0}, {0, -1, 0}, {0, -1, 0}});
    ASSERT_TRUE(down);
    EXPECT_EQ(charts_of(*down), 2u) << "the vertex normals point down, the floor faces up";
}

TEST(LightmapUnwrap, ManyChartsNarrowTheGutter) {
    std::vector<P3> positions;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < 600; ++i) {
        const float x = static_cast<float>(i) * 3.0f;
        positions.insert(positions.end(), {{x, 0, 0}, {x + 1, 0, 0}, {x, 0, -1}});
        indices.insert(indices.end(), {3 * i, 3 * i + 1, 3 * i + 2});
    }
    const auto out = unwrap(positions, indices);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->uvs.size(), 1800u);
    expect_inside_unit_square(*out);
    float umin = 1, vmin = 1;
    for (const auto& uv : out->uvs) {
        umin = std::min(umin, uv[0]);
        vmin = std::min(vmin, uv[1]);
    }
    const float gutter = 0.4f / (std::sqrt(600.0f) + 1.0f);
    EXPECT_LT(gutter, 0.016f);
    EXPECT_NEAR(umin, gutter, 1e-5f);
    EXPECT_NEAR(vmin, gutter, 1e-5f);
}

TEST(LightmapUnwrap, ShelvesFillLeftToRightThenUp) {
    const std::vector<std::array<float, 2>> extents = {{0.4f, 0.3f}, {0.4f, 0.2f}, {0.4f, 0.1f}};
    const std::vector<std::uint32_t> order = {0, 1, 2};
    const auto packed = pack_charts(order, extents, 0.05f, 1.0f);
    ASSERT_TRUE(packed);
    EXPECT_EQ((*packed)[0], (std::array<float, 2>{0.05f, 0.05f}));
    EXPECT_NEAR((*packed)[1][0], 0.5f, 1e-6f);
    EXPECT_NEAR((*packed)[2][0], 0.05f, 1e-6f) << "a new shelf";
    EXPECT_NEAR((*packed)[2][1], 0.4f, 1e-6f) << "above the tallest of the first";
    EXPECT_FALSE(pack_charts(order, extents, 0.05f, 3.0f));
}

}  // namespace
}  // namespace vorn::assimp
