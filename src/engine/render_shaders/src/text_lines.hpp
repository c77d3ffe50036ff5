#pragma once
// Whitespace trimming and line splitting shared by the shader text passes.

#include <cctype>
#include <string_view>
#include <vector>

namespace vorn::engine::detail {

inline bool is_space(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

inline std::string_view trim_start(std::string_view text) {
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    return text;
}

inline std::string_view trim(std::string_view text) {
    text = trim_start(text);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return text;
}

// Calls `line` for every line, split at "\n" with one trailing "\r" removed; a final "\n"
// ends the last line rather than starting an empty one. `line` returns false to stop.
template <class F>
void for_each_line(std::string_view text, F&& line) {
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view current = text.substr(0, end);
        if (!current.empty() && current.back() == '\r') current.remove_suffix(1);
        if (!line(current)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

inline std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for_each_line(text, [&](std::string_view line) {
        lines.push_back(line);
        return true;
    });
    return lines;
}

}  // namespace vorn::engine::detail
