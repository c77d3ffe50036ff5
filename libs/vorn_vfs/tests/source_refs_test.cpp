/*
 * Runs the source scanner over small texts and checks the table it returns: resolved deps,
 * unresolved literals with the way they were found, and the dynamic flag. Each test gets a fresh
 * asset index, and since most literals have no asset there, they end up among the unresolved ones.
 * The last test fills the index and passes an earlier table in, to show how long an earlier choice
 * holds.
 */
#include <gtest/gtest.h>

#include "category_fixture.hpp"
#include "vorn_vfs/source_refs.hpp"

namespace vorn::vfs {
namespace {

class SourceRefsTest : public testing::WithCategories {
  protected:
    // Declared reference keys live outside the fixture object, so without this the key declared in
    // DataFileForms would still be in force for later tests in the same process.
    void TearDown() override {
        clear_reference_declarations();
        testing::WithCategories::TearDown();
    }
    // The checksum follows from the guid, for instance sum-m1 for m1, so a test can predict it.
    void add(const std::string& guid, const std::string& path) {
        index.index_module(path, {guid, "sum-" + guid});
    }
    std::optional<RefsFile> scan(std::string_view path, std::string_view text,
                                 const std::optional<RefsFile>& previous = std::nullopt) {
        return scan_source_refs(index, path, text, previous);
    }
    AssetIndex index;
};

// No table means that the source was not scanned, which is different from an empty table. The rows
// are a path outside the source tree, a side file, bytes that are not UTF-8, a text file despite
// its reference-like content, and plain text without an extension.
TEST_F(SourceRefsTest, SourcesThatAreNotScanned) {
    for (auto [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/vorn/runtime/x.luau", "require('a')"},
             {"/vorn/source/ui/panel.luau.refs", "{}"},
             {"/vorn/source/a.luau", "\xFF\xFE"},
             {"/vorn/source/notes.txt", "@props::wood"},
             {"/vorn/source/data", "plain text"},
         }) {
        EXPECT_FALSE(scan(path, text)) << path;
    }
    // The same path is scanned once its text is JSON, so for a file without an extension the
    // content decides.
    auto data = scan("/vorn/source/data", "[\"@x::y\"]");
    ASSERT_TRUE(data);
    EXPECT_EQ(data->unresolved_deps.size(), 1u);
}

TEST_F(SourceRefsTest, LuauTablesAndDynamicFlag) {
    auto empty = scan("/vorn/source/a.luau", "print('hi')");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, RefsFile::empty());
    // The argument is a variable, so there is no literal to list; the flag alone records that
    // something is loaded.
    auto dynamic = scan("/vorn/source/a.luau", "local m = require(name)");
    EXPECT_TRUE(dynamic->dynamic);
    EXPECT_TRUE(dynamic->deps.empty());
}

TEST_F(SourceRefsTest, DataFileForms) {
    // The declaration works through the typed folder around the file: shader: lit is a reference
    // inside rock.material but not inside plain. The value @props::x is found without any
    // declaration for its key.
    declare_reference_key("material", "shader", "shader");
    struct Case {
        const char* path;
        const char* text;
        // Repeats are kept, so two Light components give two entries. The include in angle
        // brackets, the __ref that is no guid and the empty startup_scene give none, and broken
        // settings text still yields a table, just an empty one.
        std::vector<std::pair<std::string, std::string>> unresolved;  // literal, via
    } cases[] = {
        {"/vorn/source/fx/lit.wgsl",
         "#include \"lighting\" // shared\n#include <other>\n",
         {{"lighting", "asset_ref"}}},
        {"/vorn/source/level.json",
         R"({"b": ["@props::rock"], "a": {"components": [{"type": "Light"}], "__ref": "not-a-guid"},
           "e": {"components": [{"type": "Light"}]}})",
         {{"@props::rock", "asset_ref"}, {"Light", "component"}, {"Light", "component"}}},
        {"/vorn/source/rock.material/mat.yaml",
         "shader: lit\nextra: \"@props::x\"\n",
         {{"lit", "asset_ref"}, {"@props::x", "asset_ref"}}},
        {"/vorn/source/plain/mat.yaml", "shader: lit\n", {}},
        {"/vorn/source/.world_settings",
         "[world]\nstartup_scene = \"main.scene\"\n",
         {{"main.scene", "asset_ref"}}},
        {"/vorn/source/.world_settings", "[world]\nstartup_scene = \"\"\n", {}},
        {"/vorn/source/.world_settings", "[world\nbroken", {}},
    };
    for (const auto& c : cases) {
        auto table = scan(c.path, c.text);
        ASSERT_TRUE(table) << c.path;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& u : table->unresolved_deps)
            got.emplace_back(u.literal, u.via);
        EXPECT_EQ(got, c.unresolved) << c.path << " " << c.text;
    }
}

TEST_F(SourceRefsTest, PreviousTablePinsAndAssetListExpansion) {
    add("carve-old", "/vorn/source/carve.computeShader");
    // m2 goes in before m1, so the expected order m1, m2 shows that the expansion does not follow
    // insertion order.
    add("m2", "/vorn/source/b.material");
    add("m1", "/vorn/source/a.material");
    RefsFile previous;
    previous.deps.push_back({"carve-old",
                             {},
                             std::string("v1"),
                             std::string("sum-carve-old"),
                             "carve",
                             1u,
                             "asset_ref"});
    const char* source = "asset.ref(\"carve\")\nlocal all = asset.list(\"material\")\n";
    auto pinned = scan("/vorn/source/a.luau", source, previous);
    ASSERT_TRUE(pinned);
    ASSERT_EQ(pinned->deps.size(), 3u);
    EXPECT_EQ(pinned->deps[0].asset_guid, "carve-old");
    // The version id v1 stands only in the previous table, as add stores just a guid and a
    // checksum, so finding it here proves that the pin was carried over.
    EXPECT_EQ(pinned->deps[0].asset_version_id, "v1");
    EXPECT_EQ(pinned->deps[1].asset_guid, "m1");
    EXPECT_EQ(pinned->deps[2].asset_guid, "m2");
    EXPECT_EQ(pinned->deps[2].via, "asset_list");
    // One asset.list call becomes one dep for each matching asset, with the category as the
    // literal and the line of the call.
    EXPECT_EQ(pinned->deps[2].literal, "material");
    EXPECT_EQ(pinned->deps[2].line, 2u);
    // Removing the guid entry is enough to drop the pin. The literal carve then finds no asset and
    // ends up unresolved.
    index.by_guid.erase("carve-old");
    auto fresh = scan("/vorn/source/a.luau", source, previous);
    EXPECT_EQ(fresh->unresolved_deps.size(), 1u)
        << "a pin whose asset left the index resolves afresh";
}

}  // namespace
}  // namespace vorn::vfs
