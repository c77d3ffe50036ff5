/*
 * Merges two edited texts against their common base, line by line. Each side is matched to the
 * base by longest common subsequence, and base lines matched on both sides serve as anchors. The
 * main loop moves one cursor per text: it copies anchored lines through and treats the lines
 * between anchors as a chunk, taken from whichever side changed it. A chunk changed differently on
 * both sides is written between conflict markers and flagged in the result.
 */
#include "vorn_vfs/merge3.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_set>

namespace vorn::vfs {

namespace {

using Lines = std::vector<std::string_view>;
using Matches = std::unordered_map<std::size_t, std::size_t>;

bool chunk_equal(const Lines& a, std::size_t a_begin, std::size_t a_end, const Lines& b,
                 std::size_t b_begin, std::size_t b_end) {
    // Must come first: std::equal with three iterators reads as many lines from `b` as the range
    // in `a` holds.
    if (a_end - a_begin != b_end - b_begin) return false;
    return std::equal(a.begin() + static_cast<std::ptrdiff_t>(a_begin),
                      a.begin() + static_cast<std::ptrdiff_t>(a_end),
                      b.begin() + static_cast<std::ptrdiff_t>(b_begin));
}

// From `from` on, the first side line matched to the anchor (or the end of the side).
std::size_t chunk_end(const Lines& side, const Matches& matches, std::size_t from,
                      std::optional<std::size_t> anchor) {
    if (!anchor) return side.size();
    for (std::size_t i = from; i < side.size(); ++i) {
        auto it = matches.find(i);
        if (it != matches.end() && it->second == *anchor) return i;
    }
    return side.size();
}

bool maps_to(const Matches& matches, std::size_t side, std::size_t base) {
    auto it = matches.find(side);
    return it != matches.end() && it->second == base;
}

}  // namespace

// The views point into `text`, which must outlive them. One final newline is dropped, so `a\nb\n`
// gives 2 lines and `a\n\n` gives `a` and an empty line; empty text gives no lines.
std::vector<std::string_view> split_merge_lines(std::string_view text) {
    std::vector<std::string_view> out;
    if (text.empty()) return out;
    if (text.back() == '\n') text.remove_suffix(1);
    std::size_t start = 0;
    for (;;) {
        const auto nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::unordered_map<std::size_t, std::size_t> lcs_line_matches(const Lines& a, const Lines& b) {
    const std::size_t n = a.size(), m = b.size();
    const std::size_t width = m + 1;
    // `at(i, j)` is the longest match between the tails starting at `i` and `j`, so filling runs
    // backwards from a border of zeros. Memory grows with the product of the line counts: two
    // texts of 1000 lines take about 4 MB.
    std::vector<std::uint32_t> table((n + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            at(i, j) = a[i] == b[j] ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));
    Matches out;
    std::size_t i = 0, j = 0;
    while (i < n && j < m) {
        if (a[i] == b[j]) {
            out.emplace(i++, j++);
        } else if (at(i + 1, j) < at(i, j + 1)) {
            ++j;
        } else {
            // A tie advances `a`. With a = x, y and b = y, x this skips x and matches y, giving
            // the pair 1 to 0.
            ++i;
        }
    }
    return out;
}

MergeResult merge3(std::string_view base_text, std::string_view ours_text,
                   std::string_view theirs_text) {
    const Lines base = split_merge_lines(base_text);
    const Lines ours = split_merge_lines(ours_text);
    const Lines theirs = split_merge_lines(theirs_text);
    const Matches mo = lcs_line_matches(ours, base);
    const Matches mt = lcs_line_matches(theirs, base);
    // The base lines each side kept; an anchor has to be in both sets.
    std::unordered_set<std::size_t> so, st;
    for (const auto& [side, b] : mo)
        so.insert(b);
    for (const auto& [side, b] : mt)
        st.insert(b);

    MergeResult result;
    std::vector<std::string_view> out;
    auto emit = [&](const Lines& from, std::size_t begin, std::size_t end) {
        out.insert(out.end(), from.begin() + static_cast<std::ptrdiff_t>(begin),
                   from.begin() + static_cast<std::ptrdiff_t>(end));
    };
    std::size_t k = 0, i = 0, t = 0;
    for (;;) {
        if (k < base.size() && i < ours.size() && t < theirs.size() && maps_to(mo, i, k) &&
            maps_to(mt, t, k)) {
            out.push_back(base[k]);
            ++k, ++i, ++t;
            continue;
        }
        if (k >= base.size() && i >= ours.size() && t >= theirs.size()) break;
        // With base a b c, ours a X c and theirs a b c d, line a is copied, then the anchor is
        // index 2. Only ours differs before it, so X is taken; c is copied, and the last chunk,
        // which has no anchor, adds d.
        std::optional<std::size_t> anchor;
        for (std::size_t a = k; a < base.size(); ++a)
            if (so.contains(a) && st.contains(a)) {
                anchor = a;
                break;
            }
        const std::size_t a = anchor.value_or(base.size());
        const std::size_t ours_end = chunk_end(ours, mo, i, anchor);
        const std::size_t theirs_end = chunk_end(theirs, mt, t, anchor);
        // This holds only with an anchor: without one, all three cursors would be at their ends
        // and the loop would have stopped above. So `base[k]` is a valid line.
        if (a == k && ours_end == i && theirs_end == t) {
            // An anchor the stable-line test did not take (the matches disagree with it): keep
            // the base line rather than loop on an empty chunk.
            out.push_back(base[k]);
            if (i < ours.size() && maps_to(mo, i, k)) ++i;
            if (t < theirs.size() && maps_to(mt, t, k)) ++t;
            ++k;
            continue;
        }
        const bool ours_changed = !chunk_equal(ours, i, ours_end, base, k, a);
        const bool theirs_changed = !chunk_equal(theirs, t, theirs_end, base, k, a);
        if (ours_changed && theirs_changed) {
            // The same edit on both sides is written once and is no conflict.
            if (chunk_equal(ours, i, ours_end, theirs, t, theirs_end)) {
                emit(ours, i, ours_end);
            } else {
                out.push_back("<<<<<<< ours");
                emit(ours, i, ours_end);
                out.push_back("=======");
                emit(theirs, t, theirs_end);
                out.push_back(">>>>>>> theirs");
                result.conflicted = true;
            }
        } else if (ours_changed) {
            emit(ours, i, ours_end);
        } else if (theirs_changed) {
            emit(theirs, t, theirs_end);
        } else {
            emit(base, k, a);
        }
        // The cursors move to the ends of the chunk, so the next pass can take the anchor as a
        // stable line.
        i = ours_end;
        t = theirs_end;
        k = a;
    }
    for (std::size_t n = 0; n < out.size(); ++n) {
        if (n > 0) result.text += '\n';
        result.text += out[n];
    }
    // The base alone decides the final newline, whatever the two sides end with; an empty result
    // gets none.
    if (!out.empty() && !base_text.empty() && base_text.back() == '\n') result.text += '\n';
    return result;
}

}  // namespace vorn::vfs
