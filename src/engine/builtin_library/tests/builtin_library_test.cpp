// The library load over a small fixture library compiled in the way the engine's own
// library is: the tables are generated from tests/fixture_lib at build time.

#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/library_classification.hpp"
#include "vorn_engine/script_modules.hpp"

#include <vorn_scripting/api_binding/api_docs.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace vorn::engine {

CompiledLibrary fixture_library();

namespace {

std::string fixture_file(const std::string& relative) {
    std::ifstream in(std::filesystem::path(VORN_TEST_DIR) / "fixture_lib" / relative,
                     std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(BuiltinLibrary, GeneratedTablesCarryEveryVisibleFile) {
    auto read = read_library_manifest(fixture_library());
    ASSERT_TRUE(std::holds_alternative<LoadedLibrary>(read));
    const LoadedLibrary& loaded = std::get<LoadedLibrary>(read);
    EXPECT_EQ(loaded.name, "builtin");
    std::vector<std::pair<std::string, std::string>> texts;
    for (const auto& entry : loaded.texts)
        texts.emplace_back(entry.key, entry.kind);
    EXPECT_EQ(texts, (std::vector<std::pair<std::string, std::string>>{
                         {"@builtin::components.health.component", "component"},
                         {"@builtin::core.math", "md"},
                         {"@builtin::core.math", "luau"},
                         {"@builtin::data.odd", "txt"},
                         {"@builtin::shaders.tint", "shader"},
                         {"@builtin::tools.dig.tool.dig", "luau"}}));
    // The side file core/math.luau.meta and the dot-file core/.scratch.luau are not part of it.
    ASSERT_EQ(loaded.binaries.size(), 1u);
    EXPECT_EQ(loaded.binaries[0].key, "@builtin::art.rock");
    EXPECT_EQ(loaded.binaries[0].path, "art/rock.voxbin");
    // The page beside the module shares its key and keeps its own text; its full name stays
    // reachable as an alias.
    EXPECT_EQ(loaded.texts[1].text, fixture_file("core/math.md"));
    EXPECT_EQ(loaded.texts[2].text, fixture_file("core/math.luau"));
    ASSERT_EQ(loaded.aliases.size(), 1u);
    EXPECT_EQ(loaded.aliases[0].alias, "@builtin::core.math.md");
    EXPECT_EQ(loaded.aliases[0].target, "@builtin::core.math");
    // Texts come through byte for byte: quotes, backslashes, "??=", NUL and UTF-8.
    EXPECT_EQ(loaded.texts[3].text, fixture_file("data/odd.txt"));
    EXPECT_EQ(loaded.texts[3].text.size(), fixture_file("data/odd.txt").size());
}

TEST(BuiltinLibrary, LoadPublishesTheFixtureLibrary) {
    std::vector<LibraryComponentDefinition> components = load_builtin_library(fixture_library());
    ASSERT_EQ(components.size(), 1u);
    EXPECT_EQ(components[0].name, "health");
    EXPECT_EQ(components[0].file, "components/health.component/init.luau");
    EXPECT_TRUE(components[0].in_components_folder);

    // The script keeps the key that its Markdown page shares.
    ASSERT_NE(module_source("@builtin::core.math"), nullptr);
    EXPECT_EQ(*module_source("@builtin::core.math"), fixture_file("core/math.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::core.math"), fixture_file("core/math.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::core.math.md"), fixture_file("core/math.md"));
    EXPECT_TRUE(tool_module_keys().count("@builtin::tools.dig.tool.dig"));
    EXPECT_EQ(builtin_binary_leaf("@builtin::art.rock"), "art/rock.voxbin");
    EXPECT_EQ(library_index().size(), 7u);
    EXPECT_EQ(library_index()[4], (LibraryIndexEntry{"shader", "@builtin::shaders.tint", "wgsl"}));

    // The documented module: its page and its one method, with the library's require path.
    auto readme = scripting::api_doc_for("modules/math/README");
    ASSERT_TRUE(readme.has_value());
    EXPECT_EQ(readme->signature, "require(\"@builtin/core/math\") -- math");
    auto clamp = scripting::api_doc_for("modules/math/clamp");
    ASSERT_TRUE(clamp.has_value());
    EXPECT_EQ(clamp->description, "Clamp a value into a range.");
    ASSERT_EQ(clamp->params.size(), 3u);
    EXPECT_EQ(clamp->params[0].description, "The value.");
    ASSERT_TRUE(clamp->returns.has_value());
    EXPECT_EQ(clamp->returns->first, "number");
}

TEST(BuiltinLibrary, FolderClassifiedAtStartMatchesTheBuildTimeTables) {
    // The development loader classifies the folder when the engine starts; the compiled-in
    // tables were classified when it was built. Both must name and type every file alike.
    LibraryWalk walk = walk_library_files(std::filesystem::path(VORN_TEST_DIR) / "fixture_lib");
    EXPECT_EQ(walk.error, "");
    EXPECT_EQ(library_manifest_json(classify_library_files(walk.files)),
              fixture_library().manifest);
}

TEST(BuiltinLibrary, EngineLibraryManifestReads) {
    // Whatever the library folder holds at build time (nothing at all included) reads back.
    auto read = read_library_manifest(compiled_builtin_library());
    ASSERT_TRUE(std::holds_alternative<LoadedLibrary>(read));
    EXPECT_EQ(std::get<LoadedLibrary>(read).name, "builtin");
}

}  // namespace
}  // namespace vorn::engine
