#include <gtest/gtest.h>

#include "blob_test_support.hpp"
#include "scene_vfs_fixture.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/sidecar.hpp"
#include "vorn_vfs/write_notifier.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;

TEST_F(SceneVfsTest, WriteGatesRefuseWithTheirMessages) {
    struct Case {
        std::function<void()> setup;
        const char* path;
        std::string message_start;
    } cases[] = {
        {[] {}, "/vorn/runtime/STATE", "path is read-only: /vorn/runtime/STATE"},
        {[] {}, "/vorn/runtime/jobs/a", "path is read-only: /vorn/runtime/jobs/a"},
        {[] {}, "/vorn/source/a.luau.meta",
         "'/vorn/source/a.luau.meta' is an engine-managed sidecar"},
        {[] {}, "/vorn/source/libs/@x/a.luau",
         "cannot write `/vorn/source/libs/@x/a.luau` into /source/libs/"},
        {[] {}, "/vorn/source/libs/loose.json",
         "cannot write `/vorn/source/libs/loose.json` into /source/libs/"},
        {[] {}, "/vorn/source/levels/tree.prefab/a.json",
         "cannot create asset folder `tree.prefab`"},
        {[this] { vfs->session_lost = true; }, "/vorn/source/a.luau",
         "the live world session is lost"},
        {[this] { vfs->world_unbound = true; }, "/vorn/source/a.luau", "no world is bound yet"},
        {[this] { vfs->read_only_workspace = true; }, "/vorn/source/a.luau",
         "workspace is read-only"},
    };
    for (const auto& c : cases) {
        vfs->session_lost = false;
        vfs->world_unbound = false;
        vfs->read_only_workspace = false;
        c.setup();
        auto status = write(c.path, "x");
        ASSERT_FALSE(status) << c.path;
        EXPECT_EQ(status.error().message.rfind(c.message_start, 0), 0u) << status.error().message;
        EXPECT_FALSE(vfs->memfs().exists(normalize_vfs_path(c.path)))
            << "a refusal changes nothing";
    }
}

TEST_F(SceneVfsTest, WritableAreasAndTemporaryFiles) {
    EXPECT_TRUE(write("source/a.luau", "return 1"));
    EXPECT_EQ(memfs_text("/vorn/source/a.luau"), "return 1");
    EXPECT_TRUE(write("/vorn/runtime/logs/x.txt", "log"));
    EXPECT_TRUE(write("/vorn/runtime/recordings/r.bin", "rec"));
    vfs->session_lost = true;
    sent.clear();
    EXPECT_TRUE(write("/vorn/source/tmp/scratch.txt", "t"));
    EXPECT_TRUE(sent.empty()) << "temporary files are not synced";
    EXPECT_NE(memfs_text("/vorn/source/tmp/scratch.txt.meta"), "<absent>");
    vfs->session_lost = false;
    EXPECT_TRUE(write("/vorn/source/libs/@builtin/ui/a.luau", "return 2"));
    ASSERT_TRUE(vfs->mkdir("/vorn/source/libs/@x"));
    EXPECT_TRUE(write("/vorn/source/libs/@x/a.luau", "return 3"));
    EXPECT_TRUE(
        write("/vorn/source/libs/import.json",
              R"({"$schema": "vorn/world-import/v1", "world_guid": "w", "resolved_commit": "c"})"));
}

TEST_F(SceneVfsTest, MetaSideFileAndIdentityKeptAcrossWrites) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "return 1"));
    auto first = parse_meta_sidecar(memfs_text("/vorn/source/a.luau.meta"));
    ASSERT_TRUE(first);
    EXPECT_EQ(memfs_text("/vorn/source/a.luau.meta"),
              "guid: \"" + first->guid + "\"\nchecksum: \"" +
                  persistence::sha256_hex("return 1").str() + "\"\n");
    ASSERT_TRUE(write("/vorn/source/a.luau", "return 2"));
    auto second = parse_meta_sidecar(memfs_text("/vorn/source/a.luau.meta"));
    EXPECT_EQ(second->guid, first->guid);
    EXPECT_EQ(second->checksum, persistence::sha256_hex("return 2").str());
    EXPECT_EQ(read_text("/vorn/source/a.luau.meta"), "<path not found: /vorn/source/a.luau.meta>");
    EXPECT_FALSE(vfs->exists("/vorn/source/a.luau.meta"));
    EXPECT_EQ(vfs->with_index(
                  [](const AssetIndex& i) { return i.module_by_path_get("/vorn/source/a.luau"); }),
              first->guid);
}

TEST_F(SceneVfsTest, RefsSideFileFollowsTheSource) {
    ASSERT_TRUE(write("/vorn/source/plain.luau", "print(1)"));
    EXPECT_EQ(memfs_text("/vorn/source/plain.luau.refs"), "<absent>")
        << "no empty table is created";
    ASSERT_TRUE(write("/vorn/source/a.luau", "local x = require(\"missing.mod\")"));
    auto table = RefsFile::from_json(memfs_text("/vorn/source/a.luau.refs"));
    ASSERT_TRUE(table);
    ASSERT_EQ(table->unresolved_deps.size(), 1u);
    EXPECT_EQ(vfs->unresolved_ref_paths(), std::set<std::string>{"/vorn/source/a.luau"});
    ASSERT_TRUE(write("/vorn/source/a.luau", "print(2)"));
    EXPECT_EQ(memfs_text("/vorn/source/a.luau.refs"), RefsFile::empty().to_json());
    EXPECT_TRUE(vfs->unresolved_ref_paths().empty());
    vfs->drain_events();
    ASSERT_TRUE(write("/vorn/source/a.luau", "print(3)"));
    for (const auto& e : vfs->drain_events())
        EXPECT_NE(e.path, "/vorn/source/a.luau.refs") << "unchanged table";
}

TEST_F(SceneVfsTest, PlayLockShadowsAndKeepsTheFirstPrePlayCopy) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "before play"));
    vfs->play_write_lock = true;
    vfs->read_only_workspace = true;
    ASSERT_TRUE(write("/vorn/source/a.luau", "edit 1"));
    ASSERT_TRUE(write("/vorn/source/a.luau", "edit 2"));
    ASSERT_TRUE(write("/vorn/source/new.luau", "fresh"));
    EXPECT_TRUE(vfs->is_play_shadowed("/vorn/source/a.luau"));
    auto original = vfs->play_shadow_original("/vorn/source/a.luau");
    ASSERT_TRUE(original && original->has_value());
    EXPECT_EQ(fs::to_string(**original), "before play");
    auto absent = vfs->play_shadow_original("/vorn/source/new.luau");
    ASSERT_TRUE(absent);
    EXPECT_FALSE(absent->has_value()) << "the file did not exist before play";
    EXPECT_EQ(read_text("/vorn/source/a.luau"), "edit 2");
    EXPECT_FALSE(vfs->check_play_write_lock("/vorn/source/a.luau"));
    vfs->world_unbound = true;
    EXPECT_FALSE(write("/vorn/source/a.luau", "edit 3")) << "an unbound world still refuses";
}

TEST_F(SceneVfsTest, OutgoingSyncIsToldOnlyAfterTheBytesAreStored) {
    std::vector<std::string> seen_at_send;
    vfs->set_sync_outbox([&](OutgoingSyncMessage m) {
        if (auto* w = std::get_if<SyncWrite>(&m)) seen_at_send.push_back(read_text(w->path));
        sent.push_back(std::move(m));
        return true;
    });
    ASSERT_TRUE(write("/vorn/source/a.luau", "v1"));
    ASSERT_EQ(sent.size(), 1u);
    const auto& message = std::get<SyncWrite>(sent[0]);
    EXPECT_EQ(message.digest, persistence::sha256_hex("v1").str());
    EXPECT_EQ(fs::to_string(*message.text), "v1");
    EXPECT_FALSE(message.base);
    EXPECT_EQ(seen_at_send, std::vector<std::string>{"v1"});
    EXPECT_EQ(vfs->local_write("/vorn/source/a.luau")->checksum, message.digest);
}

TEST_F(SceneVfsTest, DevelopmentWriteBackOnlyForTheBuiltinLibrary) {
    ASSERT_TRUE(vfs->mkdir("/vorn/source/libs/@kit"));
    ASSERT_TRUE(write("/vorn/source/libs/@kit/a.luau", "return 1"));
    ASSERT_TRUE(write("/vorn/source/libs/@builtin/ui/b.luau", "return 2"));
    std::vector<std::string> write_backs;
    for (const auto& m : vfs->drain_mutations()) {
        if (m.kind == VfsMutation::Kind::DevWriteBack) write_backs.push_back(m.first);
    }
    EXPECT_EQ(write_backs,
              (std::vector<std::string>{"@builtin/ui/b.luau", "@builtin/ui/b.luau.meta"}));
    vfs->play_write_lock = true;
    ASSERT_TRUE(write("/vorn/source/libs/@builtin/ui/b.luau", "return 3"));
    for (const auto& m : vfs->drain_mutations()) {
        EXPECT_FALSE(m.kind == VfsMutation::Kind::DevWriteBack && m.first == "@builtin/ui/b.luau")
            << "shadowed library edits are not written back";
    }
}

class CacheOnlyTest : public SceneVfsTest {
  protected:
    Bytes binary() { return Bytes{0xFF, 0x00, 0xFE, 0x01}; }
};

TEST_F(CacheOnlyTest, BinaryContentLivesInTheBlobStoreOnly) {
    vorn::vfs::testing::TempDir dir;
    auto store = BlobStore::open(dir.path(), std::make_shared<vorn::vfs::testing::MapProvider>());
    ASSERT_TRUE(store);
    vfs->set_blob_store(*store);
    ASSERT_TRUE(vfs->write("/vorn/source/tex.png", binary()));
    EXPECT_FALSE(vfs->memfs().is_file("/vorn/source/tex.png"));
    EXPECT_EQ(vfs->cache_only_digest("/vorn/source/tex.png"),
              persistence::sha256_hex(binary()).str());
    EXPECT_EQ(*vfs->read("/vorn/source/tex.png"), binary());
    EXPECT_TRUE(vfs->exists("/vorn/source/tex.png"));
    EXPECT_FALSE(std::get<SyncWrite>(sent.back()).text)
        << "binary content travels without its bytes";
    EXPECT_EQ(*vfs->list_dir("/vorn/source"), (std::vector<std::string>{"libs", "tex.png", "tmp"}));
}

TEST_F(CacheOnlyTest, PackBootStoreWithoutFolderKeepsTheWrite) {
    vfs->set_blob_store(
        BlobStore::without_backend(std::make_shared<vorn::vfs::testing::MapProvider>()));
    ASSERT_TRUE(vfs->write("/vorn/source/tex.png", binary()));
    auto back = vfs->read("/vorn/source/tex.png");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, binary());
}

TEST_F(SceneVfsTest, WorldSettingsReloadAndParse) {
    ASSERT_TRUE(write(
        "/vorn/source/.world_settings",
        "# comment\n  # indented\n[physics]\ntick_rate = \"60\"\na=b=c\nnoequals\n[]\ntop = 1\n"));
    const WorldSettings s = vfs->settings();
    EXPECT_EQ(s.values.at("physics.tick_rate"), "60");
    EXPECT_EQ(s.values.at("physics.a"), "b=c");
    EXPECT_EQ(s.values.at("top"), "1");
    EXPECT_EQ(s.values.size(), 3u);
}

TEST_F(SceneVfsTest, SideEffectsQueueTheirMutations) {
    vfs->set_entity_locator(
        [](std::string_view, const std::vector<std::string>& segments) -> std::optional<EntityRef> {
            if (segments == std::vector<std::string>{"Player"})
                return EntityRef{"e1", "Player", std::nullopt};
            if (segments == std::vector<std::string>{"Player", "children", "Gun"})
                return EntityRef{"e2", "Gun", "e1"};
            return std::nullopt;
        });
    int observed = 0;
    vfs->set_write_observer([&](const std::string&, const std::string&) { ++observed; });
    ASSERT_TRUE(vfs->write_quiet("/vorn/runtime/layers/main/entities/Player/position",
                                 fs::to_bytes("[1,2,3]")));
    ASSERT_TRUE(write("/vorn/runtime/layers/main/entities/Player/children/Gun/name", "Rifle"));
    ASSERT_TRUE(
        write("/vorn/runtime/layers/main/entities/Player/components/x", R"({"type": "Light"})"));
    ASSERT_TRUE(write("/vorn/runtime/layers/main/entities/Ghost/position", "[0,0,0]"));
    ASSERT_TRUE(write("/vorn/source/world.scene/scene.json", "{}"));
    ASSERT_TRUE(write("/vorn/source/assets/barrel.bundle/asset.json", "{}"));
    auto mutations = vfs->drain_mutations();
    std::vector<std::string> shown;
    for (const auto& m : mutations)
        shown.push_back(m.display());
    auto has = [&](const std::string& s) {
        return std::find(shown.begin(), shown.end(), s) != shown.end();
    };
    EXPECT_TRUE(has("SetTransform(e1)"));
    EXPECT_EQ(mutations.front().second, "{\"position\":[1,2,3]}");
    EXPECT_TRUE(has("RegisterScene(/vorn/source/world.scene)"));
    EXPECT_TRUE(has("RestoreComposedAsset(/vorn/source/assets/barrel.bundle)"));
    auto entity = vfs->drain_entity_mutations();
    ASSERT_EQ(entity.size(), 2u);
    EXPECT_EQ(entity[0].kind, EntityMutation::Kind::Rename);
    EXPECT_EQ(entity[0].entity_id, "e2");
    EXPECT_EQ(entity[1].kind, EntityMutation::Kind::AddComponent);
    EXPECT_FALSE(entity[1].init_json);
    EXPECT_EQ(observed, 3)
        << "quiet writes, component envelopes and unknown entities end before the observer";
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

using RemoteSideFiles = testing::SceneVfsTest;

TEST_F(RemoteSideFiles, AreStoredAndFeedTheDependents) {
    (void)take_remote_changes();  // the list is process-wide
    const std::string meta = "guid: \"g\"\nchecksum: \"c\"\n";
    ASSERT_TRUE(vfs->write_with_origin("/vorn/source/a.luau.meta", fs::to_bytes(meta),
                                       WriteOrigin::Remote));
    EXPECT_EQ(memfs_text("/vorn/source/a.luau.meta"), meta);
    RefsFile refs;
    refs.deps.push_back({"target",
                         {DepOrigin::Kind::Local, "", ""},
                         std::nullopt,
                         std::nullopt,
                         "t",
                         1u,
                         "require"});
    refs.unresolved_deps.push_back({"u", 2u, "require"});
    ASSERT_TRUE(vfs->write_with_origin("/vorn/source/a.luau.refs", fs::to_bytes(refs.to_json()),
                                       WriteOrigin::Remote));
    EXPECT_EQ(vfs->dependents_of("target"), std::vector<std::string>{"/vorn/source/a.luau"});
    EXPECT_EQ(vfs->unresolved_ref_paths(), std::set<std::string>{"/vorn/source/a.luau"});
    EXPECT_FALSE(vfs->local_write("/vorn/source/a.luau.refs"));
    auto changes = take_remote_changes();
    EXPECT_EQ(changes.size(), 2u);
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

// Who follows the sources from another thread is woken by changes under /vorn/source only,
// and a signal given while nobody waited is kept for the next wait.
TEST_F(SceneVfsTest, SourceChangesWakeTheWriteNotifier) {
    WriteNotifier& notifier = vfs_write_notifier();
    const auto none = std::chrono::milliseconds(0);
    notifier.wait_for(none);  // whatever an earlier step left

    ASSERT_TRUE(write("/vorn/source/a.luau", "return 1"));
    ASSERT_TRUE(write("/vorn/source/b.luau", "return 2"));
    EXPECT_TRUE(notifier.wait_for(none));
    EXPECT_FALSE(notifier.wait_for(none)) << "a burst of writes is one wake-up";

    ASSERT_TRUE(vfs->remove("/vorn/source/a.luau"));
    EXPECT_TRUE(notifier.wait_for(none));

    // Written or refused, other areas never wake it.
    (void)write("/vorn/sourcery/x.txt", "x");
    (void)write("/vorn/tmp/x.txt", "x");
    EXPECT_FALSE(notifier.wait_for(none));
}

}  // namespace
}  // namespace vorn::vfs

namespace vorn::vfs {
namespace {

using WaitingRefs = testing::SceneVfsTest;

TEST_F(WaitingRefs, BindOnceTheirTargetArrivesAndStopWaitingWhenTheSourceIsGone) {
    ASSERT_TRUE(write("/vorn/source/a.luau", "local m = require(\"/vorn/source/later.luau\")"));
    ASSERT_TRUE(write("/vorn/source/b.luau", "local m = require(\"never\")"));
    ASSERT_EQ(vfs->unresolved_ref_paths(),
              (std::set<std::string>{"/vorn/source/a.luau", "/vorn/source/b.luau"}));
    (void)vfs->reconcile_waiting_refs();
    vfs->drain_mutations();
    vfs->drain_events();

    ASSERT_TRUE(write("/vorn/source/later.luau", "return {}"));
    vfs->drain_mutations();
    vfs->drain_events();
    EXPECT_EQ(vfs->reconcile_waiting_refs(), std::vector<std::string>{"/vorn/source/a.luau"});
    auto table = RefsFile::from_json(memfs_text("/vorn/source/a.luau.refs"));
    ASSERT_TRUE(table);
    EXPECT_TRUE(table->unresolved_deps.empty());
    ASSERT_EQ(table->deps.size(), 1u);
    EXPECT_EQ(vfs->unresolved_ref_paths(), std::set<std::string>{"/vorn/source/b.luau"});
    auto mutations = vfs->drain_mutations();
    ASSERT_EQ(mutations.size(), 1u);
    EXPECT_EQ(mutations[0].display(), "AssetSourceWritten(/vorn/source/a.luau, local)");
    bool announced = false;
    for (const auto& event : vfs->drain_events())
        announced = announced || (event.kind == VfsChangeEvent::Kind::Written &&
                                  event.path == "/vorn/source/a.luau.refs");
    EXPECT_TRUE(announced) << "the new table is announced as written";

    EXPECT_TRUE(vfs->reconcile_waiting_refs().empty()) << "an unchanged index is not rescanned";

    ASSERT_TRUE(vfs->memfs().remove("/vorn/source/b.luau"));
    ASSERT_TRUE(write("/vorn/source/other.luau", "return 1"));
    EXPECT_TRUE(vfs->reconcile_waiting_refs().empty());
    EXPECT_TRUE(vfs->unresolved_ref_paths().empty()) << "a source that is gone stops waiting";
}

using WorldModelParts = testing::SceneVfsTest;

TEST_F(WorldModelParts, AreDecomposedOnFirstReadOrListingAndKeptAfterwards) {
    int calls = 0;
    bool gives_parts = false;
    vfs->resolver().set_model_decomposer(
        [&](std::string_view root) -> VfsResult<std::vector<std::pair<std::string, Bytes>>> {
            ++calls;
            if (!gives_parts) return VfsError::other("not imported");
            EXPECT_EQ(root, "/vorn/source/props/ship.glb");
            return std::vector<std::pair<std::string, Bytes>>{
                {"metadata", fs::to_bytes("{\"name\":\"ship\"}")},
                {"mesh/hull", fs::to_bytes("ship.glb/mesh/hull")}};
        });
    ASSERT_TRUE(write("/vorn/source/props/ship.glb", "glTF"));
    ASSERT_TRUE(write("/vorn/source/props/notes.txt", "x"));

    EXPECT_FALSE(vfs->read("/vorn/source/props/ship.glb/metadata"));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(vfs->read("/vorn/source/props/ship.glb/metadata"))
        << "a model that gave nothing is tried again";
    EXPECT_EQ(calls, 2);

    gives_parts = true;
    auto metadata = vfs->read("/vorn/source/props/ship.glb/metadata");
    ASSERT_TRUE(metadata);
    EXPECT_EQ(fs::to_string(*metadata), "{\"name\":\"ship\"}");
    EXPECT_FALSE(vfs->read("/vorn/source/props/ship.glb/mesh/keel"));
    auto listing = vfs->list_dir("/vorn/source/props/ship.glb");
    ASSERT_TRUE(listing);
    EXPECT_EQ(*listing, (std::vector<std::string>{"mesh", "metadata"}));
    EXPECT_EQ(calls, 3) << "the parts are kept once decomposed";
    EXPECT_EQ(fs::to_string(*vfs->read("/vorn/source/props/ship.glb")), "glTF");

    EXPECT_FALSE(vfs->read("/vorn/source/props/notes.txt/metadata"));
    EXPECT_EQ(calls, 3) << "only model files are decomposed";
}

TEST_F(WorldModelParts, GoWithTheModelsBytesAndComeBackFromTheNewOnes) {
    int calls = 0;
    vfs->resolver().set_model_decomposer(
        [&](std::string_view root) -> VfsResult<std::vector<std::pair<std::string, Bytes>>> {
            ++calls;
            auto bytes = vfs->read(root);
            if (!bytes) return bytes.error();
            return std::vector<std::pair<std::string, Bytes>>{{"metadata", *bytes},
                                                              {"mesh/hull", fs::to_bytes("hull")}};
        });
    const std::string model = "/vorn/source/props/ship.glb";
    auto metadata = [&](const std::string& root) -> std::optional<std::string> {
        auto bytes = vfs->read(root + "/metadata");
        if (!bytes) return std::nullopt;
        return fs::to_string(*bytes);
    };
    ASSERT_TRUE(write(model, "first"));
    EXPECT_EQ(metadata(model), "first");

    ASSERT_TRUE(write(model, "second"));
    EXPECT_FALSE(vfs->memfs().read(model + "/mesh/hull")) << "the old parts are gone at once";
    EXPECT_EQ(metadata(model), "second");
    EXPECT_EQ(calls, 2);

    ASSERT_TRUE(vfs->move_path(model, "/vorn/source/props/boat.glb"));
    EXPECT_FALSE(vfs->memfs().read(model + "/metadata"));
    EXPECT_EQ(metadata("/vorn/source/props/boat.glb"), "second");
    EXPECT_EQ(calls, 3);

    ASSERT_TRUE(vfs->remove("/vorn/source/props/boat.glb"));
    EXPECT_TRUE(vfs->memfs().list_prefix("/vorn/source/props/boat.glb/").empty());
    EXPECT_FALSE(metadata("/vorn/source/props/boat.glb"));
    EXPECT_EQ(calls, 3) << "a removed model is not decomposed again";
}

}  // namespace
}  // namespace vorn::vfs
