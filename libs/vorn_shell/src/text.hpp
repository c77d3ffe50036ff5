#pragma once
// Small text helpers shared by the shell's sources.

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn::shell {

inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
inline std::string trim(std::string_view text) {
    std::size_t a = 0, b = text.size();
    while (a < b && is_space(text[a]))
        ++a;
    while (b > a && is_space(text[b - 1]))
        --b;
    return std::string(text.substr(a, b - a));
}
inline std::string rtrim(std::string_view text) {
    std::size_t b = text.size();
    while (b > 0 && is_space(text[b - 1]))
        --b;
    return std::string(text.substr(0, b));
}
inline bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
// A signed 64-bit decimal: an optional "+" or "-", then digits, nothing else.
inline bool parse_i64(std::string_view text, std::int64_t& out) {
    if (!text.empty() && text[0] == '+') text.remove_prefix(1);
    if (text.empty() || text[0] == '+') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Single and double quotes as a scan meets them.
struct QuoteState {
    bool single = false;
    bool dbl = false;
    // Opens or closes a quote; true when the character was one that did.
    bool step(char c) {
        if (c == '\'' && !dbl) {
            single = !single;
            return true;
        }
        if (c == '"' && !single) {
            dbl = !dbl;
            return true;
        }
        return false;
    }
    bool quoted() const { return single || dbl; }
};

inline void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Tracks compound keywords and braces so that operators inside if/for/while/case, [[ ]] and
// { } stay in one item.
struct KeywordDepth {
    int depth = 0;
    bool command_start = true;
    bool function_name = false;  // after "function": its name, then the body's "{"

    void note(const std::string& word) {
        if (word.empty()) return;
        const bool at_start = command_start;
        command_start = false;
        if (function_name || (at_start && ends_with(word, "()"))) {
            function_name = false;
            command_start = true;
        } else if (at_start && word == "function") {
            function_name = true;
        } else if (at_start && (word == "if" || word == "for" || word == "while" ||
                                word == "until" || word == "case" || word == "select")) {
            ++depth;
            command_start = true;
        } else if (at_start && (word == "{" || ends_with(word, "(){"))) {
            // a group or a function body: its separators belong to it
            ++depth;
            command_start = true;
        } else if (at_start && word == "}") {
            if (depth > 0) --depth;
        } else if (depth > 0 && word.back() == ')' && word.find("$(") == std::string::npos) {
            // a case pattern: the arm's command follows it
            command_start = true;
        } else if (word == "then" || word == "do" || word == "else" || word == "elif") {
            if (depth > 0 || at_start) command_start = true;
        } else if (at_start && word == "[[") {
            ++depth;
        } else if ((at_start && (word == "fi" || word == "done" || word == "esac")) ||
                   word == "]]") {
            if (depth > 0) --depth;
        }
    }
};

}  // namespace vorn::shell
