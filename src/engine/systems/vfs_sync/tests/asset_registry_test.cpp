// The composed-asset registry: one name per origin, stable across processes, and the
// sub-asset tree below the names.

#include "vorn_engine/asset_registry.hpp"

#include <gtest/gtest.h>
#include <vorn_scripting/generated_ids.hpp>

namespace vorn::engine {
namespace {

using Kind = AssetNode::Kind;

// The name comes from the origin alone. The second registration passes "Other" as its display
// name, still gets the first name back, and leaves the stored record reading "Robot".
TEST(AssetRegistry, OneNamePerOriginDerivedFromTheOrigin) {
    AssetRegistry registry;
    const std::string name = register_composed_asset(registry, "Robot", "/models/robot.glb");
    // The origin went in with a leading slash and the id is computed here without one, so the
    // slash is dropped before the name is derived.
    EXPECT_EQ(name, scripting::asset_id_from_path("models/robot.glb"));
    EXPECT_EQ(name.size(), 22u);
    // The generation counts changes. Registering a new origin raises it from 0 to 1, and the
    // sub-asset below raises it to 2.
    EXPECT_EQ(registry.generation, 1u);
    ASSERT_NE(find_asset_node(registry, name), nullptr);
    EXPECT_EQ(find_asset_node(registry, name)->kind, Kind::Directory);
    const ComposedAssetRecord& record = registry.records.at(name);
    EXPECT_EQ(record.display_name, "Robot");
    EXPECT_EQ(record.origin, "/models/robot.glb");
    EXPECT_TRUE(record.members.empty());
    EXPECT_FALSE(record.root_original_id);

    // Known origin: the same name, nothing changes.
    register_sub_asset(registry, name, "mesh", AssetNode::text_leaf("mesh_0"));
    // A repeat that counted as a change would make the generation 3, and one that rebuilt the
    // directory would lose the mesh node checked below.
    EXPECT_EQ(register_composed_asset(registry, "Other", "/models/robot.glb"), name);
    EXPECT_EQ(registry.generation, 2u);
    EXPECT_EQ(registry.records.at(name).display_name, "Robot");
    EXPECT_NE(find_asset_node(registry, name + "/mesh"), nullptr);
}

// The origin index is keyed by the origin exactly as passed, while records are keyed by the
// derived name. Two spellings therefore give two index entries that lead to one record, and the
// later spelling overwrites what the earlier one stored.
TEST(AssetRegistry, OriginsDifferingInLeadingSlashesShareTheNameAndReplaceIt) {
    AssetRegistry registry;
    const std::string first = register_composed_asset(registry, "A", "/models/robot.glb");
    register_sub_asset(registry, first, "mesh", AssetNode::text_leaf("mesh_0"));
    const std::string second = register_composed_asset(registry, "B", "models/robot.glb");
    EXPECT_EQ(first, second);
    EXPECT_EQ(registry.origin_index.size(), 2u);
    EXPECT_EQ(registry.records.size(), 1u);
    EXPECT_EQ(registry.records.at(first).display_name, "B");
    // The second spelling is not in the index yet, so it goes through a full registration, which
    // puts an empty directory in place of the one holding the mesh.
    EXPECT_TRUE(find_asset_node(registry, first)->children.empty());
    // One step each for the first registration, the sub-asset and the replacing registration.
    EXPECT_EQ(registry.generation, 3u);
}

// Each case starts from an empty registry, stores its steps in order and then looks up one path,
// so no case depends on another.
TEST(AssetRegistry, SubAssetPaths) {
    struct Step {
        const char* path;
        AssetNode payload;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        const char* look_up;
        std::optional<AssetNode> expected;  // none: nothing there
    };
    const Case cases[] = {
        {"a kind with a slash makes the directory and the leaf",
         {{"n/mesh/body", AssetNode::text_leaf("body_0")}},
         "n/mesh/body",
         AssetNode::text_leaf("body_0")},
        {"a second payload replaces the leaf",
         {{"n/mesh/body", AssetNode::text_leaf("body_0")},
          {"n/mesh/body", AssetNode::template_leaf({{"e", "n0"}})}},
         "n/mesh/body",
         AssetNode::template_leaf({{"e", "n0"}})},
        {"nothing is stored below a leaf",
         {{"n/mesh", AssetNode::text_leaf("mesh_0")}, {"n/mesh/body", AssetNode::text_leaf("b")}},
         "n/mesh",
         AssetNode::text_leaf("mesh_0")},
        {"a leaf replaces a directory",
         {{"n/mesh/body", AssetNode::text_leaf("b")}, {"n/mesh", AssetNode::text_leaf("m")}},
         "n/mesh",
         AssetNode::text_leaf("m")},
        {"an empty path is the root, which a payload cannot replace",
         {{"", AssetNode::text_leaf("x")}},
         "",
         AssetNode::directory()},
        {"a lone slash is the root",
         {},
         "/",
         AssetNode::directory()},
        {"leading, doubled and trailing slashes are skipped when storing",
         {{"/a//b/", AssetNode::text_leaf("x")}},
         "a/b",
         AssetNode::text_leaf("x")},
        {"and when looking up",
         {{"a/b", AssetNode::text_leaf("x")}},
         "/a//b/",
         AssetNode::text_leaf("x")},
        {"a trailing slash after a leaf still finds the leaf",
         {{"a", AssetNode::text_leaf("x")}},
         "a/",
         AssetNode::text_leaf("x")},
        {"a path through a leaf finds nothing although the leaf exists",
         {{"a", AssetNode::text_leaf("x")}},
         "a/b",
         std::nullopt},
        {"a folder without children reached with pieces left finds nothing",
         {{"a", AssetNode::directory()}},
         "a/b",
         std::nullopt},
        {"names match exactly",
         {{"Ship/mesh", AssetNode::text_leaf("x")}},
         "ship/mesh",
         std::nullopt},
    };
    for (const Case& c : cases) {
        AssetRegistry registry;
        for (const Step& step : c.steps)
            insert_asset_path(registry, step.path, step.payload);
        const AssetNode* found = find_asset_node(registry, c.look_up);
        // Comparing presence first means a missing node stops the test here, and the dereferences
        // below run only when both sides hold a node.
        ASSERT_EQ(found != nullptr, c.expected.has_value()) << c.what;
        if (found != nullptr) {
            EXPECT_EQ(*found, *c.expected) << c.what;
        }
    }
    // The table's case for storing below a leaf looks only at the leaf that survives. This looks
    // up the refused path itself.
    AssetRegistry registry;
    insert_asset_path(registry, "n/mesh", AssetNode::text_leaf("m"));
    insert_asset_path(registry, "n/mesh/body", AssetNode::text_leaf("b"));
    EXPECT_EQ(find_asset_node(registry, "n/mesh/body"), nullptr);
}

// Storing a sub-asset builds the folders it needs without a prior registration. It counts as one
// change even though two directories and a leaf appear, and it creates no record.
TEST(AssetRegistry, SubAssetsOfUnregisteredNamesCreateTheirDirectory) {
    AssetRegistry registry;
    register_sub_asset(registry, "asset_unknown", "materials/skin", AssetNode::text_leaf("{}"));
    EXPECT_EQ(registry.generation, 1u);
    ASSERT_NE(find_asset_node(registry, "asset_unknown/materials"), nullptr);
    EXPECT_EQ(find_asset_node(registry, "asset_unknown/materials")->kind, Kind::Directory);
    EXPECT_TRUE(registry.records.empty());
}

}  // namespace
}  // namespace vorn::engine
