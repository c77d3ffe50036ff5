/*
 * Checks the index that maps modules to the keys they are required by, and the two steps built on
 * it: looking a key up and resolving a reference found in a source file. Tests fill the index
 * through index_module(), or write its maps directly when they need a state of their own, such as
 * a key without a record. Keys depend on the module's path and on the packages already in the
 * index, so the order of the calls is often the very thing under test.
 */
#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/reference_resolve.hpp"

namespace vorn::vfs {
namespace {

class AssetIndexTest : public testing::WithCategories {
  protected:
    void add(const std::string& guid, const std::string& path) {
        // The checksum is built from the guid, so a test can predict it: lighting gets
        // sum-lighting.
        index.index_module(path, {guid, "sum-" + guid});
    }
    std::optional<std::string> key(const std::string& k) {
        // Uses find() because operator[] would insert an empty entry and change the index being
        // examined.
        auto it = index.by_identity.find(k);
        if (it == index.by_identity.end()) return std::nullopt;
        return it->second;
    }
    std::optional<Dep> resolve(std::string_view from, std::string_view source, std::string literal,
                               std::string via,
                               std::optional<std::string_view> type = std::nullopt) {
        // The fixed 3 is the line of the reference, which has to reappear in the resolved Dep.
        return resolve_reference(index, from, source, {std::move(literal), 3u, std::move(via)},
                                 type);
    }
    AssetIndex index;
};

TEST_F(AssetIndexTest, FolderHoldsItsIdentityAgainstItsEntryFile) {
    add("folder", "/vorn/source/Ship.component");
    add("init", "/vorn/source/Ship.component/init.luau");
    EXPECT_EQ(key("Ship"), "folder");
    // Starts over to add the same two modules in the opposite order; the folder must win both
    // times.
    index = AssetIndex{};
    add("init", "/vorn/source/Ship.component/init.luau");
    add("folder", "/vorn/source/Ship.component");
    EXPECT_EQ(key("Ship"), "folder");
    // The typed list keeps both claimants in the order they were added, even though by_identity
    // names only the folder.
    EXPECT_EQ(index.typed_by_identity["Ship"], (std::vector<std::string>{"init", "folder"}));
}

TEST_F(AssetIndexTest, LaterClaimTakesTheKeyAndMovesReleaseOldKeys) {
    add("a", "/vorn/source/x.module");
    add("b", "/vorn/source/y/x.module");
    EXPECT_EQ(key("x"), "a");
    EXPECT_EQ(key("y.x"), "b");
    // The same guid at a new path is a move: key x and the old path entry go away, and z takes
    // their place.
    add("a", "/vorn/source/z.module");
    EXPECT_EQ(key("x"), std::nullopt);
    EXPECT_EQ(key("z"), "a");
    EXPECT_EQ(index.module_by_path_get("/vorn/source/x.module"), std::nullopt);
    // Another guid at an occupied path replaces the module there, so a loses its record as well as
    // its key.
    add("c", "/vorn/source/z.module");
    EXPECT_EQ(index.by_guid.count("a"), 0u) << "a different module at the same path is dropped";
    EXPECT_EQ(key("z"), "c");
    // Files in the template folder of an asset type are not indexed at all.
    add("t", "/vorn/source/Spell.assetType/template/x.luau");
    EXPECT_EQ(index.by_guid.count("t"), 0u);
}

TEST_F(AssetIndexTest, PackageMembersGetPackageAndToolAliasKeys) {
    // The package is entered by hand before its modules, so index_module() finds the root when it
    // derives their keys.
    index.packages["p1"] = {"p1", "fx", "world", "/vorn/source/fx.package"};
    index.package_roots["/vorn/source/fx.package"] = "p1";
    add("pkg", "/vorn/source/fx.package");
    add("blast", "/vorn/source/fx.package/weapons/tools/blast.module");
    add("yaml", "/vorn/source/fx.package/package.yaml");
    // The package itself answers to ~fx and a member to ~fx plus its dotted path below the root. A
    // module in a tools folder also gets a short key, here tools.blast.
    EXPECT_EQ(key("~fx"), "pkg");
    EXPECT_EQ(key("~fx.weapons.tools.blast"), "blast");
    EXPECT_EQ(key("tools.blast"), "blast");
    EXPECT_EQ(index.package_require_key("/vorn/source/fx.package/package.yaml"), std::nullopt);
}

TEST_F(AssetIndexTest, LookupShapes) {
    add("lighting", "/vorn/source/lighting.module");
    add("util", "/vorn/source/util.luau");
    add("toolbar", "/vorn/source/ui/toolbar.module");
    add("toolbar-init", "/vorn/source/ui/toolbar.module/init.luau");
    add("button", "/vorn/source/button.component");
    // A key whose guid has no record in by_guid; the lookup still reports it as found, even with a
    // kind given.
    index.by_identity["orphan"] = "no-record";
    // A leading @ or root:: is accepted, and so is a type suffix at the end: lighting.module leads
    // to lighting. The entry file stays reachable as ui.toolbar.init although its folder holds
    // ui.toolbar.
    struct Case {
        const char* key;
        std::optional<std::string_view> kind;
        ModuleLookup::Kind result;
        const char* guid;
    } cases[] = {
        {"orphan", "module", ModuleLookup::Kind::Found, "no-record"},
        {"lighting", "module", ModuleLookup::Kind::Found, "lighting"},
        {"@lighting", std::nullopt, ModuleLookup::Kind::Found, "lighting"},
        {"lighting.module", std::nullopt, ModuleLookup::Kind::Found, "lighting"},
        {"ui.toolbar.init", std::nullopt, ModuleLookup::Kind::Found, "toolbar-init"},
        {"button.component", std::nullopt, ModuleLookup::Kind::Found, "button"},
        {"a.b.component", std::nullopt, ModuleLookup::Kind::Missing, ""},
        {"root::lighting", std::nullopt, ModuleLookup::Kind::Found, "lighting"},
        {"nothing", std::nullopt, ModuleLookup::Kind::Missing, ""},
    };
    for (const auto& c : cases) {
        ModuleLookup r = lookup_module_guid(index, c.key, c.kind);
        EXPECT_EQ(r.kind, c.result) << c.key;
        EXPECT_EQ(r.guid, c.guid) << c.key;
    }
}

TEST_F(AssetIndexTest, PackageNamesCanBeAmbiguous) {
    // Records and package names are set directly, which gives two packages one name without any
    // identity key for it.
    index.by_guid["p1"] = {"", "/vorn/source/libs/@b/lighting.module"};
    index.by_guid["p2"] = {"", "/vorn/source/libs/@a/lighting.package"};
    index.packages_by_name["lighting"] = {"p1", "p2"};
    ModuleLookup any = lookup_module_guid(index, "lighting");
    ASSERT_EQ(any.kind, ModuleLookup::Kind::Ambiguous);
    EXPECT_EQ(any.name, "lighting");
    ASSERT_EQ(any.candidates.size(), 2u);
    // The @a candidate comes first although its guid p2 is second in the name list.
    EXPECT_EQ(any.candidates[0].identity, "@a::lighting");
    // The kind settles the choice when one path fits it; scene fits neither, so both candidates
    // stay.
    EXPECT_EQ(lookup_module_guid(index, "lighting", "module").guid, "p1");
    EXPECT_EQ(lookup_module_guid(index, "lighting", "scene").candidates.size(), 2u);
    index.packages_by_name["solo"] = {"p1"};
    // With a single package of the wrong kind there is nothing to choose between, so the answer is
    // Missing and not Ambiguous.
    EXPECT_EQ(lookup_module_guid(index, "solo", "scene").kind, ModuleLookup::Kind::Missing);
}

TEST_F(AssetIndexTest, ReferenceResolutionByForm) {
    add("util", "/vorn/source/util.luau");
    add("lighting", "/vorn/source/lighting.module");
    add("button", "/vorn/source/ui/button.module");
    add("list", "/vorn/source/ui/list.module");
    add("wood", "/vorn/source/libs/@props/wood.material");
    add("gold", "/vorn/source/libs/@builtin/gold.material");
    add("tb", "/vorn/source/MaterialAuthor.toolbox");
    // A leading dot in a require climbs from the requiring module: .button from ui.widgets means
    // ui.button, while from game.ui.widgets it would be game.ui.button and is not retried at the
    // root. A ./ path starts at the folder of the source file, so ./util in ui does not reach the
    // util.luau above it.
    struct Case {
        const char* from;
        const char* source;
        const char* literal;
        // The same literal can succeed or fail by the call it came from: util.luau is found
        // through vfs_read, but a bare util is found neither by require nor by shaderModule.
        const char* via;
        const char* guid;  // empty: unresolved
    } cases[] = {
        {"", "/vorn/source/a.luau", "util", "require", ""},
        {"", "/vorn/source/a.luau", "lighting", "require", "lighting"},
        {"ui.widgets", "/vorn/source/ui/widgets/panel.luau", ".button", "require", "button"},
        {"game.ui.widgets", "/vorn/source/game/ui/widgets/panel.luau", ".button", "require", ""},
        {"ui", "/vorn/source/ui/panel.luau", "./list.module", "require", "list"},
        {"", "/vorn/source/ui/panel.luau", "./util", "require", ""},
        {"", "/vorn/source/a.luau", "/vorn/source/util.luau", "require", "util"},
        {"", "/vorn/source/a.luau", "@props/wood.material", "asset_ref", "wood"},
        {"", "/vorn/source/a.luau", "@props::wood", "asset_ref", "wood"},
        {"", "/vorn/source/a.luau", "notes.txt", "vfs_read", ""},
        {"", "/vorn/source/a.luau", "util.luau", "vfs_read", "util"},
        {"", "/vorn/source/a.luau", "MaterialAuthor", "tools.use", "tb"},
        {"", "/vorn/source/a.luau", "util", "shaderModule", ""},
        {"", "/vorn/source/a.luau", "~.x", "require", ""},
    };
    for (const auto& c : cases) {
        auto dep = resolve(c.from, c.source, c.literal, c.via);
        // An unresolved reference becomes an empty string here, so it compares equal to the empty
        // guid in the table.
        EXPECT_EQ(dep ? dep->asset_guid : "", c.guid) << c.literal << " via " << c.via;
    }
    auto engine = resolve("", "/vorn/source/a.luau", "@builtin::gold", "asset_ref");
    ASSERT_TRUE(engine);
    EXPECT_EQ(engine->origin.kind, DepOrigin::Kind::Engine);
    // The module was indexed with sum-gold, yet a dependency on the engine library carries no
    // checksum; the local one below does.
    EXPECT_FALSE(engine->checksum);
    auto local = resolve("", "/vorn/source/a.luau", "lighting", "require");
    EXPECT_EQ(local->origin.kind, DepOrigin::Kind::Local);
    EXPECT_EQ(local->checksum, "sum-lighting");
    EXPECT_EQ(local->line, 3u);
    EXPECT_EQ(unresolved_reason("component"),
              "no component of this name is registered in this engine");
}

}  // namespace
}  // namespace vorn::vfs
