/*
 * Round-trips buffers through zstd_encode and zstd_decode to pin down the decoder's two bounds:
 * how many bytes it returns and how far it keeps counting the decoded size. Broken input must come
 * back as an error result, and concatenated frames must decode as one stream.
 */
#include <gtest/gtest.h>

#include "zstd_util.hpp"

namespace vorn::pack {
namespace {

using persistence::Bytes;

TEST(ZstdDecode, KeepsAtMostWhatItIsAllowedAndCountsTheRest) {
    Bytes plain(300000, 'a');
    // Breaks up the uniform run with the index's low eight bits (259 stores 3), so misplaced
    // output fails the prefix comparison.
    for (std::size_t i = 0; i < plain.size(); i += 7)
        plain[i] = static_cast<std::uint8_t>(i);
    Bytes frame = zstd_encode(plain, 3).value();
    struct Case {
        std::uint64_t keep, count_limit;
        std::size_t kept;
        std::uint64_t total;
    };
    const Case cases[] = {
        {1000000, 1000000, plain.size(), plain.size()},
        {plain.size(), plain.size() + 1, plain.size(), plain.size()},
        {10, 1000000, 10, plain.size()},
        {0, 1000000, 0, plain.size()},
    };
    for (const auto& c : cases) {
        auto d = zstd_decode(frame, c.keep, c.count_limit);
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ(d->bytes.size(), c.kept) << c.keep;
        EXPECT_EQ(d->total, c.total) << c.keep;
        EXPECT_TRUE(std::equal(d->bytes.begin(), d->bytes.end(), plain.begin()));
    }
    // Counting stops soon after the limit instead of decoding everything.
    auto limited = zstd_decode(frame, 0, 1000);
    ASSERT_TRUE(limited.ok());
    // A total above the limit shows that counting was cut off; the exact overshoot is left open.
    EXPECT_GT(limited->total, 1000u);
    EXPECT_LT(limited->total, plain.size());
}

TEST(ZstdDecode, RejectsBrokenStreams) {
    Bytes frame = zstd_encode(Bytes(5000, 'z'), 3).value();
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", Bytes{}},
        {"not zstd", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"cut short", Bytes(frame.begin(), frame.end() - 3)},
    };
    // Both limits far exceed 5000 bytes, so only the broken input can cause the failure.
    for (const auto& [name, bytes] : cases)
        EXPECT_FALSE(zstd_decode(bytes, 1 << 20, 1 << 20).ok()) << name;
}

TEST(ZstdDecode, TwoFramesBackToBackDecodeAsOne) {
    Bytes a = zstd_encode(Bytes(100, 'a'), 3).value();
    Bytes b = zstd_encode(Bytes(50, 'b'), 3).value();
    a.insert(a.end(), b.begin(), b.end());
    auto d = zstd_decode(a, 1000, 1000);
    ASSERT_TRUE(d.ok()) << d.error();
    // Stopping after the first frame would give 100.
    EXPECT_EQ(d->total, 150u);
}

}  // namespace
}  // namespace vorn::pack
