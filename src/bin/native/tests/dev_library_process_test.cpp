// A --dev run takes the library from its source folder instead of the compiled-in tables and
// must boot the same world: the prelude found, the world's entrypoint registered and run.

#include "process.hpp"

#include <filesystem>

namespace vorn::native::testing {
namespace {
namespace fs = std::filesystem;

std::string line_with(const std::string& log, const std::string& start) {
  auto at = log.find(start);
  if (at == std::string::npos) return {};
  return log.substr(at, log.find('\n', at) - at);
}

RunOptions quiet_options(const Scratch& scratch) {
  RunOptions options;
  options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
  options.env["VORN_LOG_DIR"] = std::nullopt;
  return options;
}

const std::vector<std::string> kRun = {"--offline", "--headless", "--max-ticks", "12", "--mcp-port", "0"};

TEST(DevLibraryProcess, DevRunLoadsTheLibraryFolderAndBootsTheWorld) {
  // The default library path is relative: the engine's scripts copied under the working
  // directory stand for a checkout (the trusted scripts sit beside the library).
  Scratch scratch("dev_library");
  fs::create_directories(scratch.dir() / "src/lua");
  fs::copy(fs::path(VORN_SOURCE_DIR) / "src/lua", scratch.dir() / "src/lua", fs::copy_options::recursive);

  auto args = kRun;
  args.push_back("--dev");
  auto dev = run_process(scratch, args, quiet_options(scratch));
  ASSERT_EQ(dev.status, 0) << dev.err;
  const std::string log = dev.out + dev.err;
  EXPECT_NE(log.find("[DEV] Loading library from " + (scratch.dir() / "src/lua/lib").string() + " (not embedded)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[DEV] Library path does not exist"), std::string::npos) << log;
  EXPECT_EQ(log.find("fired but no subscribers"), std::string::npos) << log;
  EXPECT_NE(log.find("[engine.onWorldReady] firing 1 subscriber(s)"), std::string::npos) << log;
  EXPECT_NE(log.find("[world] default world loaded in edit mode: spawned ent_"), std::string::npos) << log;

  // The same library compiled in gives the same module count and index.
  Scratch plain_scratch("dev_library_plain");
  auto plain = run_process(plain_scratch, kRun, quiet_options(plain_scratch));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string plain_line = line_with(plain.out + plain.err, "[integration] Registered ");
  ASSERT_FALSE(plain_line.empty()) << plain.out;
  EXPECT_EQ(line_with(log, "[integration] Registered "), plain_line);
  EXPECT_EQ(plain_line.find("Registered 0 built-in"), std::string::npos) << plain_line;
}

TEST(DevLibraryProcess, MissingLibraryFolderIsReportedAndTheEngineRunsOn) {
  Scratch scratch("dev_library_missing");
  auto args = kRun;
  args.insert(args.end(), {"--dev", "--lib-path", "no/such/lib"});
  auto result = run_process(scratch, args, quiet_options(scratch));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.err.find("[DEV] Library path does not exist: " + (scratch.dir() / "no/such/lib").string()),
            std::string::npos)
      << result.err;
  // The compiled-in module record stays; the index is the empty development one.
  const std::string line = line_with(result.out, "[integration] Registered ");
  EXPECT_NE(line.find("manifest entries"), std::string::npos) << result.out;
  EXPECT_NE(line.find(", 0 manifest entries"), std::string::npos) << line;
}

}  // namespace
}  // namespace vorn::native::testing
