// GPU substrate buffer commands through the router and the immediate applier onto the
// renderer's named compute buffers on the software driver, and a script's read-back polled
// until its words arrive.

#include "mutation_fixture.hpp"

#include <vorn_engine/renderer.hpp>
#include <vorn_engine/script_compute.hpp>
#include <vorn_engine/substrate/bridge.hpp>
#include <vorn_engine/substrate_state.hpp>
#include <vorn_scripting/api_binding/api_function.hpp>
#include <vorn_scripting/engine_callbacks/substrate_callbacks.hpp>
#include <vorn_scripting/ffi_callbacks/compute_table.hpp>
#include <vorn_scripting/ffi_callbacks/substrate_table.hpp>
#include <vorn_scripting/commands/gpu_buffers.hpp>

#include <gpu/gpu.hpp>
#include <luau/api.hpp>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

namespace vorn::engine::testing {
namespace {

// Copies the floats' raw memory, four bytes each, so {1, 2, 3} becomes 12 bytes. Offsets of buffer
// writes in these tests are therefore byte offsets.
std::vector<std::uint8_t> float_bytes(std::vector<float> values) {
    std::vector<std::uint8_t> bytes(values.size() * 4);
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// One device for the suite; the buffers need nothing else of a renderer.
std::shared_ptr<GpuDevice> test_device() {
    // The static runs its initialiser once, and a null result is kept too: after one failed
    // attempt each later test stops at the check in SetUp instead of asking for an adapter again.
    static std::shared_ptr<GpuDevice> device = [] {
        // Unloading the driver would make LeakSanitizer report its own allocations.
        dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
        gpu_instance(false);
        std::string error;
        auto adapter = request_adapter(&error);
        if (!adapter) return std::shared_ptr<GpuDevice>();
        DeviceBundle bundle;
        RenderError render_error;
        if (!create_gpu_device(*adapter, "Buffer Command Tests", &bundle, &render_error))
            return std::shared_ptr<GpuDevice>();
        return bundle.device;
    }();
    return device;
}

class GpuBufferCommandTest : public MutationTest {
  protected:
    void SetUp() override {
        MutationTest::SetUp();
        // The compute state takes no world or Lua state as argument, so it outlives both.
        // Resetting it here and again in TearDown keeps read-back keys of one test out of the
        // next.
        sc::reset_compute_state();
        device = test_device();
        ASSERT_TRUE(device) << "no Vulkan adapter";
        renderer = std::make_shared<Renderer>();
        // The store gets its device and queue directly, so the renderer is never initialised any
        // further. This has to precede the first buffer command.
        renderer->compute_buffers.attach(device->device, device->queue);
        world.insert_resource(RendererResource{renderer});
        L = luaL_newstate();
        luaL_openlibs(L);
        lua_newtable(L);
        // Each function is registered into the table on top of the stack; publishing then makes
        // that table reachable to scripts as __compute.
        for (auto& function : sc::compute_functions())
            ASSERT_TRUE(function.register_in(L).ok());
        ASSERT_TRUE(sc::publish_namespace(L, "compute", true).ok());
    }
    void TearDown() override {
        // The callbacks are found through the Lua state, so they are cleared while it is still
        // open.
        sc::clear_substrate_callbacks(sc::script_host(L));
        lua_close(L);
        sc::reset_compute_state();
        MutationTest::TearDown();
    }

    // None on success, else the error text.
    std::optional<std::string> run(const std::string& code) {
        size_t size = 0;
        char* bytecode = luau_compile(code.data(), code.size(), nullptr, &size);
        // luau_load makes its own copy, so the compiled buffer is freed at once, whether or not
        // loading worked. A compile error also surfaces here, as a non-zero result.
        const int loaded = luau_load(L, "=test", bytecode, size, 0);
        std::free(bytecode);
        // A failed load skips the call, and in both cases the error value is on top of the stack.
        // Clearing the stack afterwards lets the next run start level.
        if (loaded != 0 || lua_pcall(L, 0, 0, 0) != LUA_OK) {
            std::string message = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "error";
            lua_settop(L, 0);
            return message;
        }
        return std::nullopt;
    }
    std::string readback_state(const std::string& key) {
        // Asks through the script function, as a script would. It returns two values, the state at
        // -2 and an optional detail at -1, joined as in "failed: no renderer in this world".
        lua_getglobal(L, "__compute");
        lua_getfield(L, -1, "readbackState");
        lua_pushstring(L, key.c_str());
        EXPECT_EQ(lua_pcall(L, 1, 2, 0), LUA_OK);
        std::string state = lua_type(L, -2) == LUA_TSTRING ? lua_tostring(L, -2) : "";
        if (lua_type(L, -1) == LUA_TSTRING) state += std::string(": ") + lua_tostring(L, -1);
        lua_settop(L, 0);
        return state;
    }
    ComputeBufferStore& store() { return renderer->compute_buffers; }
    // A frame, after the GPU finished what the last one submitted: the router, then the
    // frame render's hand-over of finished read-backs.
    void settled_frame() {
        // The blocking poll comes first, so it covers work of earlier frames only. A read-back
        // submitted by the frame() below may need another round before it is delivered.
        gpu::poll(device->device, true);
        frame();
        deliver_compute_readbacks(*renderer);
    }

    std::shared_ptr<GpuDevice> device;
    std::shared_ptr<Renderer> renderer;
    lua_State* L = nullptr;
};

TEST_F(GpuBufferCommandTest, TheRouterAppliesEachCommandInQueueOrder) {
    // Keys are issued before the commands are queued: the command carries the key, and the script
    // later polls with the same one.
    const std::string key = sc::issue_readback_key("substrate");
    const std::string refused = sc::issue_readback_key("substrate");
    // 32 bytes are eight words, which the offsets below are chosen against.
    queue(sc::GpuBufferCreate{"wind", 32, true, false, true});
    // Byte offset 4 is word 1, so words 1 to 3 become 1, 2, 3.
    queue(sc::GpuBufferWrite{"wind", float_bytes({1, 2, 3}), 4});
    queue(sc::GpuBufferWrite{"wind", float_bytes({9, 9}), 28});  // runs past the end: refused whole
    // Read-backs count in words where writes count in bytes: three words from word 1 are exactly
    // those written above.
    queue(sc::GpuBufferReadback{"wind", key, 1, 3});
    // Of eight words only one is left from word 7 on, so a read of two runs one word past the end.
    queue(sc::GpuBufferReadback{"wind", refused, 7, 2});
    frame();
    const auto* record = store().get("wind");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 32u);
    EXPECT_EQ(record->usage & kBufferUsageVertex, kBufferUsageVertex);
    // The last word is still 0: the refused write did not store the one 9 that would have fitted.
    EXPECT_EQ(store().read_now("wind"), float_bytes({0, 1, 2, 3, 0, 0, 0, 0}));
    EXPECT_EQ(count_logs("Write exceeds buffer size: offset 28 + data 8 > buffer 32"), 1u);
    EXPECT_EQ(readback_state(key), "pending");  // never within the frame that asked

    // The buffer goes away while the first read-back is still pending. Its words must arrive all
    // the same, as checked below.
    queue(sc::GpuBufferDestroy{"wind"});
    settled_frame();
    EXPECT_EQ(store().get("wind"), nullptr);
    EXPECT_EQ(count_logs("[compute] Destroyed buffer 'wind'"), 1u);
    EXPECT_EQ(readback_state(refused),
              "failed: Buffer 'wind' has 1 words after word 7; a read of 2 would run 1 words past "
              "its end");
    // Stored in a global because each run is a chunk of its own, and the next one has to see the
    // words.
    ASSERT_EQ(run("words = __compute.getReadbackResult('" + key + "')"), std::nullopt);
    EXPECT_EQ(run("assert(#words == 3 and words[1] == 1 and words[3] == 3, #words)"), std::nullopt);
    EXPECT_EQ(readback_state(key), "unknown");  // drained
    EXPECT_EQ(count_logs("has no applier"), 0u);
}

TEST_F(GpuBufferCommandTest, TheImmediateApplierTakesThemWhenTheWorldHasARenderer) {
    // The returned bool says whether the command was taken, not whether it worked: the write to an
    // unknown buffer below also gives true and only logs.
    EXPECT_TRUE(apply_script_mutation(world, sc::GpuBufferCreate{"b", 16, false, false, false}));
    EXPECT_TRUE(apply_script_mutation(world, sc::GpuBufferWrite{"b", float_bytes({5}), 0}));
    EXPECT_TRUE(apply_script_mutation(
        world, sc::GpuBufferWrite{"missing", float_bytes({5}), 0}));  // logged
    // One float into a 16-byte buffer leaves the other three words at zero.
    EXPECT_EQ(store().read_now("b"), float_bytes({5, 0, 0, 0}));
    EXPECT_EQ(count_logs("Buffer 'missing' not found"), 1u);
    EXPECT_TRUE(apply_script_mutation(world, sc::GpuBufferDestroy{"b"}));
    EXPECT_EQ(store().get("b"), nullptr);

    (void)world.remove_resource<RendererResource>();
    // With the renderer gone the immediate applier declines the command.
    EXPECT_FALSE(apply_script_mutation(world, sc::GpuBufferCreate{"b", 16, false, false, false}));
}

TEST_F(GpuBufferCommandTest, WithoutARendererAReadFailsUnderItsKeyInsteadOfWaitingForever) {
    (void)world.remove_resource<RendererResource>();
    const std::string key = sc::issue_readback_key("substrate");
    // The create has no renderer to act on either, yet it must not be reported as a command
    // without an applier.
    queue(sc::GpuBufferCreate{"b", 16, false, false, false});
    queue(sc::GpuBufferReadback{"b", key, 0, 0});
    frame();
    EXPECT_EQ(readback_state(key), "failed: no renderer in this world");
    EXPECT_EQ(count_logs("has no applier"), 0u);
}

TEST_F(GpuBufferCommandTest, AScriptPollsItsReadBackUntilTheWordsArrive) {
    world.insert_resource(SubstrateState{});
    // The callback table is handed this local's address, so scripts that use __substrate have to
    // run within this test body.
    SubstrateContext context{&world};
    sc::install_substrate_callbacks(sc::script_host(L), substrate_callback_table(&context));
    lua_newtable(L);
    for (auto& function : sc::substrate_functions())
        ASSERT_TRUE(function.register_in(L).ok());
    ASSERT_TRUE(sc::publish_namespace(L, "substrate", true).ok());

    // Six words, 1 to 6, are written first. The second write counts in elements: element 1 of a
    // vec3 buffer starts at word 3, so the 4 becomes 7. The read counts in words and runs to the
    // end: from word 2 it yields 3, 7, 5, 6.
    ASSERT_EQ(run(R"lua(
    local field = __substrate.createBuffer({ kind = "gpu", type = "vec3", len = 2, name = "field",
                                             usage = { "readback" } })
    field:write({ { 1, 2, 3 }, { 4, 5, 6 } })
    field:write({ 7 }, 1)
    key = field:read(2)
    assert(__compute.readbackState(key) == "pending")
    -- Another holder reaches the same buffer by its name.
    shared = __substrate.createBuffer({ kind = "gpu", type = "vec3", len = 2, name = "field" })
    assert(shared.id == field.id)
  )lua"),
              std::nullopt);
    std::vector<std::string> states;
    // Four frames are the limit, so words that never arrive fail the test instead of hanging it.
    for (int frames = 0; frames < 4; ++frames) {
        settled_frame();
        lua_getglobal(L, "key");
        const std::string key = lua_tostring(L, -1);
        lua_pop(L, 1);
        states.push_back(readback_state(key));
        if (states.back() == "ready") break;
    }
    // Pending until the frame render hands the words over, which may be the frame that asked.
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back(), "ready");
    // Skips the last state, which is the "ready" checked above; each one before it must be
    // "pending", never "unknown" or a failure.
    for (std::size_t i = 0; i + 1 < states.size(); ++i)
        EXPECT_EQ(states[i], "pending") << i;
    // The four words are those traced above, counted from 1 in Lua. Destroying the second handle
    // gives up only that handle's hold on the buffer.
    EXPECT_EQ(run(R"lua(
    local words = __compute.getReadbackResult(key)
    assert(#words == 4 and words[1] == 3 and words[2] == 7 and words[4] == 6, table.concat(words, ","))
    assert(shared:destroy())
  )lua"),
              std::nullopt);
    // Runs a frame so that a destroy queued by the released handle would have been applied before
    // the lookup.
    frame();
    ASSERT_NE(store().get("field"), nullptr);  // the first handle still holds it
    EXPECT_EQ(run("assert(__substrate.createBuffer({ kind = 'gpu', type = 'vec3', len = 2, name = "
                  "'field' }))"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::engine::testing
