#pragma once
// Line-based three-way merge of two versions of a text against their common ancestor. Regions
// that only one side changed are taken from that side; regions both changed differently become
// a conflict block between "<<<<<<< ours", "=======" and ">>>>>>> theirs".

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vorn::vfs {

struct MergeResult {
    std::string text;
    bool conflicted = false;
};

MergeResult merge3(std::string_view base, std::string_view ours, std::string_view theirs);

// The lines of a text: one trailing "\n" is dropped, the rest split at every "\n" ("\r" stays
// in its line); an empty text has no lines.
std::vector<std::string_view> split_merge_lines(std::string_view text);

// Side line index -> base line index of a longest common subsequence of the two lists.
std::unordered_map<std::size_t, std::size_t> lcs_line_matches(
    const std::vector<std::string_view>& side, const std::vector<std::string_view>& base);

}  // namespace vorn::vfs
