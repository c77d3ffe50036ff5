// The saved-world lister that the engine world installs for the script runtime.

#include "vorn_engine/world_callbacks.hpp"
#include "vorn_engine/ecs_world.hpp"

#include <vorn_log/data_dir.hpp>
#include <vorn_scripting/world_list_provider.hpp>

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

namespace vorn::engine {
namespace {

namespace world_callbacks_fs = std::filesystem;

struct TempFolder {
    world_callbacks_fs::path path =
        world_callbacks_fs::temp_directory_path() / ("vorn_worlds_" + std::to_string(::getpid()));
    TempFolder() { world_callbacks_fs::create_directories(path); }
    ~TempFolder() { world_callbacks_fs::remove_all(path); }
    void file(const world_callbacks_fs::path& relative) {
        world_callbacks_fs::create_directories((path / relative).parent_path());
        std::ofstream(path / relative) << "{}";
    }
};

TEST(SavedWorlds, FoldersWithAWorldFileAndJsonFilesInByteOrder) {
    TempFolder folder;
    folder.file("beta.json");
    folder.file("Alpha/world.json");
    folder.file("gamma/scene.json");  // a folder without world.json
    folder.file("notes.txt");
    folder.file("delta.json/world.json");  // a folder: its own name
    folder.file("eps.json/other.txt");     // a folder without world.json, named like a file
    world_callbacks_fs::create_directories(folder.path / "empty");
    EXPECT_EQ(saved_world_names(folder.path.string()),
              (std::vector<std::string>{"Alpha", "beta", "delta.json", "eps"}));
    EXPECT_TRUE(saved_world_names((folder.path / "missing").string()).empty());
}

TEST(SavedWorlds, TheNewestWorldsListerAnswersTheScriptRuntime) {
    auto world = EcsWorld::create();
    TempFolder folder;
    folder.file("one.json");
    install_saved_world_lister(folder.path.string());
    auto listed = scripting::list_saved_worlds();
    ASSERT_TRUE(listed.has_value());
    scripting::ScriptArray expected{
        scripting::ScriptValue(scripting::ScriptObject{{"name", "one"}})};
    EXPECT_EQ(*listed, scripting::ScriptValue(expected));

    // Building a world installs its own lister over the worlds folder beside the executable.
    auto second = EcsWorld::create();
    listed = scripting::list_saved_worlds();
    ASSERT_TRUE(listed.has_value() && listed->as_array());
    EXPECT_EQ(listed->as_array()->size(),
              saved_world_names((vorn::log::executable_data_dir() / "worlds").string()).size());
}

}  // namespace
}  // namespace vorn::engine
