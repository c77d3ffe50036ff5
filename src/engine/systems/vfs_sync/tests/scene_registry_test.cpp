// Scenes written into the VFS register under their id: a stable "scene_id" replaces its record,
// a scene without one gets a fresh id on every write.

#include "vorn_engine/scene_registry.hpp"
#include "vorn_engine/apply_vfs_mutations.hpp"

#include <gtest/gtest.h>
#include <vorn_fs/file_system.hpp>
#include <vorn_vfs/asset_categories.hpp>

#include <string>

namespace vorn::engine {
namespace {

using vfs::VfsMutation;

class SceneRegistration : public ::testing::Test {
  protected:
    void write(const std::string& path, const std::string& json) {
        apply_register_scene(
            world, {VfsMutation::Kind::RegisterScene, false, path, {}, fs::to_bytes(json)});
    }
    const SceneRegistry& registry() { return *world.resource<SceneRegistry>(); }
    ecs::World world;
};

TEST_F(SceneRegistration, AScenesIdentityComesFromItsJsonElseFromItsPath) {
    struct Case {
        const char* path;
        const char* json;
        const char* name;
        std::optional<std::string> id;  // none: a generated one
        bool library;
    };
    const Case cases[] = {
        {"/vorn/source/scenes/arena.scene", "{}", "arena", std::nullopt, false},
        {"/vorn/source/scenes/hub.json", "not json", "hub", std::nullopt, false},
        {"/vorn/source/scenes/plain", R"({"name":7,"scene_id":3})", "plain", std::nullopt, false},
        {"/vorn/source/scenes/x.scene", R"({"scene_id":"scn_fixed","name":"Lobby"})", "Lobby",
         "scn_fixed", false},
    };
    for (const Case& c : cases) {
        write(c.path, c.json);
        ASSERT_TRUE(registry().names.contains(c.name)) << c.path;
        const std::string& id = registry().names.at(c.name);
        if (c.id)
            EXPECT_EQ(id, *c.id) << c.path;
        else
            EXPECT_TRUE(id.starts_with("scn_")) << c.path << " " << id;
        const SceneRecord& record = registry().scenes.at(id);
        EXPECT_EQ(record.path, c.path);
        EXPECT_EQ(record.library, c.library);
        EXPECT_FALSE(record.library_path);
    }
}

TEST_F(SceneRegistration, RewritesReplaceByIdAndFreshIdsMoveTheName) {
    write("/vorn/source/scenes/arena.scene", "{}");
    const std::string first = registry().names.at("arena");
    write("/vorn/source/scenes/arena.scene", "{}");
    const std::string second = registry().names.at("arena");
    EXPECT_NE(first, second);
    EXPECT_EQ(registry().scenes.size(), 2u);

    write("/vorn/source/scenes/lobby.scene", R"({"scene_id":"scn_lobby","name":"Lobby"})");
    write("/vorn/source/scenes/lobby.scene", R"({"scene_id":"scn_lobby","name":"Lobby 2"})");
    EXPECT_EQ(registry().scenes.size(), 3u);
    EXPECT_EQ(registry().scenes.at("scn_lobby").name, "Lobby 2");
}

TEST_F(SceneRegistration, LibraryScenesKeepTheirLibraryPath) {
    write("/vorn/source/libs/@builtin/scenes/demo.scene", "{}");
    ASSERT_EQ(registry().scenes.size(), 1u);
    const SceneRecord& record = registry().scenes.begin()->second;
    EXPECT_TRUE(record.library);
    EXPECT_EQ(record.library_path, "@builtin/scenes/demo.scene");
    EXPECT_EQ(registry().names.count(record.name), 1u);
}

TEST_F(SceneRegistration, ASceneWrittenThroughTheVfsRegistersInTheNextRun) {
    vfs::AssetCategory scene;
    scene.name = "scene";
    scene.suffix = ".scene";
    scene.primary_aliases = {"scene.json"};
    scene.entry_files = {"scene.json"};
    // The table is the process's: the cases after this one find it as it was, even when an
    // assertion below ends this one early.
    struct KeptCategories {
        std::vector<vfs::AssetCategory> rows = vfs::asset_categories_snapshot();
        ~KeptCategories() { vfs::set_asset_categories(std::move(rows)); }
    } kept;
    vfs::set_asset_categories({scene});
    vfs::SceneVfs vfs;
    auto written = vfs.write("/vorn/source/scenes/arena.scene/scene.json",
                             fs::to_bytes(R"({"scene_id":"scn_arena","name":"Arena"})"));
    ASSERT_TRUE(written) << written.error().message;
    apply_vfs_mutations(world, vfs, default_vfs_mutation_appliers());
    ASSERT_TRUE(world.contains_resource<SceneRegistry>());
    EXPECT_EQ(registry().names.at("Arena"), "scn_arena");
    EXPECT_EQ(registry().scenes.at("scn_arena").path, "/vorn/source/scenes/arena.scene");
}

}  // namespace
}  // namespace vorn::engine
