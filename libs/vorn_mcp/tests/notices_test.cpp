#include "vorn_mcp/notices.hpp"

#include <gtest/gtest.h>

namespace vorn::mcp {
namespace {

class Notices : public ::testing::Test {
  protected:
    void SetUp() override { (void)take_pending_notices(); }
    void TearDown() override {
        set_notices_enabled(true);
        (void)take_pending_notices();
    }
};

TEST_F(Notices, RepeatedPostingsCoalesceWithTheirHighestSeverityAndFirstLocation) {
    emit_notice("disk low", {}, NoticeSeverity::Warn, NoticeOrigin::Builtin, "vfs");
    emit_notice("disk low", {{"free", "1"}}, NoticeSeverity::Error, NoticeOrigin::Builtin, "vfs",
                "a.luau:3");
    emit_notice("disk low", {{"free", "0"}}, NoticeSeverity::Info, NoticeOrigin::Builtin, "vfs",
                "b.luau:9");
    emit_notice("disk low", {}, NoticeSeverity::Info, NoticeOrigin::User,
                "vfs");  // another origin, another key
    const auto taken = take_pending_notices();
    ASSERT_EQ(taken.size(), 2u);
    const auto& first = taken[0];
    EXPECT_EQ(first.key, std::string("builtin\x1fvfs\x1f") + "disk low");
    EXPECT_EQ(first.count, 3u);
    EXPECT_EQ(first.severity, NoticeSeverity::Error);
    EXPECT_EQ(first.location, "a.luau:3");
    EXPECT_EQ(first.param_snapshots, (std::vector<NoticeParams>{{{"free", "1"}}, {{"free", "0"}}}))
        << "postings without parameters add no snapshot";
    EXPECT_TRUE(take_pending_notices().empty()) << "a drain takes everything";
}

TEST_F(Notices, SnapshotsStopAtEightAndLaterOnesAreCounted) {
    for (int i = 0; i < 9; ++i)
        emit_notice("t", {{"i", std::to_string(i)}}, NoticeSeverity::Info, NoticeOrigin::Trusted,
                    "s");
    const auto taken = take_pending_notices();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].param_snapshots.size(), kNoticeParamSnapshots);
    EXPECT_EQ(taken[0].dropped_snapshots, 1u);
}

TEST_F(Notices, SuppressedKeysOnlyCountAndSwitchedOffNoticesVanish) {
    const auto key = notice_key(NoticeOrigin::Trusted, "s", "noisy");
    suppress_notice_key(key);
    emit_notice("noisy", {}, NoticeSeverity::Error, NoticeOrigin::Trusted, "s");
    emit_notice("noisy", {}, NoticeSeverity::Error, NoticeOrigin::Trusted, "s");
    EXPECT_TRUE(pending_notices().empty());
    EXPECT_EQ(suppressed_notice_count(key), 2u);
    unsuppress_notice_key(key);
    EXPECT_EQ(suppressed_notice_count(key), std::nullopt);

    set_notices_enabled(false);
    emit_notice("noisy", {}, NoticeSeverity::Error, NoticeOrigin::Trusted, "s");
    EXPECT_TRUE(pending_notices().empty());
}

}  // namespace
}  // namespace vorn::mcp
