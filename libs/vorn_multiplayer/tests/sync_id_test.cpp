#include <gtest/gtest.h>

#include "siphash/siphash.hpp"
#include "vorn_multiplayer/sync_id.hpp"

namespace vorn::multiplayer {
namespace {

TEST(SyncId, DerivationMatchesTheWorkedValues) {
    UsedSyncIds used;
    EXPECT_EQ(derive_sync_id(used, "s", "k"), 0xF5EF7323D12403DFull);
    // Taken now, so the same texts rehash once with attempt 1.
    EXPECT_EQ(derive_sync_id(used, "s", "k"), 0x68912CBA6094900Full);
    EXPECT_EQ(used.size(), 2u);

    UsedSyncIds fresh;
    EXPECT_EQ(collision_resolve(fresh, 0), 0xF9F44C1F2CBD391Bull);
    EXPECT_TRUE(fresh.contains(0xF9F44C1F2CBD391Bull));
}

// The rehash step, written out: a fresh hasher over the length, the text, the candidate and
// the attempt.
SyncId rehash(SyncId candidate, std::uint32_t attempt) {
    hash::SipHasher13 hasher(0, 0);
    hasher.write_le(17, 8);
    hasher.write("collision_resolve");
    hasher.write_le(candidate, 8);
    hasher.write_le(attempt, 4);
    return hasher.finish();
}

TEST(SyncId, EachRehashStartsFromThePreviousCandidate) {
    const SyncId c0 = 0xF5EF7323D12403DFull, c1 = 0x68912CBA6094900Full;
    ASSERT_EQ(rehash(c0, 1), c1);
    UsedSyncIds used{c0, c1};
    EXPECT_EQ(collision_resolve(used, c0), rehash(c1, 2));
    EXPECT_EQ(used.size(), 3u);
}

TEST(SyncId, FreshSetsAgreeAndTextsAreTerminated) {
    UsedSyncIds a, b;
    EXPECT_EQ(derive_sync_id(a, "scene", "ent_1"), derive_sync_id(b, "scene", "ent_1"));
    UsedSyncIds c, d;
    EXPECT_NE(derive_sync_id(c, "ab", "c"), derive_sync_id(d, "a", "bc"));
}

TEST(SyncId, DebugText) {
    EXPECT_EQ(sync_id_text(42), "SyncId(0x000000000000002a)");
    EXPECT_EQ(sync_id_text(~0ull), "SyncId(0xffffffffffffffff)");
}

}  // namespace
}  // namespace vorn::multiplayer
