/*
 * Times empty passes with GPU timestamp queries and checks that misuse of the queries is caught.
 * Passes write ticks into a query set, a resolve copies them into a buffer, and the test reads
 * that buffer after submission. Both tests skip when the device lacks the feature.
 */
#include "gpu_test_support.hpp"

namespace gpu::testing {
namespace {

class TimestampTest : public GpuTest {};

TEST_F(TimestampTest, PassBoundaryTimestampsIncrease) {
    if (!has(device_features(device), Feature::TimestampQuery)) {
        GTEST_SKIP() << "the adapter has no timestamp queries";
    }
    auto queries = create_query_set(device, {"timing", QueryType::Timestamp, 6});
    ASSERT_TRUE(queries) << queries.error();
    auto target = *create_texture(
        device, {.label = "t", .size = {16, 16, 1}, .usage = TextureUsage::RenderAttachment});
    // Six 8-byte results take 48 bytes. They go to offset 256, which also shows that a non-zero
    // destination offset is respected.
    Buffer resolved = buffer(256 + 48, BufferUsage::QueryResolve | BufferUsage::CopySrc);

    auto encoder = create_command_encoder(device);
    ComputePassDescriptor compute{"timed compute", PassTimestampWrites{*queries, 0, 1}};
    begin_compute_pass(encoder, compute).end();
    RenderPassDescriptor render;
    render.color_attachments = {{*create_texture_view(target)}};
    render.timestamp_writes = PassTimestampWrites{*queries, 2, 3};
    begin_render_pass(encoder, render).end();
    // Queries 4 and 5 are never written and must resolve to zero.
    resolve_query_set(encoder, *queries, 0, 6, resolved, 256);
    ASSERT_TRUE(queue_submit(queue, *finish(encoder)));

    auto bytes = read_buffer(resolved, 256 + 48);
    ASSERT_EQ(bytes.size(), 256u + 48);
    uint64_t ticks[6];
    std::memcpy(ticks, bytes.data() + 256, sizeof ticks);
    EXPECT_GT(ticks[0], 0u);
    // Neighbouring ticks may be equal, as an empty pass can be shorter than one tick. Across both
    // passes the check below demands a real increase.
    for (int i = 1; i < 4; ++i)
        EXPECT_LE(ticks[i - 1], ticks[i]) << "query " << i;
    EXPECT_LT(ticks[0], ticks[3]);
    EXPECT_EQ(ticks[4], 0u);
    EXPECT_EQ(ticks[5], 0u);
    // The period converts ticks to nanoseconds, so the limit of 10e9 is ten seconds.
    double nanoseconds = double(ticks[3] - ticks[0]) * queue_timestamp_period(queue);
    EXPECT_GT(nanoseconds, 0.0);
    EXPECT_LT(nanoseconds, 10e9) << "two empty passes take well under ten seconds";
}

TEST_F(TimestampTest, BadWritesAndResolvesAreRecordingErrors) {
    if (!has(device_features(device), Feature::TimestampQuery)) GTEST_SKIP();
    auto queries = *create_query_set(device, {"timing", QueryType::Timestamp, 2});
    Buffer resolved = buffer(512, BufferUsage::QueryResolve);
    Buffer plain = buffer(512, BufferUsage::CopyDst);
    struct Case {
        const char* name;
        std::function<void(const CommandEncoder&)> record;
    };
    // The set holds indices 0 and 1. The last case starts at 1 and takes 2 queries, so it would
    // need index 2.
    const Case cases[] = {
        {"index past the set",
         [&](auto& e) {
             begin_compute_pass(e, {"", PassTimestampWrites{queries, 0, 2}}).end();
         }},
        {"same index twice",
         [&](auto& e) {
             begin_compute_pass(e, {"", PassTimestampWrites{queries, 1, 1}}).end();
         }},
        {"unaligned destination",
         [&](auto& e) { resolve_query_set(e, queries, 0, 2, resolved, 8); }},
        {"buffer without QueryResolve",
         [&](auto& e) { resolve_query_set(e, queries, 0, 2, plain, 0); }},
        {"range past the set", [&](auto& e) { resolve_query_set(e, queries, 1, 2, resolved, 0); }},
    };
    for (const Case& c : cases) {
        // A new encoder for each case keeps one error from failing the next. Recording itself
        // reports nothing; finish does.
        auto encoder = create_command_encoder(device);
        c.record(encoder);
        EXPECT_FALSE(finish(encoder)) << c.name;
    }
}

}  // namespace
}  // namespace gpu::testing
