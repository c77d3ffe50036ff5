// The small operations around the write side: local reads, the live session's handles, index
// shortcuts, recorded references, ambiguity texts, direct seeding, hollow typed folders, the
// type-name list and the identities of library content.

#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/outgoing_waiters.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;

TEST_F(SceneVfsTest, LocalReadsNeverReachTheSyncedManifest) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "return 1"));
    // The path lacks the leading "/vorn", and the read still finds the file written under the full
    // path.
    auto local = vfs->read_local("source/a.luau");
    ASSERT_TRUE(local);
    EXPECT_EQ(fs::to_string(*local), "return 1");
    vfs->resolver().set_library_entry("@builtin/x.luau", fs::to_bytes("lib"));
    auto library = vfs->read_local("/vorn/source/libs/@builtin/x.luau");
    ASSERT_TRUE(library);
    EXPECT_EQ(fs::to_string(*library), "lib");

    auto view = std::make_shared<LockedManifestView>();
    const std::string sha(64, 'a');
    // Puts an entry in the view whose bytes exist nowhere locally. The blob store attached with it
    // is null, so a local read has nothing to fall back on.
    view->view.apply({DeltaEvent::Op::Insert, 1,
                      ViewEntry{.size_bytes = 3,
                                .path = "/vorn/source/remote.luau",
                                .asset_guid = "g",
                                .checksum = sha,
                                .kind = "file",
                                .blob_sha256 = sha}});
    // Both handles are empty until a session attaches them, so callers have to check before use.
    EXPECT_FALSE(vfs->manifest_view_handle());
    EXPECT_FALSE(vfs->blob_store_handle());
    vfs->attach_sync_handles(view, nullptr);
    EXPECT_EQ(vfs->manifest_view_handle(), view);
    EXPECT_FALSE(vfs->read_local("/vorn/source/remote.luau")) << "no fetch of remote bytes";
    // Attaching again swaps the handle the VFS gives out. The caller's own shared pointer keeps
    // the earlier view alive and its content unchanged.
    auto newer = std::make_shared<LockedManifestView>();
    vfs->attach_sync_handles(newer, nullptr);
    EXPECT_EQ(vfs->manifest_view_handle(), newer);
    EXPECT_EQ(view->view.by_path().size(), 1u) << "an earlier handle stays usable";

    // A write leaves a pending record beside the content; clearing it makes the path look as if
    // nothing awaits upload.
    ASSERT_TRUE(vfs->local_write("/vorn/source/a.luau"));
    vfs->clear_pending_write("/vorn/source/a.luau");
    EXPECT_FALSE(vfs->local_write("/vorn/source/a.luau"));
}

TEST_F(SceneVfsTest, IndexShortcutsAnswerNoneInsteadOfFailing) {
    ASSERT_TRUE(write("/vorn/source/gold.material/mat.yaml", "color: gold"));
    ASSERT_TRUE(write("/vorn/source/b.luau", "return 2"));
    // The guid is read through the index once and then serves as the expected answer of the typed
    // lookup below.
    const auto guid = vfs->with_index(
        [](const AssetIndex& index) { return index.module_by_path_get("/vorn/source/b.luau"); });
    ASSERT_TRUE(guid);
    EXPECT_EQ(vfs->indexed_path("/vorn/source/b.luau"), "/vorn/source/b.luau");
    // A path the index does not know gives an empty optional, so callers need no error handling
    // for it.
    EXPECT_FALSE(vfs->indexed_path("/vorn/source/none.luau"));
    EXPECT_EQ(vfs->guid_if_type("/vorn/source/b.luau", "luau"), guid);
    EXPECT_FALSE(vfs->guid_if_type("/vorn/source/b.luau", "Luau")) << "types compare exactly";
    EXPECT_FALSE(vfs->package_key_for_path("/vorn/source/b.luau")) << "not inside a package";
    ASSERT_TRUE(vfs->move("/vorn/source/b.luau", "/vorn/source/c.luau"));
    EXPECT_TRUE(vfs->exists("/vorn/source/c.luau"));
}

TEST_F(SceneVfsTest, RecordedReferencesAreReadFromTheRefsSideFile) {
    RefsFile refs;
    // Three references share one literal. The first and third also share their kind, so the lookup
    // has to settle on the earlier one; the second can be told apart only by its kind.
    refs.deps.push_back(Dep{.asset_guid = "first", .literal = "ui.panel", .via = "require"});
    refs.deps.push_back(Dep{.asset_guid = "second", .literal = "ui.panel", .via = "asset_ref"});
    refs.deps.push_back(Dep{.asset_guid = "third", .literal = "ui.panel", .via = "require"});
    vfs->memfs().write("/vorn/source/s.luau.refs", fs::to_bytes(refs.to_json()));
    EXPECT_EQ(vfs->recorded_dependency_guid("/vorn/source/s.luau", "ui.panel", "require"), "first");
    EXPECT_EQ(vfs->recorded_dependency_guid("/vorn/source/s.luau", "ui.panel", "asset_ref"),
              "second");
    EXPECT_FALSE(vfs->recorded_dependency_guid("/vorn/source/s.luau", "ui.other", "require"));
    EXPECT_FALSE(vfs->recorded_dependency_guid("/vorn/source/none.luau", "ui.panel", "require"));
    // A damaged side file counts as holding no references. The lookup answers none here, as it
    // does when the file is absent, and does not raise an error.
    vfs->memfs().write("/vorn/source/bad.luau.refs", fs::to_bytes("{ not json"));
    EXPECT_FALSE(vfs->recorded_dependency_guid("/vorn/source/bad.luau", "ui.panel", "require"));
    // These two bytes are not valid UTF-8, so this read fails before there is text to parse as
    // JSON.
    vfs->memfs().write("/vorn/source/bin.luau.refs", Bytes{0xff, 0xfe});
    EXPECT_FALSE(vfs->recorded_dependency_guid("/vorn/source/bin.luau", "ui.panel", "require"));
}

TEST_F(SceneVfsTest, AmbiguousPackageNamesAreExplained) {
    vfs->with_index_mut([](AssetIndex& index) {
        // Records by hand that two folders in the world scope both present the package name
        // "lighting", which spares the test from building both packages.
        index.contested_packages.push_back({"world",
                                            "lighting",
                                            {"/vorn/source/a/lighting.package"},
                                            {"/vorn/source/b/lighting.package"}});
        return 0;
    });
    const auto text = vfs->ambiguity_message("~lighting.sky");
    ASSERT_TRUE(text);
    // Each suggestion is built from the package's path: the part below source without ".package",
    // joined by dots, and then the rest of the key. So a/lighting.package and ".sky" give
    // "a.lighting.sky".
    EXPECT_EQ(*text,
              "'~lighting.sky' is ambiguous — 2 packages present the name 'lighting'\n"
              "  /vorn/source/a/lighting.package — reach it as 'a.lighting.sky'\n"
              "  /vorn/source/b/lighting.package — reach it as 'b.lighting.sky'\n"
              "Name the one you mean. A reference already recorded against a package resolves "
              "by its guid and is unaffected.");
    EXPECT_FALSE(vfs->ambiguity_message("lighting.sky")) << "not package-relative";
    EXPECT_FALSE(vfs->ambiguity_message("@kit::~lighting")) << "another scope";
    EXPECT_FALSE(vfs->ambiguity_message("~")) << "no package name";
    // The form is right, but this package name is not contested, so there is nothing to explain.
    EXPECT_FALSE(vfs->ambiguity_message("~sky"));
}

TEST_F(SceneVfsTest, OutgoingSyncWaitersFailOnce) {
    add_outgoing_waiter(vfs, "p1");
    add_outgoing_waiter(vfs, "p2");
    // Failing the waiters hands back an answer for each of them in the order they were added, with
    // "ERR:" put before the reason. The list is emptied by the same call, so the second one finds
    // nobody and no waiter is answered twice.
    const auto answers = vfs->fail_outgoing_sync_waiters("offline boot — no live session");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0],
              (std::pair<std::string, std::string>{"p1", "ERR:offline boot — no live session"}));
    EXPECT_EQ(answers[1].first, "p2");
    EXPECT_TRUE(vfs->fail_outgoing_sync_waiters("again").empty());
}

TEST_F(SceneVfsTest, DirectSeedingSkipsThePipeline) {
    // Clears what was sent before, so that the later check for an empty list speaks about the
    // seeding alone.
    sent.clear();
    // The given identity ends up in the side file, and the path is indexed at once. What seeding
    // leaves out is checked below: no pending write, nothing sent, no event.
    vfs->seed_file_direct("/vorn/source/seeded.luau", fs::to_bytes("return 3"),
                          MetaIdentity{"seed-guid", std::string(64, 'e')});
    EXPECT_EQ(memfs_text("/vorn/source/seeded.luau"), "return 3");
    EXPECT_NE(memfs_text("/vorn/source/seeded.luau.meta").find("seed-guid"), std::string::npos);
    EXPECT_EQ(vfs->indexed_path("/vorn/source/seeded.luau"), "/vorn/source/seeded.luau");
    EXPECT_FALSE(vfs->local_write("/vorn/source/seeded.luau")) << "no pending write";
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(vfs->drain_events().empty());

    // Seeding a folder with the assetType suffix makes a new type name known. No identity is
    // passed this time, which the call accepts.
    vfs->seed_file_direct("/vorn/source/Crate.assetType/type.yaml", fs::to_bytes("name: Crate\n"),
                          std::nullopt);
    const auto names = vfs->asset_type_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "Crate"), names.end());
    // The order matters to the last check too: the list must be sorted, free of repeats and equal
    // from call to call.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(std::count(names.begin(), names.end(), "luau"), 1) << "one entry per type";
    EXPECT_EQ(vfs->asset_type_names(), names) << "unchanged VFS, same list";
}

TEST_F(SceneVfsTest, HollowTypedFolders) {
    ASSERT_TRUE(write("/vorn/source/door.component/init.luau", "return {}"));
    EXPECT_FALSE(vfs->is_hollow_typed_folder("/vorn/source/door.component"));
    ASSERT_TRUE(vfs->remove("/vorn/source/door.component/init.luau"));
    // Restores bookkeeping after the real content is gone. Neither the folder's metadata nor a
    // leftover side file counts as content, so the folder is hollow.
    vfs->memfs().write("/vorn/source/door.component/.metadata", fs::to_bytes("{}"));
    vfs->memfs().write("/vorn/source/door.component/x.luau.meta", fs::to_bytes("guid"));
    EXPECT_TRUE(vfs->is_hollow_typed_folder("/vorn/source/door.component"));
    // A single ordinary file is enough to keep the folder, even if it is not the main file of its
    // type.
    vfs->memfs().write("/vorn/source/door.component/notes.md", fs::to_bytes("kept"));
    EXPECT_FALSE(vfs->is_hollow_typed_folder("/vorn/source/door.component"));

    // Holds the same lone metadata file as the hollow case above, but sits inside another typed
    // folder and is therefore not reported.
    vfs->memfs().write("/vorn/source/Outer.toolbox/inner.tool/.metadata", fs::to_bytes("{}"));
    EXPECT_FALSE(vfs->is_hollow_typed_folder("/vorn/source/Outer.toolbox/inner.tool"));
    // Library folders are left out as well, although this one too has nothing but metadata.
    vfs->memfs().write("/vorn/source/libs/@kit/a.component/.metadata", fs::to_bytes("{}"));
    EXPECT_FALSE(vfs->is_hollow_typed_folder("/vorn/source/libs/@kit/a.component"));
    vfs->memfs().write("/vorn/source/kit.bundle/.metadata", fs::to_bytes("{}"));
    EXPECT_FALSE(vfs->is_hollow_typed_folder("/vorn/source/kit.bundle")) << "a container";
}

TEST_F(SceneVfsTest, ModuleSourcesFollowTheirCategorysPrimaryFiles) {
    ASSERT_TRUE(write("/vorn/source/ui/button.component/init.luau", "return {}"));
    // The folder is given without "/vorn", and the answer comes back as the full path of its main
    // file.
    EXPECT_EQ(vfs->locate_module_source("source/ui/button.component"),
              "/vorn/source/ui/button.component/init.luau");
    vfs->memfs().write("/vorn/source/hero.gaussianSplat/Hero.SPZ", fs::to_bytes("splat"));
    EXPECT_EQ(vfs->locate_module_source("/vorn/source/hero.gaussianSplat"),
              "/vorn/source/hero.gaussianSplat/Hero.SPZ")
        << "patterns ignore the case of the extension";
    // Both files could serve as the source. The mesh category's own list decides between them, so
    // neither the order of writing nor the usual init.luau wins.
    vfs->memfs().write("/vorn/source/rock.mesh/init.luau", fs::to_bytes("return 1"));
    vfs->memfs().write("/vorn/source/rock.mesh/data.vmsh", fs::to_bytes("mesh"));
    EXPECT_EQ(vfs->locate_module_source("/vorn/source/rock.mesh"),
              "/vorn/source/rock.mesh/data.vmsh")
        << "the first listed present file wins";
    vfs->memfs().write("/vorn/source/x.shader", fs::to_bytes("fn main() {}"));
    // An asset made of one file is its own source, so the path is returned as given.
    EXPECT_EQ(vfs->locate_module_source("/vorn/source/x.shader"), "/vorn/source/x.shader");
    // The folder has a valid type but no main file, and the answer is none, not the path where
    // such a file would be expected.
    ASSERT_TRUE(vfs->mkdir("/vorn/source/empty.module"));
    EXPECT_FALSE(vfs->locate_module_source("/vorn/source/empty.module"));
    EXPECT_FALSE(vfs->locate_module_source("/vorn/source/readme.txt")) << "no category";

    // A primary file the synced manifest alone holds counts.
    auto view = std::make_shared<LockedManifestView>();
    const std::string sha(64, 'b');
    view->view.apply({DeltaEvent::Op::Insert, 1,
                      ViewEntry{.size_bytes = 3,
                                .path = "/vorn/source/door.component/init.luau",
                                .asset_guid = "g",
                                .checksum = sha,
                                .kind = "file",
                                .blob_sha256 = sha}});
    // From here on the view is consulted too. The file was not written locally, so the lookup
    // depends on the manifest entry, even though its bytes could not be read.
    vfs->attach_sync_handles(view, nullptr);
    EXPECT_EQ(vfs->locate_module_source("/vorn/source/door.component"),
              "/vorn/source/door.component/init.luau");
}

TEST_F(SceneVfsTest, LibraryContentGetsItsIdentityOnce) {
    const std::string known = "/vorn/source/libs/@kit/known.luau";
    const std::string fresh = "/vorn/source/libs/@builtin/fresh.bin";
    vfs->resolver().set_library_entry("@kit/known.luau", fs::to_bytes("return 1"));
    vfs->resolver().set_library_entry("@builtin/fresh.bin", fs::to_bytes("bytes"));
    // Registers the side file's text directly, which gives the path an identity in the index
    // without a side file in the memory file system.
    vfs->register_meta_text(known + ".meta", *serialize_meta({"known-guid", std::string(64, 'a')}));
    // Empties the queue first, so that the mutations counted later come from the generation step
    // alone.
    vfs->drain_mutations();
    // Three paths go in and one is handled: the known file already has an identity, and a path
    // that is itself a side file gets none of its own.
    EXPECT_EQ(vfs->generate_library_sidecars({known, fresh, fresh + ".meta"}), 1u);
    EXPECT_EQ(vfs->with_index([&](const AssetIndex& i) { return i.module_by_path_get(known); }),
              "known-guid");
    EXPECT_EQ(memfs_text(known + ".meta"), "<absent>") << "nothing generated for it";
    const auto meta = parse_meta_sidecar(memfs_text(fresh + ".meta"));
    ASSERT_TRUE(meta);
    // The checksum is the SHA-256 of the library bytes, and the index must hold the same guid as
    // the side file, or the two would name different assets.
    EXPECT_EQ(meta->checksum, persistence::sha256_hex(fs::to_bytes("bytes")).str());
    EXPECT_EQ(vfs->with_index([&](const AssetIndex& i) { return i.module_by_path_get(fresh); }),
              meta->guid);
    const auto mutations = vfs->drain_mutations();
    ASSERT_EQ(mutations.size(), 1u);
    EXPECT_EQ(mutations[0].kind, VfsMutation::Kind::DevWriteBack);
    // The queued write-back names the side file relative to the libs folder, not by its full path.
    EXPECT_EQ(mutations[0].first, "@builtin/fresh.bin.meta");
    // The side file it wrote is found again: nothing new, only the write-back repeated.
    EXPECT_EQ(vfs->generate_library_sidecars({fresh}), 1u);
    // The guid has to survive a second run, because references recorded against it would otherwise
    // lose their target.
    EXPECT_EQ(parse_meta_sidecar(memfs_text(fresh + ".meta"))->guid, meta->guid);
}

}  // namespace
}  // namespace vorn::vfs
