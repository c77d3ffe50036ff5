// The development loader over a small library folder: what it classifies, what it leaves out,
// what it publishes, and the agent toolboxes it collects. The loader runs once per process, so
// the fixture loads once and each test reads what that load published.

#include "vorn_engine/dev_library.hpp"
#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/script_modules.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::engine {
namespace {
namespace fs = std::filesystem;

const fs::path kTestDir = VORN_TEST_DIR;
const fs::path kFixture = kTestDir / "fixture_lib";

std::string fixture_file(const std::string& relative) {
    std::ifstream in(kFixture / relative, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The compiled-in copy under the folder: one module the folder lacks and one it overrides.
constexpr std::string_view kUnderlayManifest =
    R"({"name":"builtin","files":[{"path":".extra.only","file":"extra/only.luau","type":"luau"},)"
    R"({"path":".core.math","file":"core/math.luau","type":"luau"}]})";
constexpr LibraryRefText kUnderlayTexts[] = {
    {"@builtin::extra.only", "return 'from the compiled-in copy'\n"},
    {"@builtin::core.math", "return 'compiled-in math'\n"}};

class DevLibrary : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // A relative library path resolves against the working directory.
        const fs::path before = fs::current_path();
        fs::current_path(kTestDir);
        ::testing::internal::CaptureStdout();
        const CompiledLibrary underlay{kUnderlayManifest, kUnderlayTexts, {}};
        load_dev_library("fixture_lib", &underlay);
        log_ = new std::string(::testing::internal::GetCapturedStdout());
        fs::current_path(before);
    }
    static void TearDownTestSuite() {
        delete log_;
        log_ = nullptr;
    }
    static std::string* log_;
};
std::string* DevLibrary::log_ = nullptr;

TEST_F(DevLibrary, RelativePathResolvesAgainstTheWorkingDirectory) {
    EXPECT_TRUE(dev_library_mode());
    ASSERT_TRUE(dev_library_root().has_value());
    EXPECT_EQ(*dev_library_root(), kFixture.lexically_normal());
    EXPECT_NE(log_->find("[DEV] Loading library from " + kFixture.lexically_normal().string() +
                         " (not embedded)"),
              std::string::npos)
        << *log_;
}

TEST_F(DevLibrary, ClassifiesEveryLibraryFileAndSkipsSidecarsAndDotFiles) {
    std::vector<std::tuple<std::string, std::string, std::string, bool>> seen;
    for (const DevLibraryFile& file : dev_library_files())
        seen.emplace_back(file.entry.file, file.entry.name, file.entry.type, file.text.has_value());
    using Row = std::tuple<std::string, std::string, std::string, bool>;
    EXPECT_EQ(
        seen,
        (std::vector<Row>{
            {"agents/core.toolbox/net.module/init.luau", "@builtin::agents.core.net", "script",
             true},
            {"agents/core.toolbox/read.tool/init.luau", "@builtin::agents.core.read", "script",
             true},
            {"agents/core.toolbox/read.tool/tool.yaml", "@builtin::agents.core.read.tool", "yaml",
             true},
            {"agents/core.toolbox/util.luau", "@builtin::agents.core.util", "luau", true},
            {"agents/core.toolbox/write.tool/init.luau", "@builtin::agents.core.write", "script",
             true},
            {"art/rock.voxbin", "@builtin::art.rock", "voxbin", false},
            {"components/health.component/init.luau", "@builtin::components.health",
             "component", true},
            {"core/math.luau", "@builtin::core.math", "luau", true},
            {"stray/dig.tool/init.luau", "@builtin::stray.dig", "script", true},
        }));
    // Each file by its identity, and the seven whose path gives another name by that one too.
    auto references = dev_library_reference_map();
    EXPECT_EQ(references.size(), 16u);
    EXPECT_EQ(references["@builtin::core.math"], "core/math.luau");
    EXPECT_EQ(references["@builtin::components.health"], "components/health.component/init.luau");
    EXPECT_EQ(references["@builtin::components.health.component"],
              "components/health.component/init.luau");
    EXPECT_EQ(references["@builtin::agents.core.read.tool"],
              "agents/core.toolbox/read.tool/tool.yaml");
    EXPECT_EQ(references["@builtin::agents.core.toolbox.read.tool"],
              "agents/core.toolbox/read.tool/init.luau");
    EXPECT_NE(
        log_->find(
            "[DEV] Discovered 9 assets (component: 1, luau: 2, script: 4, voxbin: 1, yaml: 1)"),
        std::string::npos)
        << *log_;
}

TEST_F(DevLibrary, PublishesTheTablesTheCompiledInLoadPublishes) {
    ASSERT_NE(module_source("@builtin::core.math"), nullptr);
    EXPECT_EQ(*module_source("@builtin::core.math"), fixture_file("core/math.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::components.health"),
              fixture_file("components/health.component/init.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::components.health.component"),
              fixture_file("components/health.component/init.luau"));
    EXPECT_EQ(module_source("@builtin::core..scratch"), nullptr);
    // A binary leaf resolves to its file on disk, not to the blob store.
    EXPECT_EQ(builtin_binary_leaf("@builtin::art.rock"),
              (kFixture / "art/rock.voxbin").lexically_normal().string());
    EXPECT_EQ(library_index().size(), 10u);  // with the compiled-in module the folder lacks
    EXPECT_TRUE(tool_module_keys().count("@builtin::agents.core.toolbox.read.tool"));
    EXPECT_TRUE(tool_module_keys().count("@builtin::agents.core.read"));
    EXPECT_NE(log_->find("[DEV] Registered docs for 1 library modules (1 methods)"),
              std::string::npos)
        << *log_;
    EXPECT_NE(log_->find("[DEV] Library loaded: 9 text assets, 1 binary assets"), std::string::npos)
        << *log_;
}

TEST_F(DevLibrary, TheCompiledInCopyFillsOnlyWhatTheFolderLacks) {
    ASSERT_NE(module_source("@builtin::extra.only"), nullptr);
    EXPECT_EQ(*module_source("@builtin::extra.only"), "return 'from the compiled-in copy'\n");
    EXPECT_EQ(*module_source("@builtin::core.math"), fixture_file("core/math.luau"));
    EXPECT_NE(
        log_->find(
            "[DEV] 1 library entries the folder does not have come from the compiled-in copy"),
        std::string::npos)
        << *log_;
}

TEST(LibraryWalk, NamesThatAreNotUtf8AreSkippedAndReportedEscaped) {
    const fs::path root = fs::path(::testing::TempDir()) / ("walk_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "core");
    fs::create_directories(root / "odd\xc3(");
    std::ofstream(root / "core/math.luau") << "return {}\n";
    std::ofstream(root / "core/caf\xc3\xa9.luau") << "return {}\n";  // UTF-8: kept
    std::ofstream(root / "core/bad\xff.luau") << "return {}\n";
    std::ofstream(root / "core/over\xc0\xaflong.luau") << "return {}\n";
    std::ofstream(root / "odd\xc3(/inner.luau") << "return {}\n";
    LibraryWalk walk = walk_library_files(root);
    EXPECT_EQ(walk.files, (std::vector<std::string>{"core/caf\xc3\xa9.luau", "core/math.luau"}));
    std::sort(walk.skipped.begin(), walk.skipped.end());
    EXPECT_EQ(walk.skipped,
              (std::vector<std::string>{"core/bad\\xff.luau", "core/over\\xc0\\xaflong.luau",
                                        "odd\\xc3("}));
    EXPECT_TRUE(walk.error.empty());
    // The manifest of what was kept stays valid JSON.
    EXPECT_NE(
        library_manifest_json(classify_library_files(walk.files)).find("core/caf\xc3\xa9.luau"),
        std::string::npos);
    fs::remove_all(root);
}

// A library folder may be a world's: its links are followed only to files inside it.
TEST(LibraryWalk, LinksLeadingOutOfTheFolderAreSkippedAndReported) {
    const fs::path base = fs::path(::testing::TempDir()) / ("walk_links_" + std::to_string(getpid()));
    const fs::path root = base / "lib", outside = base / "host";
    fs::remove_all(base);
    fs::create_directories(root / "core");
    fs::create_directories(outside);
    std::ofstream(root / "core/math.luau") << "return {}\n";
    std::ofstream(outside / "secret.luau") << "return 'secret'\n";
    fs::create_symlink(outside / "secret.luau", root / "core/evil.luau");
    fs::create_symlink(outside, root / "linked_folder");
    fs::create_symlink(base / "nowhere.luau", root / "core/dangling.luau");
    fs::create_symlink("math.luau", root / "core/alias.luau");  // inside: kept
    fs::create_symlink("../core", root / "core/again");          // a folder inside: not entered
    LibraryWalk walk = walk_library_files(root);
    EXPECT_EQ(walk.files, (std::vector<std::string>{"core/alias.luau", "core/math.luau"}));
    std::sort(walk.outside.begin(), walk.outside.end());
    EXPECT_EQ(walk.outside, (std::vector<std::string>{"core/dangling.luau", "core/evil.luau",
                                                      "linked_folder"}));
    fs::remove_all(base);
}

TEST_F(DevLibrary, ExtractsTheComponentFolders) {
    auto components = dev_library_component_definitions();
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].name, "health");
    EXPECT_EQ(components[0].source, fixture_file("components/health.component/init.luau"));
    EXPECT_EQ(components[0].file, "components/health.component/init.luau");
    EXPECT_NE(log_->find("[DEV] Extracted 1 components (walker-tagged .component/init.luau)"),
              std::string::npos);
    // A later offer leaves the first list.
    offer_dev_library_component_definitions({});
    EXPECT_EQ(dev_library_component_definitions().size(), 1u);
}

TEST_F(DevLibrary, CollectsTheToolboxesForCodeMode) {
    auto tables = dev_code_mode_tables();
    ASSERT_TRUE(tables.has_value());
    std::vector<std::string> tools, companions, luau_tools;
    for (const auto& [key, path] : tables->tools)
        tools.push_back(key);
    for (const auto& [key, path] : tables->companions)
        companions.push_back(key);
    for (const auto& tool : tables->luau_tools)
        luau_tools.push_back(tool.name);
    // The stray tool outside any toolbox is not among them.
    EXPECT_EQ(tools, (std::vector<std::string>{"core/read.yaml"}));
    EXPECT_EQ(companions, (std::vector<std::string>{"core/net.luau", "core/read.luau",
                                                    "core/util.luau", "core/write.luau"}));
    EXPECT_EQ(luau_tools, (std::vector<std::string>{"core/write"}));
    EXPECT_EQ(tables->tools.at("core/read.yaml"),
              kFixture / "agents/core.toolbox/read.tool/tool.yaml");
    ASSERT_EQ(tables->luau_tools.size(), 1u);
    EXPECT_EQ(tables->luau_tools[0].toolbox_path, "agents/core.toolbox");
    EXPECT_EQ(tables->luau_tools[0].source,
              fixture_file("agents/core.toolbox/write.tool/init.luau"));
    EXPECT_EQ(tables->hidden_from_search, (std::vector<std::string>{"core/write"}));
    EXPECT_FALSE(tables->readme.has_value());
    EXPECT_NE(
        log_->find("[DEV] Loaded code_mode: 1 tools, 4 companions, 1 luau tool defs, readme=false"),
        std::string::npos)
        << *log_;
}

TEST(LibraryRelativePath, StripsTheRootOrKeepsThePath) {
    struct Case {
        std::string root, path, expected;
    };
    for (const Case& c : std::vector<Case>{
             {"/lib", "/lib/core/math.luau", "core/math.luau"},
             {"/lib/", "/lib/core/math.luau", "core/math.luau"},
             {"/lib", "/library/math.luau", "/library/math.luau"},
             {"/lib", "/other/math.luau", "/other/math.luau"},
         })
        EXPECT_EQ(library_relative_path(c.root, c.path), c.expected) << c.root << " " << c.path;
}

}  // namespace
}  // namespace vorn::engine
