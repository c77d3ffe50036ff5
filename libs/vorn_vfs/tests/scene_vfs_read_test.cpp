#include <gtest/gtest.h>

#include <thread>

#include "blob_test_support.hpp"
#include "scene_vfs_fixture.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/scene_file_system.hpp"
#include "vorn_vfs/sidecar.hpp"

namespace vorn::vfs {
namespace {

using testing::digest_of;
using testing::SceneVfsTest;

class ManifestBackedTest : public SceneVfsTest {
  protected:
    void SetUp() override {
        SceneVfsTest::SetUp();
        auto opened = BlobStore::open(dir.path(), provider);
        ASSERT_TRUE(opened);
        store = *opened;
        vfs->set_blob_store(store);
        vfs->set_manifest_view(view);
    }
    void add_row(std::uint64_t id, const std::string& path, const std::string& content,
                 bool cache = true) {
        ViewEntry e;
        e.path = path;
        e.asset_guid = "00000000-0000-4000-8000-00000000000" + std::to_string(id);
        e.checksum = digest_of(content);
        e.kind = "png";
        e.blob_sha256 = digest_of(content);
        e.size_bytes = content.size();
        std::unique_lock guard(view->lock);
        ASSERT_NE(view->view.apply({DeltaEvent::Op::Insert, id, e}).kind,
                  ViewChange::Kind::Dropped);
        if (cache) {
            ASSERT_TRUE(store->put(fs::to_bytes(content)));
        }
    }
    vorn::vfs::testing::TempDir dir;
    std::shared_ptr<vorn::vfs::testing::MapProvider> provider =
        std::make_shared<vorn::vfs::testing::MapProvider>();
    std::shared_ptr<BlobStore> store;
    ManifestViewHandle view = std::make_shared<LockedManifestView>();
};

TEST_F(ManifestBackedTest, LayersAndExistence) {
    add_row(1, "/vorn/source/cached.png", "cached bytes");
    add_row(2, "/vorn/source/remote.png", "not here", false);
    EXPECT_EQ(read_text("/vorn/source/cached.png"), "cached bytes");
    EXPECT_TRUE(vfs->exists("/vorn/source/remote.png"));
    EXPECT_EQ(read_text("/vorn/source/remote.png"), "<source files handled by MemFs layer>");
    {
        std::unique_lock busy(view->lock);
        EXPECT_FALSE(vfs->exists("/vorn/source/remote.png")) << "a busy view reads as absent";
    }
    vfs->add_removed_prefix("/vorn/source");
    EXPECT_FALSE(vfs->exists("/vorn/source/cached.png"));
    EXPECT_EQ(read_text("/vorn/source/cached.png"), "<source files handled by MemFs layer>");
}

TEST_F(ManifestBackedTest, FileSystemAnswersLikeTheVfs) {
    add_row(1, "/vorn/source/remote.png", "bytes", false);
    ASSERT_TRUE(write("/vorn/source/a.luau", "return 1"));
    SceneFileSystem files(vfs);
    EXPECT_TRUE(files.exists("/vorn/source/remote.png").get());
    EXPECT_TRUE(files.exists("source/a.luau").get());
    EXPECT_FALSE(files.exists("/vorn/source/a.luau.meta").get());
    EXPECT_EQ(files.metadata("/vorn/source/a.luau.meta").get().error().message,
              "metadata: /vorn/source/a.luau.meta");
    EXPECT_EQ(*files.metadata("/vorn/source/remote.png").get(),
              (fs::FsMetadata{5, false, true, false}));
    EXPECT_EQ(*files.metadata("/vorn/source/a.luau").get(),
              (fs::FsMetadata{8, false, true, false}));
    EXPECT_EQ(files.create_dir("/vorn/runtime/tasks/x").get().error().message,
              "cannot create directory in read-only path: /vorn/runtime/tasks/x");
    EXPECT_EQ(files.create_dir("/vorn/source/a.luau").get().error().message,
              "mkdir: cannot create directory '/vorn/source/a.luau': File exists");
    EXPECT_EQ(files.symlink("a", "b").get().error().message, "symlinks not supported");
    EXPECT_EQ(files.read_link("a").get().error().message, "symlinks not supported");
    ASSERT_TRUE(files.write("/vorn/source/bad.txt", Bytes{0xC3, 0x28}).get());
    EXPECT_EQ(files.read_to_string("/vorn/source/bad.txt")
                  .get()
                  .error()
                  .message.rfind("UTF-8 decode error for '/vorn/source/bad.txt': ", 0),
              0u);
}

TEST_F(SceneVfsTest, ListingsMergeLayersAndHideSideFiles) {
    vfs->memfs().write("/vorn/source/d/a.luau", fs::to_bytes("a"));
    vfs->memfs().write("/vorn/source/d/a.luau.meta", fs::to_bytes("m"));
    vfs->memfs().write("/vorn/source/d/b.png.meta", fs::to_bytes("m"));
    vfs->memfs().write("/vorn/source/d/c.refs", fs::to_bytes("r"));
    vfs->memfs().write("/vorn/source/only/.meta", fs::to_bytes("m"));
    EXPECT_EQ(*vfs->list_dir("/vorn/source/d"), (std::vector<std::string>{"a.luau", "b.png"}));
    EXPECT_TRUE(vfs->list_dir("/vorn/source/only")->empty());
    EXPECT_EQ(vfs->list_dir("/vorn/source/nowhere").error().message,
              "directory not found: /vorn/source/nowhere");
    auto sync = vfs->list_dir("/vorn/runtime/sync");
    EXPECT_EQ(*sync,
              (std::vector<std::string>{"conflicts", "entities", "peers", "session", "status"}));
    auto entries = vfs->list("/vorn/source/");
    ASSERT_TRUE(entries);
    EXPECT_EQ(*entries,
              (std::vector<VfsEntry>{{"d", true}, {"libs", true}, {"only", true}, {"tmp", true}}));
    EXPECT_EQ(*vfs->list("/vorn/source"), *entries);
    EXPECT_TRUE(vfs->is_dir("/vorn/source/tmp/"));
}

TEST_F(SceneVfsTest, LibraryFilesComeFromTheLibraryUnlessEdited) {
    auto library = std::make_shared<LibrarySource>();
    library->read = [](std::string_view path) -> std::optional<Bytes> {
        if (path == "/vorn/source/libs/@builtin/x.luau") return fs::to_bytes("library copy");
        return std::nullopt;
    };
    vfs->resolver().set_library_source(library);
    EXPECT_EQ(read_text("/vorn/source/libs/@builtin/x.luau"), "library copy");
    vfs->memfs().write("/vorn/source/libs/@builtin/x.luau", fs::to_bytes("library copy"));
    vfs->with_index_mut([](AssetIndex& index) {
        index.index_module("/vorn/source/libs/@builtin/x.luau",
                           {"g", persistence::sha256_hex("library copy").str()});
        return 0;
    });
    EXPECT_EQ(read_text("/vorn/source/libs/@builtin/x.luau"), "library copy");
    vfs->memfs().write("/vorn/source/libs/@builtin/x.luau", fs::to_bytes("local edit"));
    EXPECT_EQ(read_text("/vorn/source/libs/@builtin/x.luau"), "local edit");
}

const std::string kGuid = "11111111-2222-4333-8444-555555555555";

TEST_F(SceneVfsTest, StaleWriteRule) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "local"));
    const std::string local = persistence::sha256_hex("local").str();
    const std::string other = persistence::sha256_hex("other").str();
    sent.clear();
    using S = RemoteApplySource;
    EXPECT_FALSE(vfs->should_apply_remote("/vorn/source/a.luau", other, S::DeltaStream));
    EXPECT_TRUE(vfs->local_write("/vorn/source/a.luau"));
    EXPECT_FALSE(vfs->should_apply_remote("/vorn/source/a.luau", other, S::Snapshot));
    vfs->acknowledge_local_write("/vorn/source/a.luau", local);
    EXPECT_TRUE(vfs->should_apply_remote("/vorn/source/a.luau", other, S::Snapshot));
    EXPECT_FALSE(vfs->local_write("/vorn/source/a.luau"));
    EXPECT_TRUE(sent.empty()) << "an override is not a settlement";
    ASSERT_TRUE(write("/vorn/source/a.luau", "local"));
    sent.clear();
    EXPECT_TRUE(vfs->should_apply_remote("/vorn/source/a.luau", local, S::DeltaStream));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SyncSettled>(sent[0]).path, "/vorn/source/a.luau");
    ASSERT_TRUE(write("/vorn/source/a.luau", "local"));
    EXPECT_TRUE(vfs->should_apply_remote("/vorn/source/a.luau", other, S::Checkout));
}

TEST_F(SceneVfsTest, RemoteAssetsLandWithTheirIdentity) {
    const std::string checksum = persistence::sha256_hex("remote").str();
    auto applied = vfs->apply_remote_asset("/vorn/source/r.luau", fs::to_bytes("remote"),
                                           {kGuid, checksum}, RemoteApplySource::DeltaStream);
    ASSERT_TRUE(applied);
    EXPECT_FALSE(*applied);
    EXPECT_EQ(memfs_text("/vorn/source/r.luau.meta"), *serialize_meta({kGuid, checksum}));
    EXPECT_EQ(vfs->with_index(
                  [](const AssetIndex& i) { return i.module_by_path_get("/vorn/source/r.luau"); }),
              kGuid);
    EXPECT_FALSE(vfs->local_write("/vorn/source/r.luau")) << "remote content is no local write";

    auto composite = vfs->apply_remote_asset("/vorn/source/f.material", std::nullopt,
                                             {kGuid, checksum}, RemoteApplySource::Snapshot);
    ASSERT_TRUE(composite);
    EXPECT_EQ(memfs_text("/vorn/source/f.material.meta"), *serialize_meta({kGuid, checksum}));

    for (const char* side : {"/vorn/source/a.luau.meta", "/vorn/source/x.refs/y"}) {
        vfs->add_removed_prefix(side);
        auto refused = vfs->apply_remote_asset(side, fs::to_bytes("x"), {kGuid, checksum},
                                               RemoteApplySource::Checkout);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  std::string("managed sidecar paths are metadata, not manifest assets: ") + side);
    }
    vfs->add_removed_prefix("/vorn/source/old");
    for (auto [path, skipped] :
         std::vector<std::pair<const char*, bool>>{{"/vorn/source/old", true},
                                                   {"/vorn/source/old/a.luau", true},
                                                   {"/vorn/source/older.luau", false}}) {
        auto result = vfs->apply_remote_asset(path, fs::to_bytes("remote"), {kGuid, checksum},
                                              RemoteApplySource::Checkout);
        ASSERT_TRUE(result) << path;
        EXPECT_EQ(*result, skipped) << path;
    }
}

TEST_F(SceneVfsTest, RemoteRowsAreValidatedWhereTheyEnter) {
    const std::string checksum = persistence::sha256_hex("x").str();
    for (auto [path, guid, sum] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"/vorn/source/../runtime/layers/main/entities/P/name", kGuid, checksum},
             {"/vorn/runtime/x", kGuid, checksum},
             {"/vorn/source/a.luau", "not-a-guid", checksum},
             {"/vorn/source/a.luau", kGuid, ""},
         }) {
        EXPECT_FALSE(vfs->apply_remote_asset(path, fs::to_bytes("x"), {guid, sum},
                                             RemoteApplySource::Checkout))
            << path;
    }
    EXPECT_FALSE(vfs->memfs().exists("/vorn/source/a.luau"));
}

TEST_F(SceneVfsTest, RemoteWriteFailureRecordsNoIdentity) {
    const std::string checksum = persistence::sha256_hex("x").str();
    ASSERT_TRUE(write("/vorn/source/ui.material/a.txt", "x"));
    auto refused = vfs->apply_remote_asset("/vorn/source/ui.material", fs::to_bytes("x"),
                                           {kGuid, checksum}, RemoteApplySource::Checkout);
    ASSERT_FALSE(refused) << "writing onto a category folder fails";
    EXPECT_EQ(vfs->with_index([](const AssetIndex& i) { return i.by_guid.count(kGuid); }), 0u);
}

TEST_F(SceneVfsTest, EntityTreeRenameAndCopy) {
    vfs->set_entity_locator(
        [](std::string_view layer, const std::vector<std::string>& s) -> std::optional<EntityRef> {
            if (layer != "main") return std::nullopt;
            if (s == std::vector<std::string>{"Barrel"})
                return EntityRef{"b", "Barrel", std::nullopt};
            if (s == std::vector<std::string>{"Table"})
                return EntityRef{"t", "Table", std::nullopt};
            if (s == std::vector<std::string>{"Table", "children", "Cup"})
                return EntityRef{"c", "Cup", "t"};
            return std::nullopt;
        });
    SceneFileSystem files(vfs);
    const std::string base = "/vorn/runtime/layers/main/entities/";
    ASSERT_TRUE(files.rename(base + "Barrel", base + "Table/children/Box").get());
    auto queued = vfs->drain_entity_mutations();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].kind, EntityMutation::Kind::SetParent);
    EXPECT_EQ(queued[0].value, "t");
    EXPECT_EQ(queued[1].kind, EntityMutation::Kind::Rename);
    EXPECT_EQ(queued[1].value, "Box");
    ASSERT_TRUE(files.rename(base + "Barrel", base + "Box").get());
    EXPECT_EQ(vfs->drain_entity_mutations().size(), 1u);
    EXPECT_FALSE(files.rename(base + "Table/children/Cup", base + "Cup").get())
        << "unparenting falls through to a plain move";
    EXPECT_TRUE(vfs->drain_entity_mutations().empty());
    ASSERT_TRUE(files.copy(base + "Barrel", base + "Table/children/Barrel").get());
    EXPECT_EQ(vfs->drain_entity_mutations().size(), 1u);
    ASSERT_TRUE(files.remove_file(base + "Barrel").get());
    EXPECT_TRUE(vfs->drain_entity_mutations().empty()) << "a copied entity is not despawned";
    ASSERT_TRUE(files.remove_file(base + "Table").get());
    EXPECT_EQ(vfs->drain_entity_mutations().at(0).kind, EntityMutation::Kind::Despawn);
}

TEST_F(SceneVfsTest, CopyRefusalsAndFreshIdentities) {
    ASSERT_TRUE(write("/vorn/source/a/x.luau", "local m = require('nothing.here')"));
    struct Case {
        const char* from;
        const char* to;
        const char* message;
    } cases[] = {
        {"/vorn/source/a", "/vorn/source/a/b",
         "refusing to copy `/vorn/source/a` into its own descendant `/vorn/source/a/b`"},
        {"/vorn/source/a/x.luau", "/vorn/source/a",
         "refusing to copy `/vorn/source/a/x.luau` over its own ancestor `/vorn/source/a`"},
        {"/vorn/source/a", "/vorn/source", "refusing to copy into protected path: /vorn/source"},
        {"/vorn/source/a", "/vorn/docs/x", "destination path is read-only: /vorn/docs/x"},
        {"/vorn/source/none", "/vorn/source/b", "copy: source not found: /vorn/source/none"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vfs->copy_path(c.from, c.to).error().message, c.message);
    EXPECT_TRUE(vfs->copy_path("/vorn/source/a", "/vorn/source/a"));
    ASSERT_TRUE(vfs->copy_path("/vorn/source/a", "/vorn/source/c"));
    EXPECT_EQ(memfs_text("/vorn/source/c/x.luau.refs"), memfs_text("/vorn/source/a/x.luau.refs"));
    EXPECT_NE(parse_meta_sidecar(memfs_text("/vorn/source/c/x.luau.meta"))->guid,
              parse_meta_sidecar(memfs_text("/vorn/source/a/x.luau.meta"))->guid);
}

TEST_F(SceneVfsTest, RemoveHidesAndReportsProtectedPaths) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "x"));
    sent.clear();
    ASSERT_TRUE(vfs->remove("/vorn/source/a.luau"));
    EXPECT_FALSE(vfs->exists("/vorn/source/a.luau"));
    EXPECT_FALSE(vfs->memfs().exists("/vorn/source/a.luau.meta"));
    EXPECT_FALSE(vfs->local_write("/vorn/source/a.luau"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(std::get<SyncDelete>(sent[0]).path, "/vorn/source/a.luau");
    EXPECT_EQ(vfs->remove("/vorn/source").error().message,
              "refusing to remove protected path: /vorn/source");
    EXPECT_EQ(vfs->remove_tree("/vorn/source/libs/").error().message,
              "refusing to recursively remove protected path: /vorn/source/libs");
    ASSERT_TRUE(write("/vorn/source/.world_settings", "[vfs]\nallow_recursive_remove = false\n"));
    ASSERT_TRUE(write("/vorn/source/d/x.luau", "x"));
    EXPECT_EQ(vfs->remove_tree("/vorn/source/d").error().message,
              "recursive remove is disabled (vfs.allow_recursive_remove = false)");
    ASSERT_TRUE(write("/vorn/source/a.luau", "again"));
    EXPECT_TRUE(vfs->exists("/vorn/source/a.luau")) << "a write un-hides its path";
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

TEST_F(ManifestBackedTest, PrefetchFillsTheCacheAndWakesWaiters) {
    add_row(1, "/vorn/source/remote.png", "far away", false);
    provider->add("far away");
    EXPECT_EQ(read_text("/vorn/source/remote.png"), "<source files handled by MemFs layer>");
    std::thread worker([&] { vfs->prefetch_path("/vorn/source/remote.png"); });
    EXPECT_TRUE(vfs->wait_prefetched("/vorn/source/remote.png", std::chrono::seconds(10)));
    worker.join();
    EXPECT_TRUE(vfs->is_prefetched("/vorn/source/remote.png"));
    EXPECT_EQ(read_text("/vorn/source/remote.png"), "far away");
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

TEST_F(ManifestBackedTest, SyncStatusAndConflicts) {
    add_row(1, "/vorn/source/a/b.luau", "backend", false);
    const std::string local = *store->put(fs::to_bytes("local edit"));
    {
        std::unique_lock guard(view->pending_lock);
        view->pending["/vorn/source/a/b.luau"] = {"/vorn/source/a/b.luau", local, std::nullopt,
                                                  true};
        view->pending["/vorn/source/c.luau"] = {"/vorn/source/c.luau", local, std::nullopt, false};
    }
    auto applied = std::make_shared<std::atomic<std::uint64_t>>(7);
    vfs->set_sync_progress(applied);
    EXPECT_EQ(read_text("/vorn/runtime/sync/status"),
              "{\n  \"conflicts\": 1,\n  \"content_synced\": false,\n  \"pending_writes\": 2,\n  "
              "\"progress\": {\n"
              "    \"applied\": 7,\n    \"expected\": null\n  },\n  \"subscribed\": false\n}");
    const std::string name = "::vorn::source::a::b.luau";
    EXPECT_EQ(*vfs->list_dir("/vorn/runtime/sync/conflicts"),
              (std::vector<std::string>{name, name + ".meta.json"}));
    EXPECT_EQ(read_text("/vorn/runtime/sync/conflicts/" + name), "local edit");
    EXPECT_EQ(read_text("/vorn/runtime/sync/conflicts/" + name + ".meta.json"),
              "{\n  \"backend_sha\": \"" + digest_of("backend") +
                  "\",\n  \"base_sha\": null,\n  \"isBinary\": false,\n"
                  "  \"local_sha\": \"" +
                  local + "\"\n}");
    EXPECT_EQ(read_text("/vorn/runtime/sync/conflicts/::vorn::source::c.luau"),
              "<no conflict for /vorn/source/c.luau>");
    EXPECT_EQ(read_text("/vorn/runtime/sync/conflicts/"), "<cannot read directory — use ls>");
    {
        std::unique_lock busy(view->pending_lock);
        EXPECT_TRUE(vfs->list_dir("/vorn/runtime/sync/conflicts")->empty())
            << "a busy table lists nothing";
    }
}

}  // namespace
}  // namespace vorn::vfs

#include <fstream>

namespace vorn::vfs {
namespace {

TEST_F(SceneVfsTest, BuiltinSideFilesFromTheDevelopmentSourceTree) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir.path() / "lib" / "ui");
    const std::string meta = "guid: \"g1\"\nchecksum: \"c1\"\n";
    std::ofstream(dir.path() / "lib" / "ui" / "b.luau.meta") << meta;
    std::ofstream(dir.path() / "secret.meta") << meta;
    vfs->set_dev_library_dir((dir.path() / "lib").string());
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/vorn/source/libs/@builtin/ui/b.luau.meta", meta},
        {"/vorn/source/libs/@builtin/ui/missing.meta", std::nullopt},
        {"/vorn/source/libs/@builtin/../secret.meta", std::nullopt},
        {"/vorn/source/libs/@builtin/ui\\..\\..\\secret.meta", std::nullopt},
        {"/vorn/source/libs/@kit/ui/b.luau.meta", std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(vfs->read_meta_any_layer(path), expected) << path;
}

}  // namespace
}  // namespace vorn::vfs
