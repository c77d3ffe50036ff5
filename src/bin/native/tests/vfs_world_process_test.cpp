// The scene VFS as a world's scripts meet it in a real engine run: folders made and removed
// under the world settings' rule, moves that carry side files and the literals naming what
// moved, registry listings and asset-list queries recorded from
// sources.

#include <fstream>


#include "process.hpp"

namespace vorn::native::testing {
namespace {

const fs::path kVfsWorldLua = fs::path(VORN_SOURCE_DIR) / "src" / "lua";

std::vector<std::string> vfs_world_lines(const std::string& out, const std::string& marker) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string pending;
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find(marker);
        if (at != std::string::npos) lines.push_back(line.substr(at + marker.size() - 5));
        // A printed value that holds line breaks continues on the following lines.
        else if (!lines.empty() && line.find("] ") == std::string::npos)
            lines.back() += "\n" + line;
    }
    return lines;
}

// An offline development run of the test world under the source tree's trusted entrypoint.
ProcessResult run_vfs_world(const Scratch& scratch, const fs::path& world) {
    fs::create_directory_symlink(kVfsWorldLua / "lib", scratch.dir() / "lib");
    const fs::path templates = scratch.dir() / "trusted" / "templates" / "default_world";
    fs::create_directories(templates);
    fs::copy_file(kVfsWorldLua / "trusted" / ".entrypoint.luau",
                  scratch.dir() / "trusted" / ".entrypoint.luau");
    fs::copy_file(world / ".world_entrypoint.luau", templates / ".world_entrypoint.luau");
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    return run_process(scratch,
                       {"--offline", "--headless", "--dev", "--lib-path",
                        (scratch.dir() / "lib").string(), "--mcp-port", "0", "--max-ticks", "40"},
                       options);
}

TEST(VfsWorldProcess, StructuralOperationsListingsAndChecksAnswerAsTheTranscriptSays) {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / "vfs_ops";
    Scratch scratch("vfs_ops_world");
    auto result = run_vfs_world(scratch, world);
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;

    std::ifstream expected_file(world / "expected.txt");
    ASSERT_TRUE(expected_file);
    std::vector<std::string> expected;
    std::string block;
    for (std::string line; std::getline(expected_file, line);) {
        if (line.rfind("BIND ", 0) == 0) {
            if (!block.empty()) expected.push_back(block);
            block = line;
        } else if (!line.empty()) {
            block += "\n" + line;
        }
    }
    if (!block.empty()) expected.push_back(block);
    const std::vector<std::string> seen = vfs_world_lines(result.out, "[Lua] BIND ");
    const std::size_t n = std::max(expected.size(), seen.size());
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(i < seen.size() ? seen[i] : "<nothing>",
                  i < expected.size() ? expected[i] : "<nothing>")
            << "entry " << i + 1;
    EXPECT_NE(log.find("[VFS] remove_dir /vorn/source/ops/Gold.material"), std::string::npos);
    EXPECT_NE(log.find("[VFS] move dir /vorn/source/ops/tree -> /vorn/source/ops/forest"),
              std::string::npos);
}

}  // namespace
}  // namespace vorn::native::testing
