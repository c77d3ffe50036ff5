#include <gtest/gtest.h>

#include <thread>

#include "scene_vfs_fixture.hpp"
#include "vorn_vfs/projection.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;

Dep dep(std::string guid, std::string literal, std::uint32_t line, std::string via) {
    return {std::move(guid),    {},   std::nullopt,  std::nullopt,
            std::move(literal), line, std::move(via)};
}

TEST_F(SceneVfsTest, ReadsProjectMovedModulesWithoutChangingStoredBytes) {
    vfs->with_index_mut([](AssetIndex& index) {
        index.index_module("/vorn/source/new/place.module", {"G", "sum"});
        index.index_module("/vorn/source/mats/wood.material", {"W", "sum"});
        return 0;
    });
    const std::string stored =
        "local m = require(\"old.place\")\r\nprint(\"old.place\")\r\nlocal r = "
        "require(\".rel\")\r\n"
        "local w = asset.ref(\"old.wood\")\r\n";
    vfs->memfs().write("/vorn/source/a.luau", fs::to_bytes(stored));
    RefsFile refs;
    refs.deps = {dep("G", "old.place", 1, "require"), dep("G", ".rel", 3, "require"),
                 dep("W", "old.wood", 4, "asset_ref")};
    vfs->memfs().write("/vorn/source/a.luau.refs", fs::to_bytes(refs.to_json()));
    EXPECT_EQ(
        read_text("/vorn/source/a.luau"),
        "local m = require(\"new.place\")\nprint(\"old.place\")\nlocal r = require(\".rel\")\n"
        "local w = asset.ref(\"mats.wood\")\n");
    EXPECT_EQ(memfs_text("/vorn/source/a.luau"), stored);
    EXPECT_EQ(vfs->projected_paths(), std::set<std::string>{"/vorn/source/a.luau"});
    EXPECT_EQ(read_text("/vorn/source/a.luau.refs"), "<path not found: /vorn/source/a.luau.refs>");
}

TEST_F(SceneVfsTest, RecordedSourcesNamingAMovedModuleAreRewrittenOnce) {
    vfs->with_index_mut([](AssetIndex& index) {
        index.index_module("/vorn/source/new/place.module", {"G", "sum"});
        return 0;
    });
    RefsFile refs;
    refs.deps = {dep("G", "old.place", 1, "require")};
    const auto source = [&](const std::string& path, const std::string& text) {
        vfs->memfs().write(path, fs::to_bytes(text));
        vfs->memfs().write(path + ".refs", fs::to_bytes(refs.to_json()));
        vfs->record_moved_reference(path);
    };
    source("/vorn/source/a.luau", "local m = require(\"old.place\")\nprint(\"old.place\")\n");
    source("/vorn/source/b.luau", "local m = require(\"old.place\")\n");
    source("/vorn/source/c.luau", "local m = require(\"new.place\")\n");
    vfs->record_moved_reference("/vorn/source/gone.luau");
    vfs->drain_events();

    EXPECT_EQ(vfs->reconcile_moved_refs(),
              (std::vector<std::string>{"/vorn/source/a.luau", "/vorn/source/b.luau"}));
    EXPECT_EQ(memfs_text("/vorn/source/a.luau"),
              "local m = require(\"new.place\")\nprint(\"old.place\")\n")
        << "only the literal on the reference's own line changes";
    EXPECT_EQ(memfs_text("/vorn/source/b.luau"), "local m = require(\"new.place\")\n");
    std::set<std::string> written;
    for (const auto& event : vfs->drain_events())
        if (event.kind == VfsChangeEvent::Kind::Written) written.insert(event.path);
    EXPECT_EQ(written.count("/vorn/source/c.luau"), 0u) << "a source already current is left";
    EXPECT_EQ(written.count("/vorn/source/a.luau"), 1u);

    source("/vorn/source/d.luau", "local m = require(\"old.place\")\n");
    vfs->memfs().write("/vorn/source/d.luau.refs", fs::to_bytes("not json"));
    EXPECT_TRUE(vfs->reconcile_moved_refs().empty()) << "a bad side file skips the source";
    EXPECT_TRUE(vfs->reconcile_moved_refs().empty()) << "every pass empties the set";
}

TEST(ReferenceEdits, LineEditsTouchTheFirstLiteralOnTheirLineAndOthersEveryOne) {
    const std::string text = "a(\"x\") b(\"x\")\nc('x')\nd(\"y\")";
    EXPECT_EQ(apply_reference_edits(text, {{1, "x", "z"}}), "a(\"z\") b(\"x\")\nc('x')\nd(\"y\")");
    EXPECT_EQ(apply_reference_edits(text, {{std::nullopt, "x", "z"}, {3, "y", "w"}}),
              "a(\"z\") b(\"z\")\nc('z')\nd(\"w\")");
    EXPECT_EQ(apply_reference_edits(text, {}), text);
}

TEST_F(SceneVfsTest, FilesWithoutLinePassDependenciesComeBackByteForByte) {
    const std::string stored = "local x = 1\r\n";
    vfs->memfs().write("/vorn/source/b.luau", fs::to_bytes(stored));
    RefsFile refs;
    refs.deps = {dep("missing", "y", 1, "asset_ref")};
    vfs->memfs().write("/vorn/source/b.luau.refs", fs::to_bytes(refs.to_json()));
    EXPECT_EQ(read_text("/vorn/source/b.luau"), stored);
}

TEST(RequireKeys, ByPlaceOfTheTarget) {
    struct Case {
        const char* source;
        const char* target;
        std::optional<std::string> source_package, target_package;
        const char* key;
    } cases[] = {
        {"/vorn/source/ui/panel.luau", "/vorn/source/ui/button.luau", std::nullopt, std::nullopt,
         ".button"},
        {"/vorn/source/ui/panel.luau", "/vorn/source/ui/list.module/init.luau", std::nullopt,
         std::nullopt, ".list"},
        {"/vorn/source/fx/a.luau", "/vorn/source/fx/deep/b.luau", "~fx", "~fx", "@root::fx.deep.b"},
        {"/vorn/source/a.luau", "/vorn/source/lib/x/b.luau", std::nullopt, std::nullopt,
         "@root::lib.x.b"},
        {"/vorn/source/a.luau", "/vorn/source/pkg/b.luau", std::nullopt, "pkg", "~pkg.b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(require_key_for_dependency("require", c.source, c.target, "id", "last",
                                             c.source_package, c.target_package),
                  c.key)
            << c.target;
    }
    EXPECT_EQ(
        require_key_for_dependency("tools.use", "", "/t", "a.b", "b", std::nullopt, std::nullopt),
        "b");
    EXPECT_EQ(
        require_key_for_dependency("vfs_read", "", "/t", "a.b", "b", std::nullopt, std::nullopt),
        "/t");
}

TEST(LiteralReplacement, QuotedOccurrencesOnly) {
    EXPECT_EQ(replace_quoted_literal("f('a') g(\"a\") a", "a", "b"), "f('b') g(\"b\") a");
    EXPECT_EQ(replace_first_quoted_literal("f('a') g('a')", "a", "b"), "f('b') g('a')");
    EXPECT_EQ(replace_first_quoted_literal("x a y", "a", "b"), "x a y");
    EXPECT_EQ(localize_identity(std::string("@kit"), "@kit::ui.x"), "ui.x");
    EXPECT_EQ(localize_identity(std::nullopt, "@kit::ui.x"), "@kit::ui.x");
    EXPECT_TRUE(is_relative_require("~.a"));
    EXPECT_FALSE(is_relative_require("a"));
}

TEST_F(SceneVfsTest, EntryFilesStandForTheirFolder) {
    EXPECT_EQ(asset_folder_for_path("/vorn/source/materials/gold.material/mat.yaml"),
              "/vorn/source/materials/gold.material");
    EXPECT_EQ(asset_folder_for_path("/vorn/source/scripts/a.luau"), "/vorn/source/scripts/a.luau");
    EXPECT_EQ(asset_folder_for_path("/vorn/source/x.bundle/entity_template"),
              "/vorn/source/x.bundle/entity_template");
}

TEST(RenderSurfaces, NonBlockingAndBlockingReads) {
    RenderSurfaceState state;
    state.set_known({"minimap"});
    EXPECT_EQ(state.try_read("minimap.png").error().message, "not ready");
    EXPECT_EQ(state.try_read("minimap").error().message, "not ready");
    EXPECT_EQ(state.take_requests(), std::vector<std::string>{"minimap"})
        << "one request is queued";
    EXPECT_EQ(state.try_read("other.png").error().message, "render texture 'other' not found");
    EXPECT_EQ(
        state.read("minimap.png", std::chrono::milliseconds(50)).error().message,
        "render texture 'minimap' capture timed out (0s) — is a camera rendering to this target?");
    std::thread capture([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        state.store_capture("minimap", Bytes{1, 2, 3});
    });
    auto png = state.read("minimap.png");
    capture.join();
    ASSERT_TRUE(png);
    EXPECT_EQ(*png, (Bytes{1, 2, 3}));
    EXPECT_EQ(state.file_names(), std::vector<std::string>{"minimap.png"});
}

TEST_F(SceneVfsTest, RenderSurfaceRoutesUseTheCaptureState) {
    vfs->render_surfaces().set_known({"cam"});
    EXPECT_EQ(vfs->try_read("/vorn/runtime/render_surfaces/cam.png").error().message, "not ready");
    vfs->render_surfaces().store_capture("cam", Bytes{9});
    EXPECT_EQ(*vfs->read("/vorn/runtime/render_surfaces/cam.png"), Bytes{9});
}

}  // namespace
}  // namespace vorn::vfs
