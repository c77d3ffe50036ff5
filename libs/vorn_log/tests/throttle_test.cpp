#include "vorn_log/throttle.hpp"

#include <gtest/gtest.h>

namespace vorn::log {
namespace {

using namespace std::chrono_literals;

TEST(LogThrottle, SuppressesWithinTheIntervalAndCounts) {
    LogThrottle throttle(1s);
    auto t0 = LogThrottle::Clock::time_point{} + 100s;
    auto d = throttle.check(t0);
    EXPECT_TRUE(d.emit);
    EXPECT_EQ(d.count, 1u);
    EXPECT_FALSE(throttle.check(t0 + 100ms).emit);
    EXPECT_FALSE(throttle.check(t0 + 200ms).emit);
    d = throttle.check(t0 + 2s);
    EXPECT_TRUE(d.emit);
    EXPECT_EQ(d.count, 3u);
}

TEST(LogThrottle, NewKeyEmitsAtOnce) {
    LogThrottle throttle(1s);
    auto t0 = LogThrottle::Clock::time_point{} + 100s;
    EXPECT_TRUE(throttle.check_keyed(1, t0).emit);
    EXPECT_FALSE(throttle.check_keyed(1, t0 + 1ms).emit);
    EXPECT_TRUE(throttle.check_keyed(2, t0 + 2ms).emit);
}

TEST(LogThrottle, FlushReportsSuppressedAndForgets) {
    LogThrottle throttle(1s);
    EXPECT_FALSE(throttle.flush().emit);
    auto t0 = LogThrottle::Clock::time_point{} + 100s;
    throttle.check(t0);
    throttle.check(t0 + 1ms);
    auto f = throttle.flush();
    EXPECT_TRUE(f.emit);
    EXPECT_EQ(f.count, 1u);
    EXPECT_TRUE(throttle.check(t0 + 2ms).emit);
}

}  // namespace
}  // namespace vorn::log
