#include "vorn_log/log.hpp"
#include "vorn_log/data_dir.hpp"
#include "vorn_log/init.hpp"
#include "vorn_log/ring.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vorn::log {
namespace {

TEST(LogCategory, FirstMatchingTestDecides) {
    struct Case {
        const char* path;
        const char* type;
    } cases[] = {
        {"src/engine/ui/renderer_overlay.cpp", "RENDERER"},
        {"src/engine/ui/panel.cpp", "UI"},
        {"src/engine/ui\\panel.cpp", "UNKNOWN"},
        {"src/engine/scripting/world.cpp", "SCRIPT"},
        {"src/engine/world/ops.cpp", "WORLD"},
        {"src/engine/physics/step.cpp", "PHYSICS"},
        {"libs/vorn_animation/src/clip.cpp", "ANIMATION"},
        {"src/engine/asset_loader/load.cpp", "ASSET_LOADER"},
        {"src/engine/controller/input.cpp", "CONTROLLER"},
        {"tools/main.js", "MAIN"},
        {"libs/vorn_installer/src/vorn_installer.cpp", "MAIN"},
        {"libs/vorn_installer/src/data_root.cpp", "UNKNOWN"},
        {"src/bin/native/main.cpp", "UNKNOWN"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(log_category_for_path(c.path), c.type) << c.path;
}

TEST(LogCategory, CallSitePathStartsAtTheProjectFolders) {
    EXPECT_EQ(call_site_path("/home/a/vorn/src/bin/native/main.cpp"), "src/bin/native/main.cpp");
    EXPECT_EQ(call_site_path("/x/libs/vorn_log/src/log.cpp"), "libs/vorn_log/src/log.cpp");
    EXPECT_EQ(call_site_path("libs/vorn_log/src/log.cpp"), "libs/vorn_log/src/log.cpp");
    // compiled through a batch file of the build tree, which names the file from there
    EXPECT_EQ(call_site_path("/w/build/ci/src/engine/ui/library_batches/../../../../../../src/"
                             "engine/ui/src/panel.cpp"),
              "src/engine/ui/src/panel.cpp");
    EXPECT_EQ(call_site_path("build/ci/libs/vorn_vfs/library_batches/../../../../libs/vorn_vfs/"
                             "src/vfs_log.cpp"),
              "libs/vorn_vfs/src/vfs_log.cpp");
    static_assert(log_category_for_path(call_site_path("/r/src/engine/renderer/a.cpp")) ==
                  "RENDERER");
}

TEST(LogRecord, LineCarriesLevelLanguageAndType) {
    EXPECT_EQ(format_record_line(RecordLevel::Warn, "UI", "[LuaUI] hello"),
              "[WARN] [CPPL] [UI] [LuaUI] hello");
}

class LogRouting : public ::testing::Test {
  protected:
    void SetUp() override {
        set_runtime_profile(false);
        log_ring_clear();
    }
    void TearDown() override { set_runtime_profile(false); }
    static std::vector<std::string> ring_messages() {
        std::vector<std::string> out;
        for (const LogEntry& e : log_ring_snapshot())
            out.push_back(e.level + " " + e.message);
        return out;
    }
};

TEST_F(LogRouting, InfoReachesRingDebugDoesNotWithoutFilter) {
    VORN_INFO("visible {}", 1);
    VORN_DEBUG("hidden {}", 2);
    EXPECT_EQ(ring_messages(), std::vector<std::string>{"INFO visible 1"});
}

TEST_F(LogRouting, RuntimeProfileDropsInfoButKeepsWarnErrorTemp) {
    set_runtime_profile(true);
    VORN_INFO("info");
    VORN_WARN("warn");
    VORN_ERROR("error");
    VORN_LOG(RecordLevel::Temp, "temp");
    EXPECT_EQ(ring_messages(), (std::vector<std::string>{"WARN warn", "ERROR error", "TEMP temp"}));
}

TEST_F(LogRouting, RunTimeLevelFormObeysTheSameRules) {
    log_at(RecordLevel::Info, "SCRIPT", "[Lua] hi");
    log_at(RecordLevel::Trace, "SCRIPT", "[Lua] quiet");
    auto entries = log_ring_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].type, "SCRIPT");
    EXPECT_EQ(entries[0].message, "[Lua] hi");
}

TEST_F(LogRouting, ScriptOutputOutlivesTheRuntimeProfileButItsDebugDoesNot) {
    for (bool runtime : {false, true}) {
        log_ring_clear();
        set_runtime_profile(runtime);
        log_script_output(RecordLevel::Info, "printed");
        log_script_output(RecordLevel::Warn, "warned");
        log_script_output(RecordLevel::Debug, "debugged");
        VORN_INFO("engine chatter");
        std::vector<std::string> expected = {"INFO [Lua] printed", "WARN [Lua] warned"};
        if (!runtime) expected.push_back("INFO engine chatter");
        EXPECT_EQ(ring_messages(), expected) << (runtime ? "runtime" : "editor");
        for (const LogEntry& e : log_ring_snapshot()) {
            if (e.message.rfind("[Lua] ", 0) == 0) {
                EXPECT_EQ(e.type, "SCRIPT");
            }
        }
    }
}

TEST(LogFile, LinesArePrefixedTruncatedAndLevelRouted) {
    auto path = std::filesystem::path(::testing::TempDir()) / "vorn_log_file_test.log";
    {
        std::ofstream old(path);
        old << "stale content\n";
    }
    std::string error;
    ASSERT_TRUE(install_log_file(path.string(), &error)) << error;
    set_runtime_profile(false);
    VORN_INFO("into the file");
    VORN_DEBUG("never in the file");
    log_write_file_at_level(1, "debug line");
    log_write_file_at_level(3, "warn line");

    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    EXPECT_EQ(text.find("stale"), std::string::npos);
    EXPECT_EQ(text.find("never"), std::string::npos);
    EXPECT_EQ(text.find("debug line"), std::string::npos);
    const std::string record = "] [INFO] [CPPL] [UNKNOWN] into the file\n";
    auto at = text.find(record);
    ASSERT_NE(at, std::string::npos) << text;
    // "[<seconds>.<3 decimals>" precedes the record line.
    auto open = text.rfind('[', at);
    std::string stamp = text.substr(open + 1, at - open - 1);
    auto dot = stamp.find('.');
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(stamp.size() - dot - 1, 3u) << stamp;
    EXPECT_GT(std::stod(stamp), 1.6e9);
    EXPECT_NE(text.find("] warn line\n"), std::string::npos);
}

TEST(LogFile, MissingFolderReportsTheSystemError) {
    std::string error;
    EXPECT_FALSE(install_log_file("/nonexistent-folder-vorn/x.log", &error));
    EXPECT_FALSE(error.empty());
}

TEST(LogFile, FolderAndName) {
    EXPECT_EQ(log_file_path("data/logs", 7600), "data/logs/engine-7600.log");
    EXPECT_EQ(log_file_path("data/logs", 0), "data/logs/engine.log");
    const std::string beside = (executable_data_dir() / "logs").string();
    setenv("VORN_LOG_DIR", "", 1);
    EXPECT_EQ(log_folder(), beside);
    setenv("VORN_LOG_DIR", "/tmp/x", 1);
    EXPECT_EQ(log_folder(), "/tmp/x");
    unsetenv("VORN_LOG_DIR");
    EXPECT_EQ(log_folder(), beside);
}

TEST(DataDir, TheEnginesDataPathsLieBesideTheExecutable) {
    std::error_code error;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    ASSERT_FALSE(error);
    const std::filesystem::path data = exe.parent_path() / "data";
    EXPECT_EQ(executable_data_dir(), data);
    struct Case {
        const char* given;
        std::filesystem::path expected;
    };
    const Case cases[] = {
        {"data", data},
        {"data/logs", data / "logs"},
        {"data/plugins/", data / "plugins"},
        {"data/worlds/a/b.json", data / "worlds" / "a" / "b.json"},
        // Only the engine's own folder moves: a path the user spelled out is theirs.
        {"database/x", "database/x"},
        {"./data/logs", "./data/logs"},
        {"plugins/data", "plugins/data"},
        {"/srv/data/logs", "/srv/data/logs"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(resolve_data_path(c.given), c.expected) << c.given;
}

TEST(LogMetrics, TakeResetsCounters) {
    take_log_metrics();
    log_write_console(2, "metrics line");
    auto first = take_log_metrics();
    EXPECT_EQ(first.console_lines, 1u);
    auto second = take_log_metrics();
    EXPECT_EQ(second.console_lines, 0u);
}

}  // namespace
}  // namespace vorn::log
