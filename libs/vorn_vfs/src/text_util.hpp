#pragma once
// Small text helpers shared by the scanners and readers of this library.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn::vfs {

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Trims ASCII white space at both ends.
inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}
inline std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

// The non-empty segments between "/" separators.
inline std::vector<std::string> split_non_empty(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto slash = text.find('/', start);
        if (slash == std::string_view::npos) slash = text.size();
        if (slash > start) out.emplace_back(text.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}

// Lines split at "\n"; a "\r" before the "\n" is not part of the line.
inline std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) nl = text.size();
        std::string_view line = text.substr(start, nl - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (nl == text.size()) break;
        start = nl + 1;
    }
    return lines;
}

inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

inline std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(from, start);
        if (at == std::string_view::npos) break;
        out.append(text.substr(start, at - start));
        out.append(to);
        start = at + from.size();
    }
    out.append(text.substr(start));
    return out;
}

// Names that reach the host disk (development write-back, library source files) must stay
// inside the library folder: no empty, "." or ".." segment, no NUL, no backslash.
inline bool is_safe_library_relative(std::string_view rest) {
    if (rest.empty() || rest.find('\0') != std::string_view::npos ||
        rest.find('\\') != std::string_view::npos) {
        return false;
    }
    std::size_t start = 0;
    while (start <= rest.size()) {
        auto slash = rest.find('/', start);
        if (slash == std::string_view::npos) slash = rest.size();
        const std::string_view segment = rest.substr(start, slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = slash + 1;
    }
    return true;
}

// The text of a regular file `rest` below the host folder `root`, when the name is safe, the
// file stays inside the folder (links included) and holds at most `limit` bytes.
std::optional<std::string> read_library_host_file(const std::string& root, std::string_view rest,
                                                  std::uintmax_t limit);

}  // namespace vorn::vfs
