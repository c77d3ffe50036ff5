#include "vorn_engine/world_maintenance.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>
#include <vorn_fs/fs_error.hpp>
#include <vorn_vfs/scene_vfs.hpp>

namespace vorn::engine {
namespace {

namespace fsys = std::filesystem;

// ---- World entrypoint override ----------------------------------------------------------------

TEST(ReadWorldEntrypoint, MissingFileIsEmptyAndInvalidBytesBecomeReplacementCharacters) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        std::string expected;
    };
    const Case cases[] = {
        {"missing", std::nullopt, ""},
        {"plain", "return require('/source/main')\n", "return require('/source/main')\n"},
        {"invalid byte",
         std::string("print('a\xff"
                     "b')"),
         "print('a\xEF\xBF\xBD"
         "b')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto vfs = std::make_shared<vfs::SceneVfs>();
        // The scene layer holds what the scene VFS shows under "/source".
        if (c.file)
            vfs->memfs().write("/vorn/source/.world_entrypoint.luau", fs::to_bytes(*c.file));
        EXPECT_EQ(read_world_entrypoint(*vfs), c.expected);
    }
}

// ---- Runtime data store ---------------------------------------------------------------------

class RuntimeDataFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = fsys::temp_directory_path() /
               ("vorn-runtime-data-" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fsys::remove_all(root);
        fsys::create_directories(root);
    }
    void TearDown() override { fsys::remove_all(root); }
    static std::string read(const fsys::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static vorn::reflect::JsonValue json(const char* text) {
        return vorn::reflect::JsonValue(nlohmann::json::parse(text));
    }

    fsys::path root;
};

TEST_F(RuntimeDataFileTest, SavesSharedThenUserWithKeysInByteOrderIntoAMissingFolder) {
    RuntimeData store;
    store.path = root / "worlds" / "w1" / "runtime_data.json";
    store.user["zeta"] = json("1");
    store.user["Alpha"] = json(R"({"b": true, "a": [1, 2]})");
    store.shared["score"] = json("42");

    ASSERT_TRUE(save_runtime_data(store));

    EXPECT_EQ(read(store.path), R"({
  "shared": {
    "score": 42
  },
  "user": {
    "Alpha": {
      "a": [
        1,
        2
      ],
      "b": true
    },
    "zeta": 1
  }
})");
    EXPECT_FALSE(fsys::exists(root / "worlds" / "w1" / "runtime_data.json.tmp"));
}

TEST_F(RuntimeDataFileTest, EveryFailureNamesItsStepAndLeavesTheOldFileAlone) {
    const auto path = root / "runtime_data.json";
    std::ofstream(path) << "old";
    RuntimeData store;
    store.path = path;
    store.shared["k"] = json(R"("v")");

    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string error_prefix;
    };
    const Case cases[] = {
        // A folder where the temporary file goes makes the write fail whoever runs the test.
        {"write", [&] { fsys::create_directories(root / "runtime_data.json.tmp"); },
         "cannot write " + (root / "runtime_data.json.tmp").string() + ": "},
        {"serialise",
         [&] { store.user["bad"] = vorn::reflect::JsonValue(nlohmann::json(std::string("\xff"))); },
         "cannot serialize runtime data: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto saved = save_runtime_data(store);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().rfind(c.error_prefix, 0), 0u) << saved.error();
        EXPECT_EQ(read(path), "old");
        fsys::remove_all(root / "runtime_data.json.tmp");
    }
}

TEST_F(RuntimeDataFileTest, AFolderThatCannotBeCreatedIsReported) {
    std::ofstream(root / "blocker") << "a file, not a folder";
    RuntimeData store;
    store.path = root / "blocker" / "data" / "runtime_data.json";
    auto saved = save_runtime_data(store);
    ASSERT_FALSE(saved);
    EXPECT_EQ(
        saved.error().rfind("cannot create " + (root / "blocker" / "data").string() + ": ", 0), 0u)
        << saved.error();
}

TEST_F(RuntimeDataFileTest, AStoreWithoutAPathWritesNothing) {
    const auto cwd = fsys::current_path();
    fsys::current_path(root);
    auto saved = save_runtime_data(RuntimeData{});
    fsys::current_path(cwd);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "cannot write runtime data: no file path");
    EXPECT_TRUE(fsys::is_empty(root));
}

// The store is process-wide: what one holder leaves, the next finds; a holder that fails
// inside poisons the lock for everyone after it.
TEST(RuntimeDataLock, KeepsTheStoreAcrossHoldersAndReportsAHolderThatFailedInside) {
    {
        auto store = lock_runtime_data();
        ASSERT_FALSE(store.poisoned());
        store->shared["visits"] = vorn::reflect::JsonValue(nlohmann::json(3));
    }
    std::thread([] {
        auto store = lock_runtime_data();
        EXPECT_EQ(store->shared.at("visits").get(), nlohmann::json(3));
    }).join();

    try {
        auto store = lock_runtime_data();
        store->user["half"] = vorn::reflect::JsonValue(nlohmann::json(1));
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(lock_runtime_data().poisoned());
}

// ---- Scene identity -------------------------------------------------------------------------

TEST(ParseSceneIdentity, KeepsWhatTheFileHoldsAndFillsTheRest) {
    struct Case {
        const char* text;
        std::optional<std::string> scene_id;  // none: a fresh id is expected
        std::string name;
    };
    const Case cases[] = {
        {"{}", std::nullopt, "fallback"},
        {R"({"scene_id": "scn_00000000000000aa"})", "scn_00000000000000aa", "fallback"},
        {R"({"scene_id": "scn_1", "name": "Harbour"})", "scn_1", "Harbour"},
        {R"({"name": "Harbour"})", std::nullopt, "Harbour"},
        {R"({"scene_id": 7, "name": null})", std::nullopt, "fallback"},
        {"not json {", std::nullopt, "fallback"},
        {"", std::nullopt, "fallback"},
        {"[1, 2]", std::nullopt, "fallback"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto identity = parse_scene_identity(c.text, "fallback");
        EXPECT_EQ(identity.name, c.name);
        if (c.scene_id) {
            EXPECT_EQ(identity.scene_id, *c.scene_id);
        } else {
            EXPECT_EQ(identity.scene_id.rfind("scn_", 0), 0u) << identity.scene_id;
            EXPECT_NE(identity.scene_id, parse_scene_identity(c.text, "fallback").scene_id);
        }
    }
}

}  // namespace
}  // namespace vorn::engine
