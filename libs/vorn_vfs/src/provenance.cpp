/*
 * Remembers, per path, the text a file started from and reports how its current text departs from
 * it. An entry holds either a base text with its label or an empty optional, meaning the path was
 * recorded as absent. The diff answers with whole JSON content for a path without a base, and with
 * line operations against the base otherwise. All store methods take the same lock, so each call
 * sees and changes the map as one step.
 */
#include "vorn_vfs/provenance.hpp"

#include <algorithm>
#include <cstdint>

#include "json_reader.hpp"

namespace vorn::vfs {

namespace {

constexpr std::string_view kProvenanceLibs = "/vorn/source/libs/";

// The returned views point into text, which must outlive them. A final newline adds no empty line
// and a trailing CR is dropped, so "a\r\nb\n" and "a\nb" both give "a", "b".
std::vector<std::string_view> diff_lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

// Text that parses strictly is re-dumped as that JSON value; anything else becomes a JSON string,
// so hello turns into "hello" with its quotes.
std::string as_json_content(std::string_view text) {
    if (auto parsed = detail::parse_json_strict(text)) return parsed->dump();
    return detail::Json(std::string(text)).dump();
}

}  // namespace

std::string provenance_label(std::string_view path) {
    if (path.starts_with(kProvenanceLibs)) path.remove_prefix(kProvenanceLibs.size());
    return std::string(path);
}

// Fills a longest-common-subsequence table and walks it back from the end. Base "a\nb" against
// "a\nc" gives Keep, Delete, Insert ["c"]. Time and memory grow with the product of both line
// counts.
std::vector<LineOp> line_diff(std::string_view base, std::string_view current) {
    const auto a = diff_lines(base);
    const auto b = diff_lines(current);
    const std::size_t n = a.size(), m = b.size(), width = m + 1;
    // Row 0 and column 0 stay zero: they stand for an empty prefix, which shares no lines with
    // anything.
    std::vector<std::uint32_t> table((n + 1) * width, 0);
    auto at = [&](std::size_t i, std::size_t j) -> std::uint32_t& { return table[i * width + j]; };
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            at(i, j) =
                a[i - 1] == b[j - 1] ? at(i - 1, j - 1) + 1 : std::max(at(i - 1, j), at(i, j - 1));
    // Collected backwards: Keep, Delete, or the inserted line.
    struct Step {
        LineOp::Kind kind;
        std::string_view line;
    };
    std::vector<Step> steps;
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
        if (i > 0 && j > 0 && a[i - 1] == b[j - 1]) {
            steps.push_back({LineOp::Kind::Keep, {}});
            --i, --j;
        } else if (j == 0) {
            steps.push_back({LineOp::Kind::Delete, {}});
            --i;
        } else if (i == 0 || at(i, j - 1) >= at(i - 1, j)) {
            // A tie picks Insert while walking backwards, so after the reversal a replaced line
            // reads as Delete followed by Insert.
            steps.push_back({LineOp::Kind::Insert, b[j - 1]});
            --j;
        } else {
            steps.push_back({LineOp::Kind::Delete, {}});
            --i;
        }
    }
    std::reverse(steps.begin(), steps.end());
    std::vector<LineOp> ops;
    for (const Step& step : steps) {
        // Keep and Delete each consume exactly one base line and carry no text; neighbouring
        // inserted lines are merged into one operation.
        if (step.kind != LineOp::Kind::Insert) {
            ops.push_back({step.kind, {}});
        } else if (!ops.empty() && ops.back().kind == LineOp::Kind::Insert) {
            ops.back().lines.emplace_back(step.line);
        } else {
            ops.push_back({LineOp::Kind::Insert, {std::string(step.line)}});
        }
    }
    return ops;
}

void ProvenanceStore::record(const std::string& path, std::string label, std::string text) {
    std::lock_guard guard(lock_);
    entries_[path] = ProvenanceBase{std::move(label), std::move(text)};
}

// An existing entry wins, so a base recorded earlier is not lost; record, in contrast, overwrites.
void ProvenanceStore::record_absent(const std::string& path) {
    std::lock_guard guard(lock_);
    entries_.try_emplace(path, std::nullopt);
}

void ProvenanceStore::forget(const std::string& path) {
    std::lock_guard guard(lock_);
    entries_.erase(path);
}

void ProvenanceStore::forget_tree(const std::string& path) {
    std::lock_guard guard(lock_);
    // The separator test keeps siblings apart: forgetting "/a" drops "/a" and "/a/b" but leaves
    // "/ab".
    std::erase_if(entries_, [&](const auto& entry) {
        const std::string& p = entry.first;
        return p == path || (p.size() > path.size() && p.starts_with(path) &&
                             (path.ends_with('/') || p[path.size()] == '/'));
    });
}

// The outer optional is empty when nothing was recorded, the inner one when the path was recorded
// as absent. A found entry is removed.
std::optional<std::optional<ProvenanceBase>> ProvenanceStore::take(const std::string& path) {
    std::lock_guard guard(lock_);
    auto it = entries_.find(path);
    if (it == entries_.end()) return std::nullopt;
    auto out = std::move(it->second);
    entries_.erase(it);
    return out;
}

bool ProvenanceStore::has(const std::string& path) const {
    std::lock_guard guard(lock_);
    return entries_.contains(path);
}

std::vector<std::string> ProvenanceStore::paths() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> out;
    for (const auto& [path, base] : entries_)
        out.push_back(path);
    return out;
}

ProvenanceDiff ProvenanceStore::diff(const std::string& path, std::string_view current) const {
    // Held through line_diff as well, because the base text is read in place from the map.
    std::lock_guard guard(lock_);
    ProvenanceDiff out;
    out.path = path;
    auto it = entries_.find(path);
    if (it == entries_.end() || !it->second) {
        out.kind = ProvenanceDiff::Kind::New;
        out.content = as_json_content(current);
        return out;
    }
    out.label = it->second->label;
    if (it->second->text == current) {
        out.kind = ProvenanceDiff::Kind::Unchanged;
        return out;
    }
    out.kind = ProvenanceDiff::Kind::Changed;
    out.ops = line_diff(it->second->text, current);
    return out;
}

}  // namespace vorn::vfs
