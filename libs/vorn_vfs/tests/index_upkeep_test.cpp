// Keeping the asset index's identities in step: binding and forgetting identities, packages
// leaving, assets removed, and the digests the manifest view references.

#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/asset_index.hpp"
#include "vorn_vfs/manifest_view.hpp"
#include "vorn_vfs/refs.hpp"

namespace vorn::vfs {
namespace {

using Keys = std::vector<std::string>;

// The scope is the folder right after libs, provided it starts with "@"; everything else belongs
// to "world". A package name is what follows "~" up to the first dot, whether or not a scope
// stands in front.
TEST(IndexUpkeep, LibraryScopesAndPackageNames) {
    EXPECT_EQ(library_scope_of_path("/vorn/source/libs/@builtin/ui/panel.luau"), "@builtin");
    EXPECT_EQ(library_scope_of_path("/source/libs/@props/x"), "@props");
    EXPECT_EQ(library_scope_of_path("/vorn/source/libs/plain/x"), "world");
    EXPECT_EQ(library_scope_of_path("/vorn/source/ui/panel.luau"), "world");
    EXPECT_EQ(package_name_of_key("~props.materials.wood"), "props");
    EXPECT_EQ(package_name_of_key("@kit::~props"), "props");
    EXPECT_EQ(package_name_of_key("scripts.player"), "");
}

TEST(IndexUpkeep, BindAndForgetIdentities) {
    AssetIndex index;
    // The return value tells whether the index changed, so repeating the same binding answers
    // false.
    EXPECT_TRUE(index.bind_identity("g1", "~props"));
    EXPECT_FALSE(index.bind_identity("g1", "~props")) << "already bound";
    // A key that is just "~" and a name also enters the package table, which has to be cleaned up
    // together with the key.
    EXPECT_EQ(index.packages_by_name.at("props"), Keys{"g1"});
    EXPECT_TRUE(index.bind_identity("g1", "ui.panel"));
    // One guid may hold several keys, kept in the order they were bound.
    EXPECT_EQ(index.identities_by_guid.at("g1"), (Keys{"~props", "ui.panel"}));
    // The key moves to another guid: forgetting g1 leaves it alone.
    EXPECT_TRUE(index.bind_identity("g2", "ui.panel"));
    index.forget_guid_identities("g1");
    EXPECT_EQ(index.identity_guid("ui.panel"), "g2");
    EXPECT_FALSE(index.identity_guid("~props"));
    EXPECT_FALSE(index.packages_by_name.contains("props"));
    EXPECT_FALSE(index.identities_by_guid.contains("g1"));
    index.forget_guid_identities("nobody");  // changes nothing

    // The guid is listed twice on purpose: one call must take out both copies. When the last
    // candidate goes, the entry itself is erased, so a lookup does not find an empty list.
    index.typed_by_identity["materials.wood"] = {"a", "b", "a"};
    index.drop_typed_candidate("materials.wood", "a");
    EXPECT_EQ(index.typed_by_identity.at("materials.wood"), Keys{"b"});
    index.drop_typed_candidate("materials.wood", "b");
    EXPECT_FALSE(index.typed_by_identity.contains("materials.wood"));
}

TEST(IndexUpkeep, ForgettingAPackageUnbindsItsKeysAndToolAliases) {
    AssetIndex index;
    index.bind_identity("pkg", "~props");
    index.bind_identity("wood", "~props.materials.wood");
    // This key merely starts with the same letters. Matching on "~props" without requiring a
    // following dot would remove it too.
    index.bind_identity("other", "~propsx.a");
    index.bind_identity("cut", "~props.tools.cut");
    // A tool is also reachable without its package name. This short key goes with the package
    // because it is bound to the same guid as "~props.tools.cut".
    index.bind_identity("cut", "tools.cut");
    index.bind_identity("saw", "~props.tools.saw");
    index.bind_identity("elsewhere", "tools.saw");  // an alias bound to another guid
    index.forget_package_identities("~props");
    for (const char* gone :
         {"~props", "~props.materials.wood", "~props.tools.cut", "tools.cut", "~props.tools.saw"})
        EXPECT_FALSE(index.identity_guid(gone)) << gone;
    EXPECT_EQ(index.identity_guid("~propsx.a"), "other");
    EXPECT_EQ(index.identity_guid("tools.saw"), "elsewhere");
    EXPECT_FALSE(index.packages_by_name.contains("props"));
    EXPECT_FALSE(index.identities_by_guid.contains("wood"));
    // The reverse table must agree with the forward one: the surviving alias is still listed under
    // its guid, while guids left without keys have no entry.
    EXPECT_EQ(index.identities_by_guid.at("elsewhere"), Keys{"tools.saw"});
}

class IndexRemoval : public testing::WithCategories {};

TEST_F(IndexRemoval, RemovedAssetsLeaveNoKeyBehind) {
    AssetIndex index;
    const std::uint64_t before = index.index_generation;
    // Even a guid the index does not know advances the generation by one, so the counter tells
    // that a removal was asked for, not that something was found.
    index.remove_guid("absent");
    EXPECT_EQ(index.index_generation, before + 1) << "only the generation moves";

    // Indexing records the path and the identity derived from it. The next lines add a second
    // identity and a typed candidate, so that removal has something to clear in each table.
    index.index_module("/vorn/source/ui/panel.luau", {"g1", "c1"});
    ASSERT_EQ(index.module_by_path_get("/vorn/source/ui/panel.luau"), "g1");
    index.bind_identity("g1", "extra.name");
    index.typed_by_identity["ui.panel"].push_back("g1");
    index.remove_guid("g1");
    EXPECT_FALSE(index.by_guid.contains("g1"));
    EXPECT_FALSE(index.module_by_path_get("/vorn/source/ui/panel.luau"));
    EXPECT_FALSE(index.identity_guid("extra.name"));
    EXPECT_FALSE(index.typed_by_identity.contains("ui.panel"));
    // Walks the whole table instead of naming keys, which also catches the identity that
    // index_module derived from the path.
    for (const auto& [key, guid] : index.by_identity)
        EXPECT_NE(guid, "g1") << key;

    // A module identity rebound to another guid meanwhile keeps resolving to it.
    index.index_module("/vorn/source/a.luau", {"old", "c"});
    // Rebinds the key directly in the table, as if another asset had taken the name. Removing
    // "old" must compare guids before it erases the key, or the new owner would become
    // unreachable.
    index.by_identity["a"] = "new";
    index.remove_guid("old");
    EXPECT_EQ(index.identity_guid("a"), "new");

    index.guid_by_path["/vorn/source/b.luau"] = "other";
    // The path is unlinked only if it still belongs to the named guid, so a late removal cannot
    // cut off the asset that has since taken the path.
    index.unlink_path_if("/vorn/source/b.luau", "mine");
    EXPECT_EQ(index.module_by_path_get("/vorn/source/b.luau"), "other");
    index.unlink_path_if("/vorn/source/b.luau", "other");
    EXPECT_FALSE(index.module_by_path_get("/vorn/source/b.luau"));
}

TEST(IndexUpkeep, LocalDependentRecordsKeepTableOrder) {
    // A dependency of engine origin gets no record. The other two keep their order, and each
    // record joins the target's guid with the dependent file's path, the kind of reference, the
    // literal and the line.
    Dep engine{.asset_guid = "e", .literal = "@builtin::x", .via = "require"};
    engine.origin.kind = DepOrigin::Kind::Engine;
    const Dep first{.asset_guid = "a", .literal = "ui.a", .line = 3, .via = "require"};
    const Dep second{.asset_guid = "b", .literal = "mat.b", .via = "asset_ref"};
    const auto records = local_dependent_records({engine, first, second}, "/vorn/source/s.luau");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0],
              (DependentRecord{"a", "/vorn/source/s.luau", "require", "ui.a", std::uint32_t{3}}));
    EXPECT_EQ(records[1].target, "b");
    EXPECT_EQ(records[1].via, "asset_ref");
}

TEST(ManifestViewSupport, AnEmptyViewAndTheDigestsItsEntriesReference) {
    ManifestView view = ManifestView::create();
    EXPECT_TRUE(view.by_path().empty());
    EXPECT_TRUE(manifest_entries_snapshot(view).empty());
    const std::string a(64, 'a'), b(64, 'b'), s(64, 'c');
    ViewEntry first{.size_bytes = 1,
                    .path = "/vorn/source/a.luau",
                    .asset_guid = "g1",
                    .checksum = a,
                    .kind = "file",
                    .blob_sha256 = a};
    ViewEntry second{.size_bytes = 1,
                     .path = "/vorn/source/b.glb",
                     .asset_guid = "g2",
                     .checksum = b,
                     .kind = "file",
                     .blob_sha256 = b};
    // The last member is the digest of the source content, which differs from the entry's own
    // blob.
    second.origin = ViewOrigin{"w", "c", "asset", "/p", s};
    second.is_override = true;  // its bytes differ from the source it came from
    view.apply({DeltaEvent::Op::Insert, 1, first});
    view.apply({DeltaEvent::Op::Insert, 2, second});
    ASSERT_EQ(view.by_path().size(), 2u);
    // An overriding entry contributes two digests, its own and its source's. Digest a appears once
    // although the first entry carries it as both checksum and blob.
    EXPECT_EQ(manifest_entries_snapshot(view), (Keys{a, b, s}));
}

}  // namespace
}  // namespace vorn::vfs
