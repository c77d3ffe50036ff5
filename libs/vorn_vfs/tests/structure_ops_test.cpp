// Folders, removals and moves: what each leaves in memory, which events and engine requests it
// queues, and which paths and settings refuse it.

#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;
using EventKind = VfsChangeEvent::Kind;

// (kind, path, to, is_meta) of each queued event.
std::vector<std::string> events_of(SceneVfs& vfs) {
    std::vector<std::string> out;
    for (const auto& e : vfs.drain_events()) {
        switch (e.kind) {
            case EventKind::Removed:
                out.push_back("Removed " + e.path);
                break;
            case EventKind::DirectoryRemoved:
                out.push_back("DirectoryRemoved " + e.path);
                break;
            case EventKind::Moved:
                // The suffix comes from the flag of the event, not from its path, so a test can
                // see that the flag is set for the .meta move and not for the .refs move.
                out.push_back("Moved " + e.path + " -> " + e.to + (e.meta_sidecar ? " meta" : ""));
                break;
            // Other kinds are passed over, so an empty result means no removal and no move, not
            // that nothing was queued.
            default:
                break;
        }
    }
    return out;
}

// Drains the whole queue but returns one kind; the rest is lost, so a second call for another kind
// would find nothing of the same operation.
std::vector<std::string> mutations_of(SceneVfs& vfs, VfsMutation::Kind kind) {
    std::vector<std::string> out;
    for (const auto& m : vfs.drain_mutations())
        if (m.kind == kind) out.push_back(m.first);
    return out;
}

class StructureOps : public SceneVfsTest {
  protected:
    // The base has to run first, because the vfs used on the next line belongs to it.
    void SetUp() override {
        SceneVfsTest::SetUp();
        vfs->set_manifest_view(view);
    }
    // Makes an asset known through the manifest alone. Nothing is written to memory, so the VFS
    // has its row and digest but no bytes.
    void add_row(std::uint64_t id, const std::string& path) {
        ViewEntry e;
        e.path = path;
        // Adding 10 keeps the tail at two digits for ids up to 89, which fills the last group to
        // twelve: id 1 ends in 11.
        e.asset_guid = "00000000-0000-4000-8000-0000000000" + std::to_string(10 + id);
        // 64 equal letters have the length of a SHA-256 in hex and are easy to recognise in a
        // later comparison. The same text serves as checksum and blob digest.
        e.checksum = std::string(64, 'a');
        e.kind = "png";
        e.blob_sha256 = e.checksum;
        e.size_bytes = 10;
        // The view is shared with the vfs, so the row goes in under the lock of the view.
        std::unique_lock guard(view->lock);
        // A dropped row would make later checks fail for no visible reason. A failed ASSERT only
        // leaves this helper; the calling test runs on.
        ASSERT_NE(view->view.apply({DeltaEvent::Op::Insert, id, e}).kind,
                  ViewChange::Kind::Dropped);
    }
    // Turns success into the text ok, so that one table can hold accepted and refused cases side
    // by side.
    std::string error_of(const VfsStatus& status) {
        return status ? std::string("ok") : status.error().message;
    }
    // Member initialisers run before SetUp, so the handle is ready when it is passed to the vfs.
    ManifestViewHandle view = std::make_shared<LockedManifestView>();
};

TEST_F(StructureOps, MkdirCreatesOnlyWritableFoldersAndNeverOverAFile) {
    ASSERT_TRUE(write("/vorn/source/notes.txt", "x"));
    struct Case {
        std::string path, expected;
    };
    // The repeated row shows that an existing folder is a success, while an existing file is an
    // error. /vorn/source itself is refused as read-only although folders can be made below it.
    for (const Case& c : std::vector<Case>{
             {"/vorn/source/a/b/c", "ok"},
             {"/vorn/source/a/b/c", "ok"},
             {"/vorn/source/notes.txt",
              "mkdir: cannot create directory '/vorn/source/notes.txt': File exists"},
             {"/vorn/source", "path is read-only: /vorn/source"},
             {"/vorn/runtime/jobs/x", "path is read-only: /vorn/runtime/jobs/x"},
         })
        EXPECT_EQ(error_of(vfs->mkdir(c.path)), c.expected) << c.path;
    EXPECT_TRUE(vfs->memfs().is_dir("/vorn/source/a")) << "parents are implied";
    EXPECT_TRUE(events_of(*vfs).empty()) << "an empty folder lives in memory only";
}

TEST_F(StructureOps, RemovalRefusesProtectedAndReadOnlyPaths) {
    struct Case {
        std::string path, expected;
    };
    // A trailing slash is cut before the check, as the message for /vorn/source/ shows. /vorn/docs
    // is refused as protected here, while a move to a path below it is refused as read-only, so
    // the two rules have separate messages.
    for (const Case& c : std::vector<Case>{
             {"/vorn", "refusing to remove protected path: /vorn"},
             {"/vorn/source/", "refusing to remove protected path: /vorn/source"},
             {"/vorn/docs", "refusing to remove protected path: /vorn/docs"},
             {"/vorn/source/libs", "refusing to remove protected path: /vorn/source/libs"},
             {"/vorn/runtime/STATE", "path is read-only: /vorn/runtime/STATE"},
             {"/vorn/source/nobody.txt", "remove: '/vorn/source/nobody.txt' not found"},
         })
        EXPECT_EQ(error_of(vfs->remove(c.path)), c.expected) << c.path;
    // Protection holds for the listed folder itself and not for what lies below it. /vorn/sourcex
    // shows that a shared beginning of the text is not enough.
    EXPECT_TRUE(is_protected_path("/vorn/source/libs/"));
    EXPECT_FALSE(is_protected_path("/vorn/source/libs/@builtin"));
    EXPECT_FALSE(is_protected_path("/vorn/sourcex"));
}

TEST_F(StructureOps, RemovalTakesTheSideFilesAndTellsTheSync) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "return 1"));
    // The write has made the .meta by itself; without this check the later one for its absence
    // would prove nothing.
    ASSERT_TRUE(vfs->memfs().exists("/vorn/source/a.luau.meta"));
    // Events and sync messages of the write are thrown away, so that the checks below see the
    // removal alone.
    vfs->drain_events();
    sent.clear();
    ASSERT_TRUE(vfs->remove("/vorn/source/a.luau"));
    EXPECT_FALSE(vfs->memfs().exists("/vorn/source/a.luau.meta"));
    EXPECT_FALSE(vfs->local_write("/vorn/source/a.luau"));
    const auto events = events_of(*vfs);
    // Further events may follow, so only the first two are fixed: the file, then its .meta.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "Removed /vorn/source/a.luau");
    EXPECT_EQ(events[1], "Removed /vorn/source/a.luau.meta");
    // The sync gets a single delete, for the asset path; the side file causes no message of its
    // own.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SyncDelete>(sent[0]).path, "/vorn/source/a.luau");
    EXPECT_FALSE(vfs->exists("/vorn/source/a.luau"));
}

TEST_F(StructureOps, ASyncedAssetWithoutBytesInMemoryIsRemovable) {
    // The path is known only from its row. The removal still queues an event for the .meta,
    // although none was ever written to memory here.
    add_row(1, "/vorn/source/far.png");
    ASSERT_TRUE(vfs->remove("/vorn/source/far.png"));
    EXPECT_EQ(events_of(*vfs), (std::vector<std::string>{"Removed /vorn/source/far.png",
                                                         "Removed /vorn/source/far.png.meta"}));
    // No delta takes the row out of the view in this test, so exists has to hide it despite the
    // row.
    EXPECT_FALSE(vfs->exists("/vorn/source/far.png")) << "hidden until the sync reflects it";
}

TEST_F(StructureOps, WhilePlayRunsOnlyWhatPlayCreatedOrTemporaryFilesGo) {
    ASSERT_TRUE(write("/vorn/source/old.luau", "return 1"));
    // The order matters: old.luau is written before the lock and counts as existing content, while
    // new.luau is written under it and becomes a shadow that play owns.
    vfs->play_write_lock = true;
    ASSERT_TRUE(write("/vorn/source/new.luau", "return 2"));
    ASSERT_TRUE(vfs->is_play_shadowed("/vorn/source/new.luau"));
    ASSERT_TRUE(write("/vorn/source/tmp/x.txt", "t"));

    EXPECT_TRUE(vfs->remove("/vorn/source/tmp/x.txt"));
    EXPECT_TRUE(vfs->remove("/vorn/source/new.luau"));
    // The removal must end the shadow as well, or the path would still count as written by play.
    EXPECT_FALSE(vfs->is_play_shadowed("/vorn/source/new.luau"));
    const std::string refused = error_of(vfs->remove("/vorn/source/old.luau"));
    // The refusal is checked in pieces, because the message holds more text than this test wants
    // to fix.
    EXPECT_NE(refused.find("is locked while play is running"), std::string::npos) << refused;
    EXPECT_NE(refused.find(". A removal is refused where an edit is shadowed"), std::string::npos);
    EXPECT_TRUE(vfs->exists("/vorn/source/old.luau"));
    EXPECT_NE(error_of(vfs->mkdir("/vorn/source/dir")).find("is locked"), std::string::npos);
    // The same path that was just refused goes through with a remote origin: the lock binds local
    // removals, not those that come from the sync.
    EXPECT_TRUE(vfs->remove("/vorn/source/old.luau", WriteOrigin::Remote));
}

TEST_F(StructureOps, ACompositeFolderGoesWholeAndTheSettingGatesIt) {
    ASSERT_TRUE(write("/vorn/source/Gold.material/mat.yaml", "shader: pbr"));
    // The sidecar lies beside the folder, not inside it, and makes the folder an asset with its
    // own guid. The checksum has to be non-empty, since serialize_meta would otherwise return
    // nothing and the dereference would be undefined.
    vfs->memfs().write("/vorn/source/Gold.material.meta",
                       fs::to_bytes(*serialize_meta({new_guid(), std::string(64, 'b')})));
    // Writing the settings file is all it takes; the next removal already follows the new value,
    // with no reload in between.
    ASSERT_TRUE(write("/vorn/source/.world_settings", "[vfs]\nallow_recursive_remove = off\n"));
    EXPECT_EQ(error_of(vfs->remove("/vorn/source/Gold.material")),
              "recursive remove is disabled (vfs.allow_recursive_remove = false)")
        << "a composite folder goes through the recursive removal";
    ASSERT_TRUE(write("/vorn/source/.world_settings", "[vfs]\nallow_recursive_remove = yes\n"));
    EXPECT_EQ(error_of(vfs->remove("/vorn/source/Gold.material")), "ok");
    EXPECT_FALSE(vfs->exists("/vorn/source/Gold.material/mat.yaml"));
    EXPECT_FALSE(vfs->memfs().exists("/vorn/source/Gold.material.meta"));

    // An untyped folder gets no such treatment: even with the setting on, a plain remove refuses
    // it and asks for the recursive form.
    ASSERT_TRUE(write("/vorn/source/d/x.txt", "x"));
    EXPECT_EQ(error_of(vfs->remove("/vorn/source/d")),
              "remove: '/vorn/source/d' is a directory (pass recursive=true to remove)");
    // The accepted words are case-sensitive: TRUE is not true and therefore counts as off.
    for (const char* value : {"false", "TRUE", "0", "no"}) {
        ASSERT_TRUE(write("/vorn/source/.world_settings",
                          std::string("[vfs]\nallow_recursive_remove = ") + value + "\n"));
        EXPECT_EQ(error_of(vfs->remove_tree("/vorn")),
                  "recursive remove is disabled (vfs.allow_recursive_remove = false)")
            << value << ": refused before any path check";
    }
    // The folder does not exist on purpose. An open gate then shows itself by the later not-found
    // error, and no round changes the tree for the next one.
    for (const char* value : {"true", "1", "yes", "on"}) {
        ASSERT_TRUE(write("/vorn/source/.world_settings",
                          std::string("[vfs]\nallow_recursive_remove = ") + value + "\n"));
        EXPECT_EQ(error_of(vfs->remove_tree("/vorn/source/nowhere")),
                  "remove_dir: '/vorn/source/nowhere' not found")
            << value;
    }
}

TEST_F(StructureOps, ATreeRemovalNamesEveryAssetOnceFromMemoryAndTheManifest) {
    // The three assets cover the three sources: a.txt is in memory only, c.png in the manifest
    // only, and b.luau in both, so it would be named twice if the two lists were simply joined.
    ASSERT_TRUE(write("/vorn/source/levels/a.txt", "a"));
    ASSERT_TRUE(write("/vorn/source/levels/b.luau", "return 0"));
    add_row(1, "/vorn/source/levels/b.luau");
    add_row(2, "/vorn/source/levels/far/c.png");
    vfs->drain_events();
    ASSERT_TRUE(vfs->remove_tree("/vorn/source/levels"));
    auto events = events_of(*vfs);
    std::vector<std::string> metas;
    // Only the .meta events are compared in full. They come in path order, and the sidecar of the
    // folder itself comes last.
    for (const auto& e : events)
        if (e.ends_with(".meta")) metas.push_back(e);
    // The folder is reported twice before its contents, first as a removed path and then as a
    // removed directory.
    EXPECT_EQ(events[0], "Removed /vorn/source/levels");
    EXPECT_EQ(events[1], "DirectoryRemoved /vorn/source/levels");
    EXPECT_EQ(metas, (std::vector<std::string>{"Removed /vorn/source/levels/a.txt.meta",
                                               "Removed /vorn/source/levels/b.luau.meta",
                                               "Removed /vorn/source/levels/far/c.png.meta",
                                               "Removed /vorn/source/levels.meta"}));
    EXPECT_TRUE(mutations_of(*vfs, VfsMutation::Kind::AssetSourceDeleted).empty())
        << "a folder without a type suffix is no typed asset";

    // The two bundles differ only in their place. The one below libs must queue no deletion, so
    // the list at the end holds just the other.
    for (const std::string folder : {"/vorn/source/Rock.bundle", "/vorn/source/libs/@x/Rock.bundle"})
        vfs->memfs().write(folder + "/entity_template", fs::to_bytes("{}"));
    ASSERT_TRUE(vfs->remove_tree("/vorn/source/Rock.bundle"));
    ASSERT_TRUE(vfs->remove_tree("/vorn/source/libs/@x/Rock.bundle"));
    EXPECT_EQ(mutations_of(*vfs, VfsMutation::Kind::AssetSourceDeleted),
              (std::vector<std::string>{"/vorn/source/Rock.bundle"}));
}

TEST_F(StructureOps, EntityPathsDespawnOrDropComponents) {
    // Camera has p1 as its parent, which puts it below the children folder of Player. A slash in a
    // component name makes a folder, so Physics/Body and Physics/Joint share the folder Physics,
    // and only a full component name can be removed.
    vfs->resolver().set_entities({
        {"p1", "Player", {"Light", "Physics/Body", "Physics/Joint"}, std::nullopt, {}, {}, {}, {},
         0, 0, "main", "", false},
        {"c1", "Camera", {}, std::string("p1"), {}, {}, {}, {}, 0, 0, "main", "", false},
    });
    const std::string player = "/vorn/runtime/layers/main/entities/Player";
    ASSERT_TRUE(vfs->remove(player + "/children/Camera"));
    ASSERT_TRUE(vfs->remove(player + "/components/Light"));
    EXPECT_EQ(error_of(vfs->remove(player + "/components/Physics")),
              "remove: '" + player + "/components/Physics' not found")
        << "a folder of components names no one component";
    // The marker says that the coming removal of this path is part of a move. Both removals report
    // success, but the first queues nothing and the second queues the despawn.
    vfs->mark_entity_moved("p1");
    ASSERT_TRUE(vfs->remove(player));
    ASSERT_TRUE(vfs->remove(player));
    std::vector<std::string> seen;
    for (const auto& m : vfs->drain_entity_mutations())
        seen.push_back(m.display());
    EXPECT_EQ(seen, (std::vector<std::string>{"Despawn(c1)", "RemoveComponent(p1, Light)",
                                              "Despawn(p1)"}))
        << "the move marker swallows exactly one despawn";
}

TEST_F(StructureOps, MovesRefuseWhatTheyCannotDo) {
    ASSERT_TRUE(write("/vorn/source/a/b/x.txt", "x"));
    ASSERT_TRUE(write("/vorn/source/taken/y.txt", "y"));
    ASSERT_TRUE(write("/vorn/source/f.txt", "f"));
    ASSERT_TRUE(write("/vorn/source/g.txt", "g"));
    // An empty folder counts as a taken destination just like one with files in it.
    ASSERT_TRUE(vfs->mkdir("/vorn/source/empty"));
    struct Case {
        std::string from, to, expected;
    };
    // The rows also fix which reason wins. Moving /vorn/source into itself reports read-only
    // rather than the descendant rule, and moving b over its parent reports the ancestor rule
    // rather than an existing destination. Moving a path onto itself is a success.
    for (const Case& c : std::vector<Case>{
             {"/vorn/source/a", "/vorn/source/a", "ok"},
             {"/vorn/source", "/vorn/source/z", "source path is read-only: /vorn/source"},
             {"/vorn/source/a", "/vorn/docs/a", "destination path is read-only: /vorn/docs/a"},
             {"/vorn/source/libs", "/vorn/source/z",
              "refusing to move protected path: /vorn/source/libs"},
             {"/vorn/source/a", "/vorn/source/a/b/c",
              "refusing to move `/vorn/source/a` into its own descendant `/vorn/source/a/b/c`"},
             {"/vorn/source/a/b", "/vorn/source/a",
              "refusing to move `/vorn/source/a/b` over its own ancestor `/vorn/source/a`"},
             {"/vorn/source/a", "/vorn/source/taken",
              "move: destination '/vorn/source/taken' already exists"},
             {"/vorn/source/a", "/vorn/source/empty",
              "move: destination '/vorn/source/empty' already exists"},
             {"/vorn/source/f.txt", "/vorn/source/g.txt",
              "move: destination '/vorn/source/g.txt' already exists"},
             {"/vorn/source/none.txt", "/vorn/source/n.txt",
              "move: '/vorn/source/none.txt' not found"},
         })
        EXPECT_EQ(error_of(vfs->move_path(c.from, c.to)), c.expected) << c.from << " -> " << c.to;
    // The contents differ by file, so an overwrite of g.txt would show even though both paths
    // still existed.
    EXPECT_EQ(read_text("/vorn/source/g.txt"), "g");
    EXPECT_EQ(read_text("/vorn/source/f.txt"), "f") << "a refused move moves nothing";
}

TEST_F(StructureOps, AFileMovesWithItsSideFilesAndKeepsItsIdentity) {
    ASSERT_TRUE(write("/vorn/source/foo.luau", "return 1"));
    // The .refs file is put in by hand so that the move has a second side file to carry along.
    vfs->memfs().write("/vorn/source/foo.luau.refs", fs::to_bytes("{}"));
    // The guid is read before the move, because afterwards the old sidecar is gone and there would
    // be nothing to compare with.
    const auto guid = parse_meta_sidecar(memfs_text("/vorn/source/foo.luau.meta"))->guid;
    // The write has queued events and mutations too, and both queues must be empty for the exact
    // comparisons that follow.
    vfs->drain_events();
    vfs->drain_mutations();
    ASSERT_TRUE(vfs->move_path("/vorn/source/foo.luau", "/vorn/source/bar.luau"));
    EXPECT_EQ(events_of(*vfs),
              (std::vector<std::string>{
                  "Moved /vorn/source/foo.luau -> /vorn/source/bar.luau",
                  "Moved /vorn/source/foo.luau.meta -> /vorn/source/bar.luau.meta meta",
                  "Moved /vorn/source/foo.luau.refs -> /vorn/source/bar.luau.refs"}));
    EXPECT_EQ(parse_meta_sidecar(memfs_text("/vorn/source/bar.luau.meta"))->guid, guid);
    // The index has to follow in the same step: the new path must lead to the old guid, or lookups
    // by path would lose the asset.
    EXPECT_EQ(vfs->with_index([](const AssetIndex& i) {
        return i.module_by_path_get("/vorn/source/bar.luau");
    }),
              guid);
    EXPECT_TRUE(vfs->local_write("/vorn/source/bar.luau")) << "the upload bookkeeping follows";
    EXPECT_EQ(mutations_of(*vfs, VfsMutation::Kind::AssetSourceWritten),
              (std::vector<std::string>{"/vorn/source/bar.luau"}));
    // Here the source is gone and the destination is there, which counts as done. When both exist,
    // as with f.txt and g.txt above, the same destination is refused.
    EXPECT_EQ(error_of(vfs->move_path("/vorn/source/foo.luau", "/vorn/source/bar.luau")), "ok")
        << "a repeated move finds its work done";

    // The last argument asks for a quiet move; the origin has to be spelled out to reach it.
    ASSERT_TRUE(vfs->move_path("/vorn/source/bar.luau", "/vorn/source/baz.luau",
                               WriteOrigin::Local, true));
    ASSERT_TRUE(write("/vorn/source/libs/@builtin/q.luau", "return 2"));
    // Cleared so that the write of q.luau does not count in the check after the move.
    vfs->drain_mutations();
    ASSERT_TRUE(vfs->move_path("/vorn/source/baz.luau", "/vorn/source/libs/@builtin/z.luau"));
    EXPECT_TRUE(mutations_of(*vfs, VfsMutation::Kind::AssetSourceWritten).empty())
        << "quiet moves and moves into the libraries queue no reload";
}

TEST_F(StructureOps, BytesKnownOnlyToTheCacheOrTheManifestMoveByDigest) {
    // The first move starts from a manifest row and gives the new path the digest of that row, 64
    // times a. The second starts from a path that has only such a digest, so it must hand it on
    // and clear it at the old path.
    add_row(1, "/vorn/source/far.png");
    ASSERT_TRUE(vfs->move_path("/vorn/source/far.png", "/vorn/source/near.png"));
    EXPECT_EQ(vfs->cache_only_digest("/vorn/source/near.png"), std::string(64, 'a'));
    ASSERT_TRUE(vfs->move_path("/vorn/source/near.png", "/vorn/source/nearer.png"));
    EXPECT_EQ(vfs->cache_only_digest("/vorn/source/nearer.png"), std::string(64, 'a'));
    EXPECT_FALSE(vfs->cache_only_digest("/vorn/source/near.png"));
    EXPECT_FALSE(vfs->exists("/vorn/source/far.png")) << "the old row is hidden";
}

TEST_F(StructureOps, AFolderMovesWithNestedIdentitiesAndEmptyFoldersSurvive) {
    ASSERT_TRUE(write("/vorn/source/Gold.material/mat.yaml", "shader: pbr"));
    const std::string guid = new_guid();
    // The folder gets a known guid, so that the same one can be looked for beside the new folder.
    vfs->memfs().write("/vorn/source/Gold.material.meta",
                       fs::to_bytes(*serialize_meta({guid, std::string(64, 'b')})));
    // No file lies in textures, so a move that carried only files would lose it.
    ASSERT_TRUE(vfs->mkdir("/vorn/source/Gold.material/textures"));
    ASSERT_TRUE(vfs->move_path("/vorn/source/Gold.material", "/vorn/source/Silver.material"));
    EXPECT_EQ(read_text("/vorn/source/Silver.material/mat.yaml"), "shader: pbr");
    EXPECT_EQ(parse_meta_sidecar(memfs_text("/vorn/source/Silver.material.meta"))->guid, guid);
    EXPECT_TRUE(vfs->memfs().is_dir("/vorn/source/Silver.material/textures"));
    EXPECT_FALSE(vfs->memfs().exists("/vorn/source/Gold.material"));

    // This folder has neither files nor subfolders, so the folder itself is all there is to move.
    ASSERT_TRUE(vfs->mkdir("/vorn/source/hollow"));
    ASSERT_TRUE(vfs->move_path("/vorn/source/hollow", "/vorn/source/moved_hollow"));
    EXPECT_TRUE(vfs->memfs().is_dir("/vorn/source/moved_hollow"));
}

TEST_F(StructureOps, AWalkBeyondItsCapRefusesBeforeAnythingMoves) {
    // The loop includes 50000 and so writes 50001 files, one more than the cap. They go straight
    // into memory rather than through the write helper.
    for (int i = 0; i <= 50000; ++i)
        vfs->memfs().write("/vorn/source/big/f" + std::to_string(i), fs::to_bytes("x"));
    EXPECT_EQ(error_of(vfs->move_path("/vorn/source/big", "/vorn/source/bigger")),
              "directory `/vorn/source/big` exceeds the 50000-entry walk cap");
    // f0 must still be at its old place: the count has to be finished before the first file moves,
    // or a refusal would leave the folder split in two.
    EXPECT_TRUE(vfs->memfs().exists("/vorn/source/big/f0"));
}

}  // namespace
}  // namespace vorn::vfs
