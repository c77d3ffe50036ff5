#include "vorn_engine/builtin_primitives.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_persistence_core/ids.hpp>

namespace vorn::engine {
namespace {

using mesh::MeshData;
using mesh::MeshModel;

// Positions welded to a grid far finer than any edge, so that vertices meant to coincide
// (seams, rims shared by a side and a cap, poles) count as one point.
using Point = std::tuple<long, long, long>;
Point weld(glm::vec3 p) {
    return {std::lround(p.x * 1e4f), std::lround(p.y * 1e4f), std::lround(p.z * 1e4f)};
}

// A closed surface uses every directed edge once and its reverse once: a hole leaves an edge
// without its partner, a flipped triangle repeats a direction.
bool is_closed(const MeshData& mesh) {
    std::map<std::pair<Point, Point>, int> edges;
    for (std::size_t t = 0; t + 2 < mesh.indices.size(); t += 3) {
        for (int k = 0; k < 3; ++k) {
            Point from = weld(mesh.vertices[mesh.indices[t + k]].position);
            Point to = weld(mesh.vertices[mesh.indices[t + (k + 1) % 3]].position);
            ++edges[{from, to}];
        }
    }
    for (const auto& [edge, count] : edges) {
        auto reverse = edges.find({edge.second, edge.first});
        if (count != 1 || reverse == edges.end() || reverse->second != 1) return false;
    }
    return true;
}

struct PrimitiveCase {
    std::string_view name;
    std::size_t vertices;
    std::size_t indices;
    bool closed;
};

// Every entry of the table, in its order, with the size its generator's parameters give.
const PrimitiveCase kCases[] = {
    {"cube", 24, 36, true},
    {"sphere", 33 * 33, 2 * 32 * 31 * 3,
     true},  // 33 rows of 33; no triangles collapse at the poles
    {"plane", 4, 6, false},
    {"cylinder", 2 * 33 + 2 * 34, 4 * 32 * 3, true},
    {"capsule", 18 * 33, (2 * 32 + 15 * 2 * 32) * 3, true},
    {"cone", 100, 192, true},
    {"octahedron", 24, 24, true},
};

TEST(BuiltinPrimitives, TheTableListsTheSevenSolidsInRegistrationOrder) {
    std::vector<std::string_view> names;
    for (const BuiltinPrimitive& primitive : builtin_primitives())
        names.push_back(primitive.name);
    std::vector<std::string_view> expected;
    for (const PrimitiveCase& c : kCases)
        expected.push_back(c.name);
    EXPECT_EQ(names, expected);
}

TEST(BuiltinPrimitives, EveryPrimitiveIsOneWhiteWellWoundMeshUnderAnIdentityRoot) {
    auto table = builtin_primitives();
    ASSERT_EQ(table.size(), std::size(kCases));
    for (std::size_t p = 0; p < table.size(); ++p) {
        const PrimitiveCase& expected = kCases[p];
        SCOPED_TRACE(std::string(expected.name));
        MeshModel model = table[p].generate();

        ASSERT_EQ(model.nodes.size(), 1u);
        EXPECT_EQ(model.nodes[0].name, "root");
        EXPECT_EQ(model.nodes[0].transform, glm::mat4(1.0f));
        EXPECT_EQ(model.nodes[0].meshes, std::vector<std::size_t>{0});
        EXPECT_TRUE(model.nodes[0].children.empty());
        ASSERT_EQ(model.meshes.size(), 1u);
        const MeshData& mesh = model.meshes[0];
        EXPECT_EQ(mesh.vertices.size(), expected.vertices);
        ASSERT_EQ(mesh.indices.size(), expected.indices);

        for (const mesh::MeshVertex& v : mesh.vertices) {
            EXPECT_EQ(v.color, glm::vec4(1.0f));
            EXPECT_EQ(v.tangent, glm::vec4(0.0f));
            EXPECT_NEAR(glm::length(v.normal), 1.0f, 1e-5f);
            EXPECT_LE(glm::max(glm::abs(v.position.x),
                               glm::max(glm::abs(v.position.y), glm::abs(v.position.z))),
                      0.5f + 1e-6f);
            EXPECT_TRUE(v.uv.x >= 0.0f && v.uv.x <= 1.0f && v.uv.y >= 0.0f && v.uv.y <= 1.0f);
        }

        int wrong_way = 0, degenerate = 0;
        for (std::size_t t = 0; t < mesh.indices.size(); t += 3) {
            std::uint32_t a = mesh.indices[t], b = mesh.indices[t + 1], c = mesh.indices[t + 2];
            ASSERT_LT(std::max({a, b, c}), mesh.vertices.size());
            glm::vec3 pa = mesh.vertices[a].position;
            glm::vec3 facing =
                glm::cross(mesh.vertices[b].position - pa, mesh.vertices[c].position - pa);
            if (glm::length(facing) < 1e-7f) ++degenerate;
            // Counter-clockwise seen from outside: the right-hand normal points along the shading
            // normals, so back-face culling keeps the outside.
            glm::vec3 shading =
                mesh.vertices[a].normal + mesh.vertices[b].normal + mesh.vertices[c].normal;
            if (glm::dot(facing, shading) <= 0.0f) ++wrong_way;
        }
        EXPECT_EQ(wrong_way, 0);
        EXPECT_EQ(degenerate, 0);
        EXPECT_EQ(is_closed(mesh), expected.closed);
    }
}

struct ConeVertexCase {
    std::uint32_t index;
    glm::vec3 position;
    glm::vec3 normal;
    glm::vec2 uv;
};

TEST(ConeGenerator, SideApexBaseCentreAndRimSitWhereTheLayoutPutsThem) {
    const float n = 1.0f / 1.118034f, ny = 0.4472136f;
    const ConeVertexCase cases[] = {
        {0, {0, -0.5f, 0.5f}, {0, ny, n}, {0, 1}},       // first base vertex of the side
        {1, {0, 0.5f, 0}, {0, ny, n}, {0, 0}},           // its apex
        {16, {0.5f, -0.5f, 0}, {n, ny, 0}, {0.25f, 1}},  // a quarter turn: +x
        {33, {0, 0.5f, 0}, {0, ny, -n}, {0.5f, 0}},      // apex of the half turn
        {65, {0, 0.5f, 0}, {0, ny, n}, {1, 0}},          // last apex, on the seam
        {66, {0, -0.5f, 0}, {0, -1, 0}, {0.5f, 0.5f}},   // base centre
        {67, {0, -0.5f, 0.5f}, {0, -1, 0}, {0.5f, 0}},   // first rim vertex
        {75, {0.5f, -0.5f, 0}, {0, -1, 0}, {1, 0.5f}},   // rim at a quarter turn
        {99, {0, -0.5f, 0.5f}, {0, -1, 0}, {0.5f, 0}},   // last rim vertex closes the ring
    };
    MeshModel model = generate_cone();
    const MeshData& cone = model.meshes.at(0);
    for (const ConeVertexCase& c : cases) {
        SCOPED_TRACE(c.index);
        const mesh::MeshVertex& v = cone.vertices.at(c.index);
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(v.position[k], c.position[k], 1e-6f);
            EXPECT_NEAR(v.normal[k], c.normal[k], 1e-6f);
        }
        EXPECT_NEAR(v.uv.x, c.uv.x, 1e-6f);
        EXPECT_NEAR(v.uv.y, c.uv.y, 1e-6f);
    }

    auto triangle = [&](std::size_t t) {
        return std::vector<std::uint32_t>(cone.indices.begin() + 3 * t,
                                          cone.indices.begin() + 3 * t + 3);
    };
    // The layout's triples with their last two corners swapped: counter-clockwise from outside.
    EXPECT_EQ(triangle(0), (std::vector<std::uint32_t>{0, 2, 1}));
    EXPECT_EQ(triangle(31), (std::vector<std::uint32_t>{62, 64, 63}));
    EXPECT_EQ(triangle(32), (std::vector<std::uint32_t>{66, 68, 67}));
    EXPECT_EQ(triangle(63), (std::vector<std::uint32_t>{66, 99, 98}));
}

TEST(ConeGenerator, TheSeamColumnsCoincideButCarryUZeroAndUOne) {
    const MeshData cone = generate_cone().meshes.at(0);
    for (std::uint32_t offset : {0u, 1u}) {  // the base vertex and the apex vertex of the column
        const mesh::MeshVertex& first = cone.vertices[offset];
        const mesh::MeshVertex& last = cone.vertices[64 + offset];
        EXPECT_EQ(weld(first.position), weld(last.position));
        EXPECT_NEAR(glm::length(first.normal - last.normal), 0.0f, 1e-6f);
        EXPECT_EQ(first.uv.x, 0.0f);
        EXPECT_EQ(last.uv.x, 1.0f);
        EXPECT_EQ(first.uv.y, last.uv.y);
    }
}

TEST(ConeGenerator, EverySideTriangleHasItsOwnApexVertexAtTheSharedApex) {
    const MeshData cone = generate_cone().meshes.at(0);
    std::set<std::uint32_t> apexes;
    for (std::uint32_t i = 0; i < 32; ++i) {
        std::uint32_t apex = cone.indices[3 * i + 2];
        const mesh::MeshVertex& v = cone.vertices[apex];
        EXPECT_EQ(v.position, glm::vec3(0.0f, 0.5f, 0.0f));
        EXPECT_FLOAT_EQ(v.uv.x, static_cast<float>(i) / 32.0f);
        // Its normal leans the same way as its own column, not straight up.
        EXPECT_NEAR(glm::length(v.normal - cone.vertices[cone.indices[3 * i]].normal), 0.0f, 1e-6f);
        apexes.insert(apex);
    }
    EXPECT_EQ(apexes.size(), 32u);
}

TEST(RegisterBuiltinPrimitives, KeysAreTheNameBasedGuidsOfTheRuntimeNames) {
    EXPECT_EQ(builtin_primitive_key("cone"),
              persistence::asset_guid_from_path("runtime::primitives.cone").str());
    std::set<std::string> keys;
    for (const BuiltinPrimitive& primitive : builtin_primitives())
        keys.insert(builtin_primitive_key(primitive.name));
    EXPECT_EQ(keys.size(), 7u);
}

TEST(RegisterBuiltinPrimitives, ASecondRunReplacesTheSameSevenEntriesAndLeavesOthersAlone) {
    ModelMap models;
    models["someone-elses-model"] = Model{};
    Model stale;
    stale.nodes.push_back(ModelNode{"stale", glm::mat4(1.0f), std::nullopt});
    models[builtin_primitive_key("cone")] = stale;

    log::log_ring_clear();
    register_builtin_primitives(models);
    register_builtin_primitives(models);
    EXPECT_EQ(models.size(), 8u);
    EXPECT_TRUE(models.count("someone-elses-model"));

    const Model* cone = model_map_get(models, builtin_primitive_key("cone"));
    ASSERT_NE(cone, nullptr);
    ASSERT_EQ(cone->nodes.size(), 1u);
    EXPECT_EQ(cone->nodes[0].name, "root");
    EXPECT_TRUE(cone->skins.empty());
    ASSERT_EQ(cone->meshes.size(), 1u);
    const ModelMesh& mesh = cone->meshes[0];
    EXPECT_EQ(mesh.node, std::optional<std::size_t>(0));
    EXPECT_EQ(mesh.positions.size(), 100u);
    EXPECT_EQ(mesh.indices.size(), 192u);
    // The attributes survive the move into the store, so the seam still wraps there.
    ASSERT_EQ(mesh.uvs.size(), 100u);
    ASSERT_EQ(mesh.normals.size(), 100u);
    ASSERT_EQ(mesh.colors.size(), 100u);
    EXPECT_EQ(mesh.uvs[64].x, 1.0f);
    EXPECT_EQ(mesh.normals[66], glm::vec3(0.0f, -1.0f, 0.0f));
    ASSERT_TRUE(cone->bounds().has_value());
    EXPECT_NEAR(cone->bounds()->max.y, 0.5f, 1e-6f);

    int lines = 0;
    for (const log::LogEntry& entry : log::log_ring_snapshot()) {
        if (entry.message ==
            "[init] Pre-generated 7 builtin primitive meshes (guid-keyed; canonical identity: "
            "runtime::primitives.*)") {
            EXPECT_EQ(entry.level, "INFO");
            ++lines;
        }
    }
    EXPECT_EQ(lines, 2);  // one per run
}

TEST(BuiltinPrimitiveKeyFor, EveryNameASolidGoesByGivesItsStoreKey) {
    const std::string cube = builtin_primitive_key("cube");
    const std::string cone = builtin_primitive_key("cone");
    struct Case {
        std::string_view name;
        std::optional<std::string> key;
    } cases[] = {
        {"cube", cube},
        {"runtime::primitives.cube", cube},
        {"primitives://cube", cube},
        {"procedural://cube", cube},
        {"@builtin::meshes.cube", cube},
        {"@builtin/meshes/cube.mesh", cube},
        {"@builtin/meshes/cube.mesh/data.vmsh", cube},
        {"/vorn/source/libs/@builtin/meshes/cube.mesh", cube},
        {"/vorn/source/libs/@builtin/meshes/cube.mesh/data.vmsh", cube},
        {"@builtin::meshes.cone", cone},
        {"octahedron", builtin_primitive_key("octahedron")},
        // Not a solid of the table, or not a name of one.
        {"", std::nullopt},
        {"Cube", std::nullopt},
        {"cube ", std::nullopt},
        {"@builtin::meshes.torus", std::nullopt},
        {"@builtin::meshes.", std::nullopt},
        {"@builtin/meshes/cube", std::nullopt},
        {"@builtin/meshes/cube.mesh/other.vmsh", std::nullopt},
        {"@builtin::models.cube", std::nullopt},
        {"runtime::primitives.runtime::primitives.cube", std::nullopt},
        {"/vorn/source/meshes/cube.mesh", std::nullopt},
        // The key is already what the store holds.
        {cube, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(builtin_primitive_key_for(c.name), c.key) << "'" << c.name << "'";
}

TEST(LoadedModelFromMeshModel, KeepsTheNodeTreeAndSkipsLinksThatPointNowhere) {
    MeshModel generated = mesh::single_mesh_model({});
    mesh::MeshNode child;
    child.name = "child";
    child.transform = glm::mat4(2.0f);
    child.meshes = {0, 7};        // 7 does not exist
    child.children = {0, 1, 42};  // back to the root, itself, out of range
    generated.nodes[0].meshes.clear();
    generated.nodes[0].children = {1};
    generated.nodes.push_back(child);

    Model model = loaded_model_from_mesh_model(generated);
    ASSERT_EQ(model.nodes.size(), 2u);
    EXPECT_EQ(model.nodes[0].parent, std::nullopt);
    EXPECT_EQ(model.nodes[1].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(model.nodes[1].local, glm::mat4(2.0f));
    ASSERT_EQ(model.meshes.size(), 1u);
    EXPECT_EQ(model.meshes[0].node, std::optional<std::size_t>(1));
}

}  // namespace
}  // namespace vorn::engine
