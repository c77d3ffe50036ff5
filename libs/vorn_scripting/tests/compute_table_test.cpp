#include "vorn_scripting/ffi_callbacks/compute_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/api_function.hpp"

#include "vorn_log/ring.hpp"

#include <cstring>

namespace vorn::scripting {
namespace {

class ComputeTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override { reset_compute_state(); }
    void TearDown() override {
        reset_compute_state();
        RegisteredVmTest::TearDown();
    }
};

TEST_F(ComputeTable, BothStagesShareOneTableWithTheirOwnDocumentationLevels) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        local n = 0
        for _ in pairs(__compute) do n += 1 end
        assert(n == 30, "__compute holds " .. n)
        assert(type(__compute.createTexture3D) == "function" and type(__compute.dispatch) == "function")
    )lua"),
              std::nullopt);
    EXPECT_TRUE(api_doc_for("compute/dispatch")->internal);
    EXPECT_FALSE(api_doc_for("compute/createTexture3D")->internal);
    auto related = related_functions("compute/getReadbackResult");
    ASSERT_TRUE(related);
    EXPECT_EQ(*related, (std::vector<std::string>{"compute/getReadbackResultBytes",
                                                  "compute/getReadbackResultU32",
                                                  "compute/isReadbackReady"}));
    EXPECT_EQ(*related_functions("compute/destroyTexture"),
              (std::vector<std::string>{"compute/copyBufferToTexture"}));
}

TEST_F(ComputeTable, ReadBacksAreDeliveredOnceInEveryForm) {
    register_vm(false);
    const std::string ready = issue_readback(), failing = issue_readback(),
                      words = issue_readback();
    float values[2] = {1.5f, -2.0f};
    std::vector<std::uint8_t> bytes(sizeof(values));
    std::memcpy(bytes.data(), values, sizeof(values));
    lua_pushstring(L(), ready.c_str());
    lua_setglobal(L(), "ready");
    lua_pushstring(L(), failing.c_str());
    lua_setglobal(L(), "failing");
    lua_pushstring(L(), words.c_str());
    lua_setglobal(L(), "words");
    EXPECT_EQ(run(R"lua(
        assert(__compute.readbackState(ready) == "pending")
        assert(__compute.isReadbackReady(ready) == false)
        assert(__compute.getReadbackResult(ready) == nil, "pending")
        assert(__compute.readbackState("never") == "unknown")
        assert(not pcall(__compute.isReadbackReady, "never"))
    )lua"),
              std::nullopt);
    deliver_readback(ready, bytes);
    deliver_readback(words, {7, 0, 0, 0});
    fail_readback(failing, "device lost");
    EXPECT_EQ(run(R"lua(
        assert(__compute.readbackState(ready) == "ready" and __compute.isReadbackReady(ready))
        local floats = __compute.getReadbackResult(ready)
        assert(#floats == 2 and floats[1] == 1.5 and floats[2] == -2)
        assert(__compute.readbackState(ready) == "unknown", "consumed")
        local state, reason = __compute.readbackState(failing)
        assert(state == "failed" and reason == "device lost")
        assert(__compute.readbackState(failing) == "unknown", "the reason is delivered once")
        local buf = __compute.getReadbackResultBytes(words)
        assert(type(buf) == "buffer" and buffer.len(buf) == 4 and buffer.readu8(buf, 0) == 7)
        assert(__compute.getReadbackResultU32(words) == nil, "already taken")
    )lua"),
              std::nullopt);
}

TEST_F(ComputeTable, VolumesAndDispatchesAreCheckedBeforeTheyQueue) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        assert(__compute.textureFormatBytes("rgba16f") == 8 and __compute.textureFormatBytes("bgra") == 0)
        assert(__compute.createTexture3D("fog", { width = 2, height = 2, depth = 2, format = "r8" }))
        assert(__compute.createTexture3D("bad", { width = 2, height = 2, depth = 2, format = "bgra" }) == false)
        local ok, message = pcall(__compute.writeTexture3D, "fog", { 1, 2, 3 })
        assert(not ok and string.find(message, "takes 8 bytes, got 3", 1, true), message)
        assert(__compute.writeTexture3D("fog", { 1, 2, 3, 4, 5, 6, 7, 8 }))
        ok, message = pcall(__compute.dispatchEx, "march", { resources = { { kind = "texture_4d", name = "x" } }, workgroups = { 1, 1, 1 } })
        assert(not ok and string.find(message, "scene_depth", 1, true), message)
        assert(__compute.dispatchEx("march", { resources = { { kind = "scene_depth" } }, workgroups = { 8, 8, 1 } }))
        assert(__compute.dispatch("blur", { buffers = { "a" }, workgroups = 0 }) == false)
        assert(__compute.destroySampler("linear_clamp") == false, "defaults stay")
        assert(__compute.createSampler("soft") and __compute.destroySampler("soft"))
        assert(__compute.compile("waves", { source = "fn main() {}", params = { { name = "speed", type = "f32" } } }))
        assert(__compute.compile("broken", { params = {} }) == false, "source is required")
        assert(__compute.setParam("waves", "speed", 2))
        assert(__compute.setParam("waves", "height", 2) == false)
        local key = __compute.readTexture3D("fog")
        assert(__compute.readbackState(key) == "pending")
    )lua"),
              std::nullopt);
    auto commands = take_compute_commands();
    std::vector<std::string> ops;
    for (const auto& c : commands)
        ops.push_back(c.op);
    EXPECT_EQ(ops, (std::vector<std::string>{"createTexture3D", "writeTexture3D", "dispatchEx",
                                             "createSampler", "destroySampler", "compile",
                                             "setParam", "readTexture3D"}));
}

TEST_F(ComputeTable, BvhFailuresNameTheMissingMeshes) {
    ComputeMeshService mesh;
    mesh.is_resident = [](const std::string& guid) { return guid == "rock"; };
    mesh.build_bvh = [](lua_State*, const ScriptValue&, const std::string&, const std::string&,
                        double) { return std::make_pair(3.0, 12.0); };
    install_compute_mesh_service(mesh);
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        local I = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 }
        local bvh, err = __compute.buildBvh({ { guid = "rock", transform = I }, { guid = "tree", transform = I } })
        assert(bvh == nil and string.find(err, "tree", 1, true) and not string.find(err, "rock", 1, true), err)
        bvh = __compute.buildBvh({ { guid = "rock", transform = I } }, { nodesBuffer = "n" })
        assert(bvh.nodesBuffer == "n" and bvh.trisBuffer == "scene_bvh_tris" and bvh.triCount == 12)
    )lua"),
              std::nullopt);
}

TEST_F(ComputeTable, StatusListsFailingPairsNewestFirst) {
    register_vm(false);
    record_compute_dispatch("a", "buf1", false, 10, "bad binding");
    record_compute_dispatch("b", "mesh", true, 11);
    record_compute_dispatch("a", "buf1", true, 12);
    record_compute_dispatch("c", "buf2", false, 13, "timeout");
    EXPECT_EQ(run(R"lua(
        local failing = __compute.status()
        assert(#failing == 1 and failing[1].shader == "c")
        local a = __compute.status("a")[1]
        assert(a.ok and a.dispatches == 2 and a.failures == 1 and a.lastError == "bad binding" and a.lastFailedFrame == 10)
    )lua"),
              std::nullopt);
}

// The feature texture calls join the compute stream in the order the script made them, their
// numbers read as 32-bit counts; short calls are warned about and queue nothing.
TEST_F(ComputeTable, FeatureTextureCallsQueueCountsOnTheComputeStream) {
    register_vm(false);
    EXPECT_EQ(run(R"lua(
        __featuretexture.configure(0, 2.9, -5)
        __featuretexture.configure(1e12, 0 / 0, "3")
        __featuretexture.setLayer(2, "leaf")
        __featuretexture.setLayer(-3, "leaf", 7.5, 1e12)
        __featuretexture.setLayer(1, "")
        __featuretexture.setLayer(1, 5)
        __featuretexture.configure(1, 2)
        __featuretexture.setLayer(1)
        assert(__featuretexture.configure(1, 1, 1) == nil)
    )lua"),
              std::nullopt);
    auto commands = take_compute_commands();
    const auto number = [](const ComputeCommand& c, const char* field) {
        const auto& object = std::get<ScriptObject>(c.opts.data);
        return *object.at(field).as_number();
    };
    ASSERT_EQ(commands.size(), 5u);
    EXPECT_EQ(commands[0].op, "featureTextureConfigure");
    EXPECT_EQ(number(commands[0], "width"), 1);
    EXPECT_EQ(number(commands[0], "height"), 2);
    EXPECT_EQ(number(commands[0], "layers"), 1);
    EXPECT_EQ(number(commands[1], "width"), 4294967295.0);
    EXPECT_EQ(number(commands[1], "height"), 1);
    EXPECT_EQ(number(commands[1], "layers"), 3);
    EXPECT_EQ(commands[2].op, "featureTextureSetLayer");
    EXPECT_EQ(commands[2].name, "leaf");
    EXPECT_EQ(number(commands[2], "layer"), 2);
    EXPECT_EQ(number(commands[2], "x"), 0);
    EXPECT_EQ(number(commands[2], "y"), 0);
    EXPECT_EQ(number(commands[3], "layer"), 0);
    EXPECT_EQ(number(commands[3], "x"), 7);
    EXPECT_EQ(number(commands[3], "y"), 4294967295.0);
    EXPECT_EQ(commands[4].op, "featureTextureConfigure");
    bool configure_warned = false, layer_warned = false;
    for (const auto& entry : log::log_ring_snapshot()) {
        if (entry.level != "WARN") continue;
        configure_warned |=
            entry.message == "[featuretexture] configure: expected (width, height, layers)";
        layer_warned |=
            entry.message == "[featuretexture] setLayer: expected (layer, textureKey, x?, y?)";
    }
    EXPECT_TRUE(configure_warned);
    EXPECT_TRUE(layer_warned);
}

}  // namespace
}  // namespace vorn::scripting
