/*
 * Cuts and compares type expressions without copying text: results are views into the caller's
 * string, which must outlive them. The top-level searches feed each character to one small state
 * machine that tracks quotes and bracket depths, and act only where it reports that nothing is
 * open. Trimming is shared by the base type and splitting code.
 */
#include "api_binding/type_text.hpp"

#include <fmt/format.h>

namespace vorn::scripting::type_text {

namespace {
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
}  // namespace

// Types are scanned on every call, so these scans avoid per-character library searches.
std::string_view trim(std::string_view text) {
    std::size_t first = 0, last = text.size();
    while (first < last && is_space(text[first]))
        ++first;
    while (last > first && is_space(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

std::string_view base_type(std::string_view text) {
    text = trim(text);
    while (!text.empty() && text.back() == '?')
        text.remove_suffix(1);
    // The second trim is for a space before the mark: "number ?" loses the '?' and leaves "number
    // ".
    return trim(text);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            // Only ASCII letters are folded; other bytes must match exactly, whatever the locale.
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool is_wrapped_in_parens(std::string_view text) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')') {
            --depth;
            // The first return to depth 0 decides: "(a) | (b)" closes at index 2, not at its last
            // index 8, so it is not wrapped.
            if (depth == 0) return i == text.size() - 1;
        }
    }
    return false;
}

namespace {

// Bracket depths of the type language; "<>" never goes below 0 so that the arrow of a
// function type ("->") does not disturb it.
struct Depths {
    int paren = 0, square = 0, brace = 0, angle = 0;
    char quote = 0;

    // Returns true when c is outside quotes and every depth is 0 (before c is applied).
    bool step(char c) {
        if (quote) {
            if (c == quote) quote = 0;
            return false;
        }
        bool top = paren == 0 && square == 0 && brace == 0 && angle == 0;
        switch (c) {
            case '"':
            case '\'':
                quote = c;
                return false;
            case '(':
                ++paren;
                return false;
            case ')':
                --paren;
                return false;
            case '[':
                ++square;
                return false;
            case ']':
                --square;
                return false;
            case '{':
                ++brace;
                return false;
            case '}':
                --brace;
                return false;
            case '<':
                ++angle;
                return false;
            case '>':
                // In "(number) -> string" the '>' arrives with angle at 0 and is ignored, which
                // leaves "string" at top level.
                if (angle > 0) --angle;
                return false;
            default:
                return top;
        }
    }
};

}  // namespace

std::vector<std::string_view> split_top_level(std::string_view text, std::string_view seps) {
    std::vector<std::string_view> pieces;
    Depths depths;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool top = depths.step(c);
        bool is_sep = false;
        for (char sep : seps)
            is_sep |= c == sep;
        if (top && is_sep) {
            // Empty pieces are dropped, so "a | | b" gives "a" and "b", while "{a|b} | c" split at
            // '|' gives "{a|b}" and "c".
            auto piece = trim(text.substr(start, i - start));
            if (!piece.empty()) pieces.push_back(piece);
            start = i + 1;
            depths = Depths{};
        }
    }
    auto piece = trim(text.substr(start));
    if (!piece.empty()) pieces.push_back(piece);
    return pieces;
}

std::size_t find_top_level(std::string_view text, char ch) {
    Depths depths;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (depths.step(text[i]) && text[i] == ch) return i;
    return std::string_view::npos;
}

}  // namespace vorn::scripting::type_text
