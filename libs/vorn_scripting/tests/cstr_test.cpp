#include "vorn_scripting/cstr.hpp"
#include "luau_fixture.hpp"

#include "vorn_log/ring.hpp"

#include <string>

namespace vorn::scripting {
namespace {

using namespace std::string_literals;

TEST(CStringPolicies, StripRemovesEveryNul) {
    struct Case {
        std::string input, expected;
    };
    for (const auto& c :
         std::vector<Case>{{"a\0b\0"s, "ab"}, {"\0\0\0"s, ""}, {"plain", "plain"}, {"", ""}}) {
        EXPECT_EQ(cstring_strip_nuls(c.input), c.expected);
        EXPECT_EQ(cstring_strip_nuls_owned(c.input), c.expected);
    }
}

TEST(CStringPolicies, EmptyPolicyLogsThePositionOfTheFirstNul) {
    log::log_ring_clear();
    EXPECT_EQ(cstring_or_empty_logged("a\0b\0"s), "");
    auto entries = log::log_ring_snapshot();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, "WARN");
    EXPECT_EQ(entries[0].type, "SCRIPT");
    EXPECT_EQ(entries[0].message,
              "[FFI] CString conversion failed (null byte at position 1) — truncating to empty");
    EXPECT_EQ(cstring_or_empty_logged_owned("clean"), "clean");
}

TEST(CStringPolicies, FallibleConversionReportsPositionAndBytes) {
    auto ok = cstring_new("name");
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, "name");
    auto failed = cstring_new("ab\0c"s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().position, 2u);
    EXPECT_EQ(failed.error().bytes, "ab\0c"s);
}

TEST(LuauStringReading, EndsAtFirstNulAndReplacesInvalidUtf8) {
    struct Case {
        std::string bytes, expected;
    };
    for (const auto& c : std::vector<Case>{
             {"ab\0cd"s, "ab"},
             {"a\xffz", "a\xEF\xBF\xBDz"},
             {"caf\xC3\xA9", "caf\xC3\xA9"},
             {"\xE2\x82", "\xEF\xBF\xBD"},  // a cut-off three-byte sequence is one replacement
         }) {
        EXPECT_EQ(engine_string_from_luau_bytes(c.bytes), c.expected);
    }
}

class LuauStringRead : public testing::LuauFixture {};

TEST_F(LuauStringRead, ReadsStringsAndNumbersOnly) {
    lua_pushlstring(L, "ab\0cd", 5);
    EXPECT_EQ(luau_read_string(L, -1), "ab");
    lua_pushnumber(L, 42);
    EXPECT_EQ(luau_read_string(L, -1), "42");
    lua_newtable(L);
    EXPECT_EQ(luau_read_string(L, -1), std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting
