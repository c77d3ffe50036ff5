/*
 * Pins down how paths and require literals become module identities, and how those identities are
 * normalized and resolved against the module that asks. Most tests are tables of input and
 * expected output, so a new rule usually means a new row. An identity is a dotted name, with the
 * library's scope and "::" in front when the path lies under an "@" folder of libs.
 */
#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/module_identity.hpp"
#include "vorn_vfs/require_literal.hpp"

namespace vorn::vfs {
namespace {

using Identities = testing::WithCategories;

TEST_F(Identities, ModuleIdentityForPath) {
    // A type suffix is cut from a folder's name and its main file folds into the folder, so
    // gold.material/mat.yaml ends in "gold". Another file in a bundle keeps the folder's full
    // name: foo.bundle/entity_template gives "foo.bundle.entity_template", while its init.luau
    // gives "foo". A libs folder without "@" is no scope. A folder named just ".material" leaves
    // an empty last part.
    struct Case {
        const char* path;
        const char* identity;
    } cases[] = {
        {"/vorn/source/libs/@builtin/materials/gold.material/mat.yaml", "@builtin::materials.gold"},
        {"/vorn/source/libs/@builtin/modules/api/editor/commands.module/init.luau",
         "@builtin::modules.api.editor.commands"},
        {"/vorn/source/scripts/player.luau", "scripts.player"},
        {"/vorn/source/ui/button.component/init.luau", "ui.button"},
        {"/vorn/runtime/assets/x/y.luau", "x.y"},
        {"/vorn/source/init.luau", "init"},
        {"/vorn/docs/api/x.md", ".vorn.docs.api.x"},
        {"/vorn/source/libs/plain/a.luau", "plain.a"},
        {"/vorn/source/x/foo.bundle/entity_template", "x.foo.bundle.entity_template"},
        {"/vorn/source/x/foo.bundle/init.luau", "x.foo"},
        {"/vorn/source/a/.material", "a."},
        {"/vorn/source/.material", ""},
        {"/vorn/source/a.b.luau", "a.b"},
        {"/vorn/source/libs/@kit/Spinner.luau", "@kit::Spinner"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(module_identity_for_path(c.path), c.identity) << c.path;
    // The first path yields an empty identity, which is passed over instead of being returned.
    EXPECT_EQ(first_path_identity({"/vorn/source/.material", "/vorn/source/b.luau"}), "b");
    EXPECT_EQ(first_path_identity({}), std::nullopt);
    // With typed folders nested in one another the innermost one is the root.
    EXPECT_EQ(composite_root_for_path("/vorn/source/a.material/b.material/c.png"),
              "/vorn/source/a.material/b.material");
    // The folder's own path has nothing below it, so it is not a member of a composite.
    EXPECT_EQ(composite_root_for_path("/vorn/source/a.material"), std::nullopt);
    EXPECT_EQ(composite_root_for_path("x.material/y"), "x.material");
}

TEST_F(Identities, RequireLiteralForms) {
    using K = RequireSpec::Kind;
    // The malformed guid has the right length and digits, but its dashes split it 8-5-3-4-12, so
    // it falls through to a plain identity. A slash after "::" is what separates a library path
    // from an identity. A relative path needs a type suffix on some part, not necessarily the
    // last: "./x.module/init" passes.
    struct Case {
        const char* literal;
        K kind;
        const char* text;
    } cases[] = {
        {"", K::Invalid, "empty require literal"},
        {"./util", K::Invalid, "relative path './util' is missing its type suffix (e.g. .module)"},
        {"./util.luau", K::RelativePath, "./util.luau"},
        {"./x.module/init", K::RelativePath, "./x.module/init"},
        {"0A1B2C3D-0000-4000-8000-00000000000F", K::Guid, "0A1B2C3D-0000-4000-8000-00000000000F"},
        {"0a1b2c3d-00000-400-8000-00000000000f", K::Identity,
         "0a1b2c3d-00000-400-8000-00000000000f"},
        {"0123456789abcdef0123456789abcdef", K::Guid, "0123456789abcdef0123456789abcdef"},
        {"/vorn/source/a.luau", K::AbsolutePath, "/vorn/source/a.luau"},
        {"@mylib::widgets/list.module", K::LibraryPath, "widgets/list.module"},
        {"@mylib::widgets.list", K::Identity, "@mylib::widgets.list"},
        {"@mylib", K::Identity, "@mylib"},
        {"...", K::DottedRelative, ""},
        {"..button", K::DottedRelative, "button"},
        {"ui.button", K::Identity, "ui.button"},
    };
    for (const auto& c : cases) {
        RequireSpec spec = parse_require_literal(c.literal);
        EXPECT_EQ(spec.kind, c.kind) << c.literal;
        EXPECT_EQ(spec.text, c.text) << c.literal;
    }
    // The first dot means the current level, so three dots climb two.
    EXPECT_EQ(parse_require_literal("...").up, 2u);
    EXPECT_EQ(parse_require_literal("@mylib::widgets/list.module").package, "mylib");
}

TEST_F(Identities, ModuleKeysAndRelativeIdentities) {
    // A missing "@" is added before a package, while the root package is removed because its
    // modules carry no prefix. An "@" without "::" is simply dropped, and an empty package name
    // leaves the key as it was.
    EXPECT_EQ(normalize_module_key("@builtin::ui.button"), "@builtin::ui.button");
    EXPECT_EQ(normalize_module_key("builtin::ui.button"), "@builtin::ui.button");
    EXPECT_EQ(normalize_module_key("@root::a.b"), "a.b");
    EXPECT_EQ(normalize_module_key("root::a.b"), "a.b");
    EXPECT_EQ(normalize_module_key("@lighting"), "lighting");
    EXPECT_EQ(normalize_module_key("::x"), "::x");
    EXPECT_EQ(normalize_module_key("@root::"), "");

    // An init file stands for its folder, so relative names start from the module's own identity.
    // A plain file gives the level above, which for a top-level library module is the bare scope
    // "@builtin".
    EXPECT_EQ(parent_module_identity("/vorn/source/ui.module/init.luau", "ui"), "ui");
    EXPECT_EQ(parent_module_identity("/vorn/source/ui/button.luau", "ui.button"), "ui");
    EXPECT_EQ(parent_module_identity("/vorn/source/button.luau", "button"), "");
    EXPECT_EQ(parent_module_identity("/x/button.luau", "@builtin::button"), "@builtin");

    // One dot appends to the base and each further dot removes a level; "...x" from "a" asks for
    // two levels, has one, and stops at the top. A bare name stays in the caller's library, and
    // "@root" means that library as well. "@local.x" names no library, so "util" stays unprefixed
    // there.
    struct Case {
        const char* literal;
        const char* from;
        const char* key;
    } cases[] = {
        {".button", "ui.widgets", "ui.widgets.button"},
        {"..button", "ui.widgets", "ui.button"},
        {"...x", "a", "x"},
        {"util", "@builtin::ui", "@builtin::util"},
        {"@root/core/log", "@mylib::ui", "@mylib::core.log"},
        {"@root", "@mylib::ui", "@mylib"},
        {"@root::a.b", "ui", "a.b"},
        {"util", "@local.x", "util"},
        {"util", "@pkg.x", "@pkg::util"},
        {"util", "ui", "util"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_relative_identity(c.literal, c.from), c.key) << c.literal;
}

TEST_F(Identities, AssetTypesKindsAndFilters) {
    // The trailing slash must not hide the folder's suffix.
    EXPECT_EQ(asset_type_for_path("/vorn/source/a.material/"), "material");
    // The typed folder outranks the extension of the file inside it.
    EXPECT_EQ(asset_type_for_path("/vorn/source/a.module/init.luau"), "module");
    EXPECT_EQ(asset_type_for_path("/vorn/source/x.bundle/init.luau"), "luau")
        << "containers give no type";
    EXPECT_EQ(asset_type_for_path("/vorn/source/notes/readme"), "file");
    EXPECT_EQ(asset_type_for_path(""), "file");
    EXPECT_EQ(asset_type_for_path("/a/archive.tar.gz"), "gz");
    // A loose luau file passes as a script but not as a module; the kinds are not interchangeable.
    EXPECT_TRUE(type_matches_kind("luau", "script"));
    EXPECT_TRUE(type_matches_kind("module", "module"));
    EXPECT_FALSE(type_matches_kind("luau", "module"));
}

}  // namespace
}  // namespace vorn::vfs
