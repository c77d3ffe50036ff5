// The sub-allocator on its own, against the test device's memory.

#include "memory.hpp"
#include "gpu/vulkan_interop.hpp"
#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

// Runs a standalone allocator on the fixture's device, so its reports count the blocks this test
// made through it.
class MemoryTest : public GpuTest {
  protected:
    void SetUp() override {
        GpuTest::SetUp();
        // A failed ASSERT in the base SetUp leaves that function but not this one, and adapter and
        // device may still be null.
        if (HasFatalFailure()) return;
        auto handles = adapter_vulkan_handles(adapter);
        allocator.init(reinterpret_cast<VkDevice>(device_vulkan_handles(device).device),
                       reinterpret_cast<VkPhysicalDevice>(handles->physical_device));
    }
    void TearDown() override {
        // The blocks belong to the device, so they go back before the base class drops its handle.
        allocator.shutdown();
        GpuTest::TearDown();
    }
    detail::Allocation allocate(VkDeviceSize size, VkDeviceSize alignment) {
        // The mask ~0u accepts every memory type. On failure the test is marked failed and gets an
        // empty Allocation.
        auto a = allocator.allocate({size, alignment, ~0u}, detail::MemoryUse::GpuOnly, false);
        EXPECT_TRUE(a) << a.error();
        return a ? *a : detail::Allocation{};
    }
    detail::MemoryAllocator allocator;
};

TEST_F(MemoryTest, AllocationsAreAlignedAndDisjoint) {
    auto a = allocate(100, 1);
    auto b = allocate(100, 256);
    auto c = allocate(4000, 64);
    EXPECT_EQ(b.offset % 256, 0u);
    EXPECT_EQ(c.offset % 64, 0u);
    EXPECT_EQ(a.memory, b.memory) << "small allocations share a block";
    EXPECT_GE(b.offset, a.offset + a.size);
    EXPECT_GE(c.offset, b.offset + b.size);
    MemoryReport report = allocator.report();
    EXPECT_EQ(report.allocation_count, 3u);
    EXPECT_EQ(report.block_count, 1u);
    // 100 + 100 + 4000: padding before aligned offsets is not counted as used.
    EXPECT_EQ(report.used_bytes, 4200u);
}

TEST_F(MemoryTest, FreedRangesAreReusedAndCoalesced) {
    auto a = allocate(1024, 256);
    auto b = allocate(1024, 256);
    auto c = allocate(1024, 256);
    allocator.free(b);
    auto again = allocate(1024, 256);
    EXPECT_EQ(again.offset, b.offset) << "the hole is filled first";
    allocator.free(a);
    allocator.free(again);
    allocator.free(c);
    EXPECT_EQ(allocator.report().used_bytes, 0u);
    // With every neighbour merged back, the whole block is one range again.
    auto whole = allocate(detail::MemoryAllocator::kBlockSize / 2, 256);
    // Without merging, the first 3072 bytes would stay split into 1024-byte pieces and this
    // request would land behind them.
    EXPECT_EQ(whole.offset, 0u);
    EXPECT_EQ(allocator.report().block_count, 1u);
}

TEST_F(MemoryTest, LargeAllocationsGetBlocksOfTheirOwnThatGoWithThem) {
    auto small = allocate(256, 256);
    // Half a block still shared one in the test above; one byte more gets its own.
    auto large = allocate(detail::MemoryAllocator::kBlockSize / 2 + 1, 256);
    EXPECT_NE(large.memory, small.memory);
    EXPECT_EQ(allocator.report().block_count, 2u);
    allocator.free(large);
    EXPECT_EQ(allocator.report().block_count, 1u);
    allocator.free(small);
}

}  // namespace
}  // namespace gpu::testing
