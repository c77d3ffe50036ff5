// Names of source paths, typed folders, and the small helpers the content sync takes from the
// VFS.

#include "vorn_vfs/source_naming.hpp"

#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/manifest_support.hpp"

namespace vorn::vfs {
namespace {

// Adds nothing to the base; it gives the tests that depend on typed folder suffixes a suite of
// their own, while the manifest test below runs without a fixture.
class SourceNaming : public testing::WithCategories {};

TEST_F(SourceNaming, DottedModuleNamesAndComponentNames) {
    // The script extension, a closing init and the type suffix of the folder are cut, then slashes
    // become dots: ui/widgets.module/init.luau gives ui.widgets. Other extensions stay, and a
    // leading slash turns into a leading dot.
    EXPECT_EQ(dotted_module_name("a.component/init.lua"), "a");
    EXPECT_EQ(dotted_module_name("x/y.lua"), "x.y");
    EXPECT_EQ(dotted_module_name("x/y.txt"), "x.y.txt");
    EXPECT_EQ(dotted_module_name("ui/widgets.module/init.luau"), "ui.widgets");
    EXPECT_EQ(dotted_module_name("/ui/util.luau"), ".ui.util");
    // The container category's suffix stays: a bundle is not a module folder.
    EXPECT_EQ(dotted_module_name("kit.bundle/a.luau"), "kit.bundle.a");
    EXPECT_EQ(strip_script_extension("a.luau"), "a");
    EXPECT_EQ(strip_script_extension("a.lua"), "a");
    EXPECT_EQ(strip_script_extension("a.luau.txt"), "a.luau.txt");

    using Names = std::vector<std::string>;
    // The full dotted name comes first and the bare last name second. At the top level the two are
    // equal, so button is listed once. A folder that is nothing but the suffix has no name to
    // give.
    EXPECT_EQ(component_names_for_path("/vorn/source/ui/button.component/init.luau"),
              (Names{"ui.button", "button"}));
    EXPECT_EQ(component_names_for_path("/vorn/source/button.component"), Names{"button"});
    EXPECT_EQ(component_names_for_path("/vorn/source/ui/readme.md"), Names{});
    EXPECT_EQ(component_names_for_path("/vorn/source/.component"), Names{});
}

TEST_F(SourceNaming, ToolLabelsMetadataPathsAndTypedFolders) {
    // The place decides the label: the tools folder of @builtin counts as engine, the other
    // library paths give their package folder, and a path outside libs gives world.
    EXPECT_EQ(tool_owner_label("/vorn/source/libs/@builtin/tools/grid.tool", "grid"),
              "engine/grid");
    EXPECT_EQ(tool_owner_label("/vorn/source/libs/@builtin/ui/grid.tool", "grid"),
              "libraries/@builtin/grid");
    EXPECT_EQ(tool_owner_label("/vorn/source/libs/@props/grid.tool", "grid"),
              "libraries/@props/grid");
    EXPECT_EQ(tool_owner_label("/vorn/source/tools/grid.tool", "grid"), "world/grid");

    // The path must be one typed folder name. A second segment, even the empty one after a
    // trailing slash, gives no result.
    EXPECT_EQ(asset_folder_metadata_path("a.toolbox"), "a.toolbox/.metadata");
    EXPECT_EQ(asset_folder_metadata_path("a.toolbox/b.tool"), std::nullopt);
    EXPECT_EQ(asset_folder_metadata_path("a.toolbox/"), std::nullopt);
    EXPECT_EQ(asset_folder_metadata_path("notes"), std::nullopt);

    // With two typed folders nested, the one nearest the root wins, not the one nearest the file.
    auto outer = outermost_typed_folder("/vorn/source/Outer.toolbox/inner.tool/init.luau");
    ASSERT_TRUE(outer);
    EXPECT_EQ(outer->folder, "/vorn/source/Outer.toolbox");
    EXPECT_EQ(outer->suffix, ".toolbox");
    EXPECT_FALSE(outermost_typed_folder("/vorn/source/plain/file.luau"));

    const std::vector<std::string> suffixes = category_folder_suffixes();
    EXPECT_EQ(std::count(suffixes.begin(), suffixes.end(), ".bundle"), 0);
    EXPECT_EQ(suffixes.front(), ".assetType");
    EXPECT_EQ(json_kind_name(JsonKind::Bool), "bool");
    EXPECT_EQ(json_kind_name(JsonKind::Null), "null");
}

TEST(ManifestSupport, AncestorsSideFilesCacheFolderAndErrorTexts) {
    const std::set<std::string> set{"/vorn/source/a"};
    // Matching goes by whole segments, so a covers a/b.luau but not ab. Entries are compared as
    // they stand: one with a trailing slash does not match, because the ancestors are cut without
    // it.
    EXPECT_TRUE(path_or_ancestor_in("/vorn/source/a/b.luau", set));
    EXPECT_TRUE(path_or_ancestor_in("/vorn/source/a", set));
    EXPECT_FALSE(path_or_ancestor_in("/vorn/source/ab", set));
    EXPECT_FALSE(path_or_ancestor_in("/vorn/source/a/b.luau", {"/vorn/source/a/"}));
    EXPECT_FALSE(path_or_ancestor_in("/vorn/source/a/b.luau", {}));
    EXPECT_TRUE(path_or_ancestor_in("/x", {""})) << "the root cut is the empty text";

    // The .refs mark also counts on a folder segment in the middle of the name, while .metadata
    // must not pass for .meta.
    EXPECT_TRUE(is_managed_sidecar_name("x.luau.meta"));
    EXPECT_TRUE(is_managed_sidecar_name("folder.refs/inner"));
    EXPECT_FALSE(is_managed_sidecar_name("x.metadata"));

    // Without a data folder the result is a relative path, so it depends on the working directory.
    EXPECT_EQ(blob_cache_dir(std::nullopt), std::filesystem::path("data/blob_cache"));
    EXPECT_EQ(blob_cache_dir(std::filesystem::path("/home/u/.config/vorn/Vorn/data")),
              std::filesystem::path("/home/u/.config/vorn/Vorn/data/blob_cache"));

    using K = ManifestApplyError::Kind;
    // The second member is a path or a digest, depending on the kind. Kinds without a detail text
    // end without a colon.
    EXPECT_EQ((ManifestApplyError{K::NotInManifestView, "/vorn/source/a", {}}.display()),
              "path /vorn/source/a not in manifest view");
    EXPECT_EQ((ManifestApplyError{K::VfsWrite, "/vorn/source/a", "boom"}.display()),
              "vfs write /vorn/source/a: boom");
    EXPECT_EQ((ManifestApplyError{K::BlobEvict, "ab", "gone"}.display()), "blob evict ab: gone");
    EXPECT_EQ((ManifestApplyError{K::InvalidSha256, "xyz", {}}.display()), "invalid sha256 xyz");
}

}  // namespace
}  // namespace vorn::vfs
