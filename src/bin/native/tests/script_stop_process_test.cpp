// A stop the trusted VM asks for ends the main loop the way a signal does.

#include <fstream>

#include "process.hpp"

namespace vorn::native::testing {
namespace {

std::size_t script_stop_count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos;
         at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

TEST(ScriptStopProcess, TrustedShutdownStopsTheHeadlessRun) {
    Scratch scratch("script_stop");
    // The development library is the real one; the trusted entrypoint beside it is this test's.
    fs::create_directory_symlink(fs::path(VORN_SOURCE_DIR) / "src" / "lua" / "lib",
                                 scratch.dir() / "lib");
    fs::create_directories(scratch.dir() / "trusted");
    std::ofstream(scratch.dir() / "trusted" / ".entrypoint.luau") << R"(--!nocheck
task.spawn(function()
	task.waitFrames(10)
	__process.shutdown("script stop test finished")
end)
)";
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    // Without the suppressions of the other runs: an engine that stops leaves the leak checker
    // nothing to report, not even in the GPU driver it loaded (a sanitizer build fails the exit
    // status otherwise).
    options.env["LSAN_OPTIONS"] = "";
    auto result =
        run_process(scratch,
                    {"--offline", "--headless", "--dev", "--lib-path",
                     (scratch.dir() / "lib").string(), "--max-ticks", "600", "--mcp-port", "0"},
                    options);
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string log = result.out + result.err;
    EXPECT_EQ(script_stop_count_of(log, "(source: disk)"), 1u) << log;
    EXPECT_EQ(script_stop_count_of(log, "Stopping: script stop test finished"), 1u) << log;
    EXPECT_EQ(script_stop_count_of(log, "Reached max_ticks"), 0u) << log;
}

}  // namespace
}  // namespace vorn::native::testing
