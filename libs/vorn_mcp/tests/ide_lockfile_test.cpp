// The IDE lockfile: where it is written, its exact line, the token it carries, which of the
// folder's lockfiles a start clears away, and its removal at shutdown.
#include "vorn_mcp/ide_lockfile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <regex>

namespace vorn::mcp {
namespace {

namespace fs = std::filesystem;

class IdeLockfile : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("vorn_ide_lock_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    void put(const std::string& name, const std::string& text) {
        std::ofstream(folder_ / name, std::ios::binary) << text;
    }
    fs::path folder_;
};

TEST_F(IdeLockfile, TheFolderComesFromTheConfigDirectoryFirst) {
    auto lookup = [](std::map<std::string, std::string> vars) {
        return [vars](const char* name) -> std::optional<std::string> {
            auto found = vars.find(name);
            if (found == vars.end()) return std::nullopt;
            return found->second;
        };
    };
    EXPECT_EQ(*ide_lockfile_folder(lookup({{"CLAUDE_CONFIG_DIR", "/cfg"}, {"USERPROFILE", "/u"}})),
              fs::path("/cfg/ide"));
    EXPECT_EQ(*ide_lockfile_folder(lookup({{"USERPROFILE", "/u"}})), fs::path("/u/.claude/ide"));
    EXPECT_EQ(*ide_lockfile_folder(lookup({{"HOME", "/home/u"}})),
              fs::path("/home/u/.claude/ide"));
    EXPECT_EQ(*ide_lockfile_folder(lookup({{"USERPROFILE", "/u"}, {"HOME", "/home/u"}})),
              fs::path("/u/.claude/ide"));
    EXPECT_FALSE(ide_lockfile_folder(lookup({{"HOME", ""}})));
    auto none = ide_lockfile_folder(lookup({}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "could not resolve ~/.claude/ide");
}

TEST_F(IdeLockfile, TheLineAndTheToken) {
    EXPECT_EQ(ide_lockfile_json(4242, "tok"),
              R"({"workspaceFolders":["/vorn/source"],"pid":4242,"ideName":"Vorn Engine",)"
              R"("useWebSocket":true,"runningInWindows":true,"authToken":"tok"})");
    const std::regex uuid_v4(
        "^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    auto first = ide_auth_token();
    auto second = ide_auth_token();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, uuid_v4)) << *first;
    EXPECT_NE(*first, *second);
}

TEST_F(IdeLockfile, OnlyOurLockfilesWithoutAProcessIdAreReaped) {
    struct Case {
        const char* name;
        const char* text;
        bool kept;
    } cases[] = {
        {"1.lock", R"({"ideName":"Vorn Engine"})", false},
        {"2.lock", R"({"ideName":"Vorn Engine","pid":"123"})", false},
        {"3.lock", R"({"ideName":"Vorn Engine","pid":-4})", false},
        {"4.lock", R"({"ideName":"Vorn Engine","pid":1.5})", false},
        // A process id is trusted whether or not that process still runs.
        {"5.lock", R"({"ideName":"Vorn Engine","pid":999999999})", true},
        {"6.lock", R"({"ideName":"Other Editor"})", true},
        {"7.lock", "not json", true},
        {"8.LOCK", R"({"ideName":"Vorn Engine"})", true},
        {"9.lock.bak", R"({"ideName":"Vorn Engine"})", true},
        {"10", R"({"ideName":"Vorn Engine"})", true},
    };
    for (const Case& c : cases)
        put(c.name, c.text);
    const std::vector<fs::path> removed = reap_stale_ide_lockfiles(folder_);
    EXPECT_EQ(removed.size(), 4u);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(folder_ / c.name), c.kept) << c.name;
    EXPECT_TRUE(reap_stale_ide_lockfiles(folder_ / "missing").empty());
}

TEST_F(IdeLockfile, WrittenForTheOwnerAloneAndRemovedOnce) {
    auto path = write_ide_lockfile(folder_ / "ide", 5123, 77, "secret");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(*path, folder_ / "ide" / "5123.lock");
    std::ifstream in(*path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, ide_lockfile_json(77, "secret"));
    struct stat info {};
    ASSERT_EQ(::stat(path->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    remove_ide_lockfile();
    EXPECT_FALSE(fs::exists(*path));
    remove_ide_lockfile();  // a second call has nothing left to do
}

}  // namespace
}  // namespace vorn::mcp
