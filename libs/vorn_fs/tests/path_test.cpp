#include <gtest/gtest.h>

#include "vorn_fs/file_system.hpp"
#include "vorn_fs/path.hpp"

namespace vorn::fs {
namespace {

TEST(NormalizePath, SegmentRules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {".", ""},
        {"a/..", ""},
        {"/a//b/./c", "/a/b/c"},
        {"../x", "x"},
        {"/x/../../y", "/y"},
        {"a/b/../c/", "a/c"},
        {" a", " a"},
        {"a\\b", "a\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

TEST(Utf8, ValidityAndLossyDecoding) {
    EXPECT_TRUE(is_valid_utf8(std::string_view("h\xC3\xA9llo")));
    EXPECT_FALSE(is_valid_utf8(std::string_view("\xC0\xAF")));      // overlong
    EXPECT_FALSE(is_valid_utf8(std::string_view("\xED\xA0\x80")));  // surrogate
    EXPECT_FALSE(is_valid_utf8(std::string_view("\xE2\x82")));      // truncated
    EXPECT_EQ(utf8_lossy(std::string_view("a\xFF"
                                          "b")),
              "a\xEF\xBF\xBD"
              "b");
}

}  // namespace
}  // namespace vorn::fs
