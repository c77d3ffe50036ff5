#pragma once
// Folding for code editors of Luau source: the function and type regions of a text, the view
// with folded regions reduced to their first and last lines, and an edit of that view carried
// back to the source.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::ui {

struct FoldRegion {
    enum class Kind : std::uint8_t { Function, Type };
    std::uint32_t start = 0, end = 0;  // 0-based lines, start < end
    Kind kind = Kind::Function;
    bool operator==(const FoldRegion&) const = default;
};

// Lines at "\n", each without a trailing "\r"; a final "\n" starts no further line.
std::vector<std::string_view> source_lines(std::string_view text);

// The regions sorted by (start, end).
std::vector<FoldRegion> detect_fold_regions(std::string_view text);

// Start line to region; of several starting on a line the longest.
std::map<std::uint32_t, FoldRegion> fold_region_map(const std::vector<FoldRegion>& regions);

// The stored fold state without entries that start no region, in stored order.
std::vector<std::uint32_t> live_fold_state(const std::vector<std::uint32_t>& stored,
                                           const std::vector<FoldRegion>& regions);

struct FoldedView {
    std::string text;
    std::vector<std::uint32_t> rows;  // the source line of each shown row
    bool folded = false;              // some fold is active
};
FoldedView build_folded_view(std::string_view source, const std::vector<FoldRegion>& regions,
                             const std::vector<std::uint32_t>& fold_state);

struct FoldedEdit {
    std::optional<std::string> source;  // when a line changed
    std::vector<std::uint32_t> fold_state;
};
FoldedEdit merge_folded_edit(std::string_view source, std::string_view edited,
                             const std::vector<std::uint32_t>& rows,
                             const std::vector<FoldRegion>& regions,
                             const std::set<std::uint32_t>& folded);

// The line number as the gutter shows it: right-aligned in three characters.
std::string gutter_number(std::uint32_t line);

}  // namespace vorn::ui
