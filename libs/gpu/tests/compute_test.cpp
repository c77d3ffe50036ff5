/*
 * Runs compute work from pipeline creation to readback and checks the numbers the shaders leave
 * behind. The usual path is layout, pipeline, bind group, recorded pass, finish, submit, then a
 * copy that the CPU can read. Mistakes made while recording come out of finish as an error, which
 * the copy layout test depends on. Later tests repeat the fill dispatch across overlapping frames
 * and across threads, to check resource lifetime and shared use of one device and queue.
 */
#include <thread>

#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

class ComputeTest : public GpuTest {};

TEST_F(ComputeTest, DispatchFillsAStorageBuffer) {
    // The buffer has 24 more words than the shader is told to fill, which leaves room to detect
    // writes past the count.
    constexpr uint32_t kCount = 1000, kCapacity = 1024;
    Buffer data =
        buffer(kCapacity * 4, BufferUsage::Storage | BufferUsage::CopySrc | BufferUsage::CopyDst);
    Buffer params = buffer(16, BufferUsage::Uniform | BufferUsage::CopyDst);
    // The first word is the number of elements and the second the multiplier: with 3, element i
    // becomes i * 3 + 1.
    ASSERT_TRUE(
        queue_write_buffer(queue, params, 0, as_bytes_of(std::vector<uint32_t>{kCount, 3, 0, 0})));
    // Prefilling with 7 gives the untouched tail a known value; without it the check past the
    // count would read undefined contents.
    ASSERT_TRUE(
        queue_write_buffer(queue, data, 0, as_bytes_of(std::vector<uint32_t>(kCapacity, 7))));

    auto group_layout =
        create_bind_group_layout(device, {"fill",
                                          {{0, ShaderStage::Compute, BindingType::StorageBuffer},
                                           {1, ShaderStage::Compute, BindingType::UniformBuffer}}});
    ASSERT_TRUE(group_layout) << group_layout.error();
    auto layout = create_pipeline_layout(device, {"fill", {*group_layout}});
    ASSERT_TRUE(layout) << layout.error();
    auto pipeline = create_compute_pipeline(device, {"fill", *layout, shader("fill.comp")});
    ASSERT_TRUE(pipeline) << pipeline.error();
    BindGroupDescriptor bd{"fill", *group_layout, {}};
    bd.entries.push_back({.binding = 0, .buffer = data});
    bd.entries.push_back({.binding = 1, .buffer = params});
    auto group = create_bind_group(device, bd);
    ASSERT_TRUE(group) << group.error();

    auto encoder = create_command_encoder(device, {"fill"});
    auto pass = begin_compute_pass(encoder);
    pass.set_bind_group(0, *group);  // before the pipeline: bound when it arrives
    pass.set_pipeline(*pipeline);
    // Rounds up to whole groups: (1000 + 63) / 64 = 16. At 64 invocations a group that reaches
    // 1024 elements, so the count in the uniform has to hold back the last 24.
    pass.dispatch_workgroups((kCount + 63) / 64);
    pass.end();
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(queue, *commands));

    auto bytes = read_buffer(data, kCapacity * 4);
    ASSERT_EQ(bytes.size(), kCapacity * 4);
    std::vector<uint32_t> values(kCapacity);
    std::memcpy(values.data(), bytes.data(), bytes.size());
    // The last element in range, 999, must hold 2998.
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_EQ(values[i], i * 3 + 1) << "index " << i;
    EXPECT_EQ(values[kCount], 7u) << "past the count stays untouched";
}

TEST_F(ComputeTest, StorageTextureWrittenByComputeCopiesOutWithPaddedRows) {
    // 100 texels of 4 bytes take 400 bytes, and copy rows must be a multiple of 256, so the pitch
    // becomes 512 with 112 bytes of padding after each row.
    constexpr uint32_t kWidth = 100, kHeight = 60, kRow = 512;  // 400 bytes of texels per row
    auto texture =
        create_texture(device, {.label = "gradient",
                                .size = {kWidth, kHeight, 1},
                                .format = TextureFormat::RGBA8Unorm,
                                .usage = TextureUsage::StorageBinding | TextureUsage::CopySrc});
    ASSERT_TRUE(texture) << texture.error();
    auto view = *create_texture_view(*texture);
    BindGroupLayoutEntry entry{0, ShaderStage::Compute, BindingType::StorageTexture};
    // A storage texture binding also declares its access and format; the format here matches that
    // of the texture bound to it.
    entry.storage_access = StorageTextureAccess::WriteOnly;
    entry.storage_format = TextureFormat::RGBA8Unorm;
    auto group_layout = create_bind_group_layout(device, {"gradient", {entry}});
    ASSERT_TRUE(group_layout) << group_layout.error();
    auto layout = *create_pipeline_layout(device, {"gradient", {*group_layout}});
    auto pipeline = create_compute_pipeline(device, {"gradient", layout, shader("gradient.comp")});
    ASSERT_TRUE(pipeline) << pipeline.error();
    auto group = create_bind_group(
        device, {"gradient", *group_layout, {{.binding = 0, .texture_view = view}}});
    ASSERT_TRUE(group) << group.error();

    Buffer readback = buffer(kRow * kHeight, BufferUsage::MapRead | BufferUsage::CopyDst);
    auto encoder = create_command_encoder(device);
    auto pass = begin_compute_pass(encoder);
    pass.set_pipeline(*pipeline);
    pass.set_bind_group(0, *group);
    // Groups cover 8 by 8 texels, rounded up: 107 / 8 = 13 and 67 / 8 = 8. That spans 104 by 64,
    // so the right and bottom edges are reached; rounding down would leave the last 4 columns and
    // rows unwritten.
    pass.dispatch_workgroups((kWidth + 7) / 8, (kHeight + 7) / 8);
    pass.end();
    copy_texture_to_buffer(encoder, {*texture}, {readback, {0, kRow, kHeight}},
                           {kWidth, kHeight, 1});
    auto commands = finish(encoder);
    ASSERT_TRUE(commands) << commands.error();
    ASSERT_TRUE(queue_submit(queue, *commands));
    auto bytes = read_mapped(readback);
    ASSERT_EQ(bytes.size(), kRow * kHeight);
    // Steps of 7 and 9 sample the image without visiting each texel. Width and height stay below
    // 256, so a coordinate fits in one 8-bit channel and can be compared exactly.
    for (uint32_t y = 0; y < kHeight; y += 7) {
        for (uint32_t x = 0; x < kWidth; x += 9) {
            // Rows are found by the padded pitch, not by the width: texel (9, 7) lies at 7 * 512 +
            // 9 * 4 = 3620.
            const std::byte* p = bytes.data() + y * kRow + x * 4;
            ASSERT_EQ(std::to_integer<uint32_t>(p[0]), x) << x << "," << y;
            ASSERT_EQ(std::to_integer<uint32_t>(p[1]), y) << x << "," << y;
            ASSERT_EQ(std::to_integer<uint32_t>(p[2]), 255u);
        }
    }
}

TEST_F(ComputeTest, CopyRowsMustBeAlignedTo256Bytes) {
    auto texture = *create_texture(device, {.label = "t",
                                            .size = {100, 4, 1},
                                            .format = TextureFormat::RGBA8Unorm,
                                            .usage = TextureUsage::CopySrc});
    Buffer readback = buffer(4096, BufferUsage::MapRead | BufferUsage::CopyDst);
    struct Case {
        const char* name;
        TexelCopyBufferLayout layout;
        Extent3D size;
        const char* expected;
    };
    // A row needs 400 bytes. A pitch of 256 is aligned but too short; 1280 is long enough, but the
    // fourth row would end at 3 * 1280 + 400 = 4240, past 4096. With 512 the data ends at 1936, so
    // only the width of 101 is wrong. The huge pitch is itself a multiple of 256, so it passes the
    // alignment rule and has to be stopped by the size check.
    const Case cases[] = {
        {"unaligned rows", {0, 400, 4}, {100, 4, 1}, "multiple of 256"},
        {"rows too short", {0, 256, 4}, {100, 4, 1}, "too small"},
        {"past the buffer end", {0, 1280, 4}, {100, 4, 1}, "outside the buffer"},
        {"past the texture edge", {0, 512, 4}, {101, 4, 1}, "outside the texture"},
        {"several rows without a row pitch", {0, 0, 0}, {100, 4, 1}, "required"},
        {"row pitch that would wrap the size",
         {0, 0xFFFFFF00u, 0xFFFFFFFFu},
         {100, 4, 1},
         "outside the buffer"},
    };
    for (const Case& c : cases) {
        // A new encoder per case keeps one case's error out of the next.
        auto encoder = create_command_encoder(device);
        copy_texture_to_buffer(encoder, {texture}, {readback, c.layout}, c.size);
        // The copy call returns nothing; its error stays with the encoder and comes out here.
        auto commands = finish(encoder);
        ASSERT_FALSE(commands) << c.name;
        EXPECT_NE(commands.error().find(c.expected), std::string::npos)
            << c.name << ": " << commands.error();
    }
}

}  // namespace
}  // namespace gpu::testing

namespace gpu::testing {
namespace {

// Frames in flight: every frame makes and drops its own buffer and bind group while
// earlier frames may still run. Nothing may be destroyed early (the validation layer
// reports that) and everything must be gone once the GPU is idle.
TEST_F(ComputeTest, TransientResourcesOfPipelinedFramesAreReleasedAfterTheirWork) {
    auto group_layout = fill_group_layout();
    auto layout = *create_pipeline_layout(device, {"fill", {group_layout}});
    auto pipeline = *create_compute_pipeline(device, {"fill", layout, shader("fill.comp")});
    Buffer params = buffer(16, BufferUsage::Uniform | BufferUsage::CopyDst);
    ASSERT_TRUE(
        queue_write_buffer(queue, params, 0, as_bytes_of(std::vector<uint32_t>{4096, 1, 0, 0})));
    // Waits for the parameter upload to finish, so that the baseline does not include memory still
    // held by that work.
    poll(device, true);
    MemoryReport before = device_memory_report(device);

    // Keeps one frame's output alive past the loop for the readback; the other frames drop theirs
    // at the end of the loop body.
    Buffer last_frame;
    for (int frame = 0; frame < 12; ++frame) {
        Buffer values = buffer(4096 * 4, BufferUsage::Storage | BufferUsage::CopySrc);
        auto group = *create_bind_group(
            device, {"frame",
                     group_layout,
                     {{.binding = 0, .buffer = values}, {.binding = 1, .buffer = params}}});
        auto encoder = create_command_encoder(device, {"frame"});
        auto pass = begin_compute_pass(encoder);
        pass.set_pipeline(pipeline);
        pass.set_bind_group(0, group);
        // 64 groups of 64 invocations cover the 4096 elements exactly.
        pass.dispatch_workgroups(64);
        pass.end();
        ASSERT_TRUE(queue_submit(queue, *finish(encoder)));
        // Polls without waiting, so finished frames can be released while newer ones are still
        // running. A waiting poll would serialize the frames and defeat the test.
        poll(device, false);
        last_frame = values;
    }
    auto bytes = read_buffer(last_frame, 4096 * 4);
    uint32_t value = 0;
    std::memcpy(&value, bytes.data() + 4095 * 4, 4);
    // With multiplier 1 the last element is 4095 * 1 + 1 = 4096.
    EXPECT_EQ(value, 4096u);
    // Drops the remaining handle before measuring; otherwise this frame's 16 KiB would still count
    // as used.
    last_frame = nullptr;
    EXPECT_TRUE(poll(device, true));
    EXPECT_EQ(device_memory_report(device).used_bytes, before.used_bytes);
}

}  // namespace
}  // namespace gpu::testing

namespace gpu::testing {
namespace {

TEST_F(ComputeTest, EncodersRecordAndSubmitFromSeveralThreads) {
    auto group_layout = fill_group_layout();
    auto layout = *create_pipeline_layout(device, {"fill", {group_layout}});
    auto pipeline = *create_compute_pipeline(device, {"fill", layout, shader("fill.comp")});
    constexpr int kThreads = 4;
    std::vector<Buffer> outputs;
    std::vector<BindGroup> groups;
    for (int t = 0; t < kThreads; ++t) {
        // The handle goes out of scope after each turn, so from then on the bind group is what
        // keeps the parameters alive for the threads.
        Buffer params = buffer(16, BufferUsage::Uniform | BufferUsage::CopyDst);
        ASSERT_TRUE(queue_write_buffer(
            queue, params, 0, as_bytes_of(std::vector<uint32_t>{256, uint32_t(t + 2), 0, 0})));
        // Separate output buffers mean the threads share the device, queue and pipeline but never
        // write the same results.
        outputs.push_back(buffer(256 * 4, BufferUsage::Storage | BufferUsage::CopySrc));
        groups.push_back(*create_bind_group(device, {"fill",
                                                     group_layout,
                                                     {{.binding = 0, .buffer = outputs.back()},
                                                      {.binding = 1, .buffer = params}}}));
    }
    // Threads count their failures here and the main thread checks the total after joining them.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop changes it while threads start. The
        // other captures are references, valid because the threads are joined before those locals
        // go away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                auto encoder = create_command_encoder(device);
                auto pass = begin_compute_pass(encoder);
                pass.set_pipeline(pipeline);
                pass.set_bind_group(0, groups[t]);
                // Four groups of 64 fill the 256 elements. The five rounds write identical values,
                // so their order does not affect the result.
                pass.dispatch_workgroups(4);
                pass.end();
                auto commands = finish(encoder);
                if (!commands || !queue_submit(queue, *commands)) ++failures;
                poll(device, false);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);
    for (int t = 0; t < kThreads; ++t) {
        auto bytes = read_buffer(outputs[t], 256 * 4);
        uint32_t last = 0;
        std::memcpy(&last, bytes.data() + 255 * 4, 4);
        // The multiplier is the thread number plus 2, so a swapped bind group shows: thread 2 must
        // end with 255 * 4 + 1 = 1021.
        EXPECT_EQ(last, 255u * (t + 2) + 1) << "thread " << t;
    }
}

}  // namespace
}  // namespace gpu::testing
