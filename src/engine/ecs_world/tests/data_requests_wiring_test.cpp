// Data requests in a running world: the pre_update chain carries a model request from its
// intent to the world's model store, reading the model from the world's files.

#include "headless_renderer.hpp"
#include "vorn_engine/asset_registry.hpp"
#include "vorn_engine/data_requests.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/material_registry.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/renderer.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/texture_cache.hpp"

#include <gpu/gpu.hpp>
#include <nlohmann/json.hpp>
#include <vorn_animation/animation_library.hpp>
#include <vorn_asset_loader/processed_assets.hpp>
#include <vorn_av/video_player.hpp>
#include <vorn_components/component_errors.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_components/scripting.hpp>
#include <vorn_components/transform.hpp>
#include <vorn_reflect/json_value.hpp>
#include <vorn_scripting/config_tables.hpp>
#include <vorn_scripting/generated_ids.hpp>
#include <vorn_scripting/render_target_sizes.hpp>
#include <vorn_scripting/video_delivery.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <unistd.h>
#include <cstdlib>

namespace vorn::engine {
namespace {

namespace al = vorn::asset_loader;
namespace data_requests_wiring_fs = std::filesystem;

// VORN_ASSIMP_SAMPLES must expand to a string literal, because the path is put together by literal
// concatenation. The samples may not be installed, so the tests that read this file look for it
// first and skip themselves when it is missing.
const std::string kBox = VORN_ASSIMP_SAMPLES "/glTF2/BoxTextured-glTF-Binary/BoxTextured.glb";

// A path that cannot be opened gives an empty vector and no error, so a caller has to check that
// the file exists before it relies on the bytes.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The assertion needs a function that returns void, and a failure leaves only this helper: the
// calling test is marked failed but carries on. The bytes are taken by value so that they can be
// moved into the entry.
void write_world_file(EcsWorld& world, const std::string& path, std::vector<std::uint8_t> bytes) {
    vfs::WriteOptions options;
    options.require_binding = false;
    ASSERT_TRUE(get_vfs_resource(world)->vfs->write_entry(path, std::move(bytes), options).ok())
        << path;
}

// This only queues an intent; nothing is entered or loaded until update_frame runs. The default
// target 7 is a bare number that belongs to no entity spawned by the tests, so a test that cares
// about the target passes an entity's to_bits() or std::nullopt.
void request(EcsWorld& world, const std::string& key, const std::string& url,
             al::RequestTarget target = 7, al::DataRequestKind kind = al::DataRequestKind::Model,
             al::DataRequestPurpose purpose = al::DataRequestPurpose::Model) {
    world.ecs().resource_mut<DataRequestQueues>()->intents.write(
        al::DataRequestIntent{key, url, target, kind, purpose});
}

// The characters are copied one for one with no change of encoding or line ends, which is why the
// binary video clips can go through here as well.
void write_text(EcsWorld& world, const std::string& path, const std::string& text) {
    write_world_file(world, path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Frames until the request has left the table and, for a model, the store holds it
// (decoding and conversion run on threads of their own).
bool run_until_finished(EcsWorld& world, const std::string& key, const std::string& stored = "") {
    // The loop gives up after 2000 frames. With the sleep of a millisecond in each, a request that
    // never ends costs the test at least two seconds before false comes back.
    for (int frame = 0; frame < 2000; ++frame) {
        update_frame(world, 0.016f);
        // A key is missing from the table once its request has ended, whether it succeeded or
        // failed. True therefore means success only when a stored name is given too. The store's
        // lock is a temporary that ends with this statement, so it is not held while the next
        // frame runs.
        const bool done =
            !world.ecs().resource<DataRequestTables>()->table.in_flight.contains(key) &&
            (stored.empty() || world.resource<ModelStore>()->lock()->contains(stored));
        // The first frame is never accepted. A key is also missing from the table before its
        // intent has been entered, so at least two frames run before its absence counts as the
        // end.
        if (done && frame > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Follows one file all the way: written to the world's files, requested, converted, stored, and
// turned into the mesh data for drawing. The store's lock is taken only after the last frame and
// stays held for the checks, since the box pointer points into the store.
TEST(EngineWorldDataRequests, AModelRequestEndsInTheModelStore) {
    if (!data_requests_wiring_fs::exists(kBox)) GTEST_SKIP() << "no sample models";
    auto world = EcsWorld::create();
    ASSERT_TRUE(world->ecs().resource<BackgroundLoaderResource>());
    write_world_file(*world, "/vorn/source/models/box.glb", file_bytes(kBox));

    // The request says "./models/box.glb" while the wait and the lookup use "models/box.glb": the
    // store key is the path without its leading "./".
    request(*world, "cursor-model:box", "./models/box.glb");
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:box", "models/box.glb"));

    auto models = world->resource<ModelStore>()->lock();
    const Model* box = model_map_get(*models, "models/box.glb");
    ASSERT_NE(box, nullptr);
    std::size_t vertices = 0;
    for (const ModelMesh& mesh : box->meshes) {
        vertices += mesh.positions.size();
        EXPECT_EQ(mesh.normals.size(), mesh.positions.size());
        // Indices come in threes, one triangle each, so a remainder would mean a triangle that was
        // cut short.
        EXPECT_EQ(mesh.indices.size() % 3, 0u);
    }
    // Six faces with four corners each make 24 vertices. The eight corners of the box are not
    // shared between faces, because each face needs its own normals and texture coordinates.
    EXPECT_EQ(vertices, 24u);
    auto bounds = box->bounds();
    ASSERT_TRUE(bounds);
    EXPECT_NEAR(bounds->min.x, -0.5f, 1e-4f);
    EXPECT_NEAR(bounds->max.y, 0.5f, 1e-4f);
    // What the model upload hands the GPU: every vertex, every triangle.
    StandardMeshData drawn = standard_mesh_from_model(*box);
    EXPECT_EQ(drawn.vertices.size(), 24u);
    // Six faces of two triangles with three indices each make 36.
    EXPECT_EQ(drawn.indices.size(), 36u);
    // It came through the background preparation: its node's sub-model and its material were
    // committed with it.
    const std::string asset = scripting::asset_id_from_path("models/box.glb");
    // Calling rfind with position 0 can match only at the start, so this is a prefix test: some
    // store key must begin with the asset's id followed by "/mesh/".
    EXPECT_TRUE(std::any_of(models->begin(), models->end(), [&](const auto& entry) {
        return entry.first.rfind(asset + "/mesh/", 0) == 0;
    }));
    const auto& materials = world->resource<MaterialRegistry>()->materials();
    EXPECT_TRUE(std::any_of(materials.begin(), materials.end(), [&](const auto& entry) {
        return entry.first.rfind(asset + "/", 0) == 0;
    }));
}

// A model the world already holds as a decomposed asset is spawned from its entity template,
// so a request for it builds nothing more.
TEST(EngineWorldDataRequests, AModelDecomposedWithATemplateIsNotBuiltAgain) {
    if (!data_requests_wiring_fs::exists(kBox)) GTEST_SKIP() << "no sample models";
    auto world = EcsWorld::create();
    write_world_file(*world, "/vorn/source/models/box.glb", file_bytes(kBox));
    auto* registry = world->ecs().resource_mut<AssetRegistry>();
    ASSERT_NE(registry, nullptr);
    // The asset and its template have to be registered before the request is made, because their
    // presence is what keeps the model from being built. The name returned here is the one the
    // template is then filed under.
    const std::string name = register_composed_asset(*registry, "box", "models/box.glb");
    register_sub_asset(*registry, name, "entity_template", AssetNode::template_leaf({}));

    request(*world, "cursor-model:box", "models/box.glb");
    // No stored name is passed, since this model must not appear in the store; waiting for it
    // would run into the frame limit.
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:box"));
    // A few more frames give a model that was built after all the time to reach the store, so that
    // its absence below means something.
    for (int frame = 0; frame < 3; ++frame)
        update_frame(*world, 0.016f);
    EXPECT_EQ(model_map_get(*world->resource<ModelStore>()->lock(), "models/box.glb"), nullptr);
    auto* processed = world->ecs().resource<al::ProcessedAssets>();
    ASSERT_NE(processed, nullptr);
    EXPECT_GT(processed->count(al::ProcessedAssetKind::LoadedModelRegistry, "models/box.glb"), 0u)
        << "counted as registered all the same";
}

TEST(EngineWorldDataRequests, AGeneratedModelIsBuiltInsteadOfFetched) {
    auto world = EcsWorld::create();
    request(*world, "cursor-model:tile", "procedural://ground_hex?r=255&g=0&b=0");
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:tile", "ground_hex?r=255&g=0&b=0"));
    auto models = world->resource<ModelStore>()->lock();
    const Model* tile = model_map_get(*models, "ground_hex?r=255&g=0&b=0");
    ASSERT_NE(tile, nullptr);
    ASSERT_EQ(tile->meshes.size(), 1u);
    EXPECT_EQ(tile->meshes[0].positions.size(), 7u);
    // The query's channels run from 0 to 255 and the vertex colours from 0 to 1: r=255 becomes
    // 1.0, while g=0 and b=0 stay 0. The URL names no alpha, and it comes out as 1.
    EXPECT_EQ(tile->meshes[0].colors[0], glm::vec4(1.0f, 0.0f, 0.0f, 1.0f));
}

// Like the tile, the tree is built without a file, and its query remains part of the store key, so
// the seed belongs to the name under which the tree is found.
TEST(EngineWorldDataRequests, AFoliageRequestGrowsItsTreeIntoTheStore) {
    auto world = EcsWorld::create();
    request(*world, "cursor-model:tree", "procedural://foliage/pine-small?seed=3");
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:tree", "foliage/pine-small?seed=3"));
    auto models = world->resource<ModelStore>()->lock();
    const Model* tree = model_map_get(*models, "foliage/pine-small?seed=3");
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->meshes.size(), 2u) << "bark and leaves";
    for (const ModelMesh& mesh : tree->meshes) {
        EXPECT_FALSE(mesh.positions.empty());
        EXPECT_EQ(mesh.indices.size() % 3, 0u);
    }
    auto bounds = tree->bounds();
    ASSERT_TRUE(bounds);
    EXPECT_GT(bounds->max.y, 2.0f) << "it stands up from the ground";
}

// The upload needs both a model in the store and an entity that names it. The request is therefore
// finished first, and only then is the entity spawned with the store key as its mesh.
TEST(EngineWorldDataRequests, ARequestedModelIsUploadedForTheEntityThatShowsIt) {
    if (!data_requests_wiring_fs::exists(kBox)) GTEST_SKIP() << "no sample models";
    auto renderer = headless_renderer("Data Request Tests", 64);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    auto world = EcsWorld::create();
    // The renderer goes in before the first frame. The test keeps its own handle, which it needs
    // to look at the renderer's state and to outlive the world.
    world->insert_resource(RendererResource{renderer});
    write_world_file(*world, "/vorn/source/models/box.glb", file_bytes(kBox));
    request(*world, "cursor-model:box", "models/box.glb");
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:box", "models/box.glb"));

    ecs::Entity shown =
        world->ecs().spawn(components::identity::EntityId{"box-1"},
                           components::rendering::MeshInstance{.mesh = "models/box.glb"},
                           components::transform::ObjectTransform{});
    // The mesh has two frames after the spawn to reach the GPU and the entity to get its transform
    // slot.
    update_frame(*world, 0.016f);
    update_frame(*world, 0.016f);
    EXPECT_TRUE(renderer->state->gpu_meshes.contains("models/box.glb"));
    EXPECT_FALSE(renderer->state->failed_mesh_uploads.contains("models/box.glb"));
    EXPECT_NE(world->ecs().get<components::rendering::MeshTransformSlot>(shown), nullptr);
    // The world is torn down before the device is polled for the last time, so that what it lets
    // go of can still be dealt with. The test's own renderer handle keeps the device alive for
    // that call.
    world.reset();
    gpu::poll(renderer->state->device, true);
}

// Both intents are queued before any frame runs and share a key but not a path. The first one
// wins: one entry stands in the table, and the single failure names models/none.glb, not
// models/other.glb.
TEST(EngineWorldDataRequests, AMissingFileFailsAndAKeyInFlightIsNotEnteredTwice) {
    auto world = EcsWorld::create();
    request(*world, "cursor-model:none", "models/none.glb");
    request(*world, "cursor-model:none", "models/other.glb");
    update_frame(*world, 0.016f);
    EXPECT_EQ(world->ecs().resource<DataRequestTables>()->table.in_flight.size(), 1u);
    ASSERT_TRUE(run_until_finished(*world, "cursor-model:none"));

    // Reading from cursor 0 starts at the oldest event the queue still holds, so a second failure
    // for the other path would show up in the count.
    std::uint64_t cursor = 0;
    auto failed = world->ecs().resource<DataRequestQueues>()->failed.read(cursor);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0]->key, "cursor-model:none");
    // Nothing had the file: the development server was asked last.
    EXPECT_EQ(failed[0]->error.rfind("FetchError(\"Failed to fetch models/none.glb", 0), 0u)
        << failed[0]->error;
    auto models = world->resource<ModelStore>()->lock();
    EXPECT_EQ(model_map_get(*models, "models/none.glb"), nullptr);
}

// Imports are outside input: links that point nowhere must not reach the store as such.
TEST(EngineWorldDataRequests, ConversionKeepsLinksInsideTheModel) {
    assimp::ImportedModel imported;
    assimp::Mat4 moved = assimp::identity_mat4();
    // The imported matrix is a flat array in column order, so element 12 is the x of the fourth
    // column. After conversion the same value is read as local[3][0].
    moved[12] = 2.0f;  // a move by 2 along x
    imported.node_locals = {assimp::identity_mat4(), moved, moved};
    imported.node_parents = {std::nullopt, 0, 2};  // the last one names itself
    imported.node_names = {"root", "child"};       // one name short
    assimp::ImportedMesh placed;
    placed.node = 1;
    placed.vertices.resize(3);
    placed.indices = {0, 1, 2};
    assimp::ImportedMesh stray;
    // There are three nodes, 0 to 2, so index 9 points outside them. The mesh must come out with
    // no node at all instead of an index that a later lookup would follow.
    stray.node = 9;
    imported.meshes = {placed, stray};
    assimp::ImportedSkin skin;
    skin.joint_nodes = {1};
    // The import holds the inverse of the bind matrix. Inverting a move by +2 gives a move by -2,
    // which is what the converted skin is expected to hold.
    skin.inverse_binds = {moved};
    imported.skins = {skin};

    // The conversion is called directly, with no world or files, so that broken links can be put
    // in by hand.
    Model model = model_from_import(imported);
    ASSERT_EQ(model.nodes.size(), 3u);
    EXPECT_EQ(model.nodes[1].parent, std::optional<std::size_t>(0));
    EXPECT_EQ(model.nodes[2].parent, std::nullopt);
    // Three nodes but only two names: the third gets an empty name and nothing is read past the
    // end of the list.
    EXPECT_EQ(model.nodes[2].name, "");
    EXPECT_EQ(model.meshes[0].node, std::optional<std::size_t>(1));
    EXPECT_EQ(model.meshes[1].node, std::nullopt);
    EXPECT_FLOAT_EQ(model.nodes[1].local[3][0], 2.0f);
    ASSERT_EQ(model.skins.size(), 1u);
    EXPECT_FLOAT_EQ(model.skins[0].bind_matrices[0][3][0], -2.0f);  // the inverse bind undone
    ASSERT_TRUE(model.stored_bounds);
    // The placed mesh has its vertices at the origin; node 1 moves them by 2 and the root by
    // nothing, so the smallest x is 2. The stray mesh has no vertices and must not pull the bounds
    // back to 0.
    EXPECT_FLOAT_EQ(model.stored_bounds->min.x, 2.0f);  // placed by its node
}

// A finished request is handed on in the frame it leaves the table; one more frame makes sure
// the post_logic step has seen it.
bool deliver(EcsWorld& world, const std::string& key) {
    // No stored name is passed, so a request that failed counts as delivered too. The tests of
    // failures depend on that; only running out of frames gives false.
    if (!run_until_finished(world, key)) return false;
    update_frame(world, 0.016f);
    return true;
}

// Gives -1 when the value is not an object, the field is missing or it holds no double. A field
// that really holds -1 looks the same, so this suits only tests that expect another number.
double number_at(const scripting::ScriptValue& value, const std::string& field) {
    const auto* object = value.as_object();
    if (object == nullptr || !object->contains(field)) return -1;
    const auto* number = std::get_if<double>(&object->at(field).data);
    return number ? *number : -1;
}

TEST(EngineWorldDataRequests, AConfigurationDocumentReachesTheScriptsOnce) {
    // The table store is reached without a world, so it outlives each test's world. Clearing it
    // first keeps a document left by an earlier test from passing as this one's.
    scripting::config_table_store_clear();
    auto world = EcsWorld::create();
    write_text(*world, "/vorn/source/config/game.json", R"({"speed": 3})");
    request(*world, "config_config.game.json", "./config/game.json", std::nullopt,
            al::DataRequestKind::Json, al::DataRequestPurpose::Config);
    ASSERT_TRUE(deliver(*world, "config_config.game.json"));
    auto stored = scripting::config_table_store_get("config/game.json");
    ASSERT_TRUE(stored);
    EXPECT_EQ(number_at(*stored, "speed"), 3);

    // A second request of the same file under another key is dropped by the consumption count.
    scripting::config_table_store_clear();
    request(*world, "script:1:2:0", "config/game.json", std::nullopt, al::DataRequestKind::Json,
            al::DataRequestPurpose::GenericData);
    ASSERT_TRUE(deliver(*world, "script:1:2:0"));
    // The store was emptied just before the second request, so a second delivery would be visible
    // as a new entry.
    EXPECT_FALSE(scripting::config_table_store_get("config/game.json"));
    // The count stays at 1 after two requests, so the dropped one is not counted either.
    EXPECT_EQ(world->ecs().resource<al::ProcessedAssets>()->count(
                  al::ProcessedAssetKind::JsonConfig, "config/game.json"),
              1u);

    // Bytes of the same file are not a document: nothing is delivered.
    request(*world, "bytes", "config/game.json", std::nullopt, al::DataRequestKind::Bytes,
            al::DataRequestPurpose::Config);
    ASSERT_TRUE(deliver(*world, "bytes"));
    EXPECT_FALSE(scripting::config_table_store_get("config/game.json"));
}

// Unlike the ordinary document, this file is acted on again when it is requested under a second
// key, so each round must fill the library anew.
TEST(EngineWorldDataRequests, TheAnimationLibraryFileReloadsTheLibraryEveryTime) {
    scripting::config_table_store_clear();
    auto world = EcsWorld::create();
    write_text(*world, std::string("/vorn/source/") + kAnimationLibraryUrl,
               R"([{"id": "walk", "name": "Walk", "category": "move"}, {"id": "run"}])");
    auto library = world->ecs().resource<animation::AnimationLibraryResource>()->shared;
    for (const std::string key : {"anim-1", "anim-2"}) {
        {
            // The inner scope lets go of the mutex before deliver runs the frames in which the
            // library is reloaded. Holding it across them could block the reload.
            std::lock_guard lock(library->mutex);
            // Reloading from an empty array empties the library, so the two entries found below
            // must come from this round's request and not from the round before.
            ASSERT_FALSE(library->library.reload(nlohmann::json::array()));
        }
        request(*world, key, kAnimationLibraryUrl, std::nullopt, al::DataRequestKind::Json,
                al::DataRequestPurpose::Config);
        ASSERT_TRUE(deliver(*world, key));
        std::lock_guard lock(library->mutex);
        ASSERT_EQ(library->library.entries().size(), 2u) << key;
        EXPECT_EQ(library->library.find("walk")->name, "Walk");
        EXPECT_EQ(library->library.find("walk")->category, "move");
        // The "run" entry has no name in the file, and its id stands in for it.
        EXPECT_EQ(library->library.find("run")->name, "run");
    }
    // Reloading the library does not replace the usual delivery: the document also lands in the
    // table store, under its URL.
    EXPECT_TRUE(scripting::config_table_store_get(kAnimationLibraryUrl));
}

// One second of blue at 32 x 16, made by ffmpeg and kept nowhere; empty when ffmpeg failed.
std::string blue_clip() {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's clip.
    const std::string clip =
        ::testing::TempDir() + "vorn_wiring_" + std::to_string(::getpid()) + ".mp4";
    if (std::system(("ffmpeg -nostdin -v error -y -f lavfi -i "
                     "'color=c=blue:size=32x16:rate=10:duration=1' -c:v libx264 " +
                     clip)
                        .c_str()) != 0)
        return {};
    std::ifstream in(clip, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The clip has been read into memory in full by now, so the file can go.
    std::remove(clip.c_str());
    return bytes;
}

TEST(EngineWorldDataRequests, VideoBytesReachTheirPlayerWithTheChosenAutoplay) {
    // The render step opens what arrived: a player with autoplay plays at once, one without
    // waits ready, and a file that is no video leaves its player with the error.
    const std::string bytes = blue_clip();
    ASSERT_FALSE(bytes.empty());
    // The players are shared by the whole process, not owned by a world, so they are reset both
    // before and after the test.
    av::reset_video_players();
    auto world = EcsWorld::create();
    write_text(*world, "/vorn/source/videos/clip.mp4", bytes);
    write_text(*world, "/vorn/source/videos/bad.mp4", "not really a video");
    // The last argument is the autoplay choice. The first and third players have it and the second
    // does not, which is what separates "playing" from "ready" below.
    const std::string playing = av::create_video_player(1.0f, false, true);
    const std::string resting = av::create_video_player(1.0f, false, false);
    const std::string broken = av::create_video_player(1.0f, false, true);
    // The key is "video:" followed by the player's id, and that is how the arriving bytes find
    // their player. The requests made by request_video_file are waited for under keys of the same
    // form.
    request(*world, "video:" + playing, "videos/clip.mp4", std::nullopt, al::DataRequestKind::Bytes,
            al::DataRequestPurpose::Video);
    // The binding's own requests go the same way.
    scripting::request_video_file(resting, "videos/clip.mp4");
    scripting::request_video_file(broken, "videos/bad.mp4");
    ASSERT_TRUE(deliver(*world, "video:" + playing));
    ASSERT_TRUE(deliver(*world, "video:" + resting));
    ASSERT_TRUE(deliver(*world, "video:" + broken));
    // The result of video_info is used unchecked, so the id has to belong to a player that has not
    // been destroyed yet.
    auto state = [](const std::string& id) {
        return std::string(av::video_state_name(av::video_info(id)->state));
    };
    EXPECT_EQ(state(playing), "playing");
    EXPECT_EQ(av::video_info(playing)->info->width, 32u);
    EXPECT_EQ(state(resting), "ready");
    EXPECT_EQ(state(broken), "error");
    EXPECT_TRUE(av::take_video_frames().empty()) << "the render step took the frames";
    av::destroy_video_player(playing);
    EXPECT_FALSE(scripting::pending_video_autoplay(playing));
    av::reset_video_players();
}

// Follows a clip from its request to pixels read back from the GPU. The player's id also serves as
// the name of its render target, in the texture cache and in the table of target sizes.
TEST(EngineWorldDataRequests, VideoFramesAreDrawnIntoThePlayersRenderTarget) {
    auto renderer = headless_renderer("Video Upload Tests", 64);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    const std::string bytes = blue_clip();
    ASSERT_FALSE(bytes.empty());
    av::reset_video_players();
    auto world = EcsWorld::create();
    world->insert_resource(RendererResource{renderer});
    write_text(*world, "/vorn/source/videos/clip.mp4", bytes);
    const std::string id = av::create_video_player(1.0f, true, true);
    scripting::request_video_file(id, "videos/clip.mp4");
    ASSERT_TRUE(deliver(*world, "video:" + id));
    // One more frame after the delivery gives the render step the chance to draw a decoded frame
    // into the target.
    update_frame(*world, 0.016f);
    const auto* textures = world->ecs().resource<TextureCacheResource>();
    ASSERT_NE(textures, nullptr);
    const TextureCacheEntry* entry = textures->cache.get(id);
    ASSERT_NE(entry, nullptr) << "no render target " << id;
    EXPECT_EQ(entry->width, 32u);
    EXPECT_EQ(entry->height, 16u);
    EXPECT_EQ(scripting::render_target_size(id), (scripting::RenderTargetSize{32, 16}));
    auto pixels = read_texture_pixels(*renderer->state, entry->texture);
    ASSERT_TRUE(pixels) << pixels.error();
    // 32 x 16 pixels of four bytes each make 2048 bytes.
    ASSERT_EQ(pixels->size(), 32u * 16u * 4u);
    // Each step covers one pixel: red at i, green at i + 1 and blue at i + 2. The fourth byte is
    // not checked.
    for (std::size_t i = 0; i < pixels->size(); i += 4) {
        // ffmpeg's untagged clip is made with other coefficients than the upload reads it
        // with, so blue comes back a little green.
        ASSERT_LE((*pixels)[i], 40) << i;
        ASSERT_LE((*pixels)[i + 1], 40) << i;
        ASSERT_GE((*pixels)[i + 2], 220) << i;
    }
    // Destroying the player releases its target at the next render step.
    ASSERT_TRUE(av::destroy_video_player(id));
    // The release is only asked for here; the texture and its recorded size are checked after the
    // next frame, which carries it out.
    scripting::release_video_target(id);
    update_frame(*world, 0.016f);
    EXPECT_EQ(world->ecs().resource<TextureCacheResource>()->cache.get(id), nullptr);
    EXPECT_FALSE(scripting::render_target_size(id));
    av::reset_video_players();
}

// Four requests fail with different owners: a model's, a data file's, one that is gone and none at
// all. The errors go on the target entity, "Model" for a model request and "Resource" for generic
// data.
TEST(EngineWorldDataRequests, FailuresAreRecordedOnTheirLiveTargets) {
    using components::scripting::ComponentErrors;
    auto world = EcsWorld::create();
    ecs::Entity model_owner = world->ecs().spawn();
    ecs::Entity data_owner = world->ecs().spawn();
    ecs::Entity gone = world->ecs().spawn();
    request(*world, "m", "models/missing.glb", model_owner.to_bits());
    request(*world, "d", "data/missing.bin", data_owner.to_bits(), al::DataRequestKind::Bytes,
            al::DataRequestPurpose::GenericData);
    request(*world, "g", "data/gone.bin", gone.to_bits(), al::DataRequestKind::Bytes,
            al::DataRequestPurpose::GenericData);
    request(*world, "n", "data/none.bin", std::nullopt, al::DataRequestKind::Bytes,
            al::DataRequestPurpose::GenericData);
    // The entity is removed after its request was queued but before any frame runs, so the failure
    // finds a target that no longer exists. The request must still end like the others.
    ASSERT_TRUE(world->ecs().despawn(gone));
    for (const char* key : {"m", "d", "g", "n"})
        ASSERT_TRUE(deliver(*world, key)) << key;

    const auto* model_errors = world->ecs().get<ComponentErrors>(model_owner);
    ASSERT_NE(model_errors, nullptr);
    ASSERT_EQ(model_errors->by_component.count("Model"), 1u);
    ASSERT_EQ(model_errors->by_component.at("Model").size(), 1u);
    EXPECT_EQ(model_errors->by_component.at("Model")[0].reference, "models/missing.glb");
    EXPECT_NE(model_errors->by_component.at("Model")[0].message.find("models/missing.glb"),
              std::string::npos);
    const auto* data_errors = world->ecs().get<ComponentErrors>(data_owner);
    ASSERT_NE(data_errors, nullptr);
    EXPECT_EQ(data_errors->by_component.count("Resource"), 1u);
    EXPECT_EQ(data_errors->by_component.count("Model"), 0u);

    // A second failure of the same kind replaces the first.
    request(*world, "d2", "data/other.bin", data_owner.to_bits(), al::DataRequestKind::Bytes,
            al::DataRequestPurpose::GenericData);
    ASSERT_TRUE(deliver(*world, "d2"));
    // The component is fetched again, because frames have run since the last lookup and a pointer
    // into the world's storage may not survive them.
    data_errors = world->ecs().get<ComponentErrors>(data_owner);
    ASSERT_EQ(data_errors->by_component.at("Resource").size(), 1u);
    EXPECT_EQ(data_errors->by_component.at("Resource")[0].reference, "data/other.bin");
}

TEST(EngineWorldDataRequests, CentringIsAskedForByTheTargetsAttributes) {
    using components::scripting::Attributes;
    // The third row shows which attribute comes first: a false model_center_mode settles it
    // although model_center is true. The seventh shows that not every text counts: "yes" does not
    // ask for centring, while the fifth accepts "true" as a mode.
    const std::pair<const char*, bool> cases[] = {
        {R"({})", false},
        {R"({"model_center_mode": true})", true},
        {R"({"model_center_mode": false, "model_center": true})", false},
        {R"({"model_center_mode": "center"})", true},
        {R"({"model_center_mode": "true"})", true},
        {R"({"model_center_mode": "pivot", "model_center": "true"})", true},
        {R"({"model_center": "yes"})", false},
        {R"({"model_center": true})", true},
    };
    // A target without the attributes component is passed as null and counts as not asking.
    EXPECT_FALSE(model_centering_requested(nullptr));
    for (const auto& [text, expected] : cases) {
        Attributes attributes;
        const nlohmann::json parsed = nlohmann::json::parse(text);
        for (const auto& [name, value] : parsed.items())
            attributes.data.emplace(name, reflect::JsonValue(value));
        EXPECT_EQ(model_centering_requested(&attributes), expected) << text;
    }
}

// The two requests name the same file and differ only in their targets. The centred copy gets a
// store key of its own, with "centered::" in front, so neither target changes what the other one
// shows.
TEST(EngineWorldDataRequests, OneModelForTwoTargetsIsStoredPlainAndCentred) {
    if (!data_requests_wiring_fs::exists(kBox)) GTEST_SKIP() << "no sample models";
    auto world = EcsWorld::create();
    write_world_file(*world, "/vorn/source/models/box.glb", file_bytes(kBox));
    components::scripting::Attributes centred;
    centred.data.emplace("model_center_mode", reflect::JsonValue(nlohmann::json("center")));
    ecs::Entity plain_owner = world->ecs().spawn();
    // The attributes are on the entity before its request is made, so they are there to be read
    // when the model is prepared.
    ecs::Entity centred_owner = world->ecs().spawn(std::move(centred));
    request(*world, "plain", "models/box.glb", plain_owner.to_bits());
    request(*world, "centred", "models/box.glb", centred_owner.to_bits());
    ASSERT_TRUE(run_until_finished(*world, "plain", "models/box.glb"));
    ASSERT_TRUE(run_until_finished(*world, "centred", "centered::models/box.glb"));

    auto models = world->resource<ModelStore>()->lock();
    const Model* plain = model_map_get(*models, "models/box.glb");
    const Model* centre = model_map_get(*models, "centered::models/box.glb");
    ASSERT_TRUE(plain && centre && plain->stored_bounds && centre->stored_bounds);
    // Half the sum of the two corners is the middle of the box: corners at -0.5 and 0.5 give 0.
    // Centring has to bring it to the origin.
    const glm::vec3 middle = 0.5f * (centre->stored_bounds->min + centre->stored_bounds->max);
    EXPECT_NEAR(glm::length(middle), 0.0f, 1e-4f);
    // Centring may move the model but not resize it, so the extents of both copies have to agree.
    EXPECT_NEAR(glm::length((centre->stored_bounds->max - centre->stored_bounds->min) -
                            (plain->stored_bounds->max - plain->stored_bounds->min)),
                0.0f, 1e-4f);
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
    // Only this vertex has influences, yet the whole mesh becomes skinned and the joints list
    // still has one entry for each of its three vertices.
    skinned.vertices[1].joints = {1, 0, 0, 0};
    skinned.vertices[1].weights = {0.75f, 0.25f, 0, 0};
    skinned.indices = {0, 1, 2};
    // The copy keeps the joint numbers and loses only its weights, which shows that the weights
    // decide whether a mesh is skinned. The joints are then dropped in conversion.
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

    // The meshes are joined in order, so vertices 0 to 2 are the skinned mesh and 3 to 5 the rigid
    // one. Indices 1 and 4 are thus the same source vertex, once in each mesh.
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
