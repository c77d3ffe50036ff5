/*
 * Checks the JSON records of literal resolution in both directions: reading a request strictly
 * into a struct, and writing a response as exact text. No service or session is needed.
 */
#include <gtest/gtest.h>

#include "vorn_engine/resolve_literals.hpp"

namespace vorn::engine {
namespace {

// Strict about known members, yet the unknown "extra" is accepted. A null `line` and an absent
// `prior_resolution` both read as not set.
TEST(ResolveLiteralsRecords, RequestsAreReadStrictly) {
    auto read = read_resolve_literals_request(
        R"({"merged_state_digest":"d","extra":1,"pending":[)"
        R"({"source_path":"/a","literal":"x","via":"require","line":3,)"
        R"("prior_resolution":{"asset_guid":"g","checksum":"c","origin":"local"}},)"
        R"({"source_path":"/b","literal":"y","via":"component","line":null}]})");
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->pending.size(), 2u);
    EXPECT_EQ(read->pending[0].line, 3u);
    EXPECT_EQ(read->pending[0].prior_resolution->origin, "local");
    EXPECT_EQ(read->pending[1].line, std::nullopt);
    EXPECT_FALSE(read->pending[1].prior_resolution);

    // Each text breaks one rule. 4294967296 is 2^32, one more than 32 unsigned bits can hold.
    // Others repeat a member, omit a required one, give one the wrong type, fill
    // `prior_resolution` only partly, or are not a complete JSON object.
    for (
        const char* bad : {
            R"({"merged_state_digest":"d","pending":[{"source_path":"/a","literal":"x","via":"v","line":4294967296}]})",
            R"({"merged_state_digest":"d","pending":[{"source_path":"/a","literal":"x","via":"v","line":-1}]})",
            R"({"merged_state_digest":"d","pending":[{"source_path":"/a","literal":"x"}]})",
            R"({"merged_state_digest":"d","pending":[],"pending":[]})",
            R"({"merged_state_digest":7,"pending":[]})",
            R"({"pending":[]})",
            R"({"merged_state_digest":"d","pending":{}})",
            R"({"merged_state_digest":"d","pending":[{"source_path":"/a","literal":"x","via":"v","prior_resolution":{"asset_guid":"g"}}]})",
            R"([1])",
            R"({"merged_state_digest":)",
        })
        EXPECT_FALSE(read_resolve_literals_request(bad)) << bad;
}

// The output is compared as text, so a changed member order fails even if the JSON means the same.
TEST(ResolveLiteralsRecords, ResponsesKeepTheirMemberOrderAndLeaveUnknownLinesOut) {
    EXPECT_EQ(write_resolve_literals_response({"d", {}, {}}),
              R"({"merged_state_digest":"d","overrides":[],"still_broken":[]})");
    // The override's last field is unset and no "line" member appears, not even as null, whereas
    // the broken literal's 7 is written. The empty checksum is kept as "".
    EXPECT_EQ(
        write_resolve_literals_response({"d",
                                         {{"/a", "x", "require", "g", "", "engine", std::nullopt}},
                                         {{"/b", "y", "tools.use", 7,
                                           "no toolbox of this name is registered in this "
                                           "engine"}}}),
        R"({"merged_state_digest":"d","overrides":[{"source_path":"/a","literal":"x",)"
        R"("via":"require","asset_guid":"g","checksum":"","origin":"engine"}],)"
        R"("still_broken":[{"source_path":"/b","literal":"y","via":"tools.use","line":7,)"
        R"("reason":"no toolbox of this name is registered in this engine"}]})");
}

}  // namespace
}  // namespace vorn::engine
