/*
 * Pins down how asset paths become dotted module names, which asset folder a file belongs to, and
 * which paths lie outside the built-in library. The tests that depend on asset folders share one
 * category table, which gives the folder suffixes and the main file names. Most tests are lists of
 * inputs and expected results, odd paths included, so a change in an edge case shows up as a
 * failed row.
 */
#include "vorn_persistence_core/module_identity.hpp"

#include <gtest/gtest.h>

namespace vorn::persistence {
namespace {

// A small table shaped like the built-in one: ".bundle" is the only container.
const std::vector<AssetCategoryFacts> kCategories = {
    {"material", ".material", {"mat.yaml"}, false},
    {"module", ".module", {"init.luau", "init.lua"}, false},
    {"component", ".component", {"init.luau", "init.lua"}, false},
    {"bundle", ".bundle", {"init.luau", "entity_template"}, true},
};

TEST(ModuleIdentity, DerivesDottedIdentities) {
    // A main file takes the name of its folder: foo.bundle/init.luau gives x.foo. Another file in
    // a material folder adds its own name after the stripped one, as in m.other, but
    // entity_template keeps the bundle suffix. Only the last extension goes, so a.b.luau gives
    // a.b. Empty segments stay, which is why a//b.luau gives a..b, and a folder called just
    // .material leaves an empty name.
    const std::pair<std::string, std::string> cases[] = {
        {"/vorn/source/libs/@builtin/materials/gold.material/mat.yaml", "@builtin::materials.gold"},
        {"/vorn/source/libs/@builtin/modules/api/editor/commands.module/init.luau",
         "@builtin::modules.api.editor.commands"},
        {"/vorn/source/libs/@builtin/x.luau", "@builtin::x"},
        {"/vorn/source/scripts/player.luau", "scripts.player"},
        {"/vorn/source/ui/button.component/init.luau", "ui.button"},
        {"/vorn/runtime/assets/x/y.luau", "x.y"},
        {"/vorn/source/init.luau", "init"},
        {"/source/scripts/a.lua", "scripts.a"},
        {"/vorn/docs/api/x.md", ".vorn.docs.api.x"},
        {"/vorn/source/libs/shared/util.luau", "shared.util"},
        {"/vorn/source/x/foo.bundle/entity_template", "x.foo.bundle.entity_template"},
        {"/vorn/source/x/foo.bundle/init.luau", "x.foo"},
        {"/vorn/source/a/.material", "a."},
        {"/vorn/source/.material", ""},
        {"/vorn/source/a.b.luau", "a.b"},
        {"/vorn/source/a//b.luau", "a..b"},
        {"/vorn/source/m.material/other.yaml", "m.other"},
    };
    for (const auto& [path, identity] : cases)
        EXPECT_EQ(module_identity_for_path(path, kCategories), identity) << path;
}

TEST(ModuleIdentity, FirstPathIdentitySkipsEmptyOnes) {
    // The first path has the empty identity, as the table above shows, so the answer must come
    // from the second.
    const std::vector<std::string> paths = {"/vorn/source/.material", "/vorn/source/s/p.luau"};
    EXPECT_EQ(first_path_identity(paths, kCategories), "s.p");
    EXPECT_EQ(first_path_identity({}, kCategories), std::nullopt);
    // When every path yields an empty identity the result is nullopt, not an empty string.
    EXPECT_EQ(first_path_identity(std::vector<std::string>{"/vorn/source/.material"}, kCategories),
              std::nullopt);
}

TEST(CompositeRoot, InnermostSuffixedFolder) {
    // The deepest suffixed folder above the file wins, so c.png belongs to b.material and not to
    // a.material. The last segment is not counted as a folder: a.material with nothing below it
    // has no root.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"/vorn/source/a.material/b.material/c.png", "/vorn/source/a.material/b.material"},
        {"/vorn/source/a.material", std::nullopt},
        {"x.material/y", "x.material"},
        {"/vorn/source/k.bundle/t", "/vorn/source/k.bundle"},
        {"/vorn/source/plain/c.png", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, root] : cases)
        EXPECT_EQ(composite_root_for_path(path, kCategories), root) << path;
}

TEST(FirstFileInAssetFolder, StopsOutsideThePrefixAndSkipsComposites) {
    auto entry = [](std::string path, bool composite) {
        ManifestEntry e;
        e.path = std::move(path);
        e.is_composite = composite;
        return e;
    };
    // The order matters, because the walk takes the first match. For g.material it passes over the
    // composite entry and x.png, which sits in the nested inner.material, and stops at mat.yaml.
    // The entry under h lies outside the prefix, and late.png stands behind it to show that the
    // walk does not resume.
    const std::vector<ManifestEntry> entries = {
        entry("/vorn/source/g.material", true),
        entry("/vorn/source/g.material/inner.material/x.png", false),
        entry("/vorn/source/g.material/mat.yaml", false),
        entry("/vorn/source/h/other.png", false),
        entry("/vorn/source/g.material/late.png", false),
    };
    EXPECT_EQ(first_file_in_asset_folder(entries, "/vorn/source/g.material",
                                         "/vorn/source/g.material", kCategories),
              "/vorn/source/g.material/mat.yaml");
    // The prefix still matches here, but no file has the folder g.material/none as its root, so
    // the walk finds nothing.
    EXPECT_EQ(first_file_in_asset_folder(entries, "/vorn/source/g.material",
                                         "/vorn/source/g.material/none", kCategories),
              std::nullopt);
    // The walk ends at the first path outside the prefix, even if a later one would match.
    EXPECT_EQ(first_file_in_asset_folder(std::span(entries).subspan(3), "/vorn/source/g.material",
                                         "/vorn/source/g.material", kCategories),
              std::nullopt);
}

TEST(PathsOutsideBuiltin, FiltersTheLibrary) {
    // The @builtinx path shares its leading characters with the library but is another folder, so
    // it must be kept. A plain prefix test without the closing slash would drop it.
    const std::vector<std::string> paths = {"/vorn/source/libs/@builtin/a.luau",
                                            "/vorn/source/b.luau",
                                            "/vorn/source/libs/@builtinx/c.luau"};
    EXPECT_EQ(
        paths_outside_builtin(paths),
        (std::vector<std::string>{"/vorn/source/b.luau", "/vorn/source/libs/@builtinx/c.luau"}));
}

}  // namespace
}  // namespace vorn::persistence
