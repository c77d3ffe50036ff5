#include "test_gpu_device.hpp"
#include "vorn_engine/readback_pool.hpp"

#include <gtest/gtest.h>

#include <gpu/gpu.hpp>

#include <array>
#include <vector>

namespace vorn::engine {
namespace {

class CounterReadbackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        device = test_support::open_test_gpu_device(&error);
        ASSERT_TRUE(device) << error;
        auto made = gpu::create_buffer(
            device->device,
            {"Hi-Z Cull Stats", 8,
             gpu::BufferUsage::Storage | gpu::BufferUsage::CopyDst | gpu::BufferUsage::CopySrc});
        ASSERT_TRUE(made) << made.error();
        stats = *made;
    }

    // One frame's GPU work: the pass leaves `counters` behind and the frame copies them out.
    void frame_copies(CounterReadback& readback, std::array<std::uint32_t, 2> counters) {
        ASSERT_TRUE(
            gpu::queue_write_buffer(device->queue, stats, 0, std::as_bytes(std::span(counters))));
        auto encoder = gpu::create_command_encoder(device->device);
        readback.record_copy(encoder, stats);
        auto commands = gpu::finish(encoder);
        ASSERT_TRUE(commands);
        ASSERT_TRUE(gpu::queue_submit(device->queue, *commands));
    }

    std::shared_ptr<GpuDevice> device;
    gpu::Buffer stats;
};

TEST_F(CounterReadbackTest, SwapsWithoutRecyclingEachMakeANewBuffer) {
    auto pool = ReadbackPool::create(device->device, "Hi-Z Cull Stats Readback", 8);
    ASSERT_TRUE(pool) << pool.error();
    gpu::Buffer first = (*pool)->rotate();
    gpu::Buffer second = (*pool)->rotate();
    gpu::Buffer third = (*pool)->current();
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
    EXPECT_EQ((*pool)->free_count(), 0u);
}

TEST_F(CounterReadbackTest, AnOutstandingMapHoldsBackTheNextUntilItCompletes) {
    auto made = CounterReadback::create(device->device, "Hi-Z Cull Stats Readback", 2);
    ASSERT_TRUE(made) << made.error();
    CounterReadback& readback = **made;

    readback.start();
    EXPECT_FALSE(readback.map_in_flight()) << "nothing copied yet, nothing to map";

    frame_copies(readback, {7, 9});
    EXPECT_TRUE(readback.copy_recorded());
    readback.start();
    EXPECT_TRUE(readback.map_in_flight());
    EXPECT_FALSE(readback.copy_recorded());
    EXPECT_EQ(readback.values(), (std::vector<std::uint32_t>{0, 0})) << "read a frame later";

    // The map has not completed: this frame's copy goes into the new current buffer and the
    // next start leaves it there.
    frame_copies(readback, {11, 13});
    readback.start();
    EXPECT_TRUE(readback.copy_recorded()) << "held for the start after the read completes";
    frame_copies(readback, {21, 23});

    gpu::poll(device->device, true);
    EXPECT_FALSE(readback.map_in_flight());
    EXPECT_EQ(readback.values(), (std::vector<std::uint32_t>{7, 9}));
    EXPECT_EQ(readback.pool().free_count(), 1u) << "a read buffer goes back to the pool";

    readback.start();
    gpu::poll(device->device, true);
    EXPECT_EQ(readback.values(), (std::vector<std::uint32_t>{21, 23})) << "the newest copy";
    EXPECT_EQ(readback.pool().free_count(), 1u) << "two buffers serve the steady state";

    readback.start();
    EXPECT_FALSE(readback.map_in_flight()) << "no copy since: nothing is mapped";
    EXPECT_EQ(readback.values(), (std::vector<std::uint32_t>{21, 23}));
}

}  // namespace
}  // namespace vorn::engine
