// The default material groups every shader falls back on: buffer sizes and contents, when
// they are built again, and the storage placeholder shared by every extra group.

#include "vorn_engine/material_bind_groups.hpp"
#include "test_gpu_device.hpp"
#include "vorn_engine/renderer_state.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>
#include <vorn_log/ring.hpp>

#include <cstring>

namespace vorn::engine {
namespace {

// Checks how the default material bind groups are sized, filled and rebuilt. The uniform tests
// need no GPU: they call the size and byte functions directly and read single floats back, so the
// size has to be asserted before an offset is picked. The fixture shares one device across the
// suite and gives each test fresh groups; its ensure helper runs the call under test and hands
// back the log lines. The tests call it more than once and compare the handles in groups: an equal
// handle means kept, a different one means rebuilt.
float float_at(const std::vector<std::byte>& bytes, std::size_t offset) {
    float value = 0;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

TEST(DefaultMaterialUniform, SizeIsRaisedToSixteenAndRoundedToWholeWords) {
    struct Case {
        std::uint64_t reflected, size;
    };
    // A reflected size below 16 becomes 16, and anything else goes up to the next multiple of 4:
    // 17 gives 20, 190 gives 192, while 192 and 208 are whole words already.
    for (Case c : {Case{0, 16}, {4, 16}, {17, 20}, {190, 192}, {192, 192}, {208, 208}, {256, 256}})
        EXPECT_EQ(default_material_buffer_size(c.reflected), c.size) << c.reflected;
}

TEST(DefaultMaterialUniform, HoldsTheStandardDefaultsCutOrPaddedWithZeros) {
    auto small = default_material_uniform_bytes(16);
    ASSERT_EQ(small.size(), 16u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(float_at(small, i * 4), 1.0f) << i;

    auto large = default_material_uniform_bytes(256);
    ASSERT_EQ(large.size(), 256u);
    // The offsets are byte positions in the uniform, so 108 is word 27 and 128 is word 32. No
    // default lies at byte 192 or beyond, so a request for 256 ends in 64 zero bytes.
    EXPECT_EQ(float_at(large, 108), 0.5f);  // roughness
    EXPECT_EQ(float_at(large, 128), 1.5f);  // ior
    EXPECT_TRUE(std::isinf(float_at(large, 132)));
    EXPECT_EQ(float_at(large, 172), 16.0f);  // max_parallax_layer_count
    EXPECT_EQ(float_at(large, 184), 1.0f);   // occlusion_strength
    for (std::size_t i = 192; i < 256; ++i)
        EXPECT_EQ(large[i], std::byte{0}) << i;
}

class MaterialBindGroupsTest : public ::testing::Test {
  protected:
    // One device for the suite; each case makes its layouts, textures and groups on it.
    static void SetUpTestSuite() {
        std::string error;
        shared_device = test_support::open_checked_test_gpu_device(&error);
        ASSERT_TRUE(shared_device) << error;
    }
    static void TearDownTestSuite() { shared_device.reset(); }

    void SetUp() override {
        // A fatal assertion ends only the function it is in, so a device that failed to open is
        // caught here again before anything dereferences it.
        ASSERT_TRUE(shared_device);
        device = shared_device;
        // The 2 given here is passed again with the layout when ensure builds a group over it;
        // change both together.
        auto made_layout = create_material_bind_group_layout(device->device, 2);
        ASSERT_TRUE(made_layout) << made_layout.error();
        layout = *made_layout;
        auto storage = gpu::create_bind_group_layout(
            device->device, {"extra",
                             {{.binding = 0,
                               .visibility = gpu::ShaderStage::Fragment,
                               .type = gpu::BindingType::ReadOnlyStorageBuffer},
                              {.binding = 3,
                               .visibility = gpu::ShaderStage::Fragment,
                               .type = gpu::BindingType::ReadOnlyStorageBuffer}}});
        ASSERT_TRUE(storage) << storage.error();
        extra = {{0, 3}, *storage};
        auto texture =
            gpu::create_texture(device->device, {.label = "white",
                                                 .size = {1, 1, 1},
                                                 .format = gpu::TextureFormat::RGBA8Unorm,
                                                 .usage = gpu::TextureUsage::TextureBinding});
        ASSERT_TRUE(texture) << texture.error();
        auto view = gpu::create_texture_view(*texture, {});
        ASSERT_TRUE(view) << view.error();
        auto sampler = gpu::create_sampler(device->device, {.label = "linear"});
        ASSERT_TRUE(sampler) << sampler.error();
        defaults = {*view, *sampler};
    }

    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp failed, so the device can still be null.
        if (device) gpu::poll(device->device, true);
    }

    // Ensures "surface" at `size`, returning the log lines it wrote.
    std::vector<std::string> ensure(std::uint64_t size, bool with_extra = false) {
        std::vector<std::string> lines;
        // The listener writes into a local by reference, so it has to be removed before this
        // method returns. A failed call is reported with EXPECT, because ASSERT cannot be used in
        // a method that returns a value.
        log::set_log_listener([&](const log::LogEntry& entry) { lines.push_back(entry.message); });
        auto made = ensure_default_material_bind_group(groups, device->device, device->queue,
                                                       "surface", layout, 2, size,
                                                       with_extra ? &extra : nullptr, defaults);
        log::set_log_listener(nullptr);
        EXPECT_TRUE(made) << made.error();
        return lines;
    }

    static inline std::shared_ptr<GpuDevice> shared_device;
    std::shared_ptr<GpuDevice> device;
    gpu::BindGroupLayout layout;
    PipelineManager::ExtraLayout extra;
    MaterialSlotDefaults defaults;
    MaterialBindGroups groups;
};

// The size compared is the raised one. The second request for 4 becomes 16, matches the 16 held
// and leaves both handles alone; comparing the raw 4 with 16 would rebuild on each call.
TEST_F(MaterialBindGroupsTest, AnUnchangedSizeKeepsTheGroupsAndLogsNothing) {
    EXPECT_FALSE(default_uniform_size(groups, "surface"));
    EXPECT_TRUE(ensure(4).empty());
    EXPECT_EQ(default_uniform_size(groups, "surface"), 16u);
    const gpu::BindGroup first = groups.default_groups.at("surface");
    const gpu::Buffer buffer = groups.uniform_buffers.at("surface");
    EXPECT_TRUE(ensure(4).empty());
    EXPECT_EQ(groups.default_groups.at("surface"), first);
    EXPECT_EQ(groups.uniform_buffers.at("surface"), buffer);
    EXPECT_FALSE(groups.extra_groups.contains("surface"));
    EXPECT_FALSE(groups.dummy_storage) << "no storage group asked for it";
}

TEST_F(MaterialBindGroupsTest, AGrownUniformRebuildsTheGroupAndSaysSoOnce) {
    ensure(192);
    const gpu::BindGroup first = groups.default_groups.at("surface");
    // 208 differs from the 192 held, so the group is replaced and one line is logged. The next
    // call finds 208 and is silent.
    auto lines = ensure(208);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[MaterialBindGroup] Shader 'surface' now reflects a 208-byte material uniform (its "
              "default bind group holds 192) — rebuilding the default group");
    EXPECT_EQ(default_uniform_size(groups, "surface"), 208u);
    EXPECT_NE(groups.default_groups.at("surface"), first);
    EXPECT_TRUE(ensure(208).empty());
}

// The size is 192 both times, so the trigger is the missing extra group alone. The default group
// is replaced along with it, and the log stays empty because the size has not changed. The third
// call finds both groups and keeps them.
TEST_F(MaterialBindGroupsTest, AMissingExtraGroupRebuildsEverythingQuietly) {
    ensure(190);
    const gpu::BindGroup first = groups.default_groups.at("surface");
    EXPECT_TRUE(ensure(190, true).empty());
    EXPECT_EQ(default_uniform_size(groups, "surface"), 192u);
    EXPECT_NE(groups.default_groups.at("surface"), first);
    ASSERT_TRUE(groups.extra_groups.contains("surface"));
    ASSERT_TRUE(groups.dummy_storage);
    EXPECT_EQ(gpu::buffer_size(groups.dummy_storage), 16u);
    const gpu::BindGroup kept = groups.default_groups.at("surface");
    EXPECT_TRUE(ensure(190, true).empty());
    EXPECT_EQ(groups.default_groups.at("surface"), kept);

    // One placeholder serves every shader.
    const gpu::Buffer dummy = groups.dummy_storage;
    auto other = create_default_material_bind_group(groups, device->device, device->queue, "other",
                                                    layout, 2, 64, &extra, defaults);
    ASSERT_TRUE(other) << other.error();
    EXPECT_EQ(groups.dummy_storage, dummy);
    auto again = material_dummy_storage(groups, device->device, device->queue);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, dummy);
}

TEST_F(MaterialBindGroupsTest, ANewLayoutOfTheShaderGetsAGroupBuiltOverIt) {
    ensure(192);
    const gpu::BindGroup first = groups.default_groups.at("surface");
    auto recompiled = create_material_bind_group_layout(device->device, 2);
    ASSERT_TRUE(recompiled);
    // The new layout comes from the same arguments, so only its identity differs. The size still
    // matches, which shows that the layout is compared too and not just the byte count.
    layout = *recompiled;
    EXPECT_TRUE(ensure(192).empty());
    EXPECT_NE(groups.default_groups.at("surface"), first);
}

}  // namespace
}  // namespace vorn::engine
