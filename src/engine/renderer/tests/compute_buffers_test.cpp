// The renderer's named compute buffers on the GPU: write and read-back windows checked against
// the buffer's size, read-backs handed out only by a later delivery, and the script compute
// batch running raw-WGSL shaders over them in the order the scripts queued the work.

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include "test_gpu_device.hpp"

#include <gtest/gtest.h>

#include <vorn_log/ring.hpp>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace vorn::engine {
namespace {

std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
}

std::vector<std::uint8_t> word_bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    if (!words.empty()) std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

class ComputeBufferStoreTest : public test_support::CheckedGpuDeviceTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device);
        store.attach(device->device, device->queue);
        log::set_log_listener([this](const log::LogEntry& entry) {
            logs.push_back(entry.level + " " + entry.message);
        });
    }
    void TearDown() override {
        log::set_log_listener(nullptr);
        gpu::poll(device->device, true);
    }
    bool logged(const std::string& text) const {
        for (const auto& line : logs)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    // Delivers until the key's result or failure arrives; the bytes, or none on failure. What
    // arrives for other keys waits for them.
    std::optional<std::vector<std::uint8_t>> delivered(ComputeBufferStore& buffers,
                                                       const std::string& key) {
        for (int tries = 0; tries < 100; ++tries) {
            buffers.deliver();
            for (auto& [name, bytes] : buffers.take_completed())
                arrived[name] = std::move(bytes);
            for (const auto& failure : buffers.take_failed())
                arrived[failure.key] = std::nullopt;
            if (auto found = arrived.find(key); found != arrived.end()) {
                auto answer = std::move(found->second);
                arrived.erase(found);
                return answer;
            }
            gpu::poll(device->device, true);
        }
        ADD_FAILURE() << "read-back '" << key << "' never arrived";
        return std::nullopt;
    }

    ComputeBufferStore store;
    std::vector<std::string> logs;
    std::map<std::string, std::optional<std::vector<std::uint8_t>>> arrived;
};

TEST_F(ComputeBufferStoreTest, CreateGivesStorageAndCopyUsageAndReplacesByName) {
    ASSERT_TRUE(store.create("heights", 64, false, true));
    const auto* record = store.get("heights");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->label, "compute_buf_heights");
    EXPECT_EQ(record->usage, 0x8Cu | kBufferUsageIndex);
    EXPECT_EQ(static_cast<std::uint32_t>(gpu::buffer_usage(record->buffer)), record->usage);
    EXPECT_EQ(store.read_now("heights"), std::vector<std::uint8_t>(64, 0));
    EXPECT_TRUE(logged("[compute] Created buffer 'heights' (size: 64 bytes)"));

    ASSERT_FALSE(store.write("heights", 0, counting_bytes(8)));
    ASSERT_TRUE(store.create("heights", 16, true, false));
    EXPECT_EQ(store.read_now("heights"),
              std::vector<std::uint8_t>(16, 0));  // the old contents went with it
    EXPECT_EQ(store.get("heights")->usage, 0x8Cu | kBufferUsageVertex);

    // A size a script could ask for must not exhaust the device, and a size that is not whole
    // words still reads back exactly.
    EXPECT_FALSE(store.create("huge", store.max_buffer_bytes() + 4, false, false));
    EXPECT_EQ(store.get("huge"), nullptr);
    EXPECT_TRUE(logged("[compute] Failed to create buffer 'huge': " +
                       std::to_string(store.max_buffer_bytes() + 4) +
                       " bytes is past the device's maximum buffer size of " +
                       std::to_string(store.max_buffer_bytes()) + " bytes"));
    ASSERT_TRUE(store.create("odd", 6, false, false));
    EXPECT_EQ(store.read_now("odd"), std::vector<std::uint8_t>(6, 0));

    // Without a device nothing is made, and the reason is said.
    ComputeBufferStore unattached;
    EXPECT_FALSE(unattached.create("b", 16, false, false));
    EXPECT_TRUE(logged("[compute] Failed to create buffer 'b': the renderer has no GPU device"));
    EXPECT_EQ(unattached.get("b"), nullptr);
}

TEST_F(ComputeBufferStoreTest, WritesLandOnlyWhenTheyFit) {
    ASSERT_TRUE(store.create("buf", 64, false, false));
    EXPECT_FALSE(store.write("buf", 48, counting_bytes(16)));
    auto bytes = store.read_now("buf");
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[48 + 15], 15);

    const std::vector<std::uint8_t> before = *bytes;
    EXPECT_EQ(store.write("buf", 52, counting_bytes(16)),
              "Write exceeds buffer size: offset 52 + data 16 > buffer 64");
    EXPECT_EQ(store.write("buf", ~std::uint64_t(0) - 2, counting_bytes(8)),
              "Write exceeds buffer size: offset 18446744073709551613 + data 8 > buffer 64");
    EXPECT_EQ(store.write("buf", 2, counting_bytes(4)),
              "Write of 4 bytes at offset 2 is not in whole 4-byte words, which is how the GPU "
              "takes buffer writes");
    EXPECT_EQ(store.read_now("buf"), before);
    EXPECT_EQ(store.write("missing", 0, counting_bytes(4)), "Buffer 'missing' not found");
    EXPECT_TRUE(logged("[compute] Failed to write buffer 'missing': Buffer 'missing' not found"));
}

TEST_F(ComputeBufferStoreTest, ReadWindowsAreCheckedAndFailuresRecordedUnderTheKey) {
    ASSERT_TRUE(store.create("buf", 64, false, false));
    struct Case {
        std::uint32_t first, count;
        const char* error;  // null: the read starts
    };
    const std::vector<Case> cases = {
        {0, 0, nullptr},
        {8, 8, nullptr},
        {16, 0, "Buffer 'buf': a read of no words has nothing to answer with"},
        {20, 1, "Buffer 'buf' is 16 words long; a read starting at word 20 is past its end"},
        {8, 10,
         "Buffer 'buf' has 8 words after word 8; a read of 10 would run 2 words past its end"},
        {0xFFFFFFFFu, 0xFFFFFFFFu,
         "Buffer 'buf' is 16 words long; a read starting at word 4294967295 is past its end"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto error =
            store.read("buf", "key_" + std::to_string(i), cases[i].first, cases[i].count);
        if (cases[i].error)
            EXPECT_EQ(error, std::string(cases[i].error)) << i;
        else
            EXPECT_FALSE(error) << i << ": " << error.value_or("");
    }
    EXPECT_EQ(store.read("nope", "key_x", 0, 1), "Buffer 'nope' not found");
    // A uniform block carries no storage usage but may still be read.
    ASSERT_FALSE(store.create_uniform("__params::p", counting_bytes(8)));
    EXPECT_FALSE(store.read("__params::p", "key_u", 0, 2));
    const auto failed = store.take_failed();
    ASSERT_EQ(failed.size(), 5u);
    EXPECT_EQ(failed[0].key, "key_2");
    EXPECT_EQ(failed[4].key, "key_x");
    EXPECT_TRUE(store.take_failed().empty());
    EXPECT_EQ(delivered(store, "key_u"), counting_bytes(8));
}

TEST_F(ComputeBufferStoreTest, ReadBacksCopyAtRequestAndArriveAtALaterDelivery) {
    ASSERT_TRUE(store.create("buf", 16, false, false));
    ASSERT_FALSE(store.write("buf", 0, counting_bytes(16)));
    ASSERT_FALSE(store.read("buf", "k", 1, 2));
    EXPECT_TRUE(store.take_completed().empty());  // never within the request
    EXPECT_TRUE(store.has_pending_readbacks());
    // What was copied is what arrives, whatever happens to the buffer afterwards.
    ASSERT_FALSE(store.write("buf", 4, std::vector<std::uint8_t>(8, 0xFF)));
    store.destroy("buf");
    EXPECT_TRUE(logged("[compute] Destroyed buffer 'buf'"));
    EXPECT_EQ(delivered(store, "k"), (std::vector<std::uint8_t>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_FALSE(store.has_pending_readbacks());
    EXPECT_TRUE(store.take_completed().empty());

    const auto lines = logs.size();
    store.destroy("never-made");
    EXPECT_EQ(logs.size(), lines);
    EXPECT_TRUE(store.recently_destroyed("never-made"));
}

// Doubles each word of `source` into `doubled`.
constexpr const char* kDoubleShader = R"wgsl(
@group(0) @binding(0) var<storage, read> source: array<u32>;
@group(0) @binding(1) var<storage, read_write> doubled: array<u32>;

@compute @workgroup_size(4)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
    if (id.x < arrayLength(&doubled)) { doubled[id.x] = source[id.x] * 2u; }
}
)wgsl";

class ScriptComputeBatchTest : public ComputeBufferStoreTest {
  protected:
    void SetUp() override {
        ComputeBufferStoreTest::SetUp();
        RendererSetup setup;
        setup.device = device;
        setup.target.width = setup.target.height = 8;
        setup.headless_texture = create_headless_target(*device, 8, 8, &setup.headless_view);
        RenderError error;
        ASSERT_TRUE(renderer_new(setup, &renderer, &error)) << error.text;
        logs.clear();
    }
    std::vector<std::string> run(std::vector<compute::ComputeCommand> commands) {
        return run_script_compute_batch(*renderer, std::move(commands), &textures);
    }
    compute::RegisterComputeShader doubler() const {
        return {"double", kDoubleShader, "main", 2, {0}};
    }

    std::shared_ptr<Renderer> renderer;
    TextureCacheResource textures;
};

TEST_F(ScriptComputeBatchTest, AShaderWritesABufferAndTheReadBackSeesTheValues) {
    using namespace compute;
    const auto created =
        run({doubler(), CreateBuffer{"in", 16}, CreateBuffer{"out", 16},
             WriteBuffer{"in", 0, word_bytes({1, 2, 3, 40})}, Dispatch{"double", {"in", "out"}},
             ReadBuffer{"out", "k", 0, 0}});
    EXPECT_EQ(created, (std::vector<std::string>{"in", "out"}));
    EXPECT_TRUE(logged("INFO [compute] Registered shader 'double' (entry: 'main', bindings: 2)"));
    EXPECT_EQ(delivered(renderer->compute_buffers, "k"), word_bytes({2, 4, 6, 80}));

    // A write queued after a dispatch on the same buffer lands after it; a read after both sees
    // the write. Consecutive dispatches share the batch's encoder and run in order.
    run({Dispatch{"double", {"in", "out"}}, WriteBuffer{"out", 4, word_bytes({7})},
         ReadBuffer{"out", "after_write", 0, 2}, Dispatch{"double", {"out", "in"}},
         Dispatch{"double", {"in", "out"}}, ReadBuffer{"out", "twice", 0, 0}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "after_write"), word_bytes({2, 7}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "twice"), word_bytes({8, 28, 24, 320}));

    // Registering the name again replaces the pipeline; destroying it leaves dispatches nothing.
    run({RegisterComputeShader{"double", std::string(kDoubleShader).replace(
                                             std::string(kDoubleShader).find("* 2u"), 4, "+ 1u"),
                               "main", 2, {0}},
         Dispatch{"double", {"in", "out"}}, ReadBuffer{"out", "plus", 0, 1},
         DestroyComputeShader{"double"}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "plus"), word_bytes({5}));
    EXPECT_TRUE(logged("INFO [compute] Destroyed shader 'double'"));
    EXPECT_FALSE(renderer->compute_shaders.contains("double"));
    EXPECT_FALSE(logged("ERROR"));
}

TEST_F(ScriptComputeBatchTest, RefusedWorkKeepsItsTextAndRecordsNothingOnTheGpu) {
    using namespace compute;
    run({doubler(), CreateBuffer{"in", 16}, CreateBuffer{"out", 16},
         WriteBuffer{"out", 0, word_bytes({5, 5, 5, 5})}});
    struct Case {
        const char* what;
        ComputeCommand command;
        std::vector<std::string> lines;  // each must be logged
    };
    const std::vector<Case> cases = {
        {"one name short",
         Dispatch{"double", {"in"}},
         {"ERROR compute dispatch 'double': caller supplied 1 buffer name(s) but register_shader "
          "declared 2 binding(s) — dispatch skipped",
          "ERROR [compute] dispatch 'double' (in): Shader 'double' expects 2 bindings, got 1"}},
        {"five names, the fifth counted",
         Dispatch{"double", {"a", "b", "c", "d", "e"}},
         {"ERROR [compute] dispatch 'double' (a, b, c, d, and 1 more): Shader 'double' expects 2 "
          "bindings, got 5"}},
        {"a workgroup count past the device's limit",
         Dispatch{"double", {"in", "out"}, 1u << 20, 1, 1},
         {"ERROR [compute] dispatch 'double' (in, out): workgroup counts [1048576, 1, 1] are past "
          "the device's limit of"}},
        {"a missing buffer",
         Dispatch{"double", {"in", "nope"}},
         {"ERROR [compute] dispatch 'double' (in, nope): Buffer 'nope' not found"}},
        {"a uniform block bound as storage",
         Dispatch{"double", {"in", "__params::p"}},
         {"buffer '__params::p' bound as storage but was created without storage usage"}},
        {"a source that does not compile",
         RegisterComputeShader{"broken", "fn main( {", "main", 1},
         {"ERROR [compute] Failed to register shader 'broken': compute shader 'broken': "}},
        {"a buffer past the device's limit",
         CreateBuffer{"vast", std::uint64_t(1) << 40},
         {"ERROR [compute] Failed to create buffer 'vast': 1099511627776 bytes is past the "
          "device's maximum buffer size"}},
    };
    ASSERT_FALSE(renderer->compute_buffers.create_uniform("__params::p", counting_bytes(16)));
    for (const Case& c : cases) {
        logs.clear();
        run({c.command});
        for (const std::string& line : c.lines)
            EXPECT_TRUE(logged(line)) << c.what << ": " << line;
    }
    EXPECT_FALSE(renderer->compute_shaders.contains("broken"));
    EXPECT_EQ(renderer->compute_buffers.get("vast"), nullptr);
    // The same failure again is not logged again, until a success ends the run of them.
    logs.clear();
    run({Dispatch{"double", {"in", "nope"}}});
    EXPECT_FALSE(logged("Buffer 'nope' not found"));
    run({CreateBuffer{"nope", 16}, Dispatch{"double", {"in", "nope"}}, DestroyBuffer{"nope"}});
    run({Dispatch{"double", {"in", "nope"}}});
    EXPECT_TRUE(logged("ERROR [compute] dispatch 'double' (in, nope): Buffer 'nope' not found"));
    run({ReadBuffer{"out", "k", 0, 0}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "k"), word_bytes({5, 5, 5, 5}))
        << "no refused dispatch wrote the buffer";
    // A refused dispatch leaves the others of its encoder to run.
    run({WriteBuffer{"in", 0, word_bytes({1, 2, 3, 4})},
         Dispatch{"double", {"in", "out"}, 1u << 20, 1, 1}, Dispatch{"double", {"in", "out"}},
         ReadBuffer{"out", "shared", 0, 0}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "shared"), word_bytes({2, 4, 6, 8}));
}

TEST_F(ScriptComputeBatchTest, ADispatchWaitsForItsShaderWithTheWorkBehindItInOrder) {
    using namespace compute;
    run({CreateBuffer{"in", 16}, CreateBuffer{"out", 16},
         WriteBuffer{"in", 0, word_bytes({1, 1, 1, 1})}});
    // Not compiled yet: the dispatch and the writes behind it on its buffers wait, in order;
    // work on other buffers goes on.
    run({Dispatch{"later", {"in", "out"}}, WriteBuffer{"out", 0, word_bytes({9})},
         WriteBuffer{"in", 4, word_bytes({3})}, CreateBuffer{"side", 4},
         WriteBuffer{"side", 0, word_bytes({8})}, ReadBuffer{"side", "other", 0, 0}});
    ASSERT_EQ(renderer->pending_script_compute.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Dispatch>(renderer->pending_script_compute[0].command));
    EXPECT_TRUE(std::holds_alternative<WriteBuffer>(renderer->pending_script_compute[1].command));
    EXPECT_EQ(delivered(renderer->compute_buffers, "other"), word_bytes({8}));
    {
        std::lock_guard lock(renderer->lazy_compute_requests->mutex);
        EXPECT_TRUE(renderer->lazy_compute_requests->pending.contains("later"));
    }
    // Kept work runs ahead of a batch's own, so it waits one batch more for the registration.
    run({RegisterComputeShader{"later", kDoubleShader, "main", 2, {0}}});
    EXPECT_EQ(renderer->pending_script_compute.size(), 3u);
    run({ReadBuffer{"out", "waited", 0, 0}, ReadBuffer{"in", "source", 0, 0}});
    EXPECT_TRUE(renderer->pending_script_compute.empty());
    // The write to 'out' came after the dispatch that wrote it, as the script queued them.
    EXPECT_EQ(delivered(renderer->compute_buffers, "waited"), word_bytes({9, 2, 2, 2}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "source"), word_bytes({1, 3, 1, 1}));

    // A shader that never arrives: once the wait is over the dispatch fails with the reason.
    renderer->state->compute_compile_requests->mark("ghost", process_clock_ms() - 20000.0);
    run({Dispatch{"ghost", {"in"}}});
    EXPECT_TRUE(renderer->pending_script_compute.empty());
    EXPECT_TRUE(logged("ERROR [compute] dispatch 'ghost' (in): the compute shader never compiled "
                       "within 10000ms, so the dispatch was dropped"));
}

// Reads two vertex positions' x, and moves the first vertex along x.
constexpr const char* kPeekShader = R"wgsl(
@group(0) @binding(0) var<storage, read> vertices: array<f32>;
@group(0) @binding(1) var<storage, read_write> seen: array<f32>;

@compute @workgroup_size(1)
fn main() {
    seen[0] = vertices[0];
    seen[1] = vertices[23];
}
)wgsl";
constexpr const char* kNudgeShader = R"wgsl(
@group(0) @binding(0) var<storage, read_write> vertices: array<f32>;

@compute @workgroup_size(1)
fn main() { vertices[0] = vertices[0] + 10.0; }
)wgsl";

TEST_F(ScriptComputeBatchTest, AMeshsVerticesTakeTheFirstSlotsWhereverTheyAreNamed) {
    using namespace compute;
    StandardMeshData mesh;
    for (float x : {1.0f, 2.0f, 3.0f}) {
        StandardMeshData::Vertex v;
        v.position = {x, 0, 0};
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "tri", mesh));
    run({RegisterComputeShader{"peek", kPeekShader, "main", 2, {0}},
         RegisterComputeShader{"nudge", kNudgeShader, "main", 1}, CreateBuffer{"seen", 8},
         // The mesh is named second and still binds slot 0.
         Dispatch{"peek", {"seen", "@vertex:tri"}}, ReadBuffer{"seen", "before", 0, 0},
         Dispatch{"nudge", {"@vertex:tri"}}, Dispatch{"peek", {"@vertex:tri", "seen"}},
         ReadBuffer{"seen", "after", 0, 0}});
    const auto floats = [](const std::optional<std::vector<std::uint8_t>>& bytes) {
        std::vector<float> out(bytes ? bytes->size() / 4 : 0);
        if (!out.empty()) std::memcpy(out.data(), bytes->data(), bytes->size());
        return out;
    };
    EXPECT_EQ(floats(delivered(renderer->compute_buffers, "before")),
              (std::vector<float>{1.0f, 2.0f}));
    EXPECT_EQ(floats(delivered(renderer->compute_buffers, "after")),
              (std::vector<float>{11.0f, 2.0f}));
    EXPECT_TRUE(renderer->compute_written_meshes.contains("tri"));
    EXPECT_FALSE(logged("ERROR"));

    // Each missing mesh is reported under its own name; a count that does not add up is refused.
    run({Dispatch{"peek", {"@vertex:gone", "@vertex:lost"}}, Dispatch{"peek", {"@vertex:tri"}}});
    for (const char* line :
         {"ERROR [compute] dispatch 'peek' (gone): model 'gone' is not resident in GPU memory",
          "ERROR [compute] dispatch 'peek' (lost): model 'lost' is not resident in GPU memory",
          "ERROR compute dispatch 'peek' (external+named): 1 external + 0 named buffer(s) != 2 "
          "declared binding(s) — dispatch skipped",
          "ERROR [compute] dispatch 'peek' (@vertex:tri): Shader 'peek' expects 2 bindings, got "
          "1 (external: 1, named: 0)"})
        EXPECT_TRUE(logged(line)) << line;
}

// A shader over a model's vertices files its outcome under the model; a buffer named like the
// model receives a copy of the vertices the shader left.
TEST_F(ScriptComputeBatchTest, AShaderOverAModelsVerticesMirrorsThemIntoItsNamesake) {
    using namespace compute;
    StandardMeshData mesh;
    for (float x : {1.0f, 2.0f, 3.0f}) {
        StandardMeshData::Vertex v;
        v.position = {x, 0, 0};
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "tri", mesh));
    run({RegisterComputeShader{"nudge", kNudgeShader, "main", 1},
         RegisterComputeShader{"peek", kPeekShader, "main", 2, {0}}, CreateBuffer{"tri", 92 * 3},
         CreateBuffer{"seen", 8}, DispatchOnVertices{"nudge", "tri", {}},
         ReadBuffer{"tri", "mirror", 0, 1}, DispatchOnVertices{"peek", "tri", {"seen"}},
         ReadBuffer{"seen", "seen", 0, 0}});
    const auto floats = [](const std::optional<std::vector<std::uint8_t>>& bytes) {
        std::vector<float> out(bytes ? bytes->size() / 4 : 0);
        if (!out.empty()) std::memcpy(out.data(), bytes->data(), bytes->size());
        return out;
    };
    EXPECT_EQ(floats(delivered(renderer->compute_buffers, "mirror")), (std::vector<float>{11.0f}));
    EXPECT_EQ(floats(delivered(renderer->compute_buffers, "seen")),
              (std::vector<float>{11.0f, 2.0f}));
    EXPECT_TRUE(renderer->compute_written_meshes.contains("tri"));
    EXPECT_FALSE(logged("ERROR"));

    // A missing model is reported under its name; a buffer destroyed just before is a teardown
    // race, dropped without a report.
    logs.clear();
    run({DispatchOnVertices{"nudge", "gone", {}}, DestroyBuffer{"seen"},
         DispatchOnVertices{"peek", "tri", {"seen"}}});
    EXPECT_TRUE(logged(
        "ERROR [compute] dispatch 'nudge' (gone): model 'gone' is not resident in GPU memory"));
    EXPECT_FALSE(logged("'peek'"));
}

// A mesh whose vertices a compute shader moved is culled by the box of where they are now, not
// by its upload's: the frame reduces its vertices into the slot's bounds before culling.
TEST_F(ScriptComputeBatchTest, AComputeWrittenMeshIsCulledByTheBoundsOfItsWrittenVertices) {
    using namespace compute;
    StandardMeshData mesh;
    for (float x : {1.0f, 2.0f, 3.0f}) {
        StandardMeshData::Vertex v;
        v.position = {x, 0, 0};
        mesh.vertices.push_back(v);
    }
    mesh.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "tri", mesh));
    RenderScene scene;
    scene.renderables.push_back({.mesh = "tri", .shader = kErrorShader});
    scene.renderables.back().local_bounds = {{{1, 0, 0}, {3, 0, 0}}};
    FrameRenderParams params;
    params.camera.position = {0, 0, 5};
    RendererState& state = *renderer->state;
    // The slot's pair of the reduced-bounds buffer: min then max, four floats each.
    auto reduced_max_x = [&]() -> float {
        auto staging = gpu::create_buffer(
            device->device,
            {"reduced read", 32, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
        EXPECT_TRUE(staging) << staging.error();
        if (!staging) return 0;
        auto encoder = gpu::create_command_encoder(device->device);
        gpu::copy_buffer_to_buffer(encoder, state.objects.skinned_reduced_bounds, 0, *staging, 0,
                                   32);
        auto commands = gpu::finish(encoder);
        EXPECT_TRUE(commands && gpu::queue_submit(device->queue, *commands));
        bool mapped = false;
        gpu::map_async(*staging, gpu::MapMode::Read, 0, 32,
                       [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
        gpu::poll(device->device, true);
        EXPECT_TRUE(mapped);
        if (!mapped) return 0;
        float values[8];
        std::memcpy(values, gpu::mapped_range(*staging, 0, 32).data(), 32);
        gpu::unmap(*staging);
        return values[4];
    };
    ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
    EXPECT_EQ(state.bounds_source_scratch.at(0), 0u) << "untouched: the upload's box";

    run({RegisterComputeShader{"nudge", kNudgeShader, "main", 1},
         DispatchOnVertices{"nudge", "tri", {}}});
    ASSERT_TRUE(renderer->compute_written_meshes.contains("tri"));
    ASSERT_TRUE(renderer_frame(*renderer, scene, params, nullptr));
    EXPECT_EQ(state.bounds_source_scratch.at(0), 1u);
    EXPECT_FLOAT_EQ(reduced_max_x(), 11.0f) << "the first vertex moved from x 1 to 11";
    EXPECT_FALSE(logged("ERROR"));
}

// A buffer's bytes become a cached texture on the GPU, after the dispatches queued before the
// copy; a bad format, row size or buffer makes no texture at all.
TEST_F(ScriptComputeBatchTest, ABufferBecomesACachedTextureAfterTheDispatchesBeforeIt) {
    using namespace compute;
    std::vector<std::uint32_t> words(64), doubled(64);  // 64 rgba8 texels: one 256-byte row
    for (std::uint32_t i = 0; i < 64; ++i)
        words[i] = 0x01020304u * (i + 1), doubled[i] = words[i] * 2;
    run({doubler(), CreateBuffer{"in", 256}, CreateBuffer{"out", 256},
         WriteBuffer{"in", 0, word_bytes(words)}, Dispatch{"double", {"in", "out"}, 16},
         CopyBufferToTexture{"out", "glow", "rgba8", 64, 1}});
    const auto first_row = [&](const char* key) {
        const TextureCacheEntry* entry = textures.cache.get(key);
        if (entry == nullptr) return std::vector<std::uint8_t>{};
        EXPECT_EQ(entry->format, gpu::TextureFormat::RGBA8Unorm);
        EXPECT_EQ(entry->width, 64u);
        EXPECT_EQ(entry->height, 1u);
        return read_first_row(gpu::create_command_encoder(device->device, {"glow read"}),
                              entry->texture, 64);
    };
    EXPECT_EQ(first_row("glow"), word_bytes(doubled));
    // Copied again under the key, the texture is replaced; destroyed, it is gone.
    run({CopyBufferToTexture{"in", "glow", "rgba8", 64, 1}});
    EXPECT_EQ(first_row("glow"), word_bytes(words));
    run({DestroyTexture{"glow"}, CopyBufferToTexture{"out", "wide", "rgba32f", 16, 1}});
    EXPECT_FALSE(textures.cache.contains("glow"));
    EXPECT_TRUE(textures.cache.contains("wide"));
    EXPECT_FALSE(logged("ERROR"));

    struct Case {
        CopyBufferToTexture copy;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"out", "bad", "RGBA16F", 32, 1},
         "copyBufferToTexture 'bad': unknown format 'RGBA16F' — use rgba16f, rgba32f or rgba8"},
        {{"out", "bad", "rgba16f", 48, 1},
         "copyBufferToTexture 'bad': a row is 384 bytes (48 texels x 8), which is not a multiple "
         "of 256 — pick a width whose rows land on that boundary"},
        {{"out", "bad", "rgba8", 32, 1}, "a row is 128 bytes (32 texels x 4)"},
        {{"none", "bad", "rgba8", 64, 1}, "copyBufferToTexture: buffer 'none' not found"},
        {{"out", "bad", "rgba32f", 16, 2},
         "copyBufferToTexture 'bad': buffer 'out' holds 256 bytes, 16x2 needs 512"},
        {{"out", "bad", "rgba8", 64, 4000000000u}, "holds 256 bytes, 64x4000000000 needs"},
        {{"out", "bad", "rgba8", 0, 1}, "0x1 is not a texture size the device can make"},
    };
    for (const Case& c : cases) {
        logs.clear();
        run({c.copy});
        EXPECT_TRUE(logged(std::string("ERROR [compute] ") + c.error) ||
                    logged(c.error)) << c.error;
        EXPECT_FALSE(textures.cache.contains("bad")) << c.error;
    }
    // Without a cache to hold it, the copy is refused rather than lost silently.
    logs.clear();
    run_script_compute_batch(*renderer, {CopyBufferToTexture{"out", "bad", "rgba8", 64, 1}});
    EXPECT_TRUE(logged("copyBufferToTexture 'bad': there is no texture cache to hold it"));
}

// A 100 x 50 height texture becomes a buffer of 512-byte rows; the parameters say so.
TEST_F(ScriptComputeBatchTest, AHeightTextureBecomesABufferWithItsPitchInTheParameters) {
    using namespace compute;
    ASSERT_TRUE(textures.cache.create_empty(device->device, "heights", 100, 50,
                                            gpu::TextureFormat::R32Float));
    // The second row starts 512 bytes in, past the 100 texels of the first.
    std::vector<std::uint32_t> rows(200);
    rows[0] = 7, rows[100] = 9;
    const auto bytes = word_bytes(rows);
    ASSERT_TRUE(gpu::queue_write_texture(device->queue, {textures.cache.get("heights")->texture},
                                         std::as_bytes(std::span(bytes)), {0, 400, 2},
                                         {100, 2, 1}));
    run({CreateBuffer{"params", 32}, TessellationHeightCopy{"heights", "height_words", "params"},
         TessellationHeightCopy{"absent", "never", "params"}, ReadBuffer{"params", "p", 0, 0}});
    const ComputeBufferRecord* heights = renderer->compute_buffers.get("height_words");
    ASSERT_NE(heights, nullptr);
    EXPECT_EQ(heights->size, 25600u);
    EXPECT_EQ(renderer->compute_buffers.get("never"), nullptr);
    run({ReadBuffer{"height_words", "first", 0, 1}, ReadBuffer{"height_words", "second", 128, 1}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "first"), word_bytes({7}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "second"), word_bytes({9}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "p"), word_bytes({0, 0, 0, 100, 50, 0, 0, 128}));
    EXPECT_FALSE(logged("ERROR"));
}

TEST(ScriptComputeBatch, ARendererWithoutADeviceRunsNothing) {
    EXPECT_TRUE(
        run_script_compute_batch(*std::make_shared<Renderer>(), {compute::CreateBuffer{"a", 4}})
            .empty());
}

}  // namespace
}  // namespace vorn::engine
