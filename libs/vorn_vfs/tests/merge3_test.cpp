// Three-way merges of small texts: clean takes of one side, shared changes, conflict blocks and
// the handling of the final newline.

#include "vorn_vfs/merge3.hpp"

#include <gtest/gtest.h>

namespace vorn::vfs {
namespace {

// The final newline ends the last line and does not open another, so "a\nb\n" and "a\nb" split
// alike, and only a second newline adds an empty line. A carriage return stays in its line, which
// makes it count as a difference in a merge.
TEST(Merge3, LinesAreSplitAfterOneTrailingNewline) {
    using L = std::vector<std::string_view>;
    EXPECT_EQ(split_merge_lines(""), L{});
    EXPECT_EQ(split_merge_lines("a\nb\n"), (L{"a", "b"}));
    EXPECT_EQ(split_merge_lines("a\nb"), (L{"a", "b"}));
    EXPECT_EQ(split_merge_lines("\n"), L{""});
    EXPECT_EQ(split_merge_lines("a\n\n"), (L{"a", ""}));
    EXPECT_EQ(split_merge_lines("a\r\nb"), (L{"a\r", "b"}));
}

TEST(Merge3, MatchesFollowALongestCommonSubsequence) {
    const std::vector<std::string_view> side{"x", "Y", "z"}, base{"x", "y", "z"};
    const auto m = lcs_line_matches(side, base);
    // Lines compare case-sensitively, so index 1 (Y against y) has no match and only 0 and 2 are
    // paired.
    EXPECT_EQ(m.size(), 2u);
    EXPECT_EQ(m.at(0), 0u);
    EXPECT_EQ(m.at(2), 2u);
    EXPECT_TRUE(lcs_line_matches({}, base).empty());
}

TEST(Merge3, EachCaseGivesItsTextAndConflictFlag) {
    struct Case {
        const char* name;
        const char* base;
        const char* ours;
        const char* theirs;
        const char* text;
        bool conflicted;
    };
    // The final newline follows the base, not the sides: base "a\nb" with ours "a\nB\n" gives
    // "a\nB", and an empty base gives "p" from two sides that both hold "p\n". A merge that leaves
    // no lines gives empty text even when the base ended in a newline. Equal changes on both sides
    // are taken once; different ones at the same place are put between markers, ours first.
    const Case cases[] = {
        {"one change on each side", "x\ny\nz\n", "x\nY\nz\n", "x\ny\nz\nw\n", "x\nY\nz\nw\n",
         false},
        {"the same change on both sides", "a\nb\nc\n", "a\nB\nc\n", "a\nB\nc\n", "a\nB\nc\n",
         false},
        {"only theirs changed", "a\nb\nc\n", "a\nb\nc\n", "a\nc\n", "a\nc\n", false},
        {"different appends", "a\n", "a\nours\n", "a\ntheirs\n",
         "a\n<<<<<<< ours\nours\n=======\ntheirs\n>>>>>>> theirs\n", true},
        {"both edit one line", "a\nb\nc\n", "a\nB1\nc\n", "a\nB2\nc\n",
         "a\n<<<<<<< ours\nB1\n=======\nB2\n>>>>>>> theirs\nc\n", true},
        {"empty base, different sides", "", "p\nq\n", "r\n",
         "<<<<<<< ours\np\nq\n=======\nr\n>>>>>>> theirs", true},
        {"empty base, equal sides", "", "p\n", "p\n", "p", false},
        {"base without final newline", "a\nb", "a\nB\n", "a\nb\n", "a\nB", false},
        {"everything removed", "a\n", "", "", "", false},
        {"a carriage return makes a line differ", "a\nb\n", "a\nb\r\n", "a\nb\n", "a\nb\r\n",
         false},
        {"a carriage return on both sides differently", "a\n", "a\r\n", "a \n",
         "<<<<<<< ours\na\r\n=======\na \n>>>>>>> theirs\n", true},
    };
    for (const Case& c : cases) {
        const MergeResult merged = merge3(c.base, c.ours, c.theirs);
        EXPECT_EQ(merged.text, c.text) << c.name;
        EXPECT_EQ(merged.conflicted, c.conflicted) << c.name;
    }
}

// Large inputs: a thousand lines with edits far apart on each side merge cleanly.
TEST(Merge3, DistantEditsOfALongFileMergeCleanly) {
    std::string base, ours, theirs, expected;
    for (int n = 0; n < 1000; ++n) {
        const std::string line = "line " + std::to_string(n) + "\n";
        base += line;
        // The edits at 10 and 900 have 889 unchanged lines between them, so each falls in its own
        // region and one side can be taken for each.
        ours += n == 10 ? "ours 10\n" : line;
        theirs += n == 900 ? "theirs 900\n" : line;
        expected += n == 10 ? "ours 10\n" : n == 900 ? "theirs 900\n" : line;
    }
    const MergeResult merged = merge3(base, ours, theirs);
    EXPECT_FALSE(merged.conflicted);
    EXPECT_EQ(merged.text, expected);
}

}  // namespace
}  // namespace vorn::vfs
