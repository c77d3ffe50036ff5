/*
 * Checks buffers by pushing bytes through the library and comparing what comes back. Data enters
 * by a queued write, by staging memory filled in place, or through a mapped range, and mostly
 * leaves through a copy into a readback buffer. Map requests finish asynchronously, so the tests
 * poll with waiting on before they look at a callback's result. The lifetime and sharing tests
 * compare two device memory reports instead of contents, which makes the moment of the first
 * report part of the test.
 */
#include <thread>

#include "gpu/staged_write.hpp"
#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

class BufferTest : public GpuTest {};

TEST_F(BufferTest, QueueWriteThenCopyReadsBackTheSameBytes) {
    std::vector<uint32_t> data(300);
    for (uint32_t i = 0; i < data.size(); ++i)
        data[i] = i * 2654435761u;
    // 300 words of 4 bytes make 1200. CopyDst admits the queue write and CopySrc lets read_buffer
    // copy the contents out again.
    Buffer source = buffer(1200, BufferUsage::CopySrc | BufferUsage::CopyDst);
    ASSERT_TRUE(queue_write_buffer(queue, source, 0, as_bytes_of(data)));
    // A second write over part of the first must land after it.
    ASSERT_TRUE(queue_write_buffer(queue, source, 16, as_bytes_of(std::vector<uint32_t>{9, 9})));
    // Byte offset 16 is word 4, so the two-word overwrite replaces elements 4 and 5 of the
    // expected data. If the writes landed in the other order, those words would still hold the
    // first pattern.
    data[4] = data[5] = 9;
    auto bytes = read_buffer(source, 1200);
    ASSERT_EQ(bytes.size(), 1200u);
    EXPECT_EQ(std::memcmp(bytes.data(), data.data(), 1200), 0);
}

TEST_F(BufferTest, BytesFilledInPlaceReachEveryDestinationInWriteOrder) {
    Buffer first = buffer(64, BufferUsage::CopySrc | BufferUsage::CopyDst);
    Buffer second = buffer(64, BufferUsage::CopySrc | BufferUsage::CopyDst);
    ASSERT_TRUE(queue_write_buffer(queue, first, 0, as_bytes_of(std::vector<uint32_t>(16, 1))));
    const Buffer both[] = {first, second};
    // One staging range of 32 bytes serves both destinations, landing at bytes 16 to 47 of each.
    // The span is filled after the call returns, so the library must not read it before later work
    // is sent.
    auto staged = queue_write_buffers_in_place(queue, both, 16, 32);
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_EQ(staged->size(), 32u);
    for (size_t i = 0; i < staged->size(); ++i)
        (*staged)[i] = std::byte(i + 1);
    // A write queued after the staging lands over it, as two queue writes would.
    ASSERT_TRUE(queue_write_buffer(queue, second, 44, as_bytes_of(std::vector<uint32_t>{0})));
    const auto from_first = read_buffer(first, 64);
    const auto from_second = read_buffer(second, 64);
    ASSERT_EQ(from_first.size(), 64u);
    ASSERT_EQ(from_second.size(), 64u);
    for (size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(from_first[16 + i], std::byte(i + 1)) << i;
        // The later write covers bytes 44 to 47 of the second buffer, which is i = 28 to 31
        // because 16 + 28 = 44. The first buffer keeps the staged values there, which shows that
        // the overwrite touched one destination.
        EXPECT_EQ(from_second[16 + i], i >= 28 ? std::byte{0} : std::byte(i + 1)) << i;
    }
    // Bytes 0 and 48 are the low bytes of words holding 1, on either side of the staged range 16
    // to 47. They catch a copy that starts too early or runs too long.
    EXPECT_EQ(from_first[0], std::byte{1}) << "the first write outside the staged range stays";
    EXPECT_EQ(from_first[48], std::byte{1});
}

TEST_F(BufferTest, MappedAtCreationContentsReachTheGpu) {
    // The buffer has no CopyDst usage, so its contents can come only from the range mapped at
    // creation.
    auto made = create_buffer(device, {"init", 64, BufferUsage::CopySrc, true});
    ASSERT_TRUE(made) << made.error();
    auto range = mapped_range(*made, 0, 64);
    ASSERT_EQ(range.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
        range[i] = std::byte(i);
    // Unmapping hands the bytes over to the GPU, so it has to come before the copy made by
    // read_buffer.
    unmap(*made);
    EXPECT_TRUE(mapped_range(*made, 0, 64).empty()) << "unmapped buffers have no range";
    auto bytes = read_buffer(*made, 64);
    ASSERT_EQ(bytes.size(), 64u);
    for (size_t i = 0; i < 64; ++i)
        ASSERT_EQ(bytes[i], std::byte(i));
}

TEST_F(BufferTest, MapWriteBufferFeedsACopy) {
    Buffer upload = buffer(16, BufferUsage::MapWrite | BufferUsage::CopySrc);
    bool done = false;
    // The callback writes to a local by reference, so the waiting poll below must run it before
    // the test ends.
    map_async(upload, MapMode::Write, 0, 16, [&](MapStatus status) {
        EXPECT_EQ(status, MapStatus::Success);
        done = true;
    });
    poll(device, true);
    ASSERT_TRUE(done);
    auto range = mapped_range(upload, 0, 16);
    ASSERT_EQ(range.size(), 16u);
    std::memset(range.data(), 0xAB, 16);
    unmap(upload);
    auto bytes = read_buffer(upload, 16);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes[15], std::byte{0xAB});
}

TEST_F(BufferTest, InvalidMapRequestsReportValidationErrors) {
    Buffer readable = buffer(64, BufferUsage::MapRead | BufferUsage::CopyDst);
    Buffer plain = buffer(64, BufferUsage::CopyDst);
    struct Case {
        const char* name;
        Buffer buffer;
        MapMode mode;
        uint64_t offset, size;
    };
    // Where a range is given, one thing is wrong with it: offset 4 with size 8 fits in 64 bytes
    // and fails on alignment alone, while 32 + 64 = 96 is aligned but runs past the end.
    const Case cases[] = {{"no map usage", plain, MapMode::Read, 0, 0},
                          {"wrong mode", readable, MapMode::Write, 0, 0},
                          {"unaligned offset", readable, MapMode::Read, 4, 8},
                          {"past the end", readable, MapMode::Read, 32, 64},
                          {"no buffer", nullptr, MapMode::Read, 0, 0}};
    for (const Case& c : cases) {
        // Starting empty separates a callback that never ran from one that reported a status.
        std::optional<MapStatus> status;
        map_async(c.buffer, c.mode, c.offset, c.size, [&](MapStatus s) { status = s; });
        poll(device, true);
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(*status, MapStatus::ValidationError) << c.name;
    }
}

TEST_F(BufferTest, UnmapBeforeCompletionAbortsTheMap) {
    Buffer readable = buffer(64, BufferUsage::MapRead | BufferUsage::CopyDst);
    std::optional<MapStatus> status;
    map_async(readable, MapMode::Read, 0, 64, [&](MapStatus s) { status = s; });
    // The request is still pending here, so unmapping cancels it; the callback must still run,
    // with Aborted, rather than be dropped.
    unmap(readable);
    poll(device, true);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, MapStatus::Aborted);
    EXPECT_TRUE(mapped_range(readable, 0, 64).empty());

    // An abandoned request must not complete a newer one on the same buffer.
    std::vector<MapStatus> statuses;
    map_async(readable, MapMode::Read, 0, 64, [&](MapStatus s) { statuses.push_back(s); });
    unmap(readable);
    map_async(readable, MapMode::Read, 0, 32, [&](MapStatus s) { statuses.push_back(s); });
    poll(device, true);
    // Collecting statuses in a vector checks their order and number too: a stale completion of the
    // first request would add an entry or change one.
    EXPECT_EQ(statuses, (std::vector<MapStatus>{MapStatus::Aborted, MapStatus::Success}));
    // Size 0 asks for the rest of the mapping. The answer is 32 and not 64, so the range comes
    // from the second request.
    EXPECT_EQ(mapped_range(readable, 0, 0).size(), 32u) << "the newer request's range";
}

TEST_F(BufferTest, ReleasedBuffersOutliveTheWorkThatUsesThem) {
    Buffer readback = buffer(4096, BufferUsage::MapRead | BufferUsage::CopyDst);
    // The first queue write creates the long-lived staging memory; measure after it.
    ASSERT_TRUE(queue_write_buffer(queue, buffer(4, BufferUsage::CopyDst), 0,
                                   as_bytes_of(std::vector<uint32_t>{0})));
    poll(device, true);
    // The waiting poll above lets the temporary 4-byte buffer go before the baseline is taken. The
    // readback buffer already exists, so it counts equally in both reports.
    MemoryReport before = device_memory_report(device);
    {
        Buffer source = buffer(4096, BufferUsage::CopySrc | BufferUsage::CopyDst);
        ASSERT_TRUE(
            queue_write_buffer(queue, source, 0, as_bytes_of(std::vector<uint32_t>(1024, 0x5EED))));
        auto encoder = create_command_encoder(device);
        copy_buffer_to_buffer(encoder, source, 0, readback, 0, 4096);
        auto commands = finish(encoder);
        ASSERT_TRUE(commands);
        ASSERT_TRUE(queue_submit(queue, *commands));
    }  // the last handle to `source` goes while the copy may still run; the validation
       // layer would report destroying a buffer that pending work uses
    auto bytes = read_mapped(readback);
    uint32_t last = 0;
    // Byte 4092 is the last of 1024 words, so a copy that was cut short would show here.
    std::memcpy(&last, bytes.data() + 4092, 4);
    EXPECT_EQ(last, 0x5EEDu);
    EXPECT_EQ(device_memory_report(device).used_bytes, before.used_bytes)
        << "finished work released the source";
}

TEST_F(BufferTest, SmallBuffersShareMemoryBlocks) {
    MemoryReport before = device_memory_report(device);
    std::vector<Buffer> buffers;
    for (int i = 0; i < 64; ++i)
        buffers.push_back(buffer(1024, BufferUsage::Storage));
    MemoryReport during = device_memory_report(device);
    // Allocations rise by one per buffer while blocks rise by at most one, so the 64 buffers of 1
    // KiB are carved out of shared memory. Used bytes are compared with "at least" because
    // alignment may add padding.
    EXPECT_EQ(during.allocation_count, before.allocation_count + 64);
    EXPECT_LE(during.block_count, before.block_count + 1);
    EXPECT_GE(during.used_bytes, before.used_bytes + 64 * 1024);
    buffers.clear();
    EXPECT_EQ(device_memory_report(device).used_bytes, before.used_bytes);
}

TEST_F(BufferTest, CreationAndWritesRejectBadRequests) {
    struct Case {
        const char* name;
        BufferDescriptor descriptor;
    };
    const Case cases[] = {
        {"read and write mapping", {"rw", 64, BufferUsage::MapRead | BufferUsage::MapWrite}},
        {"mapped at creation with odd size", {"odd", 6, BufferUsage::CopySrc, true}},
        {"larger than the device allows", {"huge", ~uint64_t{0}, BufferUsage::Storage}},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(create_buffer(device, c.descriptor)) << c.name;

    Buffer target = buffer(64, BufferUsage::CopyDst);
    Buffer no_copy = buffer(64, BufferUsage::Storage);
    std::vector<std::byte> eight(8);
    EXPECT_FALSE(queue_write_buffer(queue, no_copy, 0, eight)) << "no CopyDst";
    EXPECT_FALSE(queue_write_buffer(queue, target, 2, eight)) << "unaligned offset";
    EXPECT_FALSE(queue_write_buffer(queue, target, 60, eight)) << "overrun";
    struct InPlace {
        const char* name;
        Buffer second;
        uint64_t offset, size;
    };
    // The first destination is always the valid target, so the cases with a bad second buffer show
    // that one unusable destination refuses the whole write. In the overrun case 60 + 8 = 68
    // passes the 64-byte end.
    const InPlace in_place[] = {{"no CopyDst among the destinations", no_copy, 0, 8},
                                {"unaligned offset", target, 2, 8},
                                {"unaligned size", target, 0, 6},
                                {"overrun", target, 60, 8},
                                {"no buffer", Buffer{}, 0, 8}};
    for (const InPlace& c : in_place) {
        const Buffer both[] = {target, c.second};
        EXPECT_FALSE(queue_write_buffers_in_place(queue, both, c.offset, c.size)) << c.name;
    }
}

}  // namespace
}  // namespace gpu::testing
