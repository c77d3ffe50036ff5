#include "vorn_log/captured_errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace vorn::log {
namespace {

TEST(CapturedErrors, KeepsTheNewestTextsAndEmptiesOnTake) {
    for (int i = 0; i < 300; ++i)
        capture_error("e" + std::to_string(i));
    auto taken = take_captured_errors();
    ASSERT_EQ(taken.size(), kCapturedErrorLimit);
    EXPECT_EQ(taken.front(), "e44");
    EXPECT_EQ(taken.back(), "e299");
    EXPECT_TRUE(take_captured_errors().empty());
}

TEST(CapturedErrors, EachThreadHasItsOwnList) {
    capture_error("main");
    std::thread([] { EXPECT_TRUE(take_captured_errors().empty()); }).join();
    EXPECT_EQ(take_captured_errors(), std::vector<std::string>{"main"});
}

}  // namespace
}  // namespace vorn::log
