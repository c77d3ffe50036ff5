#include "vorn_installer/data_root.hpp"
#include "vorn_installer/version.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>

namespace vorn::installer {
namespace {
namespace fs = std::filesystem;

EnvLookup env_of(std::map<std::string, std::string> values) {
    return [values](const char* name) -> std::optional<std::string> {
        auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

TEST(EngineVersion, Text) {
    EXPECT_EQ(engine_version_string(), "0.1.0 (dev unknown)");
}

TEST(ResolveDataDirs, Sources) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::optional<std::string> root;
        std::optional<std::string> blob_cache;
    } cases[] = {
        {"explicit root", {{"VORN_DATA_DIR", "/d"}, {"HOME", "/h"}}, "/d", std::nullopt},
        {"empty explicit root uses per-user folder",
         {{"VORN_DATA_DIR", ""}, {"HOME", "/h"}},
         "/h/.config/vorn/Vorn/data",
         std::nullopt},
        {"config home wins over home",
         {{"XDG_CONFIG_HOME", "/c"}, {"HOME", "/h"}},
         "/c/vorn/Vorn/data",
         std::nullopt},
        {"no per-user folder", {}, std::nullopt, std::nullopt},
        {"blob cache override",
         {{"VORN_DATA_DIR", "/d"}, {"VORN_BLOB_CACHE_DIR", "/b"}},
         "/d",
         "/b"},
        {"empty blob cache override",
         {{"VORN_DATA_DIR", "/d"}, {"VORN_BLOB_CACHE_DIR", ""}},
         "/d",
         std::nullopt},
    };
    for (const Case& c : cases) {
        auto dirs = resolve_data_dirs(env_of(c.env));
        ASSERT_EQ(dirs.has_value(), c.root.has_value()) << c.name;
        if (!dirs) continue;
        EXPECT_EQ(dirs->data_root, fs::path(*c.root)) << c.name;
        EXPECT_EQ(dirs->blob_cache_dir.has_value(), c.blob_cache.has_value()) << c.name;
        if (c.blob_cache && dirs->blob_cache_dir) {
            EXPECT_EQ(*dirs->blob_cache_dir, fs::path(*c.blob_cache));
        }
    }
}

class ProvisionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::path(::testing::TempDir()) /
                ("vorn_data_root_" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(root_);
        log::log_ring_clear();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, ignored);
        fs::remove_all(root_, ignored);
    }
    static std::vector<std::string> ring_messages() {
        std::vector<std::string> out;
        for (const auto& e : log::log_ring_snapshot())
            out.push_back(e.level + " " + e.message);
        return out;
    }
    fs::path root_;
};

TEST_F(ProvisionTest, FirstStartCreatesEverythingAndSecondNothing) {
    auto first = provision_data_root({root_, std::nullopt});
    EXPECT_EQ(first.created,
              (std::vector<std::string>{"blob_cache", "worlds", "logs", "config.toml"}));
    EXPECT_EQ(ring_messages(), std::vector<std::string>{
                                   "INFO [installer] provisioned data root at " + root_.string() +
                                   " (created: blob_cache, worlds, logs, config.toml)"});
    std::ifstream in(root_ / "config.toml");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), default_config_toml());

    {
        std::ofstream edit(root_ / "config.toml");
        edit << "user = 1\n";
    }
    log::log_ring_clear();
    auto second = provision_data_root({root_, std::nullopt});
    EXPECT_TRUE(second.created.empty());
    EXPECT_TRUE(ring_messages().empty());
    std::ifstream again(root_ / "config.toml");
    std::stringstream kept;
    kept << again.rdbuf();
    EXPECT_EQ(kept.str(), "user = 1\n");

    fs::remove(root_ / "config.toml");
    EXPECT_EQ(provision_data_root({root_, std::nullopt}).created,
              std::vector<std::string>{"config.toml"});
}

TEST_F(ProvisionTest, BlobCacheOverrideCreatesNoBlobCacheFolder) {
    fs::path override_dir = root_ / "elsewhere";
    auto result = provision_data_root({root_, override_dir});
    EXPECT_EQ(result.created, (std::vector<std::string>{"worlds", "logs", "config.toml"}));
    EXPECT_FALSE(fs::exists(root_ / "blob_cache"));
    EXPECT_FALSE(fs::exists(override_dir));
}

TEST_F(ProvisionTest, FileStandingForAFolderCountsAsPresent) {
    fs::create_directories(root_);
    std::ofstream(root_ / "worlds") << "not a folder";
    auto result = provision_data_root({root_, std::nullopt});
    EXPECT_EQ(result.created, (std::vector<std::string>{"blob_cache", "logs", "config.toml"}));
}

TEST_F(ProvisionTest, ReadOnlyRootWarnsAndListsNothing) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
    fs::create_directories(root_);
    fs::permissions(root_, fs::perms::owner_read | fs::perms::owner_exec);
    auto result = provision_data_root({root_, std::nullopt});
    EXPECT_TRUE(result.created.empty());
    auto messages = ring_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].rfind("WARN [installer] could not provision " + root_.string() + ": ", 0),
              0u)
        << messages[0];
}

}  // namespace
}  // namespace vorn::installer
