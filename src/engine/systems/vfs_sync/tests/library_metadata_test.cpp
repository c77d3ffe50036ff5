// The development library folder's packages and .metadata files as the VFS publishes them, and
// the library key conversions.

#include "vorn_engine/library_metadata.hpp"

#include <gtest/gtest.h>
#include <vorn_vfs/asset_categories.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>
#include <vorn_vfs/virtual_resolver.hpp>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace stdfs = std::filesystem;

// Works on a real folder on disk. The process id and the test name in its path keep tests that run
// at the same time apart.
class DevLibraryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root = stdfs::temp_directory_path() /
               ("vorn_library_metadata_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted run may have left under the same name. A folder that does not
        // exist is no error here.
        stdfs::remove_all(root);
        stdfs::create_directories(root);
    }
    void TearDown() override { stdfs::remove_all(root); }
    void put(const std::string& relative, const std::string& text) {
        const stdfs::path file = root / relative;
        stdfs::create_directories(file.parent_path());
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the test reads it. Binary mode keeps the bytes as given.
        std::ofstream(file, std::ios::binary) << text;
    }
    stdfs::path root;
};

// A folder ending in .package is reported under its own path with the text of its package.yaml,
// and that file is not reported again. A plain folder such as tools is reported through the path
// of its package.yaml. The search goes on inside a package, which is how the inner one is found.
TEST_F(DevLibraryFolder, PackagesAreFoundAtEveryDepthAndReportedOnce) {
    put("ui/kit.package/package.yaml", "name: kit");
    put("ui/kit.package/inner.package/package.yaml", "name: inner");
    stdfs::create_directories(root / "bare.package");  // no package.yaml: an entry without text
    put("tools/package.yaml", "name: tools");
    put("tools/readme.md", "x");
    std::vector<PackageEntry> found;
    collect_dev_packages(root, root, found);
    // Directory iteration has no fixed order, so the entries are sorted before they are compared.
    std::sort(found.begin(), found.end(),
              [](const PackageEntry& a, const PackageEntry& b) { return a.vfs_path < b.vfs_path; });
    const std::vector<PackageEntry> expected = {
        {"/vorn/source/libs/@builtin/bare.package", std::nullopt},
        {"/vorn/source/libs/@builtin/tools/package.yaml", "name: tools"},
        {"/vorn/source/libs/@builtin/ui/kit.package", "name: kit"},
        {"/vorn/source/libs/@builtin/ui/kit.package/inner.package", "name: inner"},
    };
    EXPECT_EQ(found, expected);

    std::vector<PackageEntry> none;
    collect_dev_packages(root, root / "missing", none);
    EXPECT_TRUE(none.empty());
}

// The suffix is dropped from the folder inside the key, so ui/button.module gives
// @builtin/ui/button/.metadata. Folders without a known suffix keep their names, and folders
// without a .metadata file give no entry.
TEST_F(DevLibraryFolder, MetadataKeysDropTheCategorySuffixOfEachFolder) {
    vfs::AssetCategory module;
    module.name = "module";
    module.suffix = ".module";
    // The table is the process's: the cases after this one find it as it was.
    const std::vector<vfs::AssetCategory> kept = vfs::asset_categories_snapshot();
    vfs::set_asset_categories({module});
    put(".metadata", "top");
    put("ui/button.module/.metadata", "button");
    put("ui/plain/.metadata", "plain");
    put("ui/empty/file.txt", "x");
    std::vector<MetadataEntry> found;
    collect_dev_metadata(root, "", found);
    std::sort(found.begin(), found.end(),
              [](const MetadataEntry& a, const MetadataEntry& b) { return a.key < b.key; });
    const std::vector<MetadataEntry> expected = {
        {"@builtin/.metadata", "top"},
        {"@builtin/ui/button/.metadata", "button"},
        {"@builtin/ui/plain/.metadata", "plain"},
    };
    EXPECT_EQ(found, expected);
    // The checks before this use EXPECT, which carries on after a failure, so the table is put
    // back even when the entries differ.
    vfs::set_asset_categories(kept);

    std::vector<MetadataEntry> bare;
    collect_dev_metadata(root / "ui" / "empty", "", bare);
    EXPECT_TRUE(bare.empty());
}

// Registers the files with a resolver and reads them back through it under their library paths.
// The return value is the number of documents, which is 0 for a folder that does not exist.
TEST_F(DevLibraryFolder, MetadataFilesAreServedAsLibraryDocuments) {
    put(".metadata", "{\"top\":true}");
    put("ui/plain/.metadata", "{\"plain\":true}");
    vfs::VirtualResolver resolver;
    EXPECT_EQ(register_dev_library_metadata(resolver, root), 2u);
    for (const auto& [path, text] : std::vector<std::pair<std::string, std::string>>{
             {"/vorn/source/libs/@builtin/.metadata", "{\"top\":true}"},
             {"/vorn/source/libs/@builtin/ui/plain/.metadata", "{\"plain\":true}"}}) {
        auto bytes = resolver.read(path);
        ASSERT_TRUE(bytes) << path << ": " << bytes.error().message;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), text) << path;
    }
    EXPECT_EQ(register_dev_library_metadata(resolver, root / "missing"), 0u);
}

TEST_F(DevLibraryFolder, PackagesWithAManifestAreRegisteredWithTheVfs) {
    put("ui/kit.package/package.yaml", "name: kit\nversion: 1.0\n");
    stdfs::create_directories(root / "bare.package");
    vfs::SceneVfs vfs;
    // The count includes the bare package, though only the one with a manifest becomes a package
    // root in the index.
    EXPECT_EQ(register_dev_library_packages(vfs, root), 2u);
    // The folder names are copied out, so the comparison below does not refer to the index after
    // the callback has returned.
    const auto roots = vfs.with_index([](const vfs::AssetIndex& index) {
        std::vector<std::string> out;
        for (const auto& [folder, key] : index.package_roots)
            out.push_back(folder);
        return out;
    });
    EXPECT_EQ(roots, std::vector<std::string>{"/vorn/source/libs/@builtin/ui/kit.package"});
}

TEST(LibraryKeys, PathsAndKeysConvert) {
    struct Case {
        const char* path;
        const char* key;
    };
    // Slashes become dots, except that a first piece starting with "@" is followed by "::". With
    // nothing after it, as in "@lib", no separator is added.
    const Case cases[] = {
        {"@builtin/ui/button/init", "@builtin::ui.button.init"},
        {"ui/button", "ui.button"},
        {"a/b/c", "a.b.c"},
        {"@lib", "@lib"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(library_key_from_path(c.path), c.key) << c.path;
    // The split is at the first "::" and later ones stay in the second part. A path with slashes
    // has no such separator and gives nothing.
    EXPECT_EQ(split_library_key("@builtin::a::b"),
              (std::optional<std::pair<std::string, std::string>>{{"@builtin", "a::b"}}));
    EXPECT_EQ(split_library_key("@builtin/a"), std::nullopt);
}

// The key drops the extension, which is kept in a field of its own, and .metadata gives no entry.
// The flag is set for the luau script and not for the image.
TEST(BuiltinCatalogue, AssetsSortByKeyBytesAndSidecarsAreLeftOut) {
    const std::vector<BuiltinCatalogueEntry> catalogue =
        asset_catalogue({"scripts/a_b.luau", ".metadata", "scripts/a/b.luau", "textures/sky.png"});
    std::vector<std::string> keys;
    for (const BuiltinCatalogueEntry& entry : catalogue)
        keys.push_back(entry.key);
    // "." sorts before "_" by byte value, whatever order the files came in.
    EXPECT_EQ(keys, (std::vector<std::string>{"@builtin::scripts.a.b", "@builtin::scripts.a_b",
                                              "@builtin::textures.sky"}));
    // Stops the test before the indexed checks below if entries are missing.
    ASSERT_EQ(catalogue.size(), 3u);
    EXPECT_EQ(catalogue[0].extension, "luau");
    EXPECT_TRUE(catalogue[0].flag);
    EXPECT_EQ(catalogue[2].extension, "png");
    EXPECT_FALSE(catalogue[2].flag);
}

TEST(BuiltinCatalogue, TheCompiledInLibraryIsCataloguedOnceInKeyOrder) {
    const std::vector<BuiltinCatalogueEntry>& catalogue = builtin_asset_catalogue();
    ASSERT_FALSE(catalogue.empty());
    // Both calls must return the same object, so the catalogue is built once and callers may hold
    // on to the reference.
    EXPECT_EQ(&catalogue, &builtin_asset_catalogue());
    EXPECT_TRUE(std::is_sorted(catalogue.begin(), catalogue.end(),
                               [](const auto& a, const auto& b) { return a.key < b.key; }));
    for (const BuiltinCatalogueEntry& entry : catalogue)
        EXPECT_TRUE(entry.key.starts_with("@builtin::")) << entry.key;
}

// Puts a read error into the returned text, so a failed comparison shows the reason next to the
// expected content.
std::string text_of(vfs::SceneVfs& vfs, const std::string& path) {
    auto bytes = vfs.read(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "error: " + bytes.error().message;
}

// The guid recorded in a sidecar wins, and a file without one gets a guid computed from its path.
TEST(BuiltinMaterialisation, FilesAreReadableWithTheirSidecarGuidOrAStableNameBasedOne) {
    const std::string kept = "0b7f3c2e-4d1a-4f6b-9c8e-2a5d7e9f1b3c";
    const std::vector<BuiltinTextFile> files{{"core/math.luau", "return 1"},
                                             {"ui/button.luau", "return 2"}};
    // The lookup is asked for the library path with ".meta" added. It answers for the button only,
    // so math.luau has to take the path-based guid.
    auto sidecar = [&](const std::string& key) -> std::optional<std::string> {
        if (key != "ui/button.luau.meta") return std::nullopt;
        return "guid: " + kept + "\nchecksum: " + std::string(64, 'a') + "\n";
    };
    std::optional<std::string> first_guid;
    // Each pass builds a new VFS, as a new start of the program would, so an equal guid cannot
    // come from state kept in the first one.
    for (int start = 0; start < 2; ++start) {
        auto world = std::make_shared<vfs::SceneVfs>();
        EXPECT_EQ(materialize_builtin_files(*world, files, sidecar), 2u);
        const std::string math = "/vorn/source/libs/@builtin/core/math.luau";
        const std::string button = "/vorn/source/libs/@builtin/ui/button.luau";
        EXPECT_EQ(text_of(*world, math), "return 1");
        EXPECT_EQ(text_of(*world, button), "return 2");
        EXPECT_EQ(vfs::recorded_guid_for_path(*world, button), kept) << "the sidecar's guid";
        auto guid = vfs::recorded_guid_for_path(*world, math);
        ASSERT_TRUE(guid);
        EXPECT_EQ(*guid, vfs::asset_guid_text_from_path(math));
        // The first pass has no earlier guid to compare with and only records one.
        if (first_guid) {
            EXPECT_EQ(guid, first_guid) << "the same guid on every start";
        }
        first_guid = guid;
        auto listed = world->list_dir("/vorn/source/libs/@builtin/core");
        ASSERT_TRUE(listed);
        EXPECT_NE(std::find(listed->begin(), listed->end(), "math.luau"), listed->end());
        // Writing the library must not look like a user's change: no events are left to drain and
        // no local writes are recorded.
        EXPECT_TRUE(world->drain_events().empty()) << "the library's own files are not news";
        EXPECT_TRUE(world->local_writes_snapshot().empty()) << "nor anything to upload";
    }
}

TEST(BuiltinMaterialisation, TheCompiledInLibraryGivesEachTextFileOnce) {
    const std::vector<BuiltinTextFile> files = compiled_builtin_text_files();
    ASSERT_FALSE(files.empty());
    std::vector<std::string> paths;
    for (const BuiltinTextFile& file : files)
        paths.push_back(file.path);
    // adjacent_find sees only equal neighbours, so the paths must be sorted for it to find every
    // duplicate.
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
    auto world = std::make_shared<vfs::SceneVfs>();
    // No sidecar lookup is passed here, which the call accepts.
    materialize_builtin_files(*world, files, nullptr);
    EXPECT_EQ(text_of(*world, "/vorn/source/libs/@builtin/" + files.front().path),
              files.front().text);
}

// The leaves whose bytes the executable carries (asset-type templates) are the library's own
// files too, but assets of no identity: no guid, no side file, nothing to announce or upload.
TEST(BuiltinMaterialisation, EmbeddedLeavesAreWrittenWithoutAnIdentity) {
    // The length is given because the literal contains a zero byte. Without it the string would
    // end after "VMSH" and the test would miss a write that stops at that byte.
    const std::string bytes("VMSH\0\x02\xff", 7);
    const std::string path = "/vorn/source/libs/@builtin/assetTypes/mesh.assetType/template/data.vmsh";
    auto world = std::make_shared<vfs::SceneVfs>();
    EXPECT_EQ(materialize_builtin_leaves(
                  *world, {{"assetTypes/mesh.assetType/template/data.vmsh", bytes}}),
              1u);
    auto read = world->read(path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(std::string(read->begin(), read->end()), bytes);
    // These two checks tell leaves from the text files above: no guid is recorded for the path,
    // and no .meta file is written beside it.
    EXPECT_FALSE(vfs::recorded_guid_for_path(*world, path));
    EXPECT_FALSE(world->memfs().exists(path + ".meta"));
    EXPECT_TRUE(world->drain_events().empty());
    EXPECT_TRUE(world->local_writes_snapshot().empty());
}

// The error text must contain the file name, so that a caller can pass it on as it is.
TEST_F(DevLibraryFolder, ReadingAMissingFileSaysWhich) {
    put("a.txt", "text");
    auto text = read_text_file(root / "a.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "text");
    auto missing = read_text_file(root / "b.txt");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("b.txt"), std::string::npos);
}

}  // namespace
}  // namespace vorn::engine
