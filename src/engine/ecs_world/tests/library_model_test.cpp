// A model file of the built-in library in a running world: reading one of its documents
// decomposes it, the frame commits the prepared pieces, and an entity showing its mesh is
// drawn from them.

#include "headless_renderer.hpp"
#include "vorn_engine/builtin_library.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_decompose.hpp"
#include "vorn_engine/model_documents.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <gpu/gpu.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_scripting/generated_ids.hpp>
#include <vorn_vfs/blob_store.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include <unistd.h>

namespace vorn::engine {
namespace {

// Follows a model file from the library's tables to the renderer. Reading a document below the
// model's path makes the library decompose it and leave the result waiting outside any world; the
// next update_frame moves it into the ModelStore and the MaterialRegistry. The library has to be
// mounted before the world is created, since the world takes its model roots from it. The mounted
// tables and the waiting models are shared by the process, so tests drain and unmount them again.
const std::string kLibraryBox =
    VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";
// The path below the library's mount: "@builtin/" followed by the path used in the tables. The ids
// of the model's meshes and materials are derived from it.
const std::string kLibraryBoxRoot = "@builtin/models/box.glb";

// The library as the executable carries it: the model file is a core leaf, its bytes
// compiled in beside its digest, so no blob cache or fetch is involved.
class LibraryModelInWorld : public ::testing::Test {
  protected:
    // Skips when the sample is not on disk. Otherwise it builds a library of one model from the
    // tables held in this fixture and mounts it.
    void SetUp() override {
        if (!std::filesystem::exists(kLibraryBox)) GTEST_SKIP() << "no sample models";
        std::ifstream in(kLibraryBox, std::ios::binary);
        box_bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        cache_ = std::filesystem::temp_directory_path() /
                 ("vorn-library-model-" + std::to_string(getpid()));
        (void)take_prepared_models(std::numeric_limits<std::size_t>::max());
        // The digest is sixty-four 'a' characters and not a hash of the file. The bytes come from
        // the core row, which carries the same path.
        digests_[0] = {"models/box.glb", digest_};
        core_[0] = {"models/box.glb", box_bytes_};
        CompiledLibrary library;
        library.binary_digests = digests_;
        library.core_binaries = core_;
        BuiltinLibraryOptions options;
        options.blob_cache_dir = cache_;
        // Comes last, when both tables are filled, and before a test creates its world.
        mount_library_tables(library, options);
    }
    void TearDown() override {
        // Puts an empty library in place of the one built from this fixture's members before they
        // are destroyed.
        mount_library_tables(CompiledLibrary{}, BuiltinLibraryOptions{.blob_cache_dir = cache_});
        (void)take_prepared_models(std::numeric_limits<std::size_t>::max());
        // With the error_code overload a directory that was never made, or one that cannot be
        // removed, does not throw here.
        std::error_code ignored;
        std::filesystem::remove_all(cache_, ignored);
    }

    // A failed read comes back as text starting with "error: ". That is not valid JSON, so the
    // parse in the test is discarded and the message can be shown.
    static std::string read_library(EcsWorld& world, const std::string& rest) {
        auto bytes = get_vfs_resource(world)->vfs->try_read("/vorn/source/libs/" + rest);
        if (!bytes) return "error: " + bytes.error().message;
        return std::string(bytes->begin(), bytes->end());
    }

    std::string box_bytes_;
    const std::string digest_ = std::string(64, 'a');
    std::filesystem::path cache_;
    LibraryBinaryDigest digests_[1];
    LibraryCoreBinary core_[1];
};

TEST_F(LibraryModelInWorld, ALibraryModelIsDecomposedCommittedAndDrawn) {
    auto renderer = headless_renderer("Library Model Tests", 64);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    auto world = EcsWorld::create();
    world->insert_resource(RendererResource{renderer});
    // The world takes its model roots from the library mounted above, not the compiled one.

    // The sample's one mesh hangs below its second node; the mesh document names the store key.
    const nlohmann::json metadata =
        nlohmann::json::parse(read_library(*world, kLibraryBoxRoot + "/metadata"), nullptr, false);
    // The parse was told not to throw, so bad text gives a discarded value, which is not an object
    // and stops the test here.
    ASSERT_TRUE(metadata.is_object()) << read_library(*world, kLibraryBoxRoot + "/metadata");
    EXPECT_EQ(metadata["origin"], kLibraryBoxRoot);
    const nlohmann::json entities = nlohmann::json::parse(
        read_library(*world, kLibraryBoxRoot + "/entity_template"), nullptr, false);
    ASSERT_FALSE(entities.is_discarded());
    // Store keys begin with the id made from the model's path, so this prefix finds the model's
    // meshes without knowing their names.
    const std::string mesh_prefix = scripting::asset_id_from_path(kLibraryBoxRoot) + "/mesh/";
    ASSERT_EQ(prepared_models_waiting(), 1u) << "decomposed once, however often it is read";

    // The frame takes the waiting model and commits it; the count falls from one to zero.
    update_frame(*world, 0.016f);
    EXPECT_EQ(prepared_models_waiting(), 0u);
    std::string mesh_path;
    {
        // The lock lives only in this block, so it is released before the document is read and
        // before the next frames run.
        auto models = world->resource<ModelStore>()->lock();
        for (const auto& [key, model] : *models)
            if (key.rfind(mesh_prefix, 0) == 0) mesh_path = key;
    }
    ASSERT_FALSE(mesh_path.empty()) << "the sub-model reached the store";
    // A mesh document's text is the store key itself, so the part after the prefix serves as the
    // file name and reading it gives the whole key back.
    EXPECT_EQ(
        read_library(*world, kLibraryBoxRoot + "/mesh/" + mesh_path.substr(mesh_prefix.size())),
        mesh_path);
    const auto* materials = world->resource<MaterialRegistry>();
    ASSERT_NE(materials, nullptr);
    std::size_t model_materials = 0;
    for (const auto& [name, definition] : materials->materials())
        if (name.rfind(scripting::asset_id_from_path(kLibraryBoxRoot), 0) == 0) ++model_materials;
    EXPECT_GE(model_materials, 1u) << "the model's materials are registered";

    // Names the mesh by its store key, which is what lets the renderer find the committed
    // geometry.
    ecs::Entity shown = world->ecs().spawn(components::identity::EntityId{"library-box"},
                                           components::rendering::MeshInstance{.mesh = mesh_path},
                                           components::transform::ObjectTransform{});
    update_frame(*world, 0.016f);
    update_frame(*world, 0.016f);
    // Looks in both of the renderer's records, since a mesh that could not be uploaded would be
    // listed as failed.
    EXPECT_TRUE(renderer->state->gpu_meshes.contains(mesh_path));
    EXPECT_FALSE(renderer->state->failed_mesh_uploads.contains(mesh_path));
    EXPECT_NE(world->ecs().get<components::rendering::MeshTransformSlot>(shown), nullptr);
    // The world goes first, and the device is polled while the local pointer still keeps the
    // renderer alive.
    world.reset();
    gpu::poll(renderer->state->device, true);
}

// The engine's own library ships a model. The compiled-in tables carry its digest, not its
// bytes: they come through the blob cache as a fetched leaf leaves them there, and reading one
// of its documents decomposes it into the model store.
TEST(ShippedLibraryModel, TheCrateDecomposesFromTheBlobCacheIntoTheModelStore) {
    const std::filesystem::path file =
        std::filesystem::path(VORN_SOURCE_DIR) / "src/lua/lib/models/crate.glb";
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << file;
    const fs::Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const CompiledLibrary library = compiled_builtin_library();
    auto row = std::find_if(library.binary_digests.begin(), library.binary_digests.end(),
                            [](const LibraryBinaryDigest& r) { return r.path == "models/crate.glb"; });
    // Has to be an ASSERT, because the row is dereferenced for its digest below.
    ASSERT_NE(row, library.binary_digests.end()) << "the library's model has a digest row";

    const std::filesystem::path cache = std::filesystem::temp_directory_path() /
                                        ("vorn-shipped-model-" + std::to_string(getpid()));
    {
        // The store is closed at the end of this block, before the library is mounted on the same
        // directory.
        auto store = vfs::BlobStore::open(cache, nullptr);
        ASSERT_TRUE(store) << store.error().text();
        auto digest = (*store)->put(bytes);
        ASSERT_TRUE(digest) << digest.error().text();
        // The library asks the cache for the digest in its table, so the bytes are found only if
        // the store has filed them under that same value.
        EXPECT_EQ(*digest, row->sha256) << "the compiled digest is the file's";
    }
    (void)take_prepared_models(std::numeric_limits<std::size_t>::max());
    // Mounted before the world is created, as in the fixture above.
    mount_library_tables(library, BuiltinLibraryOptions{.blob_cache_dir = cache});

    const std::string root = "@builtin/models/crate.glb";
    auto world = EcsWorld::create();
    auto read = [&](const std::string& rest) {
        auto text = get_vfs_resource(*world)->vfs->try_read("/vorn/source/libs/" + root + rest);
        if (!text) return "error: " + text.error().message;
        return std::string(text->begin(), text->end());
    };
    // The first read, which sets off the decomposition. The second document below comes from the
    // same model, so the count of waiting models stays at one.
    const nlohmann::json metadata = nlohmann::json::parse(read("/metadata"), nullptr, false);
    ASSERT_TRUE(metadata.is_object()) << read("/metadata");
    EXPECT_EQ(metadata["origin"], root);
    const nlohmann::json entities = nlohmann::json::parse(read("/entity_template"), nullptr, false);
    ASSERT_FALSE(entities.is_discarded()) << read("/entity_template");
    EXPECT_NE(entities.dump().find("body"), std::string::npos) << entities.dump();
    ASSERT_EQ(prepared_models_waiting(), 1u);

    update_frame(*world, 0.016f);
    EXPECT_EQ(prepared_models_waiting(), 0u);
    const std::string mesh_prefix = scripting::asset_id_from_path(root) + "/mesh/";
    // Totals over the store's entries whose keys begin with this model's id. The lock is held just
    // for the loop.
    std::size_t meshes = 0, vertices = 0, indices = 0;
    {
        auto models = world->resource<ModelStore>()->lock();
        for (const auto& [key, model] : *models)
            if (key.rfind(mesh_prefix, 0) == 0)
                for (const auto& mesh : model.meshes) {
                    ++meshes;
                    vertices += mesh.positions.size();
                    indices += mesh.indices.size();
                }
    }
    EXPECT_EQ(meshes, 1u);
    // Three indices a triangle: six faces of two triangles make 12, and 12 times 3 is 36.
    EXPECT_EQ(indices, 36u) << "the crate's twelve triangles";
    EXPECT_GE(vertices, 24u) << "four corners a face, more where the lightmap unwrap splits";
    // Names are collected rather than counted, so a failure can print what was registered in place
    // of the expected one.
    std::vector<std::string> materials;
    for (const auto& [name, definition] : world->resource<MaterialRegistry>()->materials())
        if (name.rfind(scripting::asset_id_from_path(root), 0) == 0) materials.push_back(name);
    EXPECT_NE(std::find(materials.begin(), materials.end(),
                        scripting::asset_id_from_path(root) + "/material/crate_wood"),
              materials.end())
        << ::testing::PrintToString(materials);

    // The world goes before its library is replaced with an empty one, and the cache directory is
    // removed last, when neither uses it.
    world.reset();
    mount_library_tables(CompiledLibrary{}, BuiltinLibraryOptions{.blob_cache_dir = cache});
    (void)take_prepared_models(std::numeric_limits<std::size_t>::max());
    std::error_code ignored;
    std::filesystem::remove_all(cache, ignored);
}

}  // namespace
}  // namespace vorn::engine
