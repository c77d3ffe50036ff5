#pragma once
// Small text helpers shared by the shell's sources.

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The text as one single-quoted shell word: every quote inside closes, escapes and reopens.
inline std::string single_quoted(std::string_view text) {
    std::string out = "'";
    for (char c : text)
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    return out + "'";
}

// Code points of UTF-8 text (a truncated sequence keeps the bits it has).
inline std::vector<char32_t> code_points(std::string_view s) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.push_back(cp);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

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

// A whole unsigned decimal number (no sign); nullopt for anything else.
inline std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The words that are not options: those that do not begin with "-", in order.
inline std::vector<std::string> non_option_words(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& a : args)
        if (a.empty() || a[0] != '-') out.push_back(a);
    return out;
}

// UTF-8 by characters (code points): continuation bytes belong to the character before them.
inline bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
inline std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        n += is_continuation(c) ? 0 : 1;
    return n;
}
// Byte offset of character n, or the text's end when it has fewer.
inline std::size_t char_offset(std::string_view text, std::uint64_t n) {
    std::size_t at = 0;
    for (std::uint64_t seen = 0; at < text.size(); ++at) {
        if (is_continuation(text[at])) continue;
        if (seen++ == n) break;
    }
    return at;
}

// Unicode white space at text[at] (ASCII white space, U+0085, U+00A0 and the space separators);
// the character's byte length goes to length either way.
inline bool white_at(std::string_view text, std::size_t at, std::size_t& length) {
    length = 1;
    const auto c = static_cast<unsigned char>(text[at]);
    if (is_space(text[at])) return true;
    if (c == 0xC2 && at + 1 < text.size()) {
        const auto d = static_cast<unsigned char>(text[at + 1]);
        length = 2;
        return d == 0x85 || d == 0xA0;
    }
    if ((c == 0xE1 || c == 0xE2 || c == 0xE3) && at + 2 < text.size()) {
        const auto d = static_cast<unsigned char>(text[at + 1]);
        const auto e = static_cast<unsigned char>(text[at + 2]);
        length = 3;
        if (c == 0xE1) return d == 0x9A && e == 0x80;
        if (c == 0xE3) return d == 0x80 && e == 0x80;
        if (d == 0x80) return e <= 0x8A || e == 0xA8 || e == 0xA9 || e == 0xAF;
        return d == 0x81 && e == 0x9F;
    }
    length = 1;
    return false;
}

}  // namespace vorn::shell
