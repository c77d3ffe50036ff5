// Baking stored meshes into cluster-LOD blobs, checked through the blob's own records.
#include "vorn_scripting/codec/cluster_blob.hpp"
#include "vorn_scripting/codec/mesh_stores.hpp"

#include <gtest/gtest.h>

#include "script_api_vm.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <tuple>

namespace vorn::scripting {
namespace {

using namespace codec;

// One decoded cluster record. records_of fills it by position, so the order of the fields here
// must match the order of the reads there.
struct Record {
    std::uint32_t vertex_offset, vertex_count, index_offset, triangle_count;
    std::array<float, 4> lod, parent;  // centre and radius
    float lod_error, parent_error;
    std::uint32_t primitive_index, level;
};

// Copies four bytes instead of casting the pointer, so `at` needs no alignment. There is no bounds
// check: `at + 4` must not exceed the size.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Same reading rule as u32_at, with the bits taken as a float.
float f32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    float v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

// Each record starts at its index times the record size. The two spheres take 16 bytes each from
// offsets 16 and 32, the errors follow at 64 and 68, and bytes 48 to 63 are not read.
std::vector<Record> records_of(const ClusterPools& pools) {
    std::vector<Record> out;
    for (std::size_t c = 0; c < pools.cluster_count; ++c) {
        const std::size_t at = c * kClusterRecordBytes;
        const auto& r = pools.records;
        out.push_back(
            {u32_at(r, at),
             u32_at(r, at + 4),
             u32_at(r, at + 8),
             u32_at(r, at + 12),
             {f32_at(r, at + 16), f32_at(r, at + 20), f32_at(r, at + 24), f32_at(r, at + 28)},
             {f32_at(r, at + 32), f32_at(r, at + 36), f32_at(r, at + 40), f32_at(r, at + 44)},
             f32_at(r, at + 64),
             f32_at(r, at + 68),
             u32_at(r, at + 72),
             u32_at(r, at + 76)});
    }
    return out;
}

class ClusterBakeTest : public ::testing::Test {
  protected:
    // The mesh store is shared by the whole process, so it is emptied before and after each test.
    void SetUp() override { cpu_mesh_store().clear(); }
    void TearDown() override { cpu_mesh_store().clear(); }

    // What buildClusters answers for the guid: none for nil, else the blob's bytes.
    std::optional<std::vector<std::uint8_t>> bake(const std::string& guid) {
        // The guid is pasted between single quotes in Lua code, so it must not contain a quote or
        // a backslash.
        return vm.bytes("__meshcpu.buildClusters('" + guid + "')");
    }
    ScriptApiVm vm;
};

// Builds a square sheet with (cells + 1)² vertices and two triangles per cell; 32 cells give 1089
// vertices and 2048 triangles. The wave in z keeps the sheet from being flat.
asset_loader::MeshBlob grid(int cells) {
    asset_loader::MeshBlob mesh;
    for (int y = 0; y <= cells; ++y)
        for (int x = 0; x <= cells; ++x)
            mesh.positions.push_back({static_cast<float>(x), static_cast<float>(y),
                                      0.1f * std::sin(0.7f * x) * std::cos(0.5f * y)});
    // Vertices were added row by row, so with 32 cells the point x = 1, y = 2 has index 2 * 33 + 1
    // = 67.
    const auto at = [&](int x, int y) { return static_cast<std::uint32_t>(y * (cells + 1) + x); };
    // Both triangles of a cell share the diagonal from (x + 1, y) to (x, y + 1) and wind the same
    // way.
    for (int y = 0; y < cells; ++y)
        for (int x = 0; x < cells; ++x)
            mesh.indices.insert(mesh.indices.end(), {at(x, y), at(x + 1, y), at(x, y + 1),
                                                     at(x, y + 1), at(x + 1, y), at(x + 1, y + 1)});
    return mesh;
}

TEST_F(ClusterBakeTest, OneTriangleIsOneRootCluster) {
    asset_loader::MeshBlob mesh;
    mesh.positions = {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}};
    mesh.indices = {0, 1, 2};
    mesh.uvs = std::vector<std::array<float, 2>>{{0.25f, 0.5f}, {1, 0}, {0, 1}};
    cpu_mesh_store()["tri"] = mesh;
    const auto blob = bake("tri");
    ASSERT_TRUE(blob);
    // Of these bytes, 276 are the three 92-byte vertices and 12 are the three 4-byte indices.
    EXPECT_EQ(blob->size(), 392u);
    auto pools = parse_cluster_blob(*blob);
    ASSERT_TRUE(pools);
    EXPECT_EQ(pools->vertex_count, 3u);
    EXPECT_EQ(pools->index_count, 3u);
    const auto records = records_of(*pools);
    ASSERT_EQ(records.size(), 1u);
    const Record& root = records[0];
    EXPECT_EQ(std::tie(root.vertex_offset, root.vertex_count, root.index_offset,
                       root.triangle_count, root.level, root.primitive_index),
              std::make_tuple(0u, 3u, 0u, 1u, 0u, 0u));
    EXPECT_EQ(root.lod_error, 0.0f);
    // A cluster with nothing above it has an infinite parent error and repeats its own sphere as
    // the parent's.
    EXPECT_TRUE(std::isinf(root.parent_error) && root.parent_error > 0);
    EXPECT_EQ(root.parent, root.lod);
    EXPECT_GT(root.lod[3], 0.0f);
    // Vertex 0's pool record: position, no normal, its uv, zeros to the end (colour alpha too).
    const auto& v = pools->vertices;
    EXPECT_EQ(f32_at(v, 0), 0.0f);
    // Compared as integers, so the bits themselves must be zero; a float comparison would also let
    // -0.0 pass.
    for (std::size_t word = 3; word < 6; ++word)
        EXPECT_EQ(u32_at(v, word * 4), 0u) << word;
    EXPECT_EQ(f32_at(v, 6 * 4), 0.25f);
    EXPECT_EQ(f32_at(v, 7 * 4), 0.5f);
    // Words 8 to 22 complete the record: 23 words of 4 bytes are the 92 bytes at which vertex 1
    // begins.
    for (std::size_t word = 8; word < 23; ++word)
        EXPECT_EQ(u32_at(v, word * 4), 0u) << word;
    EXPECT_EQ(f32_at(v, 92 + 0), 2.0f) << "vertex 1 follows at 92 bytes";
}

TEST_F(ClusterBakeTest, MeshesWithNothingToBakeGiveNil) {
    // Two indices cannot form a triangle, and the next mesh has indices but no positions; the
    // other two guids are not in the store.
    asset_loader::MeshBlob two_indices;
    two_indices.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    two_indices.indices = {0, 1};
    cpu_mesh_store()["two"] = two_indices;
    asset_loader::MeshBlob no_vertices;
    no_vertices.indices = {0, 1, 2};
    cpu_mesh_store()["empty"] = no_vertices;
    for (const char* guid : {"two", "empty", "unknown", ""})
        EXPECT_FALSE(bake(guid)) << guid;
    EXPECT_EQ(vm.text("__meshcpu.buildClusters()"), "nil");
    // Counting the results shows that an explicit nil is returned, not an empty result list.
    EXPECT_EQ(vm.text("select('#', __meshcpu.buildClusters('unknown'))"), "1");
}

TEST_F(ClusterBakeTest, GridBakesIntoAConsistentHierarchy) {
    const auto mesh = grid(32);
    cpu_mesh_store()["grid"] = mesh;
    const auto blob = bake("grid");
    ASSERT_TRUE(blob);
    // Repeatable output also means that the order of clusters must not vary between runs.
    EXPECT_EQ(bake("grid"), blob) << "baking twice gives the same bytes";
    EXPECT_EQ(cpu_mesh_store().at("grid"), mesh) << "the stored mesh is not changed";
    auto pools = parse_cluster_blob(*blob);
    ASSERT_TRUE(pools);
    const auto records = records_of(*pools);
    ASSERT_GT(records.size(), 1u);

    std::size_t triangles = 0;
    std::uint32_t previous_level = 0;
    // (lod sphere, lod error) of the clusters made at each level above 0.
    std::map<std::uint32_t, std::vector<std::pair<std::array<float, 4>, float>>> made;
    for (const Record& r : records) {
        // Index ranges follow each other without gaps: if the first cluster has 100 triangles, the
        // second starts at index 300.
        EXPECT_EQ(r.index_offset, 3 * triangles);
        triangles += r.triangle_count;
        // Levels never fall and never skip a number from one record to the next.
        EXPECT_TRUE(r.level == previous_level || r.level == previous_level + 1)
            << "stored level by level";
        previous_level = r.level;
        EXPECT_LE(r.level, 23u);
        // Clusters refer to the whole vertex pool rather than to slices of their own, so the count
        // is 1089 for each.
        EXPECT_EQ(r.vertex_count, mesh.positions.size());
        if (r.level == 0) {
            EXPECT_EQ(r.lod_error, 0.0f);
        } else {
            // Collected in this first pass because a record's parents are stored after it and can
            // only be looked up once all are read.
            made[r.level].push_back({r.lod, r.lod_error});
        }
    }
    EXPECT_GT(previous_level, 0u) << "the grid simplifies at least once";
    EXPECT_EQ(pools->index_count, 3 * triangles);
    for (std::size_t i = 0; i < pools->index_count; ++i)
        ASSERT_LT(u32_at(pools->indices, 4 * i), mesh.positions.size());

    // Levels never decrease in stored order, so the last record has the highest one.
    const std::uint32_t top = records.back().level;
    for (const Record& r : records) {
        if (r.level == top) {
            EXPECT_TRUE(std::isinf(r.parent_error));
            EXPECT_EQ(r.parent, r.lod);
            continue;
        }
        // The error must not shrink on the way up the hierarchy.
        EXPECT_GE(r.parent_error, r.lod_error);
        // Its parent values are the shared lod values of the clusters its group became.
        const auto& above = made[r.level + 1];
        // The floats are compared exactly: sphere and error must both equal those of one cluster a
        // level up. If that level had no clusters, the lookup would give an empty list and this
        // would fail.
        EXPECT_NE(std::find(above.begin(), above.end(), std::pair{r.parent, r.parent_error}),
                  above.end());
    }
}

}  // namespace
}  // namespace vorn::scripting
