// A world script's meshes and textures on the real GPU (the software driver): the script runs
// in the world's own context as a task over the engine's frames, its uploads reach the
// renderer's vertex pool and texture cache, and what it reads back from there is what it gave.

#include "headless_renderer.hpp"
#include "vorn_engine/builtin_primitives.hpp"
#include "vorn_engine/ecs_world.hpp"
#include "vorn_engine/frame_render.hpp"
#include "vorn_engine/generated_meshes.hpp"
#include "vorn_engine/model_store.hpp"
#include "vorn_engine/post_process.hpp"
#include "vorn_engine/shader_registry.hpp"
#include "vorn_engine/render_slots.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/scene_extraction.hpp"
#include "vorn_engine/script_update.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/texture_uploads.hpp"
#include "vorn_startup/startup_resources.hpp"
#include "vorn_startup/world_init_config.hpp"
#include "world_test_support.hpp"

#include <ecs/transform.hpp>
#include <gpu/gpu.hpp>
#include <nlohmann/json.hpp>
#include <vorn_components/camera.hpp>
#include <vorn_components/identity.hpp>
#include <vorn_components/rendering.hpp>
#include <vorn_log/ring.hpp>
#include <vorn_scripting/edit_tracking.hpp>
#include <vorn_scripting/world_context.hpp>
#include <vorn_vfs/asset_lookup.hpp>
#include <vorn_vfs/scene_vfs.hpp>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace vorn::engine {
namespace {

std::string library_source(const std::string& relative) {
    std::ifstream in(std::string(VORN_SOURCE_DIR) + "/src/lua/lib/" + relative);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The library modules the prelude and the world's own scripts require, and the renderer's.
constexpr const char* kLibraryModules[] = {"prelude",   "json",  "scene_loader", "vfs",
                                           "world_vcs", "ecs",   "tools",        "renderer",
                                           "field",     "component_events"};

std::string library_manifest() {
    std::string files;
    for (const char* name : kLibraryModules)
        files +=
            fmt::format(R"({}{{"path": ".modules.{}", "file": "modules/{}.luau", "type": "luau"}})",
                        files.empty() ? "" : ",", name, name);
    return R"({"name": "builtin", "files": [)" + files + "]}";
}

// An offline world over the library modules, before its first frame.
std::unique_ptr<EcsWorld> offline_library_world() {
    scripting::set_current_engine_mode("");
    set_pending_cli_args(R"({"offline":true})");
    static const std::string manifest = library_manifest();
    static const auto sources = [] {
        std::vector<std::pair<std::string, std::string>> out;
        for (const char* name : kLibraryModules)
            out.emplace_back(std::string("@builtin::modules.") + name,
                             library_source(std::string("modules/") + name + ".luau"));
        return out;
    }();
    static const auto texts = [] {
        std::vector<LibraryRefText> out;
        for (const auto& [ref, text] : sources)
            out.push_back({ref, text});
        return out;
    }();
    return EcsWorld::create(CompiledLibrary{manifest, texts, {}});
}

class ScriptGpuFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        renderer = headless_renderer("Script GPU Frame Device", 32);
        if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
        world = offline_library_world();
        world->insert_resource(RendererResource{renderer});
        update_frame(*world, kFrame);  // the world's script context comes up
    }
    void TearDown() override {
        if (renderer && renderer->state) gpu::poll(renderer->state->device, true);
        world.reset();
    }

    std::string eval(const std::string& source) {
        auto* context = world->resource<scripting::ScriptingResource>()->context();
        if (context == nullptr) return "no context";
        auto result = exec_sync_in_context(context, source, &world->ecs());
        return result ? result->get().dump() : "error: " + result.error();
    }

    // Runs `code` in the world's context, then one frame.
    void frame(const std::string& code) {
        ASSERT_EQ(eval(code + "\nreturn true"), "true");
        update_frame(*world, kFrame);
    }

    // Runs `body` as a task of the world's scripts and frames until it sets `outcome`
    // (at most `limit` frames): "ok", or the error it raised.
    std::string run_task(const std::string& body, int limit = 120) {
        const std::string started = eval(
            "outcome = nil\n"
            "task.spawn(function()\n"
            "  local ok, err = pcall(function()\n" +
            body +
            "\n  end)\n"
            "  outcome = ok and 'ok' or tostring(err)\n"
            "end)\n"
            "return true");
        if (started != "true") return started;
        for (int frame = 0; frame < limit; ++frame) {
            update_frame(*world, kFrame);
            const std::string outcome = eval("return outcome");
            if (outcome != "null") return outcome;
        }
        return "no outcome after " + std::to_string(limit) + " frames";
    }

    std::shared_ptr<Renderer> renderer;
    std::unique_ptr<EcsWorld> world;
};

// Pixels -> texture blob -> CPU image -> GPU texture -> the module's readback: the same
// bytes, and the image read back encodes to a blob that decodes to them again.
TEST_F(ScriptGpuFrame, ATextureBlobGoesToTheGpuAndReadsBackWithIdenticalBytes) {
    EXPECT_EQ(run_task(R"lua(
        local renderer = require("@builtin::modules.renderer")
        local bytes = {}
        for i = 0, 5 * 3 * 4 - 1 do bytes[#bytes + 1] = string.char((i * 37 + 11) % 256) end
        local pixels = table.concat(bytes)
        local blob = __texture.encode(pixels, 5, 3, { generateMipmaps = true })
        assert(__texturecpu.load("moss", blob), "the blob loads")
        assert(__texturegpu.uploadFromCpu("moss"), "the upload is queued")
        assert(__texturecpu.unload("moss"))
        assert(renderer.texture.isResident("moss"))
        local image = renderer.texture.readback("moss")
        assert(image.width == 5 and image.height == 3, "size " .. image.width .. "x" .. image.height)
        assert(image:rgba() == pixels, "the GPU gave other bytes")
        assert(__texture.decode(image:encode()) == pixels, "the blob of the readback")
    )lua"),
              "\"ok\"");
    const auto* textures = world->resource<TextureCacheResource>();
    ASSERT_NE(textures, nullptr);
    EXPECT_TRUE(textures->cache.contains("moss")) << "read back from the renderer's cache";

    // Dropped, the texture leaves the GPU and a readback no longer finds it.
    EXPECT_EQ(run_task(R"lua(
        assert(__texturegpu.drop("moss"))
        task.waitFrames(1)
        local key = __texturegpu.readback("moss")
        local status
        repeat task.waitFrames(1) status = __texturegpu.takeReadback(key) until status ~= nil
        assert(status == "notResident", tostring(status))
    )lua"),
              "\"ok\"");
    EXPECT_FALSE(world->resource<TextureCacheResource>()->cache.contains("moss"));
}

// Geometry -> mesh blob -> CPU store -> GPU vertex pool -> readback into the CPU store: the
// stored mesh encodes to the blob it came from.
TEST_F(ScriptGpuFrame, AMeshGoesToTheVertexPoolAndReadsBackToTheSameBlob) {
    EXPECT_EQ(run_task(R"lua(
        local blob = __mesh.encode({
            positions = { 0, 0, 0,  2, 0, 0,  0, 2, 1,  2, 2, 1 },
            indices = { 0, 1, 2,  1, 3, 2 },
            uvs = { 0, 0,  1, 0,  0, 1,  1, 1 },
            uvs1 = { 0, 0,  0.5, 0,  0, 0.5,  0.5, 0.5 },
            colors = { 1, 0, 0, 1,  0, 1, 0, 1,  0, 0, 1, 1,  1, 1, 1, 1 },
        })
        assert(__meshcpu.load("rock", blob))
        assert(__meshgpu.uploadFromCpu("rock") and __meshcpu.unload("rock"))
        assert(__meshgpu.exists("rock"))
        local key, status, reason = __meshgpu.readback("rock"), nil, nil
        for _ = 1, 30 do
            task.waitFrames(1)
            status, reason = __meshgpu.takeReadback(key)
            if status == "notResident" then key = __meshgpu.readback("rock")
            elseif status ~= nil then break end
        end
        assert(status == "ready", tostring(status) .. " " .. tostring(reason))
        assert(__meshcpu.encode("rock") == blob, "the same bytes")
    )lua"),
              "\"ok\"");
    ASSERT_TRUE(renderer->state->gpu_meshes.contains("rock")) << "read back from the pool";
}

// A script's compute shader squares the words of its GPU buffer in the frame that dispatches
// it, and the script's read-back in a later frame sees the squares.
TEST_F(ScriptGpuFrame, AScriptsComputeShaderWritesItsBufferAndTheReadBackSeesIt) {
    EXPECT_EQ(run_task(R"lua(
        local values = __substrate.createBuffer({ kind = "gpu", type = "f32", len = 4,
                                                  name = "squares", usage = { "readback" } })
        assert(values:write({ 1, 2, 3, 4 }))
        assert(__compute.registerShader("square", { bindings = 1, source = [[
@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    values[id.x] = values[id.x] * values[id.x];
}
]] }))
        assert(__compute.dispatch("square", { buffers = { "squares" }, workgroups = 1 }))
        -- The dispatch has run once its outcome is recorded; a read queued after that sees it.
        local status
        for _ = 1, 30 do
            task.waitFrames(1)
            status = __compute.status("square")
            if #status > 0 then break end
        end
        assert(#status == 1 and status[1].ok and status[1].target == "squares",
               tostring(status[1] and status[1].lastError))
        local key = values:read(0, 0)
        local state, reason
        for _ = 1, 30 do
            task.waitFrames(1)
            state, reason = __compute.readbackState(key)
            if state ~= "pending" then break end
        end
        assert(state == "ready", tostring(state) .. " " .. tostring(reason))
        local words = __compute.getReadbackResult(key)
        assert(#words == 4 and words[1] == 1 and words[2] == 4 and words[4] == 16,
               table.concat(words, ","))
    )lua"),
              "\"ok\"");
    EXPECT_TRUE(renderer->compute_shaders.contains("square"));
}

// Substrate jobs' buffer work and a compute job's dispatch reach the GPU in the order the jobs
// made them within one frame: the read after the dispatch sees what it wrote, and a write made
// after the dispatch is seen by the read behind it and by the next frame's dispatch only.

// `words(key)`: a finished read-back's words joined by commas, waiting up to 30 frames for it.
constexpr const char* kReadbackWords = R"lua(
local function words(key)
    local state, reason
    for _ = 1, 30 do
        state, reason = __compute.readbackState(key)
        if state ~= "pending" then break end
        task.waitFrames(1)
    end
    assert(state == "ready", tostring(state) .. " " .. tostring(reason))
    return table.concat(__compute.getReadbackResult(key), ",")
end
)lua";

TEST_F(ScriptGpuFrame, ASubstrateReadAfterADispatchInTheSameFrameSeesItsWork) {
    ASSERT_EQ(eval(R"lua(
        assert(__compute.registerShader("double", { bindings = 1, source = [[
@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    values[id.x] = values[id.x] * 2.0;
}
]] }))
        return true)lua"),
              "true");
    update_frame(*world, kFrame);  // compiled before the job first dispatches it
    ASSERT_TRUE(renderer->compute_shaders.contains("double"));
    ASSERT_EQ(eval(R"lua(
        local frame, values = 0, nil
        jobkeys = {}
        assert(__jobs.register_luau({ name = "fill", phase = "main" }, function()
            frame += 1
            if frame ~= 1 then return end
            values = __substrate.createBuffer({ kind = "gpu", type = "f32", len = 4,
                                                name = "doubled", usage = { "readback" } })
            assert(values:write({ 1, 2, 3, 4 }))
        end) > 0)
        assert(__jobs.register({ name = "double", phase = "main", ordering = { after = { "fill" } },
                                 executor = { kind = "compute", shader = "double",
                                              buffers = { "doubled" }, workgroups = 1 } }) > 0)
        assert(__jobs.register_luau({ name = "check", phase = "late" }, function()
            if frame == 1 then
                jobkeys.doubled = values:read(0, 0)
                assert(values:write({ 10, 20, 30, 40 }))
                jobkeys.written = values:read(0, 0)
            elseif frame == 2 then
                jobkeys.next = values:read(0, 0)
                __jobs.pause(__jobs.id_by_name("double"))
            end
        end) > 0)
        return true)lua"),
              "true");
    EXPECT_EQ(run_task(std::string(kReadbackWords) + R"lua(
        while jobkeys.next == nil do task.waitFrames(1) end
        local got = words(jobkeys.doubled) .. " | " .. words(jobkeys.written) .. " | " ..
                    words(jobkeys.next)
        assert(got == "2,4,6,8 | 10,20,30,40 | 20,40,60,80", got)
    )lua"),
              "\"ok\"");
}

// The script compute API's dispatches and the substrate's buffer work keep the order they were
// called in within one frame: each read sees exactly the dispatches and writes called before it.
TEST_F(ScriptGpuFrame, ScriptDispatchesAndSubstrateBufferWorkInterleaveInCallOrder) {
    ASSERT_EQ(eval(R"lua(
        assert(__compute.registerShader("twice", { bindings = 1, source = [[
@group(0) @binding(0) var<storage, read_write> values: array<f32>;
@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    values[id.x] = values[id.x] * 2.0;
}
]] }))
        mixed = __substrate.createBuffer({ kind = "gpu", type = "f32", len = 4,
                                           name = "mixed", usage = { "readback" } })
        assert(mixed:write({ 1, 2, 3, 4 }))
        return true)lua"),
              "true");
    update_frame(*world, kFrame);
    ASSERT_TRUE(renderer->compute_shaders.contains("twice"));
    // One frame's calls, alternating between the two streams.
    ASSERT_EQ(eval(R"lua(
        keys = {}
        assert(__compute.dispatch("twice", { buffers = { "mixed" }, workgroups = 1 }))
        keys[1] = mixed:read(0, 0)
        assert(mixed:write({ 5, 6, 7, 8 }))
        keys[2] = mixed:read(0, 0)
        assert(__compute.dispatch("twice", { buffers = { "mixed" }, workgroups = 1 }))
        keys[3] = mixed:read(0, 0)
        return true)lua"),
              "true");
    EXPECT_EQ(run_task(std::string(kReadbackWords) + R"lua(
        local got = words(keys[1]) .. " | " .. words(keys[2]) .. " | " .. words(keys[3])
        assert(got == "2,4,6,8 | 5,6,7,8 | 10,12,14,16", got)
    )lua"),
              "\"ok\"");
}

// A script's buffer becomes a texture the frame caches under the script's key, and goes when
// the script releases it.
TEST_F(ScriptGpuFrame, AScriptsBufferBecomesACachedTexture) {
    EXPECT_EQ(run_task(R"lua(
        local texels = __substrate.createBuffer({ kind = "gpu", type = "f32", len = 64,
                                                  name = "glow_texels", usage = { "readback" } })
        assert(texels:write({ 1, 2, 3, 4 }))
        assert(__compute.copyBufferToTexture("glow_texels", "glowmap", 64, 1, "rgba8"))
        task.waitFrames(2)
    )lua"),
              "\"ok\"");
    const auto* entry = world->resource<TextureCacheResource>()->cache.get("glowmap");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->width, 64u);
    EXPECT_EQ(run_task(R"lua(
        assert(__compute.destroyTexture("glowmap"))
        task.waitFrames(2)
    )lua"),
              "\"ok\"");
    EXPECT_FALSE(world->resource<TextureCacheResource>()->cache.contains("glowmap"));
}

// A script sizes the feature texture array and copies a texture it made from a buffer into one
// layer, at an offset; the frame carries both out in the order they were called.
TEST_F(ScriptGpuFrame, AScriptsTextureFillsALayerOfTheFeatureArrayItSized) {
    EXPECT_EQ(run_task(R"lua(
        local texels = __substrate.createBuffer({ kind = "gpu", type = "f32", len = 128,
                                                  name = "leaf_texels", usage = { "readback" } })
        local values = {}
        for i = 1, 128 do values[i] = i end
        assert(texels:write(values))
        __featuretexture.configure(64, 4, 2)
        assert(__compute.copyBufferToTexture("leaf_texels", "leafmap", 32, 2, "rgba16f"))
        __featuretexture.setLayer(1, "leafmap", 32, 1)
        task.waitFrames(2)
    )lua"),
              "\"ok\"");
    const gpu::Texture array = renderer->state->feature_textures.texture;
    const gpu::Extent3D size = gpu::texture_descriptor(array).size;
    EXPECT_EQ(size.width, 64u);
    EXPECT_EQ(size.height, 4u);
    EXPECT_EQ(size.depth_or_array_layers, 2u);
    // The texture's second row, read from row 2 of layer 1 from column 32.
    const gpu::Device& device = renderer->state->device;
    auto staging = gpu::create_buffer(
        device, {"feature row", 256, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    ASSERT_TRUE(staging);
    auto encoder = gpu::create_command_encoder(device, {"feature row"});
    gpu::copy_texture_to_buffer(encoder, {array, 0, {32, 2, 1}}, {*staging, {0, 256, 1}},
                                {32, 1, 1});
    auto commands = gpu::finish(encoder);
    ASSERT_TRUE(commands && gpu::queue_submit(renderer->state->queue, *commands));
    bool mapped = false;
    gpu::map_async(*staging, gpu::MapMode::Read, 0, 256,
                   [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
    gpu::poll(device, true);
    ASSERT_TRUE(mapped);
    std::vector<float> row(64);
    std::memcpy(row.data(), gpu::mapped_range(*staging, 0, 256).data(), 256);
    gpu::unmap(*staging);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(row[i], static_cast<float>(65 + i)) << i;
}

// grid_mesh(n, bump): a unit square of n x n quads, its heights stepping by `bump` in a
// pattern that gives the cluster bake something to simplify away.
constexpr const char* kGridMesh = R"lua(
    function grid_mesh(n, bump)
        local mesh = { positions = {}, indices = {} }
        for y = 0, n do for x = 0, n do
            for _, v in { x / n, y / n, ((x * 7 + y * 13) % 5) * bump } do
                table.insert(mesh.positions, v)
            end
        end end
        for y = 0, n - 1 do for x = 0, n - 1 do
            local a = y * (n + 1) + x
            for _, i in { a, a + 1, a + n + 2, a, a + n + 2, a + n + 1 } do
                table.insert(mesh.indices, i)
            end
        end end
        return mesh
    end
)lua";

// Cluster and buffer meshes are filed where the engine's existence probe looks: a cluster
// mesh, which no call marks pending, exists once the frame has attached it; neither does
// after a drop.
TEST_F(ScriptGpuFrame, TheProbeFindsClusterAndBufferMeshesUntilTheyAreDropped) {
    frame(std::string(kGridMesh) + R"lua(
        assert(__meshcpu.load("grid", __mesh.encode(grid_mesh(8, 0))))
        clusters = __meshcpu.buildClusters("grid")
        assert(clusters, "the bake gives a blob")
        assert(__meshcpu.unload("grid"))
        assert(__meshgpu.uploadClusters("lod", clusters))
        assert(not __meshgpu.exists("lod"), "not pending, and not attached yet")
        assert(__meshgpu.uploadFromBuffer("buffered", { vertexBuffer = "v", indexBuffer = "i",
                                                        vertexCount = 3, indexCount = 3 }))
    )lua");
    frame(R"lua(
        assert(__meshgpu.exists("lod"), "attached by the frame")
        assert(__meshgpu.drop("lod"), "known to the engine")
        assert(__meshgpu.drop("buffered"))
    )lua");
    frame(R"lua(
        assert(not __meshgpu.exists("lod"))
        assert(not __meshgpu.exists("buffered"))
        assert(not __meshgpu.drop("buffered"), "gone from the engine as well")
    )lua");
    auto models = world->resource<ModelStore>()->lock();
    EXPECT_EQ(model_map_get(*models, "lod"), nullptr);
    EXPECT_EQ(model_map_get(*models, "buffered"), nullptr);
}

// `meshgpu.uploadFromBuffer` in a running world: the frame's compute batch copies the two
// buffers into the slabs on the GPU, the mesh is culled by the script's box, and the name is
// reported queued once however often the script binds it again.
TEST_F(ScriptGpuFrame, ABufferMeshIsCopiedIntoTheSlabsByTheFramesComputeBatch) {
    log::log_ring_clear();
    std::vector<float> vertices(3 * 23, 0.0f);  // 92-byte standard vertices
    for (int v = 0; v < 3; ++v) {
        vertices[v * 23 + 0] = v == 1 ? 1.0f : 0.0f;
        vertices[v * 23 + 1] = v == 2 ? 1.0f : 0.0f;
    }
    const std::uint32_t indices[] = {0, 1, 2};
    auto& buffers = renderer->compute_buffers;
    ASSERT_TRUE(buffers.create("tri_vertices", 3 * 92, true, false));
    ASSERT_TRUE(buffers.create("tri_indices", 12, false, true));
    ASSERT_FALSE(buffers.write("tri_vertices", 0,
                               std::span(reinterpret_cast<const std::uint8_t*>(vertices.data()),
                                         vertices.size() * 4)));
    ASSERT_FALSE(buffers.write(
        "tri_indices", 0, std::span(reinterpret_cast<const std::uint8_t*>(indices), 12)));
    const std::string bind = R"lua(
        assert(__meshgpu.uploadFromBuffer("tri", { vertexBuffer = "tri_vertices",
            indexBuffer = "tri_indices", vertexCount = 3, indexCount = 3,
            aabbMin = { -2, -2, -2 }, aabbMax = { 2, 2, 2 } }))
    )lua";
    frame(bind);
    update_frame(*world, kFrame);
    const std::string tri = buffer_mesh_key("tri");  // the name is not a guid
    ASSERT_TRUE(renderer->state->gpu_meshes.contains(tri));
    const GpuMesh& mesh = renderer->state->gpu_meshes.at(tri);
    EXPECT_EQ(mesh.index_count, 3u);
    EXPECT_FALSE(mesh.own_vertices) << "drawn from its slab copy";
    EXPECT_EQ(mesh.local_bounds, (std::array<std::array<float, 3>, 2>{{{-2, -2, -2}, {2, 2, 2}}}));
    const std::uint64_t placed_at = mesh.vertex_offset;
    frame(bind);
    update_frame(*world, kFrame);
    ASSERT_TRUE(renderer->state->gpu_meshes.contains(tri));
    EXPECT_EQ(renderer->state->gpu_meshes.at(tri).vertex_offset, placed_at);
    std::size_t queued = 0;
    for (const auto& entry : log::log_ring_snapshot())
        if (entry.message.rfind("[mesh.createFromBuffer] 'tri' queued (verts=3 idx=3", 0) == 0)
            ++queued;
    EXPECT_EQ(queued, 1u);
    frame(R"lua(assert(__meshgpu.drop("tri")))lua");
    EXPECT_FALSE(renderer->state->gpu_meshes.contains(tri));
}

// A script's shader module is filed for includes with its line, and a post-process effect's
// texture property binds from a "color:" name, a texture history of the scripts or a script
// texture still waiting for its upload; a name no source holds fails with the warning and
// still binds once a texture of that name exists.
TEST_F(ScriptGpuFrame, ModuleAndEffectTextureCommandsReachTheRenderer) {
    log::log_ring_clear();
    frame(R"lua(
        assert(__shader.registerModule("my::glow", "fn glow() -> f32 { return 1.0; }"))
        assert(__postprocess.add("tint",
            "fn fragment(in: PostInput) -> vec4<f32> { return vec4<f32>(1.0); }",
            { properties = { { name = "overlay", type = "texture" } } }))
        assert(__compute.createTextureHistory("trail", { width = 4, height = 4, format = "rgba8" }))
    )lua");
    EXPECT_TRUE(world->resource<ShaderRegistry>()->modules.contains("my::glow"));
    auto effect = [&] { return find_post_process_effect(renderer->state->post_process, "tint"); };
    ASSERT_NE(effect(), nullptr);
    auto bound = [&]() -> std::optional<gpu::TextureView> {
        auto found = effect()->bound_textures.find("overlay");
        if (found == effect()->bound_textures.end()) return std::nullopt;
        return found->second.first;
    };

    frame(R"lua(assert(__postprocess.setTexture("tint", "overlay", "color:1,0,0")))lua");
    ASSERT_TRUE(bound());
    EXPECT_EQ(*bound(), world->resource<TextureCacheResource>()->cache.view("color:1,0,0"));

    frame(R"lua(assert(__postprocess.setTexture("tint", "overlay", "trail")))lua");
    const GpuTextureHistory* trail = renderer->state->gpu_textures.history("trail");
    ASSERT_NE(trail, nullptr);
    ASSERT_TRUE(bound());
    EXPECT_TRUE(*bound() == trail->views[0] || *bound() == trail->views[1]);

    frame(R"lua(assert(__postprocess.setTexture("tint", "overlay", "later")))lua");
    auto* textures = world->ecs().resource_mut<TextureCacheResource>();
    ASSERT_TRUE(textures->cache.create_empty(renderer->state->device, "later", 2, 2,
                                             gpu::TextureFormat::RGBA8Unorm));
    update_frame(*world, kFrame);
    EXPECT_EQ(bound(), textures->cache.view("later")) << "bound once it exists";

    // A script texture whose pixels still wait behind the upload budget is made at once for
    // the effect (the frame's own upload step left it waiting).
    ASSERT_EQ(eval(R"lua(assert(__postprocess.setTexture("tint", "overlay", "waiting"))
        return true)lua"),
              "true");
    auto& uploads = *world->ecs().resource_mut<PendingTextureUploads>();
    uploads.uploads.push_back(PendingTextureUpload{
        .name = "waiting", .pixels = std::vector<std::uint8_t>(16, 200), .width = 2, .height = 2});
    (void)render_frame(world->ecs());
    EXPECT_TRUE(std::none_of(uploads.uploads.begin(), uploads.uploads.end(),
                             [](const PendingTextureUpload& u) { return u.name == "waiting"; }));
    ASSERT_NE(textures->cache.get("waiting"), nullptr);
    EXPECT_EQ(bound(), textures->cache.view("waiting"));

    std::set<std::string> lines;
    for (const auto& entry : log::log_ring_snapshot())
        lines.insert(entry.message);
    EXPECT_TRUE(lines.contains("[shader] Registered module 'my::glow'"));
    EXPECT_TRUE(lines.contains(
        "[postprocess] setTexture 'tint' prop='overlay' path='later' failed (effect/prop/path "
        "invalid)"));
    for (const char* name : {"trail", "waiting"})
        EXPECT_FALSE(lines.contains(fmt::format(
            "[postprocess] setTexture 'tint' prop='overlay' path='{}' failed (effect/prop/path "
            "invalid)",
            name)));
}

// A baked cluster mesh in a running world shows the cut its camera needs: every level-0
// triangle close by, far fewer far away.
TEST_F(ScriptGpuFrame, AClusterMeshShowsTheCutItsCameraNeeds) {
    frame(std::string(kGridMesh) + R"lua(
        assert(__meshcpu.load("bumps", __mesh.encode(grid_mesh(16, 0.02))))
        assert(__meshgpu.uploadClusters("bumps", assert(__meshcpu.buildClusters("bumps"))))
    )lua");
    world->ecs().spawn(components::identity::EntityId{"bumps-instance"},
                       components::rendering::MeshInstance{.mesh = "bumps"}, ecs::Transform{});
    // A near plane close enough that the finest level's sub-millimetre errors show.
    components::camera::Camera lens;
    lens.near = 0.0001f;
    lens.priority = 1;  // the view, over the camera of the scene the offline world opens into
    const ecs::Entity camera =
        world->ecs().spawn(components::identity::EntityId{"eye"}, lens, ecs::Transform{});
    auto drawn_indices = [&](float distance) {
        world->ecs().get_mut<ecs::Transform>(camera)->translation = {0.5f, 0.5f, distance};
        for (int i = 0; i < 3; ++i)
            update_frame(*world, kFrame);
        const auto& meshes = renderer->state->gpu_meshes;
        return meshes.contains("bumps") ? meshes.at("bumps").index_count : 0u;
    };
    const std::uint32_t close = drawn_indices(0.5f);
    const std::uint32_t far = drawn_indices(5000.0f);
    EXPECT_EQ(close, 16u * 16u * 6u) << "close by, the mesh itself";
    EXPECT_GT(far, 0u);
    EXPECT_LT(far, close / 2) << "far away, a coarser level";
    EXPECT_EQ(drawn_indices(0.5f), close);
}

// A world whose entry script spawns a thousand built-in cubes and spheres draws them headless
// from the slot table: a slot each, a move rewrites only its own slot, a despawn frees its slot
// for the next spawn, and each solid sits in the slab once however many entities show it.
TEST(EntryScriptSolids, AThousandSpawnedByTheEntryScriptRenderFromTheirSlots) {
    std::shared_ptr<Renderer> renderer = headless_renderer("Entry Script Solids Device", 32);
    if (!renderer) GTEST_SKIP() << "no Vulkan adapter";
    log::log_ring_clear();
    auto world = offline_library_world();
    world->resource<WorldInitConfigResource>()->config.mode = LaunchMode::Play;
    world->insert_resource(RendererResource{renderer});
    const std::string cube = builtin_primitive_key("cube"),
                      sphere = builtin_primitive_key("sphere");
    const std::string entry = R"(
    local World = {}
    function World.onWorldLoad()
      local meshes = { ")" + cube + R"(", ")" + sphere + R"(" }
      for i = 0, 999 do
        local e = entity.spawn("solid" .. i, { id = "solid" .. i })
        e.component.add("MeshInstance", { mesh = meshes[i % 2 + 1] })
        e.localPosition = { x = (i % 40) - 20, y = 0, z = -(i // 40) }
      end
      local eye = entity.spawn("eye", { id = "eye" })
      eye.component.add("Camera", {})
      eye.localPosition = { x = 0, y = 4, z = 12 }
      print("[entry-solids] spawned")
    end
    return World
  )";
    // Model uploads are spread over frames on a time budget, and a frame draws what has not had
    // its turn yet from an upload of its own into the standard records: on a loaded machine the
    // solids would reach either pool. They go up first, in the pools the budgeted upload picks,
    // so that the slab and pool checks below read one layout whatever the machine's speed.
    {
        auto models = world->resource<ModelStore>()->lock();
        for (const std::string& key : {cube, sphere}) {
            const Model* model = model_map_get(*models, key);
            ASSERT_NE(model, nullptr) << key;
            const StandardMeshData mesh = standard_mesh_from_model(*model);
            ASSERT_TRUE(upload_mesh(*renderer, key, mesh, choose_vertex_pool(mesh))) << key;
        }
    }
    auto* vfs = world->resource<VfsResource>()->vfs.get();
    ASSERT_TRUE(vfs->write("/source/.world_entrypoint.luau",
                           std::vector<std::uint8_t>(entry.begin(), entry.end())));
    const auto spawned = [] {
        for (const auto& e : log::log_ring_snapshot())
            if (e.message.find("[entry-solids] spawned") != std::string::npos) return true;
        return false;
    };
    for (int frame = 0; frame < 12 && !spawned(); ++frame)
        update_frame(*world, kFrame);
    ASSERT_TRUE(spawned()) << "the entry script did not run";
    update_frame(*world, kFrame);

    ecs::World& ecs = world->ecs();
    const auto slots_by_id = [&] {
        std::map<std::string, std::uint32_t> out;
        ecs.query<ecs::Read<components::identity::EntityId>,
                  ecs::Read<components::rendering::MeshTransformSlot>>()
            .each([&](const components::identity::EntityId& id,
                      const components::rendering::MeshTransformSlot& slot) {
                out[id.id] = slot.slot;
            });
        return out;
    };
    const auto named = slots_by_id();
    std::set<std::uint32_t> distinct;
    for (const auto& [id, slot] : named)
        distinct.insert(slot);
    EXPECT_EQ(named.size(), 1000u);
    EXPECT_EQ(distinct.size(), 1000u);
    const RenderSlotTable& slots = *ecs.resource<RenderSlotTable>();
    EXPECT_EQ(slots.in_use(), 1000u);
    EXPECT_GE(renderer->state->adopted_slot_capacity, 1000u);
    const auto drawn = read_output_pixels(*renderer);
    ASSERT_TRUE(drawn);
    EXPECT_TRUE(std::any_of(drawn->begin(), drawn->end(), [](std::uint8_t b) { return b != 0; }));

    // Each solid holds one place in the slab: free and placed bytes fill it exactly.
    const MeshSlabAllocator& slab = renderer->state->mesh_slabs;
    ASSERT_TRUE(slab.allocations.contains(cube) && slab.allocations.at(cube));
    ASSERT_TRUE(slab.allocations.contains(sphere) && slab.allocations.at(sphere));
    std::uint64_t placed = 0, free = 0;
    for (const auto& [key, allocation] : slab.allocations)
        if (allocation) placed += allocation->vertex_size;
    for (const SlabRange& range : slab.vertex_free)
        free += range.size;
    EXPECT_EQ(placed + free, slab.vertex_capacity);
    EXPECT_EQ(renderer->state->gpu_meshes.at(cube).pool, VertexPool::PackedStatic);

    auto* context = world->resource<scripting::ScriptingResource>()->context();
    ASSERT_NE(context, nullptr);
    const auto run = [&](const std::string& code) {
        EXPECT_TRUE(exec_sync_in_context(context, code, &ecs)) << code;
        update_frame(*world, kFrame);
    };
    ASSERT_TRUE(named.contains("solid9"));
    const std::uint32_t slot9 = named.at("solid9");
    const auto before = slots.object_transforms;
    run("entity.find('solid9').localPosition = { x = 3, y = 4, z = 5 }");
    for (std::uint32_t slot = 0; slot < slots.high_water(); ++slot)
        if (slot != slot9) {
            ASSERT_EQ(slots.object_transforms[slot], before[slot]) << slot;
        }
    EXPECT_FLOAT_EQ(slots.object_transforms[slot9][13], 4.0f);

    run("entity.despawn('solid9')");
    EXPECT_TRUE(slots.is_free(slot9));
    run("entity.spawn('late', { id = 'late' }).component.add('MeshInstance', { mesh = '" + cube +
        "' })");
    EXPECT_EQ(slots_by_id()["late"], slot9);
    EXPECT_EQ(slots.in_use(), 1000u);
    gpu::poll(renderer->state->device, true);
    world.reset();
}

}  // namespace
}  // namespace vorn::engine
