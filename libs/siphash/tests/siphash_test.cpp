#include <gtest/gtest.h>

#include "siphash/siphash.hpp"
#include "siphash/text_cache.hpp"

#include <string>
#include <string_view>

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

// A cache that returned another text's value would hand one tool's parse to another; the parts'
// boundaries are part of the key for the same reason.
TEST(TextCache, MakesEachDistinctInputOnceAndKeepsInputsApart) {
    vorn::hash::TextCache<std::string> cache(16);
    int made = 0;
    auto joined = [&](std::string_view a, std::string_view b) {
        return cache.get({a, b}, [&] {
            ++made;
            return std::string(a) + "|" + std::string(b);
        });
    };
    struct Case {
        std::string_view a, b, expected;
        int made_after;
    };
    const Case cases[] = {
        {"ab", "c", "ab|c", 1},
        {"a", "bc", "a|bc", 2},  // same bytes, other split
        {"ab", "c", "ab|c", 2},  // seen: not made again
        {"", "abc", "|abc", 3},
        {"abc", "", "abc|", 4},
        {std::string_view("a\0b", 3), "", std::string_view("a\0b|", 4), 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(*joined(c.a, c.b), c.expected);
        EXPECT_EQ(made, c.made_after) << c.a << "|" << c.b;
    }
    EXPECT_EQ(joined("ab", "c").get(), joined("ab", "c").get());
}

TEST(TextCache, StartsOverPastItsCapacityAndKeepsHandedOutValues) {
    vorn::hash::TextCache<std::string> cache(3);
    auto first = cache.get({"one"}, [] { return std::string("1"); });
    for (std::string_view text : {"two", "three", "four"})
        cache.get({text}, [&] { return std::string(text); });
    EXPECT_LE(cache.size(), 3u);
    EXPECT_EQ(*first, "1");
    int made = 0;
    cache.get({"one"}, [&] {
        ++made;
        return std::string("1");
    });
    EXPECT_EQ(made, 1);
}
