/*
 * Drives flush requests through made-up points in time: poll is handed the current time, so
 * nothing here sleeps. It returns true while the caller must keep waiting and false once the
 * answer holds "ok" or an "ERR:" text. One VFS and one set of counters carry over from request to
 * request, so the steps depend on their order.
 */
#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"
#include "vorn_persistence_core/ids.hpp"
#include "vorn_vfs/flush_request.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;
using namespace std::chrono_literals;

TEST_F(SceneVfsTest, FlushRequestAnswers) {
    SyncCounters counters;
    const auto t0 = std::chrono::steady_clock::now();
    std::string answer;
    FlushRequest caught_up;
    EXPECT_FALSE(caught_up.poll(*vfs, counters, 20s, &answer, t0));
    EXPECT_EQ(answer, "ok");

    ASSERT_TRUE(write("/vorn/source/a.luau", "x"));
    counters.enqueued = 1;
    FlushRequest waiting;
    EXPECT_TRUE(waiting.poll(*vfs, counters, 20s, &answer, t0));
    // Progress seen at 15 s restarts the 20 s limit: at 30 s only 15 s have passed and the wait
    // goes on, at 36 s it is 21 s and the request gives up.
    counters.progress = 1;
    EXPECT_TRUE(waiting.poll(*vfs, counters, 20s, &answer, t0 + 15s));
    EXPECT_TRUE(waiting.poll(*vfs, counters, 20s, &answer, t0 + 30s))
        << "progress restarted the stall clock";
    EXPECT_FALSE(waiting.poll(*vfs, counters, 20s, &answer, t0 + 36s));
    EXPECT_EQ(answer, "ERR:outgoing sync stalled — content may not be saved, retry");

    FlushRequest acknowledged;
    EXPECT_TRUE(acknowledged.poll(*vfs, counters, 20s, &answer, t0));
    counters.completed = 1;
    // The acknowledgement carries the digest of the bytes written above, so the pending write is
    // settled along with the counter.
    vfs->acknowledge_local_write("/vorn/source/a.luau", persistence::sha256_hex("x").str());
    EXPECT_FALSE(acknowledged.poll(*vfs, counters, 20s, &answer, t0 + 1s));
    EXPECT_EQ(answer, "ok");

    FlushRequest failing;
    EXPECT_FALSE(failing.poll(*vfs, counters, 20s, &answer, t0));
    counters.enqueued = 2;
    FlushRequest second;
    EXPECT_TRUE(second.poll(*vfs, counters, 20s, &answer, t0));
    // The failure arrives after this request's first poll. Completed reaching enqueued ends the
    // wait, but the failed upload turns the answer into an error.
    counters.failed = 1;
    counters.completed = 2;
    EXPECT_FALSE(second.poll(*vfs, counters, 20s, &answer, t0 + 1s));
    EXPECT_EQ(answer, "ERR:outgoing sync: 1 upload(s) failed — content may not be saved, retry");
}

}  // namespace
}  // namespace vorn::vfs
