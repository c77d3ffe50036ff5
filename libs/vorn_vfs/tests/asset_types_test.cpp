/*
 * Writes type folders and packages into a test file system and checks what the category table, the
 * folder path map and the asset index hold afterwards. A write is enough to trigger registration,
 * and two checks also call the registration function directly with a path. The definition reader
 * and the log observer are set through free functions and outlive the fixture, so the tests clear
 * them again.
 */
#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"
#include "vfs_log.hpp"
#include "vorn_vfs/asset_types.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;

TEST_F(SceneVfsTest, AssetTypeFoldersRegisterProvisionalCategories) {
    // This reader accepts a text only if it contains "suffix:", and it returns the alias
    // spell.yaml. Provisional categories get the init aliases instead, so the alias list shows
    // which of the two made the category.
    set_type_definition_reader(
        [](std::string_view name, std::string_view text) -> std::optional<AssetCategory> {
            if (text.find("suffix:") == std::string_view::npos) return std::nullopt;
            AssetCategory c;
            c.name = std::string(name);
            c.suffix = "." + std::string(name);
            c.primary_aliases = {"spell.yaml"};
            return c;
        });
    // No definition exists yet. The folder name alone gives a usable category, with the suffix
    // .Spell and the default aliases.
    ASSERT_TRUE(write("/vorn/source/types/Spell.assetType/notes.txt", "x"));
    auto provisional = asset_category_by_name("Spell");
    ASSERT_TRUE(provisional);
    EXPECT_EQ(provisional->suffix, ".Spell");
    EXPECT_EQ(provisional->primary_aliases, (std::vector<std::string>{"init.luau", "init.lua"}));
    // The definition replaces the provisional category under the same name.
    ASSERT_TRUE(write("/vorn/source/types/Spell.assetType/type.yaml", "suffix: .Spell\n"));
    EXPECT_EQ(asset_category_by_name("Spell")->primary_aliases,
              std::vector<std::string>{"spell.yaml"});
    // A second folder for the same type takes over the path entry.
    ASSERT_TRUE(write("/vorn/source/b/Spell.assetType/a.txt", "x"));
    EXPECT_EQ(asset_type_folder_paths().at("Spell"), "/vorn/source/b/Spell.assetType");
    // A name that starts with a digit gets no category, yet its folder path is still recorded.
    maybe_register_asset_type_from_path("/vorn/source/x/9lives.assetType/a.txt");
    EXPECT_FALSE(asset_category_by_name("9lives"));
    EXPECT_EQ(asset_type_folder_paths().at("9lives"), "/vorn/source/x/9lives.assetType");
    maybe_register_asset_type_from_path("/vorn/source/Rune.assetType/template/init.luau");
    EXPECT_FALSE(asset_category_by_name("Rune"));
    set_type_definition_reader(nullptr);
}

TEST_F(SceneVfsTest, PackagesRegisterKeysAndCollide) {
    // The module is written before the package declares a name, so the later package.yaml must
    // also bring the module to the identity ~tools.blast.
    ASSERT_TRUE(write("/vorn/source/fx.package/blast.module/init.luau", "return {}"));
    ASSERT_TRUE(write("/vorn/source/fx.package/package.yaml",
                      "name: \"tools\"\nversion: '1.2'\n# comment: x\n"));
    auto keys = vfs->with_index([](const AssetIndex& index) {
        return std::make_pair(index.packages.count("~tools"),
                              index.by_identity.count("~tools.blast"));
    });
    EXPECT_EQ(keys, std::make_pair(std::size_t{1}, std::size_t{1}));
    std::vector<std::string> errors;
    // Other log levels are ignored, so the count below depends on errors alone.
    detail::set_log_observer([&](detail::LogLevel level, const std::string& m) {
        if (level == detail::LogLevel::Error) errors.push_back(m);
    });
    ASSERT_TRUE(write("/vorn/source/other.package/package.yaml", "name: tools\n"));
    detail::set_log_observer(nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "[VFS] package collision: '~tools' already registered at /vorn/source/fx.package "
              "(duplicate at /vorn/source/other.package)");
    // Without a `name` line the key falls back to the folder name, fx. The old key ~tools is
    // dropped and does not pass to other.package, which lost the collision.
    ASSERT_TRUE(write("/vorn/source/fx.package/package.yaml", "description: renamed\n"));
    keys = vfs->with_index([](const AssetIndex& index) {
        return std::make_pair(index.packages.count("~tools"), index.packages.count("~fx"));
    });
    EXPECT_EQ(keys, std::make_pair(std::size_t{0}, std::size_t{1}));
    EXPECT_EQ(package_origin_for_root("/vorn/source/libs/@kit/ui.package"), "@kit");
    EXPECT_EQ(package_key_text("@kit", "ui"), "@kit::~ui");
}

}  // namespace
}  // namespace vorn::vfs
