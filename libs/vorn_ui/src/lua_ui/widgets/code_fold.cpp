// Fold regions of Luau source found line by line with two stacks, and the folded view.

#include "code_fold.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace vorn::ui {

namespace {

std::string_view trimmed(std::string_view s) {
    const auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
    };
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

std::int64_t brace_balance(std::string_view line) {
    return std::int64_t(std::count(line.begin(), line.end(), '{')) -
           std::int64_t(std::count(line.begin(), line.end(), '}'));
}

}  // namespace

std::vector<std::string_view> source_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        begin = end + 1;
    }
    return lines;
}

std::vector<FoldRegion> detect_fold_regions(std::string_view text) {
    std::vector<FoldRegion> regions;
    std::vector<std::uint32_t> functions;
    struct OpenType {
        std::uint32_t line;
        std::int64_t depth;
    };
    std::vector<OpenType> types;
    const std::vector<std::string_view> lines = source_lines(text);
    for (std::uint32_t i = 0; i < lines.size(); ++i) {
        const std::string_view t = trimmed(lines[i]);
        if (t.empty()) continue;
        if (t.starts_with("function ") || t.starts_with("local function ") ||
            t.find("= function(") != std::string_view::npos)
            functions.push_back(i);
        if (t.starts_with("type ") && t.find('{') != std::string_view::npos &&
            t.find('=') != std::string_view::npos) {
            types.push_back({i, std::max<std::int64_t>(brace_balance(lines[i]), 1)});
        } else if (!types.empty()) {
            types.back().depth += brace_balance(lines[i]);
            if (types.back().depth < 1) {
                const std::uint32_t start = types.back().line;
                types.pop_back();
                if (start < i) regions.push_back({start, i, FoldRegion::Kind::Type});
            }
        }
        if (t == "end" || t.starts_with("end ") || t.starts_with("end,")) {
            if (!functions.empty()) {
                const std::uint32_t start = functions.back();
                functions.pop_back();
                if (start < i) regions.push_back({start, i, FoldRegion::Kind::Function});
            }
        }
    }
    std::stable_sort(regions.begin(), regions.end(), [](const FoldRegion& a, const FoldRegion& b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    return regions;
}

std::map<std::uint32_t, FoldRegion> fold_region_map(const std::vector<FoldRegion>& regions) {
    std::map<std::uint32_t, FoldRegion> map;
    for (const FoldRegion& r : regions)
        map[r.start] = r;
    return map;
}

std::vector<std::uint32_t> live_fold_state(const std::vector<std::uint32_t>& stored,
                                           const std::vector<FoldRegion>& regions) {
    std::vector<std::uint32_t> out;
    for (std::uint32_t start : stored)
        if (std::any_of(regions.begin(), regions.end(),
                        [&](const FoldRegion& r) { return r.start == start; }))
            out.push_back(start);
    return out;
}

FoldedView build_folded_view(std::string_view source, const std::vector<FoldRegion>& regions,
                             const std::vector<std::uint32_t>& fold_state) {
    FoldedView view;
    const std::vector<std::string_view> lines = source_lines(source);
    const std::set<std::uint32_t> folded(fold_state.begin(), fold_state.end());
    if (folded.empty() || regions.empty()) {
        view.text = std::string(source);
        const std::size_t count = std::max<std::size_t>(lines.size(), 1);
        for (std::uint32_t i = 0; i < count; ++i)
            view.rows.push_back(i);
        return view;
    }
    view.folded = true;
    const auto map = fold_region_map(regions);
    auto show = [&](std::uint32_t line) {
        view.text.append(lines[line]);
        view.text.push_back('\n');
        view.rows.push_back(line);
    };
    std::uint32_t i = 0;
    while (i < lines.size()) {
        auto region = map.find(i);
        if (folded.contains(i) && region != map.end()) {
            show(i);
            const FoldRegion& r = region->second;
            if (r.start < r.end && r.end < lines.size()) show(r.end);
            i = r.end + 1;
        } else {
            show(i);
            ++i;
        }
    }
    if (view.rows.empty()) view.rows.push_back(0);
    if (view.text.empty() || view.text.back() != '\n') view.text.push_back('\n');
    return view;
}

FoldedEdit merge_folded_edit(std::string_view source, std::string_view edited,
                             const std::vector<std::uint32_t>& rows,
                             const std::vector<FoldRegion>& regions,
                             const std::set<std::uint32_t>& folded) {
    std::vector<std::string> lines;
    for (std::string_view l : source_lines(source))
        lines.emplace_back(l);
    const std::vector<std::string_view> shown = source_lines(edited);
    const std::size_t n = std::min(shown.size(), rows.size());
    std::set<std::uint32_t> unfolded;
    bool changed = false;
    for (std::size_t r = 0; r < n; ++r) {
        const std::uint32_t s = rows[r];
        if (s >= lines.size() || shown[r] == lines[s]) continue;
        lines[s] = std::string(shown[r]);
        changed = true;
        for (const FoldRegion& region : regions)
            if (folded.contains(region.start) && (region.start == s || region.end == s))
                unfolded.insert(region.start);
    }
    FoldedEdit out;
    if (changed) {
        std::string text;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text.push_back('\n');
            text += lines[i];
        }
        if (!source.empty() && source.back() == '\n') text.push_back('\n');
        out.source = std::move(text);
    }
    if (shown.size() != rows.size()) return out;  // lines came or went: every fold opens
    for (std::uint32_t start : folded)
        if (!unfolded.contains(start)) out.fold_state.push_back(start);
    return out;
}

std::string gutter_number(std::uint32_t line) {
    return fmt::format("{:>3}", std::uint64_t(line) + 1);
}

}  // namespace vorn::ui
