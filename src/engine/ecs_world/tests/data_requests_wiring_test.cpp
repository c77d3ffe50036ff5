// Data requests in a running world: the pre_update chain carries a model request from its
// intent to the world's model store, reading the model from the world's files.

#include "headless_renderer.hpp"
#include "vorn_engine/data_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"

#include <gpu/gpu.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace vorn::engine {
namespace {

namespace al = vorn::asset_loader;
namespace fs = std::filesystem;

const std::string kBox = VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";

std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_world_file(EcsWorld& world, const std::string& path, std::vector<std::uint8_t> bytes) {
    vfs::WriteOptions options;
    options.require_binding = false;
    ASSERT_TRUE(get_vfs_resource(world)->vfs->write_entry(path, std::move(bytes), options).ok())
        << path;
}

void request(EcsWorld& world, const std::string& key, const std::string& url) {
    world.ecs().resource_mut<DataRequestMessages>()->intents.write(al::DataRequestIntent{
        key, url, 7, al::DataRequestKind::Model, al::DataRequestPurpose::Model});
}

// Frames until the request has left the table and, for a model, the store holds it
// (decoding and conversion run on threads of their own).
bool run_until_finished(EcsWorld& world, const std::string& key, const std::string& stored = "") {
    for (int frame = 0; frame < 2000; ++frame) {
        update_frame(world, 0.016f);
        const bool done =
            !world.ecs().resource<InFlightDataRequests>()->table.in_flight.contains(key) &&
            (stored.empty() || world.resource<ModelStore>()->lock()->contains(stored));
        if (done && frame > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

TEST(EngineWorldDataRequests, AModelRequestEndsInTheModelStore) {
    if (!fs::exists(kBox)) GTEST_SKIP() << "no sample models";
    auto world = EcsWorld::create();
    ASSERT_TRUE(world->ecs().resource<BackgroundLoaderResource>());
    write_world_file(*world, "/vorn/source/models/box.glb", file_bytes(kBox));

    request(*world, "cursor-model:box", "./models/box.glb");
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:box", "models/box.glb"));

    auto models = world->resource<ModelStore>()->lock();
    const Model* box = model_map_get(*models, "models/box.glb");
    ASSERT_NE(box, nullptr);
    std::size_t vertices = 0;
    for (const ModelMesh& mesh : box->meshes) {
        vertices += mesh.positions.size();
        EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
        EXPECT_EQ(mesh.indices.size() % 3, 0u);
    }
    EXPECT_EQ(vertices, 24u);
    auto bounds = box->bounds();
    ASSERT_TRUE(bounds);
    EXPECT_NEAR(bounds->min.x, -0.5f, 1e-4f);
    EXPECT_NEAR(bounds->max.y, 0.5f, 1e-4f);
    // What the model upload hands the GPU: every vertex, every triangle.
    StandardMeshData drawn = standard_mesh_from_model(*box);
    EXPECT_EQ(drawn.vertices.size(), 24u);
    EXPECT_EQ(drawn.indices.size(), 36u);
}

TEST(EngineWorldDataRequests, ARequestedModelIsUploadedForTheEntityThatShowsIt) {
    if (!fs::exists(kBox)) GTEST_SKIP() << "no sample models";
    auto renderer = headless_renderer("Data Request Tests", 64);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    auto world = EcsWorld::create();
    world->insert_resource(RendererResource{renderer});
    write_world_file(*world, "/vorn/source/models/box.glb", file_bytes(kBox));
    request(*world, "cursor-model:box", "models/box.glb");
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:box", "models/box.glb"));

    ecs::Entity shown =
        world->ecs().spawn(components::identity::EntityId{"box-1"},
                           components::rendering::MeshInstance{.mesh = "models/box.glb"},
                           components::transform::ObjectTransform{});
    update_frame(*world, 0.016f);
    update_frame(*world, 0.016f);
    EXPECT_TRUE(renderer->state->gpu_meshes.contains("models/box.glb"));
    EXPECT_FALSE(renderer->state->failed_mesh_uploads.contains("models/box.glb"));
    EXPECT_NE(world->ecs().get<components::rendering::MeshTransformSlot>(shown), nullptr);
    world.reset();
    gpu::poll(renderer->state->device, true);
}

TEST(EngineWorldDataRequests, AMissingFileFailsAndAKeyInFlightIsNotEnteredTwice) {
    auto world = EcsWorld::create();
    request(*world, "cursor-model:none", "models/none.glb");
    request(*world, "cursor-model:none", "models/other.glb");
    update_frame(*world, 0.016f);
    EXPECT_EQ(world->ecs().resource<InFlightDataRequests>()->table.in_flight.size(), 1u);
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:none"));

    std::uint64_t cursor = 0;
    auto failed = world->ecs().resource<DataRequestMessages>()->failed.read(cursor);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->key, "cursor-model:none");
    EXPECT_NE(failed[0]->error.find("no byte source"), std::string::npos) << failed[0]->error;
    auto models = world->resource<ModelStore>()->lock();
    EXPECT_EQ(model_map_get(*models, "models/none.glb"), nullptr);
}

// Imports are outside input: links that point nowhere must not reach the store as such.
TEST(EngineWorldDataRequests, ConversionKeepsLinksInsideTheModel) {
    assimp::ImportedModel imported;
    assimp::Mat4 moved = assimp::identity_mat4();
    moved[12] = 2.0f;  // a move by 2 along x
    imported.node_locals = {assimp::identity_mat4(), moved, moved};
    imported.node_parents = {std::nullopt, 0, 2};  // the last one names itself
    imported.node_names = {"root", "child"};       // one name short
    assimp::ImportedMesh placed;
    placed.node = 1;
    placed.vertices.resize(3);
    placed.indices = {0, 1, 2};
    assimp::ImportedMesh stray;
    stray.node = 9;
    imported.meshes = {placed, stray};
    assimp::ImportedSkin skin;
    skin.joint_nodes = {1};
    skin.inverse_binds = {moved};
    imported.skins = {skin};

    Model model = model_from_import(imported);
    ASSERT_EQ(model.nodes.size(), 3u);
    EXPECT_EQ(model.nodes[1].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(model.nodes[2].parent, std::nullopt);
    EXPECT_EQ(model.nodes[2].name, "");
    EXPECT_EQ(model.meshes[0].node, std::optional<std::size_t>(1));
    EXPECT_EQ(model.meshes[1].node, std::nullopt);
    EXPECT_FLOAT_EQ(model.nodes[1].local[3][0], 2.0f);
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_FLOAT_EQ(model.skins[0].bind_matrices[0][3][0], -2.0f);  // the inverse bind undone
    ASSERT_TRUE(model.stored_bounds);
    EXPECT_FLOAT_EQ(model.stored_bounds->min.x, 2.0f);  // placed by its node
}

// A skinned mesh keeps its influences on the way to the GPU and is not placed by its node
// there: its joints already carry it, and the skinning pre-pass would move it a second time.
TEST(EngineWorldDataRequests, SkinnedMeshesKeepTheirInfluencesAndStayUnplaced) {
    assimp::ImportedModel imported;
    assimp::Mat4 moved = assimp::identity_mat4();
    moved[12] = 2.0f;
    imported.node_locals = {assimp::identity_mat4(), moved};
    imported.node_parents = {std::nullopt, 0};
    assimp::ImportedMesh skinned;
    skinned.node = 1;
    skinned.vertices.resize(3);
    skinned.vertices[1].joints = {1, 0, 0, 0};
    skinned.vertices[1].weights = {0.75f, 0.25f, 0, 0};
    skinned.indices = {0, 1, 2};
    assimp::ImportedMesh rigid = skinned;
    for (auto& v : rigid.vertices)
        v.weights = {};
    imported.meshes = {skinned, rigid};

    Model model = model_from_import(imported);
    ASSERT_EQ(model.meshes.size(), 2u);
    ASSERT_TRUE(model.meshes[0].skinned());
    ASSERT_EQ(model.meshes[0].joints.size(), 3u);
    EXPECT_EQ(model.meshes[0].joints[1], (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    EXPECT_FLOAT_EQ(model.meshes[0].weights[1].y, 0.25f);
    EXPECT_FALSE(model.meshes[1].skinned());
    EXPECT_TRUE(model.meshes[1].joints.empty());

    StandardMeshData drawn = standard_mesh_from_model(model);
    ASSERT_EQ(drawn.vertices.size(), 6u);
    EXPECT_FLOAT_EQ(drawn.vertices[1].position[0], 0.0f);  // the skinned one, unplaced
    EXPECT_FLOAT_EQ(drawn.vertices[4].position[0], 2.0f);  // the rigid one, placed by its node
    EXPECT_EQ(drawn.vertices[1].joints, (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    EXPECT_FLOAT_EQ(drawn.vertices[1].weights[0], 0.75f);
    EXPECT_FLOAT_EQ(drawn.vertices[4].weights[0], 0.0f);
}

}  // namespace
}  // namespace vorn::engine
