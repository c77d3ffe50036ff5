// A world that drives the entity, component, module, file and task bindings through a real
// offline engine run; what it prints is compared line by line with its expected transcript.

#include <algorithm>
#include <fstream>

#include "process.hpp"

namespace vorn::native::testing {
namespace {

std::vector<std::string> lines_of(std::istream& in) {
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The world's own lines, in the order printed, without the log record's prefix.
std::vector<std::string> transcript_of(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("[Lua] BIND ");
        if (at != std::string::npos) out.push_back(line.substr(at + 6));
    }
    return out;
}

// Runs the world's entrypoint as the default world of an offline development start whose
// library folder the caller has put at <scratch>/lib.
ProcessResult run_world(const Scratch& scratch, const fs::path& world) {
    const fs::path source = fs::path(VORN_SOURCE_DIR) / "src" / "lua";
    const fs::path templates = scratch.dir() / "trusted" / "templates" / "default_world";
    fs::create_directories(templates);
    fs::copy_file(source / "trusted" / ".entrypoint.luau",
                  scratch.dir() / "trusted" / ".entrypoint.luau");
    fs::copy_file(world / ".world_entrypoint.luau", templates / ".world_entrypoint.luau");
    RunOptions options;
    options.env["VORN_DATA_DIR"] = (scratch.dir() / "root").string();
    options.env["VORN_LOG_DIR"] = std::nullopt;
    return run_process(scratch,
                       {"--offline", "--headless", "--dev", "--lib-path",
                        (scratch.dir() / "lib").string(), "--mcp-port", "0", "--max-ticks", "30"},
                       options);
}

// The world's printed lines against its expected.txt, line by line.
void expect_transcript(const fs::path& world, const std::string& out) {
    std::ifstream expected_file(world / "expected.txt");
    ASSERT_TRUE(expected_file) << "missing expected.txt";
    const std::vector<std::string> expected = lines_of(expected_file);
    const std::vector<std::string> seen = transcript_of(out);
    const std::size_t n = std::max(expected.size(), seen.size());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(i < seen.size() ? seen[i] : "<nothing>",
                  i < expected.size() ? expected[i] : "<nothing>")
            << "line " << i + 1;
    }
}

TEST(BindingWorldProcess, EachBindingGroupAnswersAsTheTranscriptSays) {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / "bindings";
    Scratch scratch("binding_world");
    const fs::path source = fs::path(VORN_SOURCE_DIR) / "src" / "lua";
    fs::create_directory_symlink(source / "lib", scratch.dir() / "lib");
    const ProcessResult result = run_world(scratch, world);
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;
    expect_transcript(world, result.out);
}

// Component types defined in the compiled-in library, in the world's library folder and in a
// file the world writes while it runs, each attached by spawn options, component.add, a
// template and the entityOps tool: every attach either works or says why it cannot.
TEST(BindingWorldProcess, ComponentTypesAttachWhereverTheWorldDefinesThem) {
    const fs::path world = fs::path(VORN_TEST_DIR) / "worlds" / "components";
    Scratch scratch("component_world");
    const fs::path source = fs::path(VORN_SOURCE_DIR) / "src" / "lua";
    // The whole library, with one more component type in its components folder. Copied, not
    // linked: the development library never follows a link that leads out of its folder.
    const fs::path lib = scratch.dir() / "lib";
    fs::copy(source / "lib", lib, fs::copy_options::recursive);
    fs::copy(world / "lib" / "components", lib / "components", fs::copy_options::recursive);
    const ProcessResult result = run_world(scratch, world);
    const std::string log = result.out + result.err;
    ASSERT_FALSE(result.timed_out) << log;
    EXPECT_EQ(result.status, 0) << log;
    expect_transcript(world, result.out);
    // A refused attach is the script's answer, not a failure the router finds later.
    EXPECT_EQ(log.find("is not a registered component type. List available components with "
                       "asset.list(\"component\"). Entity:"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace vorn::native::testing
