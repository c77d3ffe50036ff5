// The library load over a small fixture library compiled in the way the engine's own
// library is: the tables are generated from tests/fixture_lib at build time.

#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/asset_sources.hpp"
#include "vorn_engine/library_classification.hpp"
#include "vorn_engine/script_modules.hpp"

#include <vorn_asset_loader/mesh_format.hpp>
#include <vorn_log/record_hook.hpp>
#include <vorn_pack/crypto.hpp>
#include <vorn_pack/provider.hpp>
#include <vorn_pack/write.hpp>
#include <vorn_persistence_core/blob_provider.hpp>
#include <vorn_persistence_core/ids.hpp>
#include <vorn_scripting/api_binding/api_docs.hpp>
#include <vorn_scripting/ffi_callbacks/require_keys.hpp>
#include <vorn_texture/texture.hpp>
#include <vorn_vfs/blob_store.hpp>
#include <vorn_vfs/builtin_leaf_source.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include "standin/scripted_server.hpp"

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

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
                         {"@builtin::components.health", "component"},
                         {"@builtin::core.math", "md"},
                         {"@builtin::core.math", "luau"},
                         {"@builtin::data.odd", "txt"},
                         {"@builtin::shaders.tint", "shader"},
                         {"@builtin::tools.dig.dig", "luau"}}));
    // The side file core/math.luau.meta and the dot-file core/.scratch.luau are not part of it.
    ASSERT_EQ(loaded.binaries.size(), 2u);
    EXPECT_EQ(loaded.binaries[0].key, "@builtin::art.rock");
    EXPECT_EQ(loaded.binaries[0].path, "art/rock.voxbin");
    EXPECT_EQ(loaded.binaries[1].key, "@builtin::meshes.cube.data");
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
    EXPECT_TRUE(tool_module_keys().count("@builtin::tools.dig.dig"));
    EXPECT_TRUE(tool_module_keys().count("@builtin::tools.dig.tool.dig"));
    EXPECT_EQ(builtin_binary_leaf("@builtin::art.rock"), "art/rock.voxbin");
    // Files in suffixed folders are named by their asset identity, as the VFS names them; the
    // names of their paths, which stored worlds may hold, answer for them too.
    EXPECT_EQ(builtin_library_source("@builtin::components.health"),
              fixture_file("components/health.component/init.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::components.health.component"),
              fixture_file("components/health.component/init.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::tools.dig.dig"),
              fixture_file("tools/dig.tool/dig.luau"));
    EXPECT_EQ(builtin_library_source("@builtin::tools.dig.tool.dig"),
              fixture_file("tools/dig.tool/dig.luau"));
    EXPECT_EQ(builtin_binary_leaf("@builtin::meshes.cube.data"), "meshes/cube.mesh/data.vmsh");
    EXPECT_EQ(builtin_binary_leaf("@builtin::meshes.cube.mesh.data"), "meshes/cube.mesh/data.vmsh");
    // An identity another file already holds stays that file's: the page keeps its own name.
    EXPECT_EQ(builtin_library_source("@builtin::core.math"), fixture_file("core/math.luau"));
    // The module sources are keyed as `require` keys a file, so an edit in the world replaces
    // them; an identity stays out of them and `require` of it reads the world's current file.
    EXPECT_EQ(module_source("@builtin::components.health"), nullptr);
    ASSERT_NE(module_source("@builtin::components.health.component"), nullptr);
    EXPECT_EQ(library_index().size(), 8u);
    EXPECT_NE(std::find(library_index().begin(), library_index().end(),
                        LibraryIndexEntry{"component", "@builtin::components.health", "luau"}),
              library_index().end());
    EXPECT_NE(std::find(library_index().begin(), library_index().end(),
                        LibraryIndexEntry{"shader", "@builtin::shaders.tint", "wgsl"}),
              library_index().end());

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

TEST(BuiltinLibrary, EveryScriptIsAModuleSourceUnderTheKeyRequireGivesItsFile) {
    // The library names files by identity, `require` keys them by their path in the world;
    // a script the require key misses would load from neither the library nor the world.
    load_builtin_library(fixture_library());
    auto read = read_library_manifest(fixture_library());
    ASSERT_TRUE(std::holds_alternative<LoadedLibrary>(read));
    std::size_t scripts = 0;
    for (const auto& entry : std::get<LoadedLibrary>(read).texts) {
        if (!entry.file.ends_with(".luau")) continue;
        ++scripts;
        auto key = scripting::module_key_for_path("/vorn/source/libs/@builtin/" + entry.file);
        ASSERT_TRUE(key.has_value()) << entry.file;
        const std::string* source = module_source(*key);
        ASSERT_NE(source, nullptr) << entry.file << " as " << *key;
        EXPECT_EQ(*source, fixture_file(entry.file)) << entry.file;
        EXPECT_EQ(builtin_library_source(entry.key), fixture_file(entry.file)) << entry.file;
    }
    EXPECT_EQ(scripts, 3u);
}

TEST(BuiltinLibrary, FolderClassifiedAtStartMatchesTheBuildTimeTables) {
    // The development loader classifies the folder when the engine starts; the compiled-in
    // tables were classified when it was built. Both must name and type every file alike.
    LibraryWalk walk = walk_library_files(std::filesystem::path(VORN_TEST_DIR) / "fixture_lib");
    EXPECT_EQ(walk.error, "");
    EXPECT_EQ(library_manifest_json(classify_library_files(walk.files)),
              fixture_library().manifest);
}

TEST(BuiltinLibrary, FilesAreNamedByTheirAssetIdentity) {
    struct Case {
        const char* file;
        const char* name;  // empty: the file is not in the library
        const char* type;
    };
    const Case cases[] = {
        {"_canonical/no_player.scene/scene.json", "@builtin::_canonical.no_player", "scene"},
        {"_canonical/no_player.scene/entrypoint.luau", "@builtin::_canonical.no_player.entrypoint",
         "script"},
        {"assetTypes/mesh.assetType/template/data.vmsh",
         "@builtin::assetTypes.mesh.template.data", "vmsh"},
        {"components/health.component/init.luau", "@builtin::components.health", "component"},
        {"lib/foo.component/README.md", "@builtin::lib.foo.README", "md"},
        {"materials/lit.material/mat.yaml", "@builtin::materials.lit", "material"},
        // Not the material's primary file: no identity, so its path names it.
        {"materials/lit.material/preview.png", "@builtin::materials.lit.material.preview", "png"},
        {"models/tree.glb", "@builtin::models.tree", "model"},
        // One identity for two folder assets of a package: the module keeps it, the render
        // feature is named by its path.
        {"fx/ssr.package/ssr.module/init.luau", "@builtin::fx.ssr.ssr", "script"},
        {"fx/ssr.package/ssr.renderFeature/init.luau", "@builtin::fx.ssr.package.ssr.renderFeature",
         "script"},
        // A page beside a module of its name keeps its extension in its name.
        {"core/math.luau", "@builtin::core.math", "luau"},
        {"core/math.md", "@builtin::core.math.md", "md"},
    };
    std::vector<std::string> files;
    for (const Case& c : cases)
        files.emplace_back(c.file);
    const std::vector<ClassifiedLibraryFile> entries = classify_library_files(files);
    ASSERT_EQ(entries.size(), std::size(cases));
    for (const Case& c : cases) {
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ClassifiedLibraryFile& e) { return e.file == c.file; });
        ASSERT_NE(entry, entries.end()) << c.file;
        EXPECT_EQ(entry->name, c.name) << c.file;
        EXPECT_EQ(entry->path, "." + std::string(c.name).substr(10)) << c.file;
        EXPECT_EQ(entry->type, c.type) << c.file;
    }
}

TEST(BuiltinLibrary, TheEnginesLibraryIsNamedByAssetIdentity) {
    // The engine's own library folder, classified now, gives the tables compiled in; its files
    // are named as the VFS names them, and the names of their paths answer as well.
    const std::filesystem::path root = std::filesystem::path(VORN_SOURCE_DIR) / "src/lua/lib";
    LibraryWalk walk = walk_library_files(root);
    EXPECT_EQ(walk.error, "");
    const std::vector<ClassifiedLibraryFile> entries = classify_library_files(walk.files);
    EXPECT_EQ(library_manifest_json(entries), generated_builtin_library().manifest);
    struct Case {
        const char* file;
        const char* name;
        const char* type;
    };
    const Case cases[] = {
        {"tools/scene.toolbox/shared.module/init.luau", "@builtin::tools.scene.shared", "script"},
        {"tools/scene.toolbox/load.tool/init.luau", "@builtin::tools.scene.load", "script"},
        {"components/Asset.component/init.luau", "@builtin::components.Asset", "component"},
        {"modules/json.luau", "@builtin::modules.json", "module"},
        {"shaders/standard.wgsl", "@builtin::shaders.standard", "shader"},
        {"models/crate.glb", "@builtin::models.crate", "model"},
    };
    for (const Case& c : cases) {
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ClassifiedLibraryFile& e) { return e.file == c.file; });
        ASSERT_NE(entry, entries.end()) << c.file;
        EXPECT_EQ(entry->name, c.name) << c.file;
        EXPECT_EQ(entry->type, c.type) << c.file;
    }

    load_builtin_library(generated_builtin_library());
    EXPECT_EQ(builtin_binary_leaf("@builtin::models.crate"), "models/crate.glb");
    EXPECT_EQ(builtin_library_source("@builtin::tools.scene.shared"),
              builtin_library_source("@builtin::tools.scene.toolbox.shared.module"));
    EXPECT_NE(module_source("@builtin::tools.scene.toolbox.shared.module"), nullptr);
}

TEST(BuiltinLibrary, TextFilesAreTheAssetClassificationsTextExtensions) {
    // The library and the VFS must agree on which files are text: a library file the VFS
    // reads as text but the library ships as a binary leaf would never reach a script.
    struct Case {
        const char* file;
        bool text;
    };
    const std::vector<Case> cases = {
        {"ui/icon.svg", true},       {"data/table.csv", true},
        {"data/table.tsv", true},    {"materials/red.mat", true},
        {"ui/page.html", true},      {"ui/page.css", true},
        {"shaders/post.frag", true}, {"core/math.luau", true},
        {"art/rock.voxbin", false},  {"textures/bark.png", false},
        {"models/tree.glb", false},  {"meshes/cube.mesh/data.vmsh", false},
    };
    std::vector<std::string> files;
    for (const Case& c : cases)
        files.emplace_back(c.file);
    std::vector<ClassifiedLibraryFile> entries = classify_library_files(files);
    ASSERT_EQ(entries.size(), cases.size());
    for (const Case& c : cases) {
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ClassifiedLibraryFile& e) { return e.file == c.file; });
        ASSERT_NE(entry, entries.end()) << c.file;
        EXPECT_EQ(entry->text, c.text) << c.file;
        EXPECT_EQ(is_library_text_extension(library_file_extension(c.file)), c.text) << c.file;
    }
}

TEST(BuiltinLibrary, ManifestTypesAreTheAssetClassificationsCategories) {
    // A file the classification gives a category of its own carries it; a file it only knows
    // by its extension keeps the library's finer type (folder entries are scripts).
    struct Case {
        const char* file;
        const char* type;
    };
    const std::vector<Case> cases = {
        {"scenes/lobby.scene/scene.json", "scene"},
        {"scenes/lobby.scene/entrypoint.luau", "script"},
        {"materials/red.material/mat.yaml", "material"},
        {"materials/blue.mat", "material"},
        {"effects/blur.computeShader/shader.wgsl", "computeShader"},
        {"shaders/tint.wgsl", "shader"},
        {"post/glow.wgsl", "shader"},
        {"modules/strings.luau", "module"},
        {"modules/vec.module/init.luau", "script"},
        {"components/health.component/init.luau", "component"},
        {"core/math.luau", "luau"},
        {"models/tree.glb", "model"},
        {"props/crate.fbx", "fbx"},
        {"anims/walk.animation/data.vanim", "vanim"},
        {"art/rock.voxbin", "voxbin"},
    };
    std::vector<std::string> files;
    for (const Case& c : cases)
        files.emplace_back(c.file);
    std::vector<ClassifiedLibraryFile> entries = classify_library_files(files);
    for (const Case& c : cases) {
        auto entry = std::find_if(entries.begin(), entries.end(),
                                  [&](const ClassifiedLibraryFile& e) { return e.file == c.file; });
        ASSERT_NE(entry, entries.end()) << c.file;
        EXPECT_EQ(entry->type, c.type) << c.file;
    }
}

// Every record the log ring sees while it lives.
struct LogCapture {
    std::vector<std::string> lines;
    std::mutex mutex;
    LogCapture() {
        log::set_log_record_hook([this](const log::LogEntry& entry) {
            std::lock_guard lock(mutex);
            lines.push_back(entry.message);
        });
    }
    ~LogCapture() { log::set_log_record_hook({}); }
    bool has(std::string_view prefix) {
        std::lock_guard lock(mutex);
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
};

TEST(BuiltinLibrary, DevAndCompiledMountsGiveTheSameIndex) {
    load_builtin_library(fixture_library());
    const std::vector<LibraryIndexEntry> compiled = library_index();
    LogCapture log;
    mount_library_tables(fixture_library(),
                         {true, (std::filesystem::path(VORN_TEST_DIR) / "fixture_lib").string()});
    EXPECT_EQ(library_index(), compiled);
    EXPECT_TRUE(log.has("[builtin-blobs] native --dev: binary leaves resolve from disk ("));

    // In development mode leaves read from the folder; the core leaf from the executable; a
    // text file is no leaf at all.
    const std::string rock = fixture_file("art/rock.voxbin");
    EXPECT_EQ(read_builtin_leaf("art/rock.voxbin"),
              std::vector<std::uint8_t>(rock.begin(), rock.end()));
    const std::string core = fixture_file("meshes/cube.mesh/data.vmsh");
    EXPECT_EQ(read_builtin_leaf("@builtin/meshes/cube.mesh/data.vmsh"),
              std::vector<std::uint8_t>(core.begin(), core.end()));
    // The library index reads a reference name through the same reader.
    const auto loaded = std::get<LoadedLibrary>(read_library_manifest(fixture_library()));
    auto cube = std::find_if(loaded.binaries.begin(), loaded.binaries.end(),
                             [](const auto& b) { return b.path == "meshes/cube.mesh/data.vmsh"; });
    ASSERT_NE(cube, loaded.binaries.end());
    EXPECT_EQ(read_builtin_binary(cube->key), std::vector<std::uint8_t>(core.begin(), core.end()));
    EXPECT_FALSE(read_builtin_leaf("core/math.luau"));
    EXPECT_TRUE(is_builtin_binary_path("art/rock.voxbin"));
}

TEST(BuiltinLibrary, CompiledMountResolvesLeavesThroughTheBlobCache) {
    const auto cache = std::filesystem::temp_directory_path() /
                       ("vorn_builtin_blobs_" + std::to_string(::getpid()));
    auto runtime = AsyncRuntime::build();
    ASSERT_TRUE(runtime);
    LogCapture log;
    // Nothing listens on this port: every fetch fails, and says so.
    mount_library_tables(fixture_library(),
                         {false, std::nullopt, "http://127.0.0.1:9/", cache, (*runtime)->handle()});
    EXPECT_TRUE(
        log.has("[builtin-blobs] native: binary leaves resolve from BlobStore (issuer="
                "http://127.0.0.1:9/, cache="));
    EXPECT_EQ(content_issuer(), "http://127.0.0.1:9/");
    // The leaves the world's model roots come from are this mount's, not the engine's own.
    std::vector<std::string> expected;
    for (const LibraryBinaryDigest& digest : fixture_library().binary_digests)
        expected.emplace_back(digest.path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(builtin_leaf_paths(), expected);
    EXPECT_TRUE(std::count(expected.begin(), expected.end(), "art/rock.voxbin"));
    auto store = builtin_leaf_store();
    ASSERT_TRUE(store);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    EXPECT_FALSE(read_builtin_leaf("art/rock.voxbin"));  // starts the one fetch
    while (!log.has("[builtin-blobs] fetch of binary leaf 'art/rock.voxbin'") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(log.has("[builtin-blobs] fetch of binary leaf 'art/rock.voxbin'"));

    // Once the cache holds the bytes the reader answers them.
    const std::string rock = fixture_file("art/rock.voxbin");
    const std::vector<std::uint8_t> bytes(rock.begin(), rock.end());
    ASSERT_TRUE(store->put(bytes));
    EXPECT_EQ(read_builtin_leaf("art/rock.voxbin"), bytes);
    // So does a world's VFS, for the file's path under the library folder.
    vfs::SceneVfs scene_vfs;
    auto through_vfs = scene_vfs.try_read("/vorn/source/libs/@builtin/art/rock.voxbin");
    ASSERT_TRUE(through_vfs.ok());
    EXPECT_EQ(*through_vfs, bytes);
    EXPECT_FALSE(scene_vfs.try_read("/vorn/source/libs/@builtin/art/none.voxbin").ok());
    vfs::clear_builtin_leaf_source();
    std::filesystem::remove_all(cache);
}

// A live world's blobs that its module lacks are asked of the public content service at the
// mount's base, however many slashes the base ends with.
TEST(BuiltinLibrary, PublicContentIsFetchedByDigestUnderTheMountsBase) {
    auto started = http::standin::ScriptedServer::start();
    ASSERT_TRUE(started) << started.error();
    auto& server = **started;
    server.push({200, "application/octet-stream", {"sha", "red"}});
    server.push({404, "text/plain", {"none"}});
    const auto cache = std::filesystem::temp_directory_path() /
                       ("vorn_public_content_" + std::to_string(::getpid()));
    auto runtime = AsyncRuntime::build();
    ASSERT_TRUE(runtime);
    mount_library_tables(fixture_library(),
                         {false, std::nullopt, server.url() + "//", cache, (*runtime)->handle()});
    const std::string digest = persistence::sha256_hex(std::string_view("shared")).str();
    auto provider = public_content_provider();
    auto shared = provider->fetch(digest).get();
    ASSERT_TRUE(shared) << shared.error().to_string();
    EXPECT_EQ(*shared, persistence::Bytes({'s', 'h', 'a', 'r', 'e', 'd'}));
    auto missing = provider->fetch(std::string(64, 'a')).get();
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_not_found());
    auto got = server.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/v1/content/" + digest);
    vfs::clear_builtin_leaf_source();
    std::filesystem::remove_all(cache);
}

// Seals a pack holding the given blobs and mounts it as the pack the process booted from.
void boot_from_pack_with(const std::vector<std::string>& blobs) {
    const pack::Key32 secret = pack::random_key();
    pack::PackContents contents;
    contents.world_guid = "7a5e1f90-d34b-4c28-a107-b69c4f5523e8";
    contents.source = pack::SpacetimeSource{"main"};
    contents.engine_min_version = "0.1.0";
    for (const std::string& blob : blobs)
        contents.blobs.emplace_back(blob.begin(), blob.end());
    auto sealed = pack::seal_pack(contents, pack::x25519_public_key(secret), 3);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message();
    const auto file = std::filesystem::temp_directory_path() /
                      ("vorn_boot_pack_" + std::to_string(::getpid()) + ".vornpack");
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(sealed->data()),
               static_cast<std::streamsize>(sealed->size()));
    auto source = pack::PackFile::open(file.string());
    ASSERT_TRUE(source.ok()) << source.error().message();
    auto opened = pack::open_pack(std::move(source).value(), secret);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    pack::mount_pack(opened->pack);
}

TEST(BuiltinLibrary, ABootPackServesLeavesBeforeTheFolderAndTheNetwork) {
    const std::string rock = fixture_file("art/rock.voxbin");
    const std::string core = fixture_file("meshes/cube.mesh/data.vmsh");

    // In development mode a pack without the leaf wins over the file on disk: nothing, said so.
    boot_from_pack_with({"something else"});
    {
        LogCapture log;
        mount_library_tables(
            fixture_library(),
            {true, (std::filesystem::path(VORN_TEST_DIR) / "fixture_lib").string()});
        EXPECT_FALSE(read_builtin_leaf("art/rock.voxbin"));
        EXPECT_TRUE(
            log.has("[builtin-blobs] packed boot cannot serve binary leaf 'art/rock.voxbin' ("));
        // Core leaves come from the executable whatever the pack holds.
        EXPECT_EQ(read_builtin_leaf("meshes/cube.mesh/data.vmsh"),
                  std::vector<std::uint8_t>(core.begin(), core.end()));
    }

    // With the leaf in the pack no fetch starts, though nothing listens for one.
    boot_from_pack_with({rock});
    const auto cache = std::filesystem::temp_directory_path() /
                       ("vorn_builtin_pack_blobs_" + std::to_string(::getpid()));
    auto runtime = AsyncRuntime::build();
    ASSERT_TRUE(runtime);
    LogCapture log;
    mount_library_tables(fixture_library(),
                         {false, std::nullopt, "http://127.0.0.1:9/", cache, (*runtime)->handle()});
    EXPECT_EQ(read_builtin_leaf("@builtin/art/rock.voxbin"),
              std::vector<std::uint8_t>(rock.begin(), rock.end()));
    EXPECT_FALSE(log.has("[builtin-blobs] fetch of binary leaf"));
    EXPECT_FALSE(log.has("packed boot"));
    pack::mount_pack(nullptr);
    std::filesystem::remove_all(cache);
}

TEST(BuiltinLibrary, TheEnginesCoreLeavesAreCompiledInAndDecode) {
    // The fourteen leaves a world needs before any blob can be fetched: each is compiled in
    // with the bytes of its library file, hashes to its digest row and decodes whole.
    const CompiledLibrary library = generated_builtin_library();
    const std::filesystem::path root = std::filesystem::path(VORN_SOURCE_DIR) / "src/lua/lib";
    ASSERT_EQ(library.core_binaries.size(), kLibraryCoreBinaries.size());
    for (std::size_t i = 0; i < kLibraryCoreBinaries.size(); ++i) {
        const LibraryCoreBinary& row = library.core_binaries[i];
        const std::string file(kLibraryCoreBinaries[i]);
        EXPECT_EQ(row.path, file);
        std::ifstream in(root / file, std::ios::binary);
        const std::string on_disk{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
        EXPECT_EQ(row.bytes, on_disk) << file;
        const std::span<const std::uint8_t> bytes(
            reinterpret_cast<const std::uint8_t*>(row.bytes.data()), row.bytes.size());
        EXPECT_GE(bytes.size(), 128u) << file;
        EXPECT_LE(bytes.size(), 102836u) << file;
        auto digest = std::find_if(library.binary_digests.begin(), library.binary_digests.end(),
                                   [&](const LibraryBinaryDigest& d) { return d.path == file; });
        ASSERT_NE(digest, library.binary_digests.end()) << file;
        EXPECT_EQ(digest->sha256, persistence::sha256_hex(bytes).str()) << file;
        if (file.ends_with(".vtex")) {
            auto texture = texture::read_texture_blob(bytes);
            EXPECT_TRUE(texture) << file;
        } else {
            auto mesh = asset_loader::decode_mesh_blob(bytes);
            ASSERT_TRUE(mesh) << file << ": " << mesh.error().display();
            EXPECT_FALSE(mesh->indices.empty()) << file;
            EXPECT_TRUE(mesh->normals && mesh->uvs) << file;
        }
    }
    // The unit cube: four vertices per face (none split for its lightmap) and 12 triangles.
    const std::string_view cube = library.core_binaries[4].bytes;
    EXPECT_EQ(cube.size(), 808u);
    auto decoded = asset_loader::decode_mesh_blob(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(cube.data()), cube.size()));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->positions.size(), 24u);
    EXPECT_EQ(decoded->indices.size(), 36u);
    EXPECT_EQ(decoded->bounds_min, (std::array<float, 3>{-0.5f, -0.5f, -0.5f}));
    EXPECT_EQ(decoded->bounds_max, (std::array<float, 3>{0.5f, 0.5f, 0.5f}));
}

TEST(BuiltinLibrary, TheCubeLeafAnswersWithoutABlobStoreInBothModes) {
    const CompiledLibrary library = generated_builtin_library();
    auto row = std::find_if(
        library.core_binaries.begin(), library.core_binaries.end(),
        [](const LibraryCoreBinary& r) { return r.path == "meshes/cube.mesh/data.vmsh"; });
    ASSERT_NE(row, library.core_binaries.end());
    const std::vector<std::uint8_t> cube(row->bytes.begin(), row->bytes.end());
    ASSERT_EQ(cube.size(), 808u);

    // A development folder without the file, and a compiled mount whose cache cannot be made
    // (it would lie below a regular file): neither has anywhere else to read the cube from.
    const auto scratch =
        std::filesystem::temp_directory_path() / ("vorn_core_leaves_" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch / "empty_lib");
    std::ofstream(scratch / "plain_file") << "x";
    const BuiltinLibraryOptions modes[] = {
        {true, (scratch / "empty_lib").string()},
        {false, std::nullopt, std::nullopt, scratch / "plain_file" / "cache"},
    };
    for (const BuiltinLibraryOptions& options : modes) {
        LogCapture log;
        mount_library_tables(library, options);
        EXPECT_FALSE(builtin_leaf_store()) << "dev " << options.dev;
        EXPECT_EQ(read_builtin_leaf("meshes/cube.mesh/data.vmsh"), cube) << "dev " << options.dev;
        EXPECT_EQ(read_builtin_leaf("@builtin/meshes/cube.mesh/data.vmsh"), cube)
            << "dev " << options.dev;
        // A leaf that is not a core leaf has no bytes here in either mode.
        EXPECT_FALSE(read_builtin_leaf("models/crate.glb")) << "dev " << options.dev;
    }
    std::filesystem::remove_all(scratch);
}

TEST(BuiltinLibrary, EngineLibraryManifestReads) {
    // Whatever the library folder holds at build time (nothing at all included) reads back.
    auto read = read_library_manifest(compiled_builtin_library());
    ASSERT_TRUE(std::holds_alternative<LoadedLibrary>(read));
    EXPECT_EQ(std::get<LoadedLibrary>(read).name, "builtin");
}

}  // namespace
}  // namespace vorn::engine
