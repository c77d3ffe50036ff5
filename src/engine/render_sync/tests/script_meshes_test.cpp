// The render side of the scripts' GPU meshes and textures: what `__meshgpu` and `__texturegpu`
// queue is filed where the renderer draws from, and a readback hands back the same bytes.

#include "vorn_engine/script_meshes.hpp"
#include "vorn_engine/script_textures.hpp"

#include "gpu_fixture.hpp"

#include "vorn_engine/engine_services.hpp"
#include "vorn_engine/generated_meshes.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/render_sync.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/texture_uploads.hpp"
#include "vorn_engine/world_resources.hpp"

#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/codec/texture_options.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <glm/gtc/matrix_transform.hpp>

#include <bit>
#include <limits>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

namespace codec = scripting::codec;

class ScriptMeshService : public ::testing::Test {
  protected:
    void SetUp() override {
        log::log_ring_clear();
        world.insert_resource(ModelStore{});
        world.insert_resource(MeshRefCounts{});
    }
    static bool was_logged(std::string_view text) {
        for (const auto& entry : log::log_ring_snapshot())
            if (entry.message.find(text) != std::string::npos) return true;
        return false;
    }
    // A quad with a UV set and a colour, as a script's `__mesh.encode` would give it.
    static std::vector<std::uint8_t> quad_blob(float lift) {
        codec::MeshStreams streams;
        streams.positions = {0, 0, lift, 1, 0, lift, 1, 1, lift, 0, 1, lift};
        streams.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
        streams.uvs1 = {0, 0, 0.5f, 0, 0.5f, 0.5f, 0, 0.5f};
        streams.colors = {1, 0, 0, 1, 0, 1, 0, 1, 0, 0, 1, 1, 1, 1, 0, 1};
        streams.indices = {0, 1, 2, 0, 2, 3};
        return *asset_loader::encode_mesh_blob(*codec::build_mesh_blob(streams, false));
    }
    void serve(codec::GpuMeshRequest request) { serve_script_mesh_request(world, request); }
    std::optional<codec::MeshReadbackResult> read_back(const std::string& guid) {
        const std::string key = "meshreadback_" + guid + "_" + std::to_string(++readbacks);
        serve(codec::GpuMeshReadback{guid, key});
        return codec::take_mesh_readback(key);
    }
    const Model* model(const std::string& guid) {
        return model_map_get(*world.resource<ModelStore>()->lock(), guid);
    }

    ecs::World world;
    int readbacks = 0;
};

TEST_F(ScriptMeshService, ARegisteredMeshIsDrawnFromTheModelsAndReadsBackToTheSameBytes) {
    const auto blob = quad_blob(0.0f);
    serve(codec::GpuMeshRegister{"rock", blob});
    ASSERT_NE(model("rock"), nullptr);
    EXPECT_TRUE(
        was_logged(fmt::format("[meshgpu.register] GPU mesh 'rock' ({} bytes)", blob.size())));
    EXPECT_EQ(model("rock")->meshes.at(0).positions.size(), 4u);
    EXPECT_EQ(model("rock")->meshes.at(0).colors.at(1), glm::vec4(0, 1, 0, 1));
    EXPECT_TRUE(world.resource<MeshRefCounts>()->resident.contains("rock"))
        << "its last instance going does not free it";

    auto back = read_back("rock");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready);
    EXPECT_EQ(back->guid, "rock");
    auto again = codec::build_mesh_blob(back->streams, false);
    ASSERT_TRUE(again);
    EXPECT_EQ(*asset_loader::encode_mesh_blob(*again), blob);

    // Bytes that are not a mesh keep the previous one; a new blob replaces it.
    serve(codec::GpuMeshRegister{"rock", {'n', 'o', 'p', 'e'}});
    EXPECT_TRUE(was_logged("[meshgpu.register] 'rock' .mesh decode failed:"));
    EXPECT_EQ(model("rock")->meshes.at(0).positions.at(0).z, 0.0f);
    serve(codec::GpuMeshRegister{"rock", quad_blob(2.0f)});
    EXPECT_EQ(model("rock")->meshes.at(0).positions.at(0).z, 2.0f);

    // A drop frees the model and its residency; the readback after it finds nothing.
    serve(codec::GpuMeshDrop{"rock"});
    EXPECT_EQ(model("rock"), nullptr);
    EXPECT_TRUE(was_logged("[meshgpu.drop] released GPU mesh 'rock' (cpu=true, gpu=false)"));
    EXPECT_FALSE(world.resource<MeshRefCounts>()->resident.contains("rock"));
    back = read_back("rock");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, codec::ReadbackStatus::NotResident);
    EXPECT_TRUE(was_logged("no mesh filed under guid `rock`"));
}

TEST_F(ScriptMeshService, UploadedStreamsGetNormalsAndTheirCullingBoxOnlyWithBothCorners) {
    codec::GpuMeshUpload upload;
    upload.guid = "tri";
    upload.streams.positions = {0, 0, 0, 2, 0, 0, 0, 2, 0};
    upload.streams.indices = {0, 1, 2};
    upload.aabb_max = std::array<float, 3>{9, 9, 9};
    serve(upload);
    const Model* tri = model("tri");
    ASSERT_NE(tri, nullptr);
    EXPECT_TRUE(was_logged("[mesh.create] Created 'tri' (3 vertices, 3 indices)"));
    EXPECT_EQ(tri->meshes.at(0).normals, std::vector<glm::vec3>(3, glm::vec3(0, 0, 1)));
    EXPECT_EQ(tri->stored_bounds->max, glm::vec3(2, 2, 0)) << "one corner alone is ignored";

    upload.aabb_min = std::array<float, 3>{-9, -9, -9};
    serve(upload);
    EXPECT_EQ(model("tri")->stored_bounds->min, glm::vec3(-9, -9, -9));
    EXPECT_EQ(model("tri")->stored_bounds->max, glm::vec3(9, 9, 9));

    // An index past the vertices is refused when applied and the mesh stays as it was.
    upload.streams.indices = {0, 1, 7};
    serve(upload);
    EXPECT_TRUE(was_logged("[mesh.create] 'tri' invalid: .mesh: index 7 out of range"));
    EXPECT_EQ(model("tri")->meshes.at(0).indices, (std::vector<std::uint32_t>{0, 1, 2}));
    upload.streams.positions = {0, 0};
    upload.streams.indices = {0, 0, 0};
    serve(upload);
    EXPECT_TRUE(was_logged("[mesh.create] 'tri' invalid: 2 positions, 3 indices"));
    EXPECT_EQ(model("tri")->meshes.at(0).positions.size(), 3u);
}

TEST_F(ScriptMeshService, AnAssetModelReadsBackPlacedByItsNodes) {
    Model asset;
    asset.nodes.push_back({"root", glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 5)), {}});
    ModelMesh mesh;
    mesh.node = 0;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    mesh.indices = {0, 1, 2};
    asset.meshes.push_back(mesh);
    (*world.resource<ModelStore>()->lock())["asset-guid"] = asset;
    auto back = read_back("asset-guid");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready);
    EXPECT_EQ(back->streams.positions, (std::vector<float>{0, 0, 5, 1, 0, 5, 0, 1, 5}));
    EXPECT_TRUE(back->streams.normals.empty());
    // A drop of a mesh the script did not file leaves the asset's model to its instances.
    serve(codec::GpuMeshDrop{"asset-guid"});
    EXPECT_NE(model("asset-guid"), nullptr);
    EXPECT_TRUE(was_logged("[meshgpu.drop] released GPU mesh 'asset-guid' (cpu=false, gpu=false)"));
}

// With a renderer: a replacement releases the GPU mesh the renderer made, so the next frame's
// extraction uploads the new geometry; a drop releases it too.
TEST_F(ScriptMeshService, AReplacementOrADropReleasesTheRenderersMesh) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    serve(codec::GpuMeshRegister{"quad", quad_blob(0.0f)});
    ASSERT_TRUE(upload_mesh(*renderer, "quad", standard_mesh_from_model(*model("quad"))));
    ASSERT_TRUE(renderer->state->gpu_meshes.contains("quad"));
    serve(codec::GpuMeshRegister{"quad", quad_blob(1.0f)});
    EXPECT_FALSE(renderer->state->gpu_meshes.contains("quad"));
    ASSERT_TRUE(upload_mesh(*renderer, "quad", standard_mesh_from_model(*model("quad"))));
    serve(codec::GpuMeshDrop{"quad"});
    EXPECT_FALSE(renderer->state->gpu_meshes.contains("quad"));
    EXPECT_EQ(model("quad"), nullptr);
}

// With a renderer a readback copies the mesh out of the GPU's vertex pool: not there yet is
// notResident; once drawn, the geometry the GPU holds encodes to the blob it was filed from.
TEST_F(ScriptMeshService, AReadbackCopiesTheMeshOutOfTheGpuVertexPool) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    const auto blob = quad_blob(0.5f);
    serve(codec::GpuMeshRegister{"pooled", blob});
    auto back = read_back("pooled");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->status, codec::ReadbackStatus::NotResident);
    EXPECT_TRUE(was_logged("no GPU mesh resident in the vertex pool under guid `pooled`"));

    ASSERT_TRUE(upload_mesh(*renderer, "pooled", standard_mesh_from_model(*model("pooled"))));
    back = read_back("pooled");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    auto rebuilt = codec::build_mesh_blob(back->streams, false);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*asset_loader::encode_mesh_blob(*rebuilt), blob);

    // What the GPU holds answers, not the blob: geometry placed under the guid behind the
    // script's back reads back as placed, its lightmap UVs out of the lightmap buffer.
    serve(codec::GpuMeshRegister{"pooled", quad_blob(2.0f)});
    StandardMeshData placed = standard_mesh_from_model(*model("pooled"));
    ASSERT_EQ(placed.lightmap_uvs.size(), 4u);
    placed.lightmap_uvs = {{0.25f, 0}, {0.75f, 0}, {0.75f, 1}, {0.25f, 1}};
    ASSERT_TRUE(upload_mesh(*renderer, "pooled", placed));
    back = read_back("pooled");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    ASSERT_EQ(back->streams.positions.size(), 12u);
    EXPECT_FLOAT_EQ(back->streams.positions[2], 2.0f);
    EXPECT_EQ(back->streams.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(back->streams.uvs1, (std::vector<float>{0.25f, 0, 0.75f, 0, 0.75f, 1, 0.25f, 1}));
    // Without a second UV set on the GPU the readback has none.
    placed.lightmap_uvs.clear();
    ASSERT_TRUE(upload_mesh(*renderer, "pooled", placed));
    back = read_back("pooled");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    EXPECT_TRUE(back->streams.uvs1.empty());
    serve(codec::GpuMeshDrop{"pooled"});
}

// Whichever road uploads a model, the budgeted upload or a frame's own upload of a mesh the
// budget has not reached yet, it is uploaded alike: in the pool the other road would pick (an
// asset the packed pool can hold there, a script's mesh of the same geometry in the standard
// records, which read back the bytes the script filed) and with its blend shapes. Each reads
// back from the records of its own pool.
TEST_F(ScriptMeshService, BothUploadRoadsUploadAModelAlike) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    RendererState& state = *renderer->state;
    const auto blob = quad_blob(0.25f);
    serve(codec::GpuMeshRegister{"roads-script", blob});
    ASSERT_NE(model("roads-script"), nullptr);
    Model asset = *model("roads-script");
    asset.keeps_standard_vertices = false;
    asset.meshes[0].morph_targets = {MorphTarget{{{0, 0, 1}}, {}}};
    ASSERT_EQ(choose_vertex_pool(standard_mesh_from_model(asset)), VertexPool::PackedStatic)
        << "the quad would pack";
    (*world.resource<ModelStore>()->lock())["roads-asset"] = std::move(asset);
    const std::vector<std::string> names{"roads-asset", "roads-script"};
    const std::vector<VertexPool> expected{VertexPool::PackedStatic, VertexPool::Standard};
    auto pools = [&] {
        std::vector<VertexPool> out;
        for (const std::string& name : names) {
            auto found = state.gpu_meshes.find(name);
            if (found != state.gpu_meshes.end()) out.push_back(found->second.pool);
        }
        return out;
    };
    auto morphed = [&] {
        return state.morph_records.contains("roads-asset") &&
               !state.morph_records.contains("roads-script");
    };

    // Drawn before the budget reached them: the frame uploads both itself.
    world.spawn(EntityId{"roads-asset-instance"},
                components::rendering::MeshInstance{.mesh = "roads-asset"});
    world.spawn(EntityId{"roads-script-instance"},
                components::rendering::MeshInstance{.mesh = "roads-script"});
    EXPECT_EQ(extract_render_scene(world).uploaded_meshes, 2u);
    EXPECT_EQ(pools(), expected);
    EXPECT_TRUE(morphed());
    auto back = read_back("roads-script");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    auto rebuilt = codec::build_mesh_blob(back->streams, false);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*asset_loader::encode_mesh_blob(*rebuilt), blob);
    // The packed asset reads back from its own 32-byte records, as near as the packing keeps:
    // exactly, for this quad's positions and its UVs and colours of 0 and 1.
    auto packed = read_back("roads-asset");
    ASSERT_TRUE(packed);
    ASSERT_EQ(packed->status, codec::ReadbackStatus::Ready) << packed->reason;
    EXPECT_EQ(packed->streams.positions, back->streams.positions);
    EXPECT_EQ(packed->streams.uvs, back->streams.uvs);
    EXPECT_EQ(packed->streams.colors, back->streams.colors);
    EXPECT_EQ(packed->streams.uvs1, back->streams.uvs1);
    EXPECT_EQ(packed->streams.indices, back->streams.indices);

    // The budgeted upload, given the same models, picks the same pools (a budget no machine
    // runs out of, so both go now).
    for (const std::string& name : names)
        remove_mesh(*renderer, name);
    EXPECT_EQ(upload_models(*renderer, *world.resource<ModelStore>(), 1e9), 2u);
    EXPECT_EQ(pools(), expected);
    EXPECT_TRUE(morphed());
    serve(codec::GpuMeshDrop{"roads-script"});
    remove_mesh(*renderer, "roads-asset");
}

// A mesh from a script's compute buffers is queued for the frame's compute batch, which copies
// the buffers into the slabs on the GPU; it is culled by the box the script gave, and a
// dispatch binding a buffer has the copy made again in place.
TEST_F(ScriptMeshService, AComputeBufferMeshIsCopiedOnTheGpuByTheComputeBatch) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    auto triangle = [](float x) {
        StandardMeshData mesh;
        for (const auto& p : {std::array<float, 3>{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0}}) {
            StandardMeshData::Vertex v;
            v.position = p;
            v.normal = {0, 0, 1};
            mesh.vertices.push_back(v);
        }
        auto bytes = standard_vertex_bytes(mesh);
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
        return std::vector<std::uint8_t>(first, first + bytes.size());
    };
    const std::vector<std::uint32_t> indices{0, 1, 2};
    auto& buffers = renderer->compute_buffers;
    ASSERT_TRUE(buffers.create("tri_v", 3 * 92, true, false));
    ASSERT_TRUE(buffers.create("tri_i", 12, false, true));
    ASSERT_FALSE(buffers.write("tri_v", 0, triangle(0.0f)));
    ASSERT_FALSE(buffers.write(
        "tri_i", 0, std::span(reinterpret_cast<const std::uint8_t*>(indices.data()), 12)));
    log::log_ring_clear();
    world.insert_resource(ComputeCommandQueue{});
    // Made under the name "tri", the mesh is filed under its generated key (the next test).
    const std::string tri = buffer_mesh_key("tri");
    // What the frame's batch would run of the queue.
    auto run_batch = [&] {
        auto& queue = *world.resource_mut<ComputeCommandQueue>();
        const std::size_t queued = queue.ready.size();
        run_script_compute_batch(*renderer, std::exchange(queue.ready, {}), nullptr);
        return queued;
    };
    serve(codec::GpuBufferMesh{"tri", "tri_v", "tri_i", 3, 3, {-2, -2, -2}, {2, 2, 2}});
    // Filed among the models, with no geometry of its own, so probes and bounds find it.
    ASSERT_NE(model(tri), nullptr);
    EXPECT_TRUE(model(tri)->meshes.empty());
    EXPECT_EQ(model(tri)->bounds()->max, glm::vec3(2, 2, 2));
    ScriptBufferMeshes& meshes = *world.resource_mut<ScriptBufferMeshes>();
    EXPECT_FALSE(renderer->state->gpu_meshes.contains(tri)) << "not before the batch";
    EXPECT_EQ(run_batch(), 1u);
    EXPECT_TRUE(refresh_buffer_meshes(*renderer, meshes).empty());
    ASSERT_TRUE(renderer->state->gpu_meshes.contains(tri));
    const GpuMesh& made = renderer->state->gpu_meshes.at(tri);
    EXPECT_EQ(made.index_count, 3u);
    EXPECT_FALSE(made.own_vertices) << "drawn from the slabs it was copied into";
    EXPECT_EQ(made.local_bounds, (std::array<std::array<float, 3>, 2>{{{-2, -2, -2}, {2, 2, 2}}}));
    const std::uint64_t placed_at = made.vertex_offset;
    auto back = read_back("tri");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    EXPECT_EQ(back->streams.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(back->streams.indices, indices);
    // An instance naming the guid is in the frame's scene, culled by the given box.
    world.spawn(EntityId{"tri-instance"}, components::rendering::MeshInstance{.mesh = tri});
    extract_render_scene(world);
    const RenderScene& scene = *world.resource<RenderScene>();
    ASSERT_EQ(scene.renderables.size(), 1u);
    EXPECT_EQ(scene.renderables[0].mesh, tri);
    EXPECT_EQ(scene.renderables[0].local_bounds,
              renderer->state->gpu_meshes.at(tri).local_bounds);

    // Unchanged buffers are not copied again; a dispatch binding one may have written it.
    EXPECT_TRUE(refresh_buffer_meshes(*renderer, meshes).empty());
    ASSERT_FALSE(buffers.write("tri_v", 0, triangle(5.0f)));
    buffers.note_bound("tri_v");
    auto again = refresh_buffer_meshes(*renderer, meshes);
    ASSERT_EQ(again.size(), 1u);
    run_script_compute_batch(*renderer, std::move(again), nullptr);
    EXPECT_TRUE(refresh_buffer_meshes(*renderer, meshes).empty());
    EXPECT_EQ(renderer->state->gpu_meshes.at(tri).vertex_offset, placed_at) << "in place";
    EXPECT_EQ(renderer->state->gpu_meshes.at(tri).local_bounds, scene.renderables[0].local_bounds);
    back = read_back("tri");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    EXPECT_FLOAT_EQ(back->streams.positions[0], 5.0f);

    // Counts past what the buffers hold, or a buffer gone, are refused and change nothing:
    // the copy made before still draws.
    serve(codec::GpuBufferMesh{"tri", "tri_v", "tri_i", 4, 3, {-1, -1, -1}, {1, 1, 1}});
    run_batch();
    EXPECT_TRUE(was_logged(
        fmt::format("[mesh.createFromBuffer] '{}' NOT registered: source buffers too small", tri)));
    serve(codec::GpuBufferMesh{"tri", "gone_v", "tri_i", 3, 3, {-1, -1, -1}, {1, 1, 1}});
    run_batch();
    EXPECT_TRUE(was_logged("[mesh.createFromBuffer] vertex buffer 'gone_v' not found"));
    ASSERT_TRUE(renderer->state->gpu_meshes.contains(tri));
    EXPECT_EQ(renderer->state->gpu_meshes.at(tri).vertex_offset, placed_at);
    EXPECT_TRUE(refresh_buffer_meshes(*renderer, meshes).empty()) << "no buffer 'gone_v'";

    serve(codec::GpuBufferMesh{"tri", "tri_v", "tri_i", 3, 3, {-1, -1, -1}, {1, 1, 1}});
    run_batch();
    ASSERT_TRUE(renderer->state->gpu_meshes.contains(tri));
    EXPECT_EQ(renderer->state->gpu_meshes.at(tri).vertex_offset, placed_at);
    EXPECT_TRUE(refresh_buffer_meshes(*renderer, meshes).empty());
    EXPECT_EQ(renderer->state->gpu_meshes.at(tri).local_bounds,
              (std::array<std::array<float, 3>, 2>{{{-1, -1, -1}, {1, 1, 1}}}))
        << "the new box";
    // Queued under the name once; later bindings of the same name are silent, and so is one
    // after a drop (below).
    auto queued_lines = [] {
        std::size_t lines = 0;
        for (const auto& entry : log::log_ring_snapshot())
            if (entry.message.rfind("[mesh.createFromBuffer] 'tri' queued (verts=3 idx=3", 0) == 0)
                ++lines;
        return lines;
    };
    EXPECT_EQ(queued_lines(), 1u);
    // A mesh registered under its key takes its place: the buffers no longer draw over it.
    serve(codec::GpuMeshRegister{tri, quad_blob(3.0f)});
    EXPECT_TRUE(meshes.meshes.empty());
    EXPECT_EQ(model(tri)->meshes.at(0).positions.size(), 4u);
    serve(codec::GpuBufferMesh{"tri", "tri_v", "tri_i", 3, 3, {-1, -1, -1}, {1, 1, 1}});
    serve(codec::GpuMeshDrop{"tri"});
    EXPECT_FALSE(renderer->state->gpu_meshes.contains(tri));
    EXPECT_TRUE(meshes.meshes.empty());
    EXPECT_EQ(model(tri), nullptr);
    serve(codec::GpuBufferMesh{"tri", "tri_v", "tri_i", 3, 3, {-1, -1, -1}, {1, 1, 1}});
    EXPECT_NE(model(tri), nullptr);
    EXPECT_EQ(queued_lines(), 1u);
    serve(codec::GpuMeshDrop{"tri"});
    EXPECT_EQ(model(tri), nullptr);
    buffers.destroy("tri_v");
    buffers.destroy("tri_i");
}

// A buffer mesh is filed under its name only when the name is a guid, else under the name's
// generated key; the script's name still finds it to read back and to drop. Meshes made in
// play mode keep their names for the clean-up when play ends.
TEST_F(ScriptMeshService, ABufferMeshIsFiledUnderItsNameOnlyWhenTheNameIsAGuid) {
    struct Case {
        const char* name;
        bool is_key;
    };
    for (const Case& c : {Case{"c0ffee00-1234-4abc-9def-0123456789ab", true},
                          Case{"C0FFEE00-1234-4ABC-9DEF-0123456789AB", true},
                          Case{"c0ffee00-1234-4abc-9def-0123456789a", false},
                          Case{"c0ffee00-1234-4abc-9def-0123456789abc", false},
                          Case{"c0ffee00x1234-4abc-9def-0123456789ab", false},
                          Case{"g0ffee00-1234-4abc-9def-0123456789ab", false},
                          Case{"terrain", false}}) {
        SCOPED_TRACE(c.name);
        const std::string key = c.is_key ? std::string(c.name) : generated_mesh_key(c.name);
        EXPECT_EQ(buffer_mesh_key(c.name), key);
        serve(codec::GpuBufferMesh{c.name, "v", "i", 3, 3, {-1, -1, -1}, {1, 1, 1}});
        ASSERT_NE(model(key), nullptr);
        if (!c.is_key) {
            EXPECT_EQ(model(c.name), nullptr);
        }
        serve(codec::GpuMeshDrop{c.name});
        EXPECT_EQ(model(key), nullptr);
    }
    EXPECT_TRUE(was_logged("[mesh.createFromBuffer] 'terrain' queued (verts=3 idx=3"));
    // Known names bind silently until a reload in place forgets them all.
    auto queued_terrain = [&] {
        log::log_ring_clear();
        serve(codec::GpuBufferMesh{"terrain", "v", "i", 3, 3, {-1, -1, -1}, {1, 1, 1}});
        serve(codec::GpuMeshDrop{"terrain"});
        return was_logged("[mesh.createFromBuffer] 'terrain' queued (verts=3 idx=3");
    };
    EXPECT_FALSE(queued_terrain());
    EXPECT_TRUE(is_buffer_mesh_name("terrain"));
    clear_buffer_mesh_names();
    EXPECT_FALSE(is_buffer_mesh_name("terrain"));
    EXPECT_FALSE(is_buffer_mesh_name("c0ffee00-1234-4abc-9def-0123456789ab"));
    EXPECT_TRUE(queued_terrain());
    EXPECT_FALSE(queued_terrain());

    clear_play_mode_mesh_names();
    codec::GpuMeshUpload upload;
    upload.streams.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    upload.streams.indices = {0, 1, 2};
    for (const char* mode : {"edit", "play"}) {
        scripting::set_current_engine_mode(mode);
        upload.guid = std::string("made in ") + mode;
        serve(upload);
        serve(codec::GpuBufferMesh{std::string("bound in ") + mode, "v", "i", 3, 3, {}, {}});
    }
    scripting::set_current_engine_mode("");
    EXPECT_EQ(play_mode_mesh_names(), (std::vector<std::string>{"bound in play", "made in play"}));
    clear_play_mode_mesh_names();
}

// A compute pass's output becomes a CPU mesh from the buffers' latest read-backs, filed under
// the generated key of its name; a read-back missing or too short for the counts is refused
// and leaves every read-back where it was.
TEST_F(ScriptMeshService, AMeshIsMadeFromTheLatestReadbacksOfThreeComputeBuffers) {
    auto words = [](std::initializer_list<std::uint32_t> values) {
        std::vector<std::uint8_t> out;
        for (std::uint32_t w : values)
            for (int b = 0; b < 4; ++b)
                out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
        return out;
    };
    auto floats = [&](std::initializer_list<float> values) {
        std::vector<std::uint8_t> out;
        for (float f : values) {
            const auto w = words({std::bit_cast<std::uint32_t>(f)});
            out.insert(out.end(), w.begin(), w.end());
        }
        return out;
    };
    // position, normal, uv per vertex.
    const auto triangle = floats({0, 0, 0, 0, 0, 1, 0, 0,  //
                                  2, 0, 0, 0, 0, 1, 1, 0,  //
                                  0, 3, 0, 0, 0, 1, 0, 1});
    const codec::GpuComputeBufferMesh request{"hull", "hull_v", "hull_i", "hull_n"};
    const std::string key = generated_mesh_key("hull");
    auto note = [&](std::optional<std::vector<std::uint8_t>> v,
                    std::optional<std::vector<std::uint8_t>> i,
                    std::optional<std::vector<std::uint8_t>> n) {
        for (const char* name : {"hull_v", "hull_i", "hull_n"})
            (void)scripting::take_buffer_readback(name);
        if (v) scripting::note_buffer_readback("hull_v", std::move(*v));
        if (i) scripting::note_buffer_readback("hull_i", std::move(*i));
        if (n) scripting::note_buffer_readback("hull_n", std::move(*n));
    };
    struct Refusal {
        std::optional<std::vector<std::uint8_t>> vertices, indices, counter;
        const char* line;
    };
    const std::vector<Refusal> refusals{
        {triangle, std::nullopt, words({3, 3}),
         "ERROR [mesh.createFromComputeBuffers] 'hull' readback data not available"},
        {triangle, words({0, 1, 2}), words({3}),
         "ERROR [mesh.createFromComputeBuffers] 'hull' counter buffer too small: 4 bytes"},
        {triangle, words({0, 1, 2}), words({4, 3}),
         "ERROR [mesh.createFromComputeBuffers] 'hull' vertex buffer too small: 96 bytes, need "
         "128"},
        // Counts from a runaway counter must not wrap the size check.
        {triangle, words({0, 1, 2}), words({0x08000000u, 3}),
         "ERROR [mesh.createFromComputeBuffers] 'hull' vertex buffer too small: 96 bytes, need "
         "4294967296"},
        {triangle, words({0, 1}), words({3, 3}),
         "ERROR [mesh.createFromComputeBuffers] 'hull' index buffer too small: 8 bytes, need 12"},
        {triangle, words({0, 1, 3}), words({3, 3}),
         "ERROR [mesh.createFromComputeBuffers] 'hull' invalid: .mesh: index 3"},
        {triangle, words({0, 1, 2}), words({0, 3}),
         "INFO [mesh.createFromComputeBuffers] 'hull' empty mesh (0 vertices)"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.line);
        note(c.vertices, c.indices, c.counter);
        log::log_ring_clear();
        serve(request);
        const auto lines = log::log_ring_snapshot();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ((lines[0].level + " " + lines[0].message).rfind(c.line, 0), 0u)
            << lines[0].message;
        EXPECT_EQ(model(key), nullptr);
        EXPECT_EQ(model("hull"), nullptr);
        if (c.counter && c.counter->size() >= 8 && (*c.counter)[0] != 0) {
            EXPECT_EQ(scripting::take_buffer_readback("hull_v"), c.vertices) << "left in place";
            EXPECT_EQ(scripting::take_buffer_readback("hull_n"), c.counter);
        }
    }

    clear_play_mode_mesh_names();
    scripting::set_current_engine_mode("play");
    note(triangle, words({0, 1, 2, 7}), words({3, 3}));
    log::log_ring_clear();
    serve(request);
    scripting::set_current_engine_mode("");
    EXPECT_TRUE(
        was_logged("[mesh.createFromComputeBuffers] Created 'hull' (3 vertices, 3 indices) — "));
    ASSERT_NE(model(key), nullptr);
    EXPECT_EQ(model("hull"), nullptr);
    const ModelMesh& made = model(key)->meshes.at(0);
    EXPECT_EQ(made.positions, (std::vector<glm::vec3>{{0, 0, 0}, {2, 0, 0}, {0, 3, 0}}));
    EXPECT_EQ(made.normals.at(1), glm::vec3(0, 0, 1));
    EXPECT_EQ(made.uvs.at(2), glm::vec2(0, 1));
    EXPECT_EQ(made.indices, (std::vector<std::uint32_t>{0, 1, 2})) << "the counted indices only";
    EXPECT_EQ(model(key)->bounds()->max, glm::vec3(2, 3, 0));
    EXPECT_EQ(play_mode_mesh_names(), std::vector<std::string>{"hull"});
    clear_play_mode_mesh_names();
    for (const char* name : {"hull_v", "hull_i", "hull_n"})
        EXPECT_FALSE(scripting::take_buffer_readback(name)) << name << " taken";
    // A second request finds nothing new to build from.
    serve(request);
    EXPECT_TRUE(was_logged("'hull' readback data not available"));
    ASSERT_NE(model(key), nullptr);
    // The script's name finds the mesh to drop.
    serve(codec::GpuMeshDrop{"hull"});
    EXPECT_EQ(model(key), nullptr);
}

// A cluster blob of a unit quad: a level-0 cluster per triangle (error 0) whose group was
// simplified, with error 0.01, into one root cluster covering both.
std::vector<std::uint8_t> quad_cluster_blob() {
    std::vector<std::uint8_t> out;
    auto word = [&](std::uint32_t w) {
        for (int b = 0; b < 4; ++b)
            out.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    };
    auto real = [&](float f) { word(std::bit_cast<std::uint32_t>(f)); };
    out = {'V', 'N', 'C', 'L'};
    for (std::uint32_t w : {1u, 1u, 4u, 12u, 3u})
        word(w);
    StandardMeshData quad;
    for (const auto& p : {std::array<float, 3>{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}) {
        StandardMeshData::Vertex v;
        v.position = p;
        quad.vertices.push_back(v);
    }
    for (std::byte b : standard_vertex_bytes(quad))
        out.push_back(static_cast<std::uint8_t>(b));
    for (std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u, 0u, 1u, 3u, 1u, 2u, 3u})
        word(i);
    const float inf = std::numeric_limits<float>::infinity();
    struct Record {
        std::uint32_t first, triangles, level;
        float lod_error, parent_error;
    };
    for (const Record& r : {Record{0, 1, 0, 0.0f, 0.01f}, Record{3, 1, 0, 0.0f, 0.01f},
                            Record{6, 2, 1, 0.01f, inf}}) {
        word(0);
        word(4);
        word(r.first);
        word(r.triangles);
        for (float f : {0.5f, 0.5f, 0.0f, 0.71f})  // lod sphere
            real(f);
        for (float f : {0.5f, 0.5f, 0.0f, 0.71f})  // parent sphere
            real(f);
        for (float f : {0.0f, 0.0f, 1.0f, 1.0f})  // cone: unusable
            real(f);
        real(r.lod_error);
        real(r.parent_error);
        word(0);
        word(r.level);
    }
    return out;
}

// The cut follows the screen error: close by, the level-0 clusters; far away, the root; with
// two instances the nearer one decides; an orthographic view judges by its height.
TEST(ClusterCut, TheViewChoosesTheCoarsestClustersWithinAPixel) {
    auto pools = codec::parse_cluster_blob(quad_cluster_blob());
    ASSERT_TRUE(pools) << pools.error();
    const RenderMatrix here{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const RenderMatrix far_off{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -500, 1};
    const RenderMatrix nearby{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -6.2f, 1};
    const RenderMatrix nearby_doubled{2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, -6.2f, 1};
    ClusterView perspective;
    perspective.eye = {0.5f, 0.5f, 3.0f};
    perspective.viewport_height = 720;
    ClusterView wide = perspective;
    wide.viewport_height = 100000;
    ClusterView ortho = perspective, ortho_close = perspective;
    ortho.orthographic = ortho_close.orthographic = true;
    ortho_close.ortho_height = 2;
    const std::vector<std::uint32_t> finest{0, 1}, root{2};
    struct Case {
        const char* name;
        std::vector<RenderMatrix> instances;
        ClusterView view;
        float pixels;
        std::vector<std::uint32_t> cut;
    } cases[] = {
        {"close", {here}, perspective, 1.0f, finest},
        {"far", {far_off}, perspective, 1.0f, root},
        {"far, a coarse threshold", {far_off}, perspective, 100.0f, root},
        {"close, a coarse threshold", {here}, perspective, 100.0f, root},
        {"far and close", {far_off, here}, perspective, 1.0f, finest},
        {"no instance", {}, perspective, 1.0f, root},
        {"far, on a taller screen", {far_off}, wide, 1.0f, finest},
        // Scaled up, the error grows with the mesh and its sphere comes closer.
        {"nearby", {nearby}, perspective, 1.0f, root},
        {"nearby, twice the size", {nearby_doubled}, perspective, 1.0f, finest},
        {"orthographic, 10 high", {here}, ortho, 1.0f, root},
        {"orthographic, 2 high", {far_off}, ortho_close, 1.0f, finest},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_cluster_cut(*pools, c.instances, c.view, c.pixels), c.cut) << c.name;
}

// Clusters attached to a guid with no mesh file a model of their finest cut and draw the cut
// the view needs; bad bytes are refused and logged; the clusters go with the mesh.
TEST_F(ScriptMeshService, AClusterMeshDrawsTheCutItsViewNeeds) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    serve(codec::GpuMeshClusters{"clustered", {'V', 'N', 'C', 'X', 0, 0, 0, 0, 0, 0, 0, 0,
                                               0,   0,   0,   0,   0, 0, 0, 0, 0, 0, 0, 0}});
    EXPECT_TRUE(
        was_logged("[meshgpu.uploadClusters] 'clustered' cluster decode failed: not a VNCL"));
    EXPECT_FALSE(renderer->state->gpu_meshes.contains("clustered"));
    EXPECT_EQ(model("clustered"), nullptr);

    serve(codec::GpuMeshClusters{"clustered", quad_cluster_blob()});
    EXPECT_TRUE(was_logged("[meshgpu.uploadClusters] 'clustered' 3 clusters, 2 levels, 4 tris"));
    ASSERT_NE(model("clustered"), nullptr) << "the existence probe reads the models";
    EXPECT_EQ(model("clustered")->meshes.at(0).indices,
              (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    auto back = read_back("clustered");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    EXPECT_EQ(back->streams.indices, (std::vector<std::uint32_t>{0, 1, 3, 1, 2, 3}))
        << "seen from nowhere yet: the coarsest cut";

    ScriptMeshClusters& clusters = *world.resource_mut<ScriptMeshClusters>();
    RenderScene scene;
    Renderable drawn;
    drawn.mesh = "clustered";
    scene.renderables.push_back(drawn);
    ClusterView view;
    view.eye = {0.5f, 0.5f, 2.0f};
    select_cluster_cuts(*renderer, clusters, scene, view);
    back = read_back("clustered");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    EXPECT_EQ(back->streams.indices, (std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3}));
    view.eye = {0.5f, 0.5f, 900.0f};
    select_cluster_cuts(*renderer, clusters, scene, view);
    EXPECT_EQ(renderer->state->gpu_meshes.at("clustered").index_count, 6u);
    EXPECT_EQ(clusters.meshes.at("clustered").cut, std::vector<std::uint32_t>{2});

    serve(codec::GpuMeshDrop{"clustered"});
    EXPECT_FALSE(renderer->state->gpu_meshes.contains("clustered"));
    EXPECT_TRUE(world.resource<ScriptMeshClusters>()->meshes.empty());
    EXPECT_EQ(model("clustered"), nullptr);

    // Attached to a mesh the script filed, the clusters leave its model alone.
    serve(codec::GpuMeshRegister{"rock", quad_blob(0.0f)});
    serve(codec::GpuMeshClusters{"rock", quad_cluster_blob()});
    EXPECT_EQ(model("rock")->meshes.at(0).uvs.size(), 4u);
    serve(codec::GpuMeshDrop{"rock"});
    EXPECT_EQ(model("rock"), nullptr);
}

// A script's texture blob, decoded to pixels, uploaded through the frame's budgeted queue to
// the GPU and read back from it gives the same bytes.
TEST_F(ScriptMeshService, ATextureBlobUploadedToTheGpuReadsBackWithIdenticalBytes) {
    auto renderer = testing::shared_renderer();
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    world.insert_resource(RendererResource{renderer});
    world.insert_resource(TextureCacheResource{});
    std::vector<std::uint8_t> pixels(5 * 3 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    texture::TextureEncodeOptions options;
    options.generate_mipmaps = true;
    auto blob = texture::encode_rgba_texture_blob(pixels, 5, 3, options);
    ASSERT_TRUE(blob);
    auto decoded = scripting::decode_texture_base_level(*blob);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->pixels, pixels);

    codec::RuntimeTexture texture;
    texture.guid = "moss";
    texture.pixels = {decoded->width, decoded->height, codec::RuntimePixelFormat::Rgba8,
                      decoded->pixels};
    const codec::RuntimeTexture original = texture;  // an upload takes the pixels
    serve_script_texture_upload(world, texture);
    GpuTextureNames names;
    drain_texture_uploads(*world.resource_mut<PendingTextureUploads>(), names,
                          world.resource_mut<TextureCacheResource>()->cache, *renderer);
    serve_script_texture_request(world, codec::TextureReadback{"moss", "texreadback_moss_0"});
    auto back = codec::take_texture_readback("texreadback_moss_0");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->status, codec::ReadbackStatus::Ready) << back->reason;
    EXPECT_EQ(back->width, 5u);
    EXPECT_EQ(back->height, 3u);
    EXPECT_EQ(back->pixels, pixels);

    // Within one frame the later of a drop and an upload decides; a readback after the drop
    // no longer finds the texture, though the GPU still holds it until the frame's uploads.
    auto frame = [&](std::initializer_list<const char*> steps) {
        for (std::string_view step : steps) {
            if (step == "drop") {
                serve_script_texture_request(world, codec::TextureDrop{"moss"});
            } else if (step == "upload") {
                codec::RuntimeTexture again = original;
                serve_script_texture_upload(world, again);
            } else {
                serve_script_texture_request(world, codec::TextureReadback{"moss", "moss_key"});
                auto taken = codec::take_texture_readback("moss_key");
                EXPECT_TRUE(taken && taken->status == codec::ReadbackStatus::NotResident);
            }
        }
        drain_texture_uploads(*world.resource_mut<PendingTextureUploads>(), names,
                              world.resource_mut<TextureCacheResource>()->cache, *renderer);
        return world.resource<TextureCacheResource>()->cache.contains("moss");
    };
    EXPECT_FALSE(frame({"drop", "readback"}));
    EXPECT_TRUE(frame({"drop", "upload"}));
    EXPECT_FALSE(frame({"upload", "drop"}));
    EXPECT_TRUE(frame({"upload", "drop", "upload"}));
    EXPECT_FALSE(frame({"drop"}));
    gpu::poll(renderer->state->device, true);
}

}  // namespace
}  // namespace vorn::engine
