/*
 * Runs the removers on real files in a temporary folder and compares the log ring with the exact
 * lines expected. The fixture empties folder and ring before each case, but the path slots are
 * process-wide and not reset, so every case that sets a path also removes it.
 */
#include "vorn_engine/agent_workspace.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <unistd.h>

namespace vorn::engine {
namespace {
namespace fs = std::filesystem;

std::vector<std::string> ring_messages() {
    std::vector<std::string> out;
    for (const auto& e : log::log_ring_snapshot())
        out.push_back(e.level + " " + e.message);
    return out;
}

class CleanupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // CTest runs each case as its own process in parallel: one folder per case and process.
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(::testing::TempDir()) /
               ("vorn_cleanup_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left behind.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        log::log_ring_clear();
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(CleanupTest, EmptySlotsWriteNothing) {
    remove_ide_lockfile();
    remove_agent_workspace();
    EXPECT_TRUE(ring_messages().empty());
}

TEST_F(CleanupTest, LockfileRemovedOnceAndMissingFileIsQuiet) {
    fs::path lock = dir_ / "7600.lock";
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is removed.
    std::ofstream(lock) << "{}";
    set_ide_lockfile(lock);
    remove_ide_lockfile();
    // The slot is already empty here; the single expected message shows that this call logs
    // nothing.
    remove_ide_lockfile();
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(ring_messages(),
              std::vector<std::string>{"INFO IDE server: removed lockfile " + lock.string()});

    log::log_ring_clear();
    // Here the slot is filled but the file was never created, the other quiet case.
    set_ide_lockfile(dir_ / "gone.lock");
    remove_ide_lockfile();
    EXPECT_TRUE(ring_messages().empty());
}

TEST_F(CleanupTest, WorkspaceRemovedWithNestedFolders) {
    fs::path workspace = dir_ / "ws";
    fs::create_directories(workspace / ".cursor" / "deep");
    std::ofstream(workspace / "AGENTS.md") << "rules";
    set_agent_workspace(workspace);
    remove_agent_workspace();
    EXPECT_FALSE(fs::exists(workspace));
    EXPECT_EQ(ring_messages(), std::vector<std::string>{"INFO cursor-agent: removed workspace " +
                                                        workspace.string()});
}

// The folder is empty, so a plain remove would delete it; only the directory check produces the
// warning.
TEST_F(CleanupTest, LockfileThatIsAFolderIsReported) {
    fs::path lock = dir_ / "folder.lock";
    fs::create_directories(lock);
    set_ide_lockfile(lock);
    remove_ide_lockfile();
    auto messages = ring_messages();
    ASSERT_EQ(messages.size(), 1u);
    // Searching backwards from position 0 can match only at the start, which leaves the system's
    // error text open.
    EXPECT_EQ(
        messages[0].rfind("WARN IDE server: could not remove lockfile " + lock.string() + ": ", 0),
        0u);
}

}  // namespace
}  // namespace vorn::engine
