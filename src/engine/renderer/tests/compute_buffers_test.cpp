// The renderer's named compute buffers on the GPU: write and read-back windows checked against
// the buffer's size, read-backs handed out only by a later delivery, and the script compute
// batch running raw-WGSL shaders over them in the order the scripts queued the work.

#include "vorn_engine/compute_buffers.hpp"
#include "vorn_engine/renderer_state.hpp"
#include "vorn_engine/script_compute.hpp"
#include "vorn_engine/texture_cache.hpp"
#include "vorn_engine/world_resources.hpp"

#include "../src/compute_dispatch_internal.hpp"
#include "test_gpu_device.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <vorn_log/ring.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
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
    // The same bytes by the buffer's name: of several reads of one buffer, the latest.
    EXPECT_EQ(
        store.take_completed_by_buffer(),
        (std::map<std::string, std::vector<std::uint8_t>>{{"buf", {4, 5, 6, 7, 8, 9, 10, 11}}}));
    ASSERT_TRUE(store.create("buf", 8, false, false));
    ASSERT_TRUE(store.create("other", 4, false, false));
    ASSERT_FALSE(store.write("buf", 0, counting_bytes(8)));
    ASSERT_FALSE(store.read("buf", "first", 0, 0));
    ASSERT_FALSE(store.write("buf", 0, std::vector<std::uint8_t>(8, 9)));
    ASSERT_FALSE(store.read("buf", "second", 0, 1));
    ASSERT_FALSE(store.write("other", 0, counting_bytes(4)));
    ASSERT_FALSE(store.read("other", "third", 0, 0));
    EXPECT_EQ(delivered(store, "first"), counting_bytes(8));
    EXPECT_EQ(delivered(store, "second"), (std::vector<std::uint8_t>(4, 9)));
    EXPECT_TRUE(delivered(store, "third"));
    EXPECT_EQ(store.take_completed_by_buffer(),
              (std::map<std::string, std::vector<std::uint8_t>>{
                  {"buf", std::vector<std::uint8_t>(4, 9)}, {"other", counting_bytes(4)}}));
    EXPECT_TRUE(store.take_completed_by_buffer().empty());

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
    // "tri": one triangle whose vertices lie at x = 1, 2 and 3 on the x axis.
    testing::AssertionResult upload_line_triangle() {
        StandardMeshData mesh;
        for (float x : {1.0f, 2.0f, 3.0f}) {
            StandardMeshData::Vertex v;
            v.position = {x, 0, 0};
            mesh.vertices.push_back(v);
        }
        mesh.indices = {0, 1, 2};
        if (auto uploaded = upload_mesh(*renderer, "tri", mesh); !uploaded)
            return testing::AssertionFailure() << uploaded.error();
        return testing::AssertionSuccess();
    }

    std::shared_ptr<Renderer> renderer;
    TextureCacheResource textures;
};

TEST_F(ScriptComputeBatchTest, AShaderWritesABufferAndTheReadBackSeesTheValues) {
    using namespace compute;
    const auto created = run({doubler(), CreateBuffer{"in", 16}, CreateBuffer{"out", 16},
                              WriteBuffer{"in", 0, word_bytes({1, 2, 3, 40})},
                              Dispatch{"double", {"in", "out"}}, ReadBuffer{"out", "k", 0, 0}});
    EXPECT_EQ(created, (std::vector<std::string>{"in", "out"}));
    EXPECT_TRUE(logged("INFO [compute] Registered shader 'double' (entry: 'main', bindings: 2)"));
    EXPECT_EQ(delivered(renderer->compute_buffers, "k"), word_bytes({2, 4, 6, 80}));
    // Engine work that builds from the buffer finds the bytes under its name.
    deliver_compute_readbacks(*renderer);
    EXPECT_EQ(scripting::take_buffer_readback("out"), word_bytes({2, 4, 6, 80}));
    EXPECT_FALSE(scripting::take_buffer_readback("out")) << "taken once";

    // A write queued after a dispatch on the same buffer lands after it; a read after both sees
    // the write. Consecutive dispatches share the batch's encoder and run in order.
    run({Dispatch{"double", {"in", "out"}}, WriteBuffer{"out", 4, word_bytes({7})},
         ReadBuffer{"out", "after_write", 0, 2}, Dispatch{"double", {"out", "in"}},
         Dispatch{"double", {"in", "out"}}, ReadBuffer{"out", "twice", 0, 0}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "after_write"), word_bytes({2, 7}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "twice"), word_bytes({8, 28, 24, 320}));

    // Registering the name again replaces the pipeline; destroying it leaves dispatches nothing.
    run({RegisterComputeShader{
             "double",
             std::string(kDoubleShader).replace(std::string(kDoubleShader).find("* 2u"), 4, "+ 1u"),
             "main",
             2,
             {0}},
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
    EXPECT_TRUE(
        logged("ERROR [compute] dispatch 'ghost' (in): the compute shader never compiled "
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
    ASSERT_TRUE(upload_line_triangle());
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
    ASSERT_TRUE(upload_line_triangle());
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

constexpr const char* kSampledPeekShader = R"wgsl(
@group(0) @binding(0) var<storage, read_write> vertices: array<f32>;
@group(0) @binding(1) var picture: texture_2d<f32>;

@compute @workgroup_size(1)
fn main() { vertices[0] = textureLoad(picture, vec2<i32>(0, 0), 0).r; }
)wgsl";

// A shader with declared binding kinds runs over a model as well, the model's vertices first,
// when it binds buffers only; its outcome is filed under the model.
TEST_F(ScriptComputeBatchTest, AShaderWithDeclaredBindingsRunsOverAModelsVerticesToo) {
    using namespace compute;
    namespace cmd = gpu_texture_command;
    ASSERT_TRUE(upload_line_triangle());
    RendererState& state = *renderer->state;
    std::vector<PendingGpuTextureCommand> pending;
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {cmd::RegisterShader{"nudge", kNudgeShader, "main", {{"storage_buffer", "", false}}},
         cmd::RegisterShader{"peek",
                             kPeekShader,
                             "main",
                             {{"storage_buffer", "", true}, {"storage_buffer", "", false}}},
         cmd::RegisterShader{"sampled",
                             kSampledPeekShader,
                             "main",
                             {{"storage_buffer", "", false}, {"texture_2d", "", false}}}},
        process_clock_ms());
    ASSERT_NE(state.gpu_textures.shader("peek"), nullptr);
    run({CreateBuffer{"tri", 92 * 3}, CreateBuffer{"seen", 8},
         DispatchOnVertices{"nudge", "tri", {}}, ReadBuffer{"tri", "mirror", 0, 1},
         DispatchOnVertices{"peek", "tri", {"seen"}}, ReadBuffer{"seen", "seen", 0, 0}});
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

    run({DispatchOnVertices{"sampled", "tri", {}}, DispatchOnVertices{"peek", "tri", {}}});
    for (const char* line :
         {"ERROR [compute] dispatch 'sampled' (tri): 'sampled': has "
          "texture/sampler/acceleration-structure bindings — use compute.dispatchEx or a "
          "render-pass",
          "ERROR [compute] dispatch 'peek' (tri): GPU compute dispatch 'peek': expected 2 "
          "resources, got 1"})
        EXPECT_TRUE(logged(line)) << line;
}

// Reads its mesh through the layout uniform the engine binds beside the vertices: the stride,
// the second vertex's x by the position offset, and the vertex count the stride gives.
constexpr const char* kLayoutPeekShader = R"wgsl(
struct Layout { stride: u32, encoding: u32, position: u32, normal: u32, uv: u32,
                node_index: u32, tangent: u32, color: u32 };
@group(0) @binding(0) var<storage, read> vertices: array<u32>;
@group(0) @binding(1) var<uniform> vl: Layout;
@group(0) @binding(2) var<storage, read_write> seen: array<u32>;

@compute @workgroup_size(1)
fn main() {
    seen[0] = vl.stride;
    seen[1] = vertices[vl.stride + vl.position];
    seen[2] = arrayLength(&vertices) / vl.stride;
}
)wgsl";

// The layout-peek shader's registration, with its vertices, layout and result slots.
gpu_texture_command::RegisterShader register_layout_peek_shader() {
    return {
        "layout",
        kLayoutPeekShader,
        "main",
        {{"vertex_buffer", "", true}, {"vertex_layout", "", false}, {"storage_buffer", "", false}}};
}

// A shader with a `vertices` binding gets the layout of the vertices it was given, whether
// dispatched over the model or naming the model's buffer; without vertices it is refused.
TEST_F(ScriptComputeBatchTest, AVerticesBindingGetsTheLayoutOfItsMesh) {
    using namespace compute;
    namespace cmd = gpu_texture_command;
    ASSERT_TRUE(upload_line_triangle());
    RendererState& state = *renderer->state;
    std::vector<PendingGpuTextureCommand> pending;
    state.gpu_textures.process(state.device, state.queue, pending,
                               {register_layout_peek_shader()},
                               process_clock_ms());
    ASSERT_NE(state.gpu_textures.shader("layout"), nullptr);
    std::uint32_t two = 0;
    const float x = 2.0f;
    std::memcpy(&two, &x, 4);
    const std::vector<std::uint8_t> expected = word_bytes({23, two, 3});
    run({CreateBuffer{"over", 12}, CreateBuffer{"named", 12},
         DispatchOnVertices{"layout", "tri", {"over"}}, ReadBuffer{"over", "over", 0, 0},
         Dispatch{"layout", {"named", "@vertex:tri"}}, ReadBuffer{"named", "named", 0, 0}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "over"), expected);
    EXPECT_EQ(delivered(renderer->compute_buffers, "named"), expected);
    EXPECT_FALSE(logged("ERROR"));

    // dispatchEx reaches the manager with the engine's buffers the frame resolved for it.
    auto engine = engine_vertex_bindings(state, {"@vertex:tri"});
    ASSERT_TRUE(engine) << engine.error();
    EXPECT_TRUE(engine->contains("@vertexlayout:tri"));
    // A layout named without its vertices still resolves, by the mesh's own pool.
    auto layouts = engine_vertex_bindings(state, {"@vertexlayout:tri", "@vertexlayout"});
    ASSERT_TRUE(layouts) << layouts.error();
    EXPECT_EQ(layouts->size(), 2u);
    EXPECT_EQ(layouts->at("@vertexlayout:tri").buffer, engine->at("@vertexlayout:tri").buffer);
    auto gone = engine_vertex_bindings(state, {"@vertexlayout:gone"});
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().find("model 'gone' is not resident in GPU memory"), std::string::npos);
    run({CreateBuffer{"ex", 12}});
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {cmd::Dispatch{"layout", {{"buffer", "ex"}, {"buffer", "@vertex:tri"}}, {1, 1, 1}}},
        process_clock_ms(),
        {.buffers = &renderer->compute_buffers, .engine_buffers = &*engine});
    run({ReadBuffer{"ex", "ex", 0, 0}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "ex"), expected);
    EXPECT_FALSE(logged("ERROR"));

    run({Dispatch{"layout", {"named"}}, Dispatch{"layout", {}},
         Dispatch{"layout", {"@vertex:gone", "named"}}});
    for (const char* line :
         {"ERROR [compute] dispatch 'layout' (named): GPU compute dispatch 'layout': it declares "
          "a `vertices` binding and no mesh vertex buffer was bound. Dispatch it with "
          "dispatchOnVertices, or name the mesh's buffer `@vertex:<mesh guid>`",
          "ERROR [compute] dispatch 'layout' (): GPU compute dispatch 'layout': expected 1 "
          "resources, got 0 (the other 2 slot(s) — its params uniform and any `vertices` "
          "binding — are supplied by the engine)",
          "model 'gone' is not resident in GPU memory"})
        EXPECT_TRUE(logged(line)) << line;
}

// Reads a layout uniform alone: a shader that takes its vertices through a buffer of its own.
constexpr const char* kLayoutOnlyShader = R"wgsl(
struct Layout { stride: u32, encoding: u32, position: u32, normal: u32, uv: u32,
                node_index: u32, tangent: u32, color: u32 };
@group(0) @binding(0) var<uniform> vl: Layout;
@group(0) @binding(1) var<storage, read_write> seen: array<u32>;

@compute @workgroup_size(1)
fn main() {
    seen[0] = vl.stride;
    seen[1] = vl.encoding;
}
)wgsl";

// A vertex layout named without its vertices binds on every route of the tier with declared
// kinds: a plain dispatch naming no vertex buffer at all, and a dispatch over one model naming
// another model's layout among its further buffers.
TEST_F(ScriptComputeBatchTest, ALayoutNamedOnItsOwnBindsOnEveryRoute) {
    using namespace compute;
    namespace cmd = gpu_texture_command;
    ASSERT_TRUE(upload_line_triangle());
    StandardMeshData packed;
    packed.vertices.resize(3);
    packed.indices = {0, 1, 2};
    ASSERT_TRUE(upload_mesh(*renderer, "ptri", packed, VertexPool::PackedStatic));
    RendererState& state = *renderer->state;
    ASSERT_EQ(state.gpu_meshes.at("ptri").pool, VertexPool::PackedStatic);
    std::vector<PendingGpuTextureCommand> pending;
    state.gpu_textures.process(
        state.device, state.queue, pending,
        {cmd::RegisterShader{"layout-only",
                             kLayoutOnlyShader,
                             "main",
                             {{"vertex_layout", "", false}, {"storage_buffer", "", false}}},
         register_layout_peek_shader()},
        process_clock_ms());
    ASSERT_NE(state.gpu_textures.shader("layout-only"), nullptr);
    ASSERT_NE(state.gpu_textures.shader("layout"), nullptr);
    run({CreateBuffer{"packed", 8}, CreateBuffer{"standard", 8}, CreateBuffer{"over", 12},
         CreateBuffer{"pool", 12}, Dispatch{"layout-only", {"@vertexlayout:ptri", "packed"}},
         Dispatch{"layout-only", {"@vertexlayout", "standard"}},
         DispatchOnVertices{"layout", "tri", {"@vertexlayout:ptri", "over"}},
         Dispatch{"layout", {"@vertex", "pool"}}, ReadBuffer{"packed", "packed", 0, 0},
         ReadBuffer{"standard", "standard", 0, 0}, ReadBuffer{"over", "over", 0, 1},
         ReadBuffer{"pool", "pool", 0, 1}});
    EXPECT_EQ(delivered(renderer->compute_buffers, "packed"), word_bytes({8, 1}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "standard"), word_bytes({23, 0}));
    EXPECT_EQ(delivered(renderer->compute_buffers, "over"), word_bytes({8}))
        << "the packed model's stride, read over the standard one";
    // The shared pool, which holds meshes of both, reads by the standard layout: a shader
    // indexing a packed mesh in it names that mesh's layout.
    EXPECT_EQ(delivered(renderer->compute_buffers, "pool"), word_bytes({23}));
    EXPECT_FALSE(logged("ERROR"));

    run({Dispatch{"layout-only", {"@vertexlayout:gone", "packed"}},
         DispatchOnVertices{"layout", "tri", {"@vertexlayout:lost", "over"}}});
    for (const char* line : {"ERROR [compute] dispatch 'layout-only' (@vertexlayout:gone, "
                             "packed): model 'gone' is not resident in GPU memory",
                             "ERROR [compute] dispatch 'layout' (tri): model 'lost' is not "
                             "resident in GPU memory"})
        EXPECT_TRUE(logged(line)) << line;
}

// A mesh whose vertices a compute shader moved is culled by the box of where they are now, not
// by its upload's: the frame reduces its vertices into the slot's bounds before culling.
TEST_F(ScriptComputeBatchTest, AComputeWrittenMeshIsCulledByTheBoundsOfItsWrittenVertices) {
    using namespace compute;
    ASSERT_TRUE(upload_line_triangle());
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
        EXPECT_TRUE(logged(std::string("ERROR [compute] ") + c.error) || logged(c.error))
            << c.error;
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

// Bytes of a buffer or of one texel row of a texture layer, read on the GPU after everything
// submitted before.
std::vector<std::uint8_t> read_gpu(
    const gpu::Device& device, const gpu::Queue& queue,
    const std::function<void(const gpu::CommandEncoder&, const gpu::Buffer&)>& copy,
    std::uint64_t size) {
    const std::uint64_t padded = (size + 255) / 256 * 256;
    auto staging = gpu::create_buffer(
        device, {"test read", padded, gpu::BufferUsage::MapRead | gpu::BufferUsage::CopyDst});
    if (!staging) return {};
    auto encoder = gpu::create_command_encoder(device, {"test read"});
    copy(encoder, *staging);
    auto commands = gpu::finish(encoder);
    if (!commands || !gpu::queue_submit(queue, *commands)) return {};
    bool mapped = false;
    gpu::map_async(*staging, gpu::MapMode::Read, 0, padded,
                   [&](gpu::MapStatus status) { mapped = status == gpu::MapStatus::Success; });
    gpu::poll(device, true);
    if (!mapped) return {};
    const auto range = gpu::mapped_range(*staging, 0, padded);
    std::vector<std::uint8_t> out(size);
    std::memcpy(out.data(), range.data(), size);
    gpu::unmap(*staging);
    return out;
}

class ComputeMeshAndFeatureTest : public ScriptComputeBatchTest {
  protected:
    std::vector<std::uint8_t> buffer_bytes(const gpu::Buffer& buffer, std::uint64_t offset,
                                           std::uint64_t size) {
        return read_gpu(
            device->device, device->queue,
            [&](const gpu::CommandEncoder& encoder, const gpu::Buffer& staging) {
                gpu::copy_buffer_to_buffer(encoder, buffer, offset, staging, 0, size);
            },
            size);
    }
    // `width` eight-byte texels of row `y` of one layer of the feature array, from column `x`.
    std::vector<std::uint8_t> feature_texels(std::uint32_t layer, std::uint32_t x, std::uint32_t y,
                                             std::uint32_t width) {
        const std::uint32_t row = (width * 8 + 255) / 256 * 256;
        return read_gpu(
            device->device, device->queue,
            [&](const gpu::CommandEncoder& encoder, const gpu::Buffer& staging) {
                gpu::copy_texture_to_buffer(
                    encoder, {renderer->state->feature_textures.texture, 0, {x, y, layer}},
                    {staging, {0, row, 1}}, {width, 1, 1});
            },
            std::uint64_t{width} * 8);
    }
    std::size_t count_logged(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(logs.begin(), logs.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }
};

std::vector<std::uint8_t> vertex_bytes_of(std::uint32_t count) {
    StandardMeshData mesh;
    for (std::uint32_t i = 0; i < count; ++i) {
        StandardMeshData::Vertex v;
        v.position = {static_cast<float>(i), 1, 2};
        mesh.vertices.push_back(v);
    }
    const auto bytes = standard_vertex_bytes(mesh);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(bytes.data());
    return {raw, raw + bytes.size()};
}

// A mesh made from compute buffers is mirrored into the slabs: resubmitted with the same
// counts it is copied again in place, with more vertices it moves; its lightmap UVs land
// beside its vertices.
TEST_F(ComputeMeshAndFeatureTest, AMeshFromBuffersIsMirroredIntoTheSlabsAndMovesWhenItGrows) {
    using namespace compute;
    run({CreateBuffer{"verts", 92 * 3, true}, CreateBuffer{"idx", 12, false, true},
         CreateBuffer{"uv", 24}, WriteBuffer{"verts", 0, vertex_bytes_of(3)},
         WriteBuffer{"idx", 0, word_bytes({0, 1, 2})},
         WriteBuffer{"uv", 0, word_bytes({1, 2, 3, 4, 5, 6})},
         CreateMeshFromBuffers{"made", "verts", "idx", std::string("uv"), 3, 3}});
    RendererState& state = *renderer->state;
    ASSERT_TRUE(state.gpu_meshes.contains("made"));
    const GpuMesh& mesh = state.gpu_meshes.at("made");
    EXPECT_FALSE(mesh.own_vertices);
    EXPECT_EQ(mesh.vertex_count, 3u);
    EXPECT_EQ(mesh.index_count, 3u);
    const auto allocation = state.mesh_slabs.allocations.at("made");
    ASSERT_TRUE(allocation);
    EXPECT_EQ(allocation->vertex_size, 276u);
    EXPECT_EQ(allocation->index_size, 12u);
    EXPECT_TRUE(allocation->has_lightmap_uvs);
    EXPECT_EQ(mesh.vertex_offset, allocation->vertex_offset);
    EXPECT_EQ(buffer_bytes(state.mesh_slabs.vertex_buffer, allocation->vertex_offset, 276),
              vertex_bytes_of(3));
    EXPECT_EQ(buffer_bytes(state.mesh_slabs.index_buffer, allocation->index_offset, 12),
              word_bytes({0, 1, 2}));
    EXPECT_EQ(buffer_bytes(state.mesh_slabs.lightmap_uv_buffers.at(92),
                           allocation->vertex_offset / 92 * 8, 24),
              word_bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(count_logged("INFO [mesh.createFromBuffer] 'made' registered (verts=3 idx=3 — "
                           "zero-copy GPU-resident + slab-mirrored)"),
              1u);

    // What a dispatch writes after the first copy reaches the slabs with the next submission,
    // at the same offsets and without another line.
    run({WriteBuffer{"idx", 0, word_bytes({2, 1, 0})},
         CreateMeshFromBuffers{"made", "verts", "idx", std::nullopt, 3, 3}});
    const auto again = state.mesh_slabs.allocations.at("made");
    EXPECT_EQ(again->vertex_offset, allocation->vertex_offset);
    EXPECT_EQ(again->index_offset, allocation->index_offset);
    EXPECT_FALSE(again->has_lightmap_uvs);
    EXPECT_EQ(buffer_bytes(state.mesh_slabs.index_buffer, again->index_offset, 12),
              word_bytes({2, 1, 0}));
    EXPECT_EQ(count_logged("registered"), 1u);

    // More vertices move the mesh to ranges of the new size.
    run({CreateBuffer{"verts", 92 * 40, true}, WriteBuffer{"verts", 0, vertex_bytes_of(40)},
         CreateMeshFromBuffers{"made", "verts", "idx", std::nullopt, 40, 3}});
    const auto grown = state.mesh_slabs.allocations.at("made");
    EXPECT_EQ(grown->vertex_size, 92u * 40);
    EXPECT_EQ(state.gpu_meshes.at("made").vertex_offset, grown->vertex_offset);
    EXPECT_EQ(buffer_bytes(state.mesh_slabs.vertex_buffer, grown->vertex_offset, 92 * 40),
              vertex_bytes_of(40));
    EXPECT_FALSE(logged("ERROR"));
}

// Missing or unsuitable buffers register nothing; too-small buffers are reported once per id;
// a buffer the batch destroyed is a teardown race, dropped without an error.
TEST_F(ComputeMeshAndFeatureTest, AMeshFromUnsuitableBuffersIsRefusedAndChangesNothing) {
    using namespace compute;
    run({CreateBuffer{"verts", 92 * 3, true}, CreateBuffer{"idx", 12, false, true},
         CreateBuffer{"plain", 276}, CreateBuffer{"short", 92 * 3 - 1, true}});
    struct Case {
        CreateMeshFromBuffers command;
        const char* error;
    };
    const std::vector<Case> cases = {
        {{"bad", "none", "idx", std::nullopt, 3, 3},
         "ERROR [mesh.createFromBuffer] vertex buffer 'none' not found — create it through "
         "shaderRef:createBuffer or substrate.createBuffer and pass the handle"},
        {{"bad", "plain", "idx", std::nullopt, 3, 3},
         "ERROR [mesh.createFromBuffer] vertex buffer 'plain' missing VERTEX usage — create it "
         "with usage = { \"vertex\" }"},
        {{"bad", "verts", "none", std::nullopt, 3, 3},
         "ERROR [mesh.createFromBuffer] index buffer 'none' not found"},
        {{"bad", "verts", "plain", std::nullopt, 3, 3},
         "ERROR [mesh.createFromBuffer] index buffer 'plain' missing INDEX usage — create it "
         "with usage = { \"index\" }"},
        {{"bad", "short", "idx", std::nullopt, 3, 3},
         "ERROR [mesh.createFromBuffer] 'bad' NOT registered: source buffers too small for 3 "
         "vertices / 3 indices at the engine's 92-byte Vertex stride. Vertex buffer 'short' is "
         "275 bytes (276 needed); index buffer 'idx' is 12 bytes (12 needed)."},
    };
    for (const Case& c : cases) {
        logs.clear();
        run({c.command});
        EXPECT_TRUE(logged(c.error)) << c.error;
        EXPECT_FALSE(renderer->state->gpu_meshes.contains("bad")) << c.error;
        EXPECT_FALSE(renderer->state->mesh_slabs.allocations.contains("bad")) << c.error;
    }
    logs.clear();
    run({CreateMeshFromBuffers{"bad", "verts", "idx", std::nullopt, 3, 4}});
    EXPECT_FALSE(logged("ERROR")) << "reported once per mesh id";
    EXPECT_FALSE(renderer->state->gpu_meshes.contains("bad"));

    // Exactly 92 x V bytes is enough.
    run({CreateMeshFromBuffers{"exact", "verts", "idx", std::nullopt, 3, 3}});
    EXPECT_TRUE(renderer->state->gpu_meshes.contains("exact"));

    logs.clear();
    run({DestroyBuffer{"verts"},
         CreateMeshFromBuffers{"late", "verts", "idx", std::nullopt, 3, 3}});
    EXPECT_FALSE(logged("ERROR"));
    EXPECT_FALSE(renderer->state->gpu_meshes.contains("late"));
}

// The feature array takes the size it is configured to, cleared; a cached rgba16f texture fills
// part of one layer; what cannot go there is warned about, and a fill waits for a texture
// queued behind it only until it gives up.
TEST_F(ComputeMeshAndFeatureTest, TheFeatureArrayTakesItsSizeAndLayersFromCachedTextures) {
    using namespace compute;
    RendererState& state = *renderer->state;
    const gpu::Texture initial = state.feature_textures.texture;
    const gpu::BindGroup initial_group = state.uniform_bind_group;
    run({ConfigureFeatureTextures{0, 0, 0}});
    EXPECT_EQ(state.feature_textures.texture, initial) << "1 x 1 x 1 already";
    EXPECT_EQ(state.uniform_bind_group, initial_group);

    run({ConfigureFeatureTextures{256, 64, 3}});
    const gpu::Extent3D size = gpu::texture_descriptor(state.feature_textures.texture).size;
    EXPECT_EQ(size.width, 256u);
    EXPECT_EQ(size.height, 64u);
    EXPECT_EQ(size.depth_or_array_layers, 3u);
    EXPECT_NE(state.uniform_bind_group, initial_group);

    std::vector<std::uint32_t> texels(64 * 64 * 2);  // 64 x 64 rgba16f texels
    for (std::uint32_t i = 0; i < texels.size(); ++i)
        texels[i] = i + 1;
    const auto bytes = word_bytes(texels);
    const auto row_of = [&](std::uint32_t y) {
        return std::vector<std::uint8_t>(bytes.begin() + y * 512, bytes.begin() + (y + 1) * 512);
    };
    run({CreateBuffer{"pixels", texels.size() * 4}, WriteBuffer{"pixels", 0, bytes},
         CopyBufferToTexture{"pixels", "leaf", "rgba16f", 64, 64},
         FillFeatureTextureLayer{"leaf", 2, 192, 0},
         CopyBufferToTexture{"pixels", "flat", "rgba8", 64, 1}});
    EXPECT_EQ(feature_texels(2, 192, 0, 64), row_of(0));
    EXPECT_EQ(feature_texels(2, 192, 63, 64), row_of(63));
    EXPECT_EQ(feature_texels(1, 192, 0, 64), std::vector<std::uint8_t>(512, 0));
    EXPECT_FALSE(logged("WARN"));

    for (const FillFeatureTextureLayer& fill :
         {FillFeatureTextureLayer{"leaf", 2, 193, 0}, FillFeatureTextureLayer{"leaf", 3, 0, 0},
          FillFeatureTextureLayer{"leaf", 0, 0, 4294967295u},
          FillFeatureTextureLayer{"flat", 0, 0, 0}}) {
        logs.clear();
        run({fill});
        EXPECT_TRUE(
            logged(fmt::format("WARN [feature_textures] layer {} at ({}, {}) not filled "
                               "from '{}' — no such cached texture, wrong format "
                               "(expected rgba16f), or it does not fit there",
                               fill.layer, fill.x, fill.y, fill.texture)))
            << fill.texture << " " << fill.x;
    }

    // Resizing clears every layer.
    run({ConfigureFeatureTextures{256, 64, 4}});
    EXPECT_EQ(feature_texels(2, 192, 0, 64), std::vector<std::uint8_t>(512, 0));

    // Queued before the copy that makes its texture, the fill waits and the copy waits behind
    // it; once the fill has waited past its time it is warned about and the copy runs.
    logs.clear();
    run({FillFeatureTextureLayer{"later", 0, 0, 0},
         CopyBufferToTexture{"pixels", "later", "rgba16f", 64, 64}});
    EXPECT_FALSE(textures.cache.contains("later"));
    run({});
    EXPECT_FALSE(textures.cache.contains("later"));
    ASSERT_EQ(renderer->pending_script_compute.size(), 2u);
    // The wait is counted on the process clock, which has to have run that long first.
    if (const double now = process_clock_ms(); now < 2100)
        std::this_thread::sleep_for(std::chrono::milliseconds(2100 - static_cast<int>(now)));
    renderer->pending_script_compute[0].first_deferred_ms = process_clock_ms() - 2001;
    run({});
    EXPECT_TRUE(logged("WARN [feature_textures] layer 0 at (0, 0) not filled from 'later'"));
    EXPECT_TRUE(textures.cache.contains("later"));
    EXPECT_TRUE(renderer->pending_script_compute.empty());

    // A size the device cannot make keeps the array the shaders sample.
    logs.clear();
    const gpu::Texture kept = state.feature_textures.texture;
    run({ConfigureFeatureTextures{4294967295u, 4294967295u, 4294967295u}});
    EXPECT_EQ(state.feature_textures.texture, kept);
    EXPECT_TRUE(
        logged("WARN [feature_textures] configure 4294967295x4294967295x4294967295 "
               "refused"));
    EXPECT_FALSE(logged("ERROR"));
}

TEST(ScriptComputeBatch, ARendererWithoutADeviceRunsNothing) {
    EXPECT_TRUE(
        run_script_compute_batch(*std::make_shared<Renderer>(), {compute::CreateBuffer{"a", 4}})
            .empty());
}

}  // namespace
}  // namespace vorn::engine
