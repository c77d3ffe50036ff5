// Procedural trees: the random sequence, the options' JSON form, the presets and the geometry
// grown from them.

#include "vorn_asset_loader/procedural_trees.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace vorn::asset_loader {
namespace {

// A lone trunk: no children, no leaves along it, no bending.
TreeOptions bare_trunk(std::uint32_t sections, std::uint32_t segments) {
    TreeOptions options;
    options.branch.levels = 0;
    options.branch.sections.values = {{0, static_cast<float>(sections)}};
    options.branch.segments.values = {{0, static_cast<float>(segments)}};
    options.branch.length.values = {{0, 10.0f}};
    options.branch.radius.values = {{0, 1.0f}};
    options.branch.gnarliness.values.clear();
    options.branch.twist.values.clear();
    options.branch.taper.values = {{0, 0.5f}};
    options.leaves.count = 0;
    return options;
}

struct Bounds {
    std::array<float, 3> min{INFINITY, INFINITY, INFINITY};
    std::array<float, 3> max{-INFINITY, -INFINITY, -INFINITY};
};
Bounds bounds_of(const TreeGeometry& geometry) {
    Bounds b;
    for (const auto& p : geometry.positions)
        for (int i = 0; i < 3; ++i) {
            b.min[i] = std::min(b.min[i], p[i]);
            b.max[i] = std::max(b.max[i], p[i]);
        }
    return b;
}

void expect_well_formed(const TreeGeometry& geometry, const std::string& what) {
    EXPECT_EQ(geometry.normals.size(), geometry.positions.size()) << what;
    EXPECT_EQ(geometry.uvs.size(), geometry.positions.size()) << what;
    EXPECT_EQ(geometry.indices.size() % 3, 0u) << what;
    for (std::uint32_t index : geometry.indices)
        ASSERT_LT(index, geometry.positions.size()) << what;
    for (const auto& p : geometry.positions)
        ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << what;
}

TEST(TreeRandom, TheSequenceOfASeed) {
    TreeRandom zero(0);
    EXPECT_NEAR(zero.next(), 0.7322977f, 1e-6f);
    EXPECT_NEAR(zero.next(), 0.0580628f, 1e-6f);
    EXPECT_NEAR(zero.next(), 0.8218648f, 1e-6f);
    TreeRandom a(7), b(7);
    for (int i = 0; i < 100; ++i) {
        const float value = a.next(3.0f, -2.0f);
        EXPECT_EQ(value, b.next(3.0f, -2.0f));
        EXPECT_GE(value, -2.0f);
        EXPECT_LT(value, 3.0f);
    }
}

TEST(TreeOptionsJson, KeysLeftOutKeepTheirDefaultsAndWrongKindsAreRefused) {
    const auto empty = parse_tree_options("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->leaves.count, 1u);
    EXPECT_EQ(empty->leaves.size, 2.5f);
    EXPECT_EQ(empty->leaves.billboard, "double");
    EXPECT_EQ(empty->bark.tint, 0xFFFFFFu);
    EXPECT_FALSE(empty->trellis.enabled);
    EXPECT_EQ(empty->trellis.position.z, -2.0f);
    EXPECT_EQ(empty->trellis.max_distance, 3.0f);

    const auto some = parse_tree_options(
        R"({"seed": 5, "type": "evergreen", "branch": {"levels": 1, "length": {"0": 4, "x": 1}},
            "leaves": {"tint": 255}})");
    ASSERT_TRUE(some);
    EXPECT_EQ(some->seed, 5u);
    EXPECT_EQ(some->type, TreeType::Evergreen);
    EXPECT_EQ(some->branch.length.at(0), 4.0f);
    EXPECT_EQ(some->branch.length.at(1), 0.0f) << "a given table replaces the default one";
    EXPECT_EQ(some->leaves.tint, 255u);

    for (const char* bad : {"", "[1]", "not json", R"({"seed": -1})", R"({"seed": 1.5})",
                            R"({"type": "palm"})", R"({"branch": {"length": {"0": "long"}}})",
                            R"({"leaves": {"billboard": 2}})", R"({"trellis": []})"})
        EXPECT_FALSE(parse_tree_options(bad)) << bad;
}

TEST(TreeGeometry, ATrunkIsOneClosedTubeWithItsTip) {
    struct Case {
        std::uint32_t sections, segments;
        TreeType type;
        const char* billboard;
        float tip_ring;      // radius of the last ring
        std::size_t leaves;  // vertices: the deciduous tip leaf only
    };
    const Case cases[] = {
        {4, 3, TreeType::Deciduous, "double", 0.001f, 8},
        {1, 8, TreeType::Deciduous, "single", 0.001f, 4},
        {6, 5, TreeType::Evergreen, "double", 0.001f, 0},
    };
    for (const Case& c : cases) {
        TreeOptions options = bare_trunk(c.sections, c.segments);
        options.type = c.type;
        options.leaves.billboard = c.billboard;
        const TreeGeometries tree = generate_tree(options);
        const std::string what = std::to_string(c.sections) + "x" + std::to_string(c.segments);
        expect_well_formed(tree.bark, what);
        const std::size_t ring = c.segments + 1;
        ASSERT_EQ(tree.bark.positions.size(), (c.sections + 1) * ring) << what;
        EXPECT_EQ(tree.bark.indices.size(), c.sections * c.segments * 6u) << what;
        EXPECT_EQ(tree.leaves.positions.size(), c.leaves) << what;
        // Unbent, the trunk rises straight up the y axis to its length.
        const std::size_t tip = c.sections * ring;
        EXPECT_NEAR(tree.bark.positions[tip][0], c.tip_ring, 1e-5f) << what;
        EXPECT_NEAR(tree.bark.positions[tip][1], 10.0f, 1e-4f) << what;
        EXPECT_NEAR(tree.bark.positions[0][0], 1.0f, 1e-6f) << what;
        // The seam vertex repeats the ring's first at u = 1; rows alternate v 0 and 1.
        EXPECT_EQ(tree.bark.positions[ring - 1], tree.bark.positions[0]) << what;
        EXPECT_EQ(tree.bark.uvs[ring - 1], (std::array<float, 2>{1.0f, 0.0f})) << what;
        EXPECT_EQ(tree.bark.uvs[ring][1], 1.0f) << what;
    }
}

TEST(TreeGeometry, ABranchOnTheForceDirectionIsNotTurned) {
    TreeOptions options = bare_trunk(8, 4);
    options.branch.force_strength = 5.0f;
    const TreeGeometries up = generate_tree(options);
    for (std::size_t i = 0; i < up.bark.positions.size(); i += 5) {
        EXPECT_NEAR(up.bark.positions[i][2], 0.0f, 1e-5f) << "ring " << i / 5;
    }
    options.branch.force_direction = {1.0f, 0.0f, 0.0f};
    const TreeGeometries sideways = generate_tree(options);
    EXPECT_GT(bounds_of(sideways.bark).max[0], 3.0f) << "pulled towards +x";
}

// Every preset grows a tree of both parts, reproducibly, within a plausible box.
TEST(FoliagePresets, EveryPresetGrowsItsTree) {
    struct Row {
        const char* name;
        std::uint32_t seed;
        const char* type;
        std::uint32_t levels, count, leaf_tint;
        const char* billboard;
    };
    const Row rows[] = {
        {"Ash Small", 26867, "deciduous", 2, 30, 0xFFFFFF, "double"},
        {"Ash Medium", 36330, "deciduous", 3, 16, 0xFFFFFF, "double"},
        {"Ash Large", 29919, "deciduous", 3, 10, 0xFFFFFF, "double"},
        {"Aspen Small", 36330, "deciduous", 2, 13, 0xFFFA62, "double"},
        {"Aspen Medium", 18020, "deciduous", 2, 11, 0xFFFA62, "double"},
        {"Aspen Large", 30631, "deciduous", 2, 20, 0xFCFF26, "double"},
        {"Bush 1", 45590, "deciduous", 3, 12, 0xE0FFD5, "double"},
        {"Bush 2", 45590, "deciduous", 2, 7, 0xE0FFD5, "double"},
        {"Bush 3", 31343, "evergreen", 3, 3, 0x9DC3FF, "double"},
        {"Oak Small", 30895, "deciduous", 3, 14, 0xD5D5CD, "double"},
        {"Oak Medium", 35729, "deciduous", 3, 18, 0xD5D5CD, "double"},
        {"Oak Large", 23399, "deciduous", 3, 10, 0xD5D5CD, "double"},
        {"Pine Small", 11744, "evergreen", 1, 21, 0xFFFFFF, "double"},
        {"Pine Medium", 13977, "evergreen", 1, 30, 0xFFFFFF, "double"},
        {"Pine Large", 44166, "evergreen", 1, 18, 0xFFFFFF, "double"},
        {"Trellis", 41563, "deciduous", 3, 13, 0xE7FFD6, "single"},
    };
    ASSERT_EQ(foliage_preset_names().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        EXPECT_EQ(foliage_preset_names()[i], row.name);
        const auto document = foliage_preset_document(row.name);
        ASSERT_TRUE(document) << row.name;
        const nlohmann::json json = nlohmann::json::parse(*document);
        EXPECT_EQ(json["type"], row.type) << row.name;
        EXPECT_EQ(json["trellis"]["enabled"], std::string(row.name) == "Trellis") << row.name;
        const auto options = parse_tree_options(*document);
        ASSERT_TRUE(options) << row.name;
        EXPECT_EQ(options->seed, row.seed) << row.name;
        EXPECT_EQ(options->branch.levels, row.levels) << row.name;
        EXPECT_EQ(options->leaves.count, row.count) << row.name;
        EXPECT_EQ(options->leaves.tint, row.leaf_tint) << row.name;
        EXPECT_EQ(options->leaves.billboard, row.billboard) << row.name;

        const TreeGeometries tree = generate_tree(*options);
        expect_well_formed(tree.bark, row.name);
        expect_well_formed(tree.leaves, row.name);
        EXPECT_FALSE(tree.bark.indices.empty()) << row.name;
        EXPECT_FALSE(tree.leaves.indices.empty()) << row.name;
        const std::size_t quad = std::string(row.billboard) == "double" ? 8 : 4;
        EXPECT_EQ(tree.leaves.positions.size() % quad, 0u) << row.name;
        const Bounds box = bounds_of(tree.bark);
        EXPECT_LT(box.min[1], 0.5f) << row.name << ": the trunk starts at the ground";
        EXPECT_GT(box.max[1], 2.0f) << row.name;
        EXPECT_LT(box.max[1], 200.0f) << row.name;

        const TreeGeometries again = generate_tree(*options);
        EXPECT_EQ(again.bark.positions, tree.bark.positions) << row.name;
        EXPECT_EQ(again.leaves.positions, tree.leaves.positions) << row.name;
        TreeOptions reseeded = *options;
        reseeded.seed += 1;
        EXPECT_NE(generate_tree(reseeded).bark.positions, tree.bark.positions) << row.name;
    }
    EXPECT_FALSE(foliage_preset_document("ash small")) << "documents go by their exact name";
}

TEST(FoliagePresets, AshSmallIsTheDocumentAsGiven) {
    const nlohmann::json doc = nlohmann::json::parse(*foliage_preset_document("Ash Small"));
    EXPECT_EQ(doc["bark"]["tint"], 13552830);
    EXPECT_EQ(doc["bark"]["textureScale"]["y"], 5.0);
    const nlohmann::json& branch = doc["branch"];
    EXPECT_EQ(branch["angle"], nlohmann::json::parse(R"({"1": 48, "2": 75, "3": 60})"));
    EXPECT_EQ(branch["children"], nlohmann::json::parse(R"({"0": 10, "1": 3, "2": 3})"));
    EXPECT_EQ(branch["length"],
              nlohmann::json::parse(R"({"0": 23.87, "1": 18, "2": 5.59, "3": 4.6})"));
    EXPECT_EQ(branch["start"], nlohmann::json::parse(R"({"1": 0.53, "2": 0.33, "3": 0})"));
    EXPECT_EQ(branch["twist"], nlohmann::json::parse(R"({"0": 0.3, "1": -0.07, "2": 0, "3": 0})"));
    EXPECT_EQ(branch["force"]["strength"], -0.02);
    EXPECT_EQ(doc["leaves"]["sizeVariance"], 0.717);
    EXPECT_EQ(doc["leaves"]["angle"], 55.0);
}

TEST(FoliagePresets, TheTrellisPullsBranchesTowardsItsBars) {
    TreeOptions options = *parse_tree_options(*foliage_preset_document("Trellis"));
    const auto mean_z = [](const TreeGeometry& g) {
        double sum = 0.0;
        for (const auto& p : g.positions)
            sum += p[2];
        return sum / static_cast<double>(g.positions.size());
    };
    const double pulled = mean_z(generate_tree(options).bark);
    options.trellis.enabled = false;
    const double free = mean_z(generate_tree(options).bark);
    EXPECT_GT(pulled, free) << "the bars stand at z = 1.3";
}

TEST(FoliageUrls, PresetAndSeedFromTheUrl) {
    struct Case {
        const char* url;
        const char* preset;
        std::optional<std::uint32_t> seed;
    };
    const Case cases[] = {
        {"foliage/oak-large?seed=7", "oak-large", 7u},
        {"foliage/ Oak Large ", "Oak Large", std::nullopt},
        {"foliage/pine?seed=x&seed=9", "pine", 9u},
        {"foliage/pine?seed=x", "pine", std::nullopt},
        {"foliage/pine?size=2&seed=4294967295", "pine", 4294967295u},
        {"foliage/pine?seed=4294967296", "pine", std::nullopt},
        {"foliage/pine?seed=", "pine", std::nullopt},
        {"foliage/pine?seed=1&seed=2", "pine", 1u},
    };
    for (const Case& c : cases) {
        const FoliageRequest request = parse_foliage_url(c.url);
        EXPECT_EQ(request.preset, c.preset) << c.url;
        EXPECT_EQ(request.seed, c.seed) << c.url;
    }
    EXPECT_EQ(foliage_options({"ASH SMALL", std::nullopt}).seed, 26867u);
    EXPECT_EQ(foliage_options({"ash-small", 3u}).seed, 3u);
    const TreeOptions unknown = foliage_options({"baobab", std::nullopt});
    EXPECT_EQ(unknown.leaves.count, TreeOptions{}.leaves.count) << "the defaults";
    const assimp::ImportedModel model = tree_model(unknown);
    EXPECT_EQ(model.meshes.size(), 2u) << "the default tree has bark and leaves";
}

}  // namespace
}  // namespace vorn::asset_loader
