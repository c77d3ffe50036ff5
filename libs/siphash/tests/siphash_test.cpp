#include <gtest/gtest.h>

#include "siphash/siphash.hpp"

using vorn::hash::SipHasher;

TEST(SipHash, MatchesThePublishedReferenceVector) {
    // SipHash-2-4, key 00..0f, message 00..0e: the reference implementation's vector.
    std::uint64_t k0 = 0, k1 = 0;
    for (int i = 0; i < 8; ++i)
        k0 |= static_cast<std::uint64_t>(i) << (8 * i);
    for (int i = 0; i < 8; ++i)
        k1 |= static_cast<std::uint64_t>(i + 8) << (8 * i);
    SipHasher<2, 4> hasher(k0, k1);
    for (int i = 0; i < 15; ++i)
        hasher.write_byte(static_cast<unsigned char>(i));
    EXPECT_EQ(hasher.finish(), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, FeedingInPiecesOrAsIntegersGivesTheSameDigest) {
    // The incremental state must carry a partial word across writes of any size.
    const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    SipHasher<1, 3> whole(0, 0);
    whole.write(bytes, sizeof bytes);
    SipHasher<1, 3> pieces(0, 0);
    pieces.write(bytes, 3);
    pieces.write(std::string_view(reinterpret_cast<const char*>(bytes + 3), 5));
    pieces.write_le(0x0b0a09, 3);
    EXPECT_EQ(whole.finish(), pieces.finish());
}
