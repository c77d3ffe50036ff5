/*
 * Drives the `__rendering` table from Luau chunks and then reads the same settings back in C++
 * through rendering_settings(). Scripts write to state that is reached without a VM handle, so the
 * fixture resets it on both sides of a test. Device limits come from a published report, which has
 * to be in place before a script sets a value that depends on it. Script-side checks are Lua
 * asserts: a failed one comes back from run() as error text in place of nullopt.
 */
#include "vorn_scripting/ffi_callbacks/rendering_table.hpp"

#include "registered_vm_fixture.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"

namespace vorn::scripting {
namespace {

class RenderingTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override { reset_rendering_state(); }
    void TearDown() override {
        reset_rendering_state();
        RegisteredVmTest::TearDown();
    }
};

TEST_F(RenderingTable, FortyTwoFunctionsAllDocumentedInternal) {
    register_vm(false);
    // The functions sit under string keys, which `#` does not count, so the chunk walks the table
    // with pairs.
    EXPECT_EQ(run(R"lua(
        local n = 0
        for _ in pairs(__rendering) do n += 1 end
        assert(n == 42, "__rendering holds " .. n)
    )lua"),
              std::nullopt);
    for (const char* key :
         {"rendering/setShadows", "rendering/getShadowConfig", "rendering/setBounds"}) {
        auto doc = api_doc_for(key);
        ASSERT_TRUE(doc) << key;
        EXPECT_TRUE(doc->internal) << key;
    }
    EXPECT_FALSE(api_doc_for("rendering/clearShadowCascades")->returns);
    EXPECT_EQ(api_doc_for("rendering/wind")->returns->first, "table");
}

TEST_F(RenderingTable, DebugPassesResolveByNameAndAlias) {
    register_vm(false);
    // Channels count from 0 while Lua lists count from 1: "final" at index 1 is channel 0 and
    // "motion_vectors" at index 14 is channel 13. An unknown name answers nil and raises no error.
    EXPECT_EQ(run(R"lua(
        local names = __rendering.debugPasses()
        assert(#names == 14 and names[1] == "final" and names[14] == "motion_vectors")
        for channel, name in ipairs(names) do
            assert(__rendering.debugPassChannel(name) == channel - 1, name)
        end
        assert(__rendering.debugPassChannel("world_normal") == __rendering.debugPassChannel("normal"))
        assert(__rendering.debugPassChannel("linear_depth") == __rendering.debugPassChannel("depth"))
        assert(__rendering.debugPassChannel("heat") == nil)
    )lua"),
              std::nullopt);
}

TEST_F(RenderingTable, SettingsAreCheckedClampedAndReadBack) {
    RenderingReport device;
    // Published before the script runs, so that its request for 16 is cut to 8.
    device.max_anisotropy = 8;
    publish_rendering_report(device);
    register_vm(false);
    // Numbers out of range are clamped, such as scale 0.1 to 0.25, while NaN, an anisotropy of 3
    // and an unknown mode word raise. Wind updates merge: direction z = 2 is stored as unit length
    // 1, the later zero direction leaves it alone, strength 3 survives because the second call
    // omits it, and gustiness 4 becomes 1.
    EXPECT_EQ(run(R"lua(
        assert(__rendering.setAnisotropy(16) == 8, "clamped to the device")
        assert(__rendering.anisotropy() == 8)
        assert(not pcall(__rendering.setAnisotropy, 3))
        assert(not pcall(__rendering.setCullingMode, "fast"))
        __rendering.setCullingMode("cpu")
        assert(__rendering.getCullingMode() == "cpu")
        assert(__rendering.setResolutionScale(0.1) == 0.25 and __rendering.setResolutionScale(2) == 1)
        assert(not pcall(__rendering.setResolutionScale, 0/0))
        __rendering.setShadows(false)
        assert(__rendering.getShadows() == false)
        __rendering.setProjectionOffset(0.5, -0.25)
        local x, y = __rendering.projectionOffset()
        assert(x == 0.5 and y == -0.25)

        __rendering.setWind({ direction = { x = 0, y = 0, z = 2 }, strength = 3 })
        __rendering.setWind({ gustiness = 4, direction = { x = 0, y = 0, z = 0 } })
        local wind = __rendering.wind()
        assert(wind.direction.z == 1 and wind.strength == 3 and wind.gustiness == 1)

        __rendering.setShadowConfig({ resolution = 10, cascades = 9, distance = -5, softness = 0.5 })
        local config = __rendering.getShadowConfig()
        assert(config.resolution == 64 and config.cascades == 4 and config.distance == 1 and config.softness == 0.5)

        assert(__rendering.setBounds("e1", 0, 0, 0, 1, 1, 1))
        assert(__rendering.setBounds("e2", 1, 0, 0, 0, 1, 1) == false, "inverted")
        assert(__rendering.setBounds("e3", 0, 0, 0, math.huge, 1, 1) == false, "non-finite")
        assert(__rendering.clearBounds("e1") == true and __rendering.clearBounds("e1") == false)

        assert(__rendering.mainCameraView() == nil)
        assert(__rendering.raytraceCapability() == "compute")
    )lua"),
              std::nullopt);
    // Bounds are empty because "e1" was cleared again and the refused "e2" and "e3" were not
    // stored.
    auto settings = rendering_settings();
    EXPECT_EQ(settings.culling_mode, "cpu");
    EXPECT_TRUE(settings.bounds.empty());
}

TEST_F(RenderingTable, CascadesNeedSixteenFiniteNumbersAndAscendingSplits) {
    register_vm(false);
    // Both malformed calls raise with a message naming the broken rule; string.find gets `true` so
    // the text is matched literally. The last call passes five matrices, of which four are kept.
    EXPECT_EQ(run(R"lua(
        local m = {}
        for i = 1, 16 do m[i] = i end
        local ok, message = pcall(__rendering.setShadowCascades, { viewProjs = { { 1, 2 } }, splits = { 1 } })
        assert(not ok and string.find(message, "16 finite", 1, true), message)
        ok, message = pcall(__rendering.setShadowCascades, { viewProjs = { m }, splits = { 5, 1 } })
        assert(not ok and string.find(message, "ascend", 1, true), message)
        __rendering.setShadowCascades({ viewProjs = { m, m, m, m, m }, splits = { 1, 2, 3, 4 }, frameId = 7 })
    )lua"),
              std::nullopt);
    auto cascades = rendering_settings().cascades;
    ASSERT_TRUE(cascades);
    EXPECT_EQ(cascades->view_projs.size(), 4u);
    EXPECT_EQ(cascades->frame_id, 7.0);
    EXPECT_EQ(run("__rendering.clearShadowCascades()"), std::nullopt);
    EXPECT_FALSE(rendering_settings().cascades);
}

}  // namespace
}  // namespace vorn::scripting
