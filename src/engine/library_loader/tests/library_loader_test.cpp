// The library load step over a small compiled-in fixture library.

#include "vorn_engine/library_loader.hpp"
#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/script_modules.hpp"

#include <vorn_log/ring.hpp>

#include <gtest/gtest.h>

#include <algorithm>

namespace vorn::engine {
namespace {

constexpr std::string_view kManifest = R"({
  "version": 6, "format": "world", "name": "builtin", "settings": {},
  "files": [
    {"path": ".core.math", "file": "core/math.luau", "type": "luau"},
    {"path": ".systems.exposure.exposure", "file": "systems/exposure.package/exposure.module/init.luau", "type": "script"},
    {"path": ".systems.exposure.package.exposure.renderFeature", "file": "systems/exposure.package/exposure.renderFeature/init.luau", "type": "script"},
    {"path": ".core.math", "file": "core/math.md", "type": "md"},
    {"path": ".docs.guide.md", "file": "docs/guide.md", "type": "md"},
    {"path": ".components.health", "file": "components/health.component/init.luau", "type": "component"},
    {"path": ".missing.folder", "file": "missing/folder.module/init.luau", "type": "script"},
    {"path": ".missing.text", "file": "missing/text.luau", "type": "luau"},
    {"path": ".tools.dig", "file": "tools/dig.tool/dig.luau", "type": "module:dig"},
    {"path": "/vorn/art/rock", "file": "art/rock.voxbin", "type": "voxbin"},
    {"path": ".art.tree", "file": "art/tree.glb", "type": "model"},
    {"path": "", "file": "x.luau"},
    {"file": "y.luau"},
    42
  ]
})";

constexpr LibraryRefText kTexts[] = {
    {"@builtin::core.math", "return 'math'"},
    {"@builtin::systems.exposure.exposure", "return 'exposure'"},
    {"@builtin::systems.exposure.package.exposure.renderFeature", "return 'feature'"},
    {"@builtin::docs.guide", "# Guide"},
    {"@builtin::components.health", "return 'health'"},
    {"@builtin::missing", "never used: folder entries are not retried shortened"},
    {"@builtin::tools.dig", "return 'dig'"},
};
constexpr LibraryBinaryLeaf kLeaves[] = {{"@builtin::art.rock", "art/rock.voxbin.bin"}};

CompiledLibrary fixture(std::string_view manifest = kManifest) {
    return {manifest, kTexts, kLeaves};
}

TEST(LibraryLoader, ReferenceNames) {
    const std::pair<const char*, const char*> cases[] = {
        {"._canonical.no_player", "@builtin::_canonical.no_player"},
        {"/vorn/art/rock", "@builtin::art.rock"},
        {"//..a/b", "@builtin::a.b"},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(library_reference_name(path), name) << path;
    EXPECT_EQ(strip_known_extension("@builtin::docs.guide.md"), "@builtin::docs.guide");
    EXPECT_EQ(strip_known_extension("@builtin::art.rock"), "@builtin::art.rock");
}

TEST(LibraryLoader, ManifestEntries) {
    auto read = read_library_manifest(fixture());
    ASSERT_TRUE(std::holds_alternative<LoadedLibrary>(read));
    const auto& loaded = std::get<LoadedLibrary>(read);
    EXPECT_EQ(loaded.name, "builtin");
    std::vector<std::string> keys;
    for (const auto& t : loaded.texts)
        keys.push_back(t.key);
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "@builtin::core.math", "@builtin::systems.exposure.exposure",
                        "@builtin::systems.exposure.package.exposure.renderFeature",
                        "@builtin::core.math", "@builtin::docs.guide",
                        "@builtin::components.health", "@builtin::tools.dig"}));
    ASSERT_EQ(loaded.binaries.size(), 2u);
    EXPECT_EQ(loaded.binaries[0].path, "art/rock.voxbin.bin");  // from the leaf table
    EXPECT_EQ(loaded.binaries[1].path, "art/tree.glb");         // not in it: the manifest's file
    // The shortened docs name and the tool's second name become aliases.
    ASSERT_EQ(loaded.aliases.size(), 2u);
    EXPECT_EQ(loaded.aliases[0].alias, "@builtin::docs.guide.md");
    EXPECT_EQ(loaded.aliases[1].alias, "dig");
    // Files whose path gives another name than their identity key answer by that name too.
    std::vector<std::pair<std::string, std::string>> path_keys;
    for (const auto& path_key : loaded.path_keys)
        path_keys.emplace_back(path_key.alias, path_key.target);
    EXPECT_EQ(path_keys, (std::vector<std::pair<std::string, std::string>>{
                             {"@builtin::systems.exposure.package.exposure.module",
                              "@builtin::systems.exposure.exposure"},
                             {"@builtin::components.health.component", "@builtin::components.health"},
                             {"@builtin::tools.dig.tool.dig", "@builtin::tools.dig"}}));
}

TEST(LibraryLoader, LoadPublishesEverything) {
    auto components = load_builtin_library(fixture());
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].name, "health");
    EXPECT_TRUE(components[0].in_components_folder);

    // Module sources are keyed as `require` keys a file: by the name of its path.
    ASSERT_NE(module_source("@builtin::systems.exposure.package.exposure.module"), nullptr);
    EXPECT_EQ(*module_source("@builtin::systems.exposure.package.exposure.module"),
              "return 'exposure'");
    EXPECT_EQ(builtin_library_source("@builtin::systems.exposure.exposure"), "return 'exposure'");
    EXPECT_EQ(builtin_library_source("@builtin::systems.exposure.package.exposure.module"),
              "return 'exposure'");
    EXPECT_EQ(*module_source("@builtin::systems.exposure.package.exposure.renderFeature"),
              "return 'feature'");
    EXPECT_EQ(*module_source("@builtin::core.math"), "return 'math'");
    EXPECT_EQ(builtin_library_source("@builtin::core.math"), "return 'math'");
    EXPECT_EQ(*module_source("dig"), "return 'dig'");
    EXPECT_EQ(builtin_library_source("@builtin::docs.guide.md"), "# Guide");
    EXPECT_TRUE(tool_module_keys().count("@builtin::tools.dig"));
    EXPECT_TRUE(tool_module_keys().count("@builtin::tools.dig.tool.dig"));
    EXPECT_EQ(builtin_binary_leaf("@builtin::art.rock"), "art/rock.voxbin.bin");
    const auto& index = library_index();
    ASSERT_EQ(index.size(), 9u);
    EXPECT_EQ(index[5], (LibraryIndexEntry{"component", "@builtin::components.health", "luau"}));
    EXPECT_EQ(index[6], (LibraryIndexEntry{"module", "@builtin::tools.dig", "luau"}));
    EXPECT_EQ(index[7], (LibraryIndexEntry{"voxbin", "@builtin::art.rock", "bin"}));
}

TEST(LibraryLoader, UnreadableManifestsLoadNothing) {
    for (std::string_view manifest : {std::string_view("{"), std::string_view(R"({"files": {}})"),
                                      std::string_view("[]"), std::string_view("")}) {
        auto read = read_library_manifest(fixture(manifest));
        ASSERT_TRUE(std::holds_alternative<std::string>(read)) << manifest;
        EXPECT_TRUE(load_builtin_library(fixture(manifest)).empty());
    }
    EXPECT_EQ(std::get<std::string>(read_library_manifest(fixture(R"({"name": 3})"))),
              "library world.json has no files array");
    EXPECT_TRUE(load_builtin_library(fixture(R"({"name": 3})")).empty());
    std::vector<log::LogEntry> ring = log::log_ring_snapshot();
    ASSERT_FALSE(ring.empty());
    EXPECT_EQ(ring.back().level, "ERROR");
    EXPECT_EQ(ring.back().type, "WORLD");
    EXPECT_NE(
        ring.back().message.find(
            "[library] Failed to load builtin library: library world.json has no files array"),
        std::string::npos);
}

}  // namespace
}  // namespace vorn::engine
