#include "vorn_shell/syntax.hpp"

#include <charconv>
#include <cstdint>

#include "text.hpp"

namespace vorn::shell {
namespace {

// Private-use code points that stand for characters of substituted text: U+F001 + index.
constexpr std::string_view kProtected = "|&;><()\\'\"`*?[]$~{}";

std::size_t match_brace(std::string_view text, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < text.size(); ++i) {
        if (text[i] == '{')
            ++depth;
        else if (text[i] == '}' && --depth == 0)
            return i;
    }
    return std::string_view::npos;
}

std::vector<std::string> split_dots(std::string_view content) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t at = content.find("..", start);
        if (at == std::string_view::npos) break;
        parts.emplace_back(content.substr(start, at - start));
        start = at + 2;
    }
    parts.emplace_back(content.substr(start));
    return parts;
}

// The items of a brace body, or nothing when it does not expand.
std::optional<std::vector<std::string>> brace_items(std::string_view content) {
    std::vector<std::string> parts = split_dots(content);
    if (parts.size() == 2 || parts.size() == 3) {
        std::int64_t from = 0, to = 0, step = 1;
        if (parse_i64(parts[0], from) && parse_i64(parts[1], to)) {
            if (parts.size() == 3 && !parse_i64(parts[2], step)) return std::nullopt;
            if (step < 2) step = 1;
            std::vector<std::string> items;
            // A sequence is text the user typed: keep it from filling memory.
            constexpr std::size_t kMaxItems = 100'000;
            if (from <= to) {
                for (std::int64_t v = from; v <= to && items.size() < kMaxItems; v += step) {
                    items.push_back(std::to_string(v));
                    if (to - v < step) break;
                }
            } else {
                for (std::int64_t v = from; v >= to && items.size() < kMaxItems; v -= step) {
                    items.push_back(std::to_string(v));
                    if (v - to < step) break;
                }
            }
            return items;
        }
        auto letter = [](const std::string& s) {
            return s.size() == 1 && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
        };
        if (parts.size() == 2 && letter(parts[0]) && letter(parts[1])) {
            std::vector<std::string> items;
            char a = parts[0][0], b = parts[1][0];
            if (a <= b)
                for (int c = a; c <= b; ++c)
                    items.emplace_back(1, static_cast<char>(c));
            else
                for (int c = a; c >= b; --c)
                    items.emplace_back(1, static_cast<char>(c));
            return items;
        }
        return std::nullopt;
    }
    if (content.find(',') == std::string_view::npos) return std::nullopt;
    std::vector<std::string> items;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = content.find(',', start);
        items.emplace_back(content.substr(start, comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return items;
}

bool is_name_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool is_name_char(char c) {
    return is_name_start(c) || (c >= '0' && c <= '9');
}

// The substitution is an assignment's value: "before" ends with NAME= at a command position.
bool is_assignment_value(std::string_view before) {
    if (before.empty() || before.back() != '=') return false;
    std::size_t end = before.size() - 1, start = end;
    while (start > 0 && is_name_char(before[start - 1]))
        --start;
    if (start == end || !is_name_start(before[start])) return false;
    if (start == 0) return true;
    return std::string_view("\t\n &(;{|").find(before[start - 1]) != std::string_view::npos;
}

std::string heredoc_rewrite(std::string_view text, bool placeholders) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t at = text.find("<<", pos);
        if (at == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        if (at + 2 < text.size() && text[at + 2] == '<') {
            out.append(text.substr(pos, at + 3 - pos));
            pos = at + 3;
            continue;
        }
        auto doc = parse_heredoc(text, at);
        if (!doc) {
            out.append(text.substr(pos, at + 2 - pos));
            pos = at + 2;
            continue;
        }
        out.append(text.substr(pos, at - pos));
        // what follows the delimiter word on its line (a pipe, a redirection) stays in front
        std::size_t word = at + 2;
        while (word < text.size() && text[word] != '\n' && is_space(text[word]))
            ++word;
        while (word < text.size() && !is_space(text[word]))
            ++word;
        const std::size_t line_feed = text.find('\n', word);
        const std::string_view after_word = text.substr(word, line_feed - word);
        if (placeholders) {
            out += "<<< HEREDOC";
        } else {
            out += "<<< " + single_quoted(doc->second);
        }
        out.append(after_word);
        pos = doc->first;
        if (pos < text.size() &&
            std::string_view("\n;&|").find(text[pos]) == std::string_view::npos)
            out.push_back('\n');
    }
}

}  // namespace

std::optional<std::pair<std::size_t, std::string>> parse_heredoc(std::string_view text,
                                                                 std::size_t p) {
    std::size_t i = p + 2;
    if (i < text.size() && text[i] == '<') return std::nullopt;
    while (i < text.size() && is_space(text[i]))
        ++i;
    std::size_t word_end = i;
    while (word_end < text.size() && !is_space(text[word_end]))
        ++word_end;
    std::string word(text.substr(i, word_end - i));
    if (word.empty()) return std::nullopt;
    if (word.size() > 1 && (word.front() == '"' || word.front() == '\'') &&
        word.back() == word.front())
        word = word.substr(1, word.size() - 2);
    std::size_t line_feed = text.find('\n', word_end);
    if (line_feed == std::string_view::npos) return std::nullopt;
    std::size_t line = line_feed + 1;
    std::string body;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view content = text.substr(line, next - line);
        std::string_view bare = content;
        if (!bare.empty() && bare.back() == '\n') bare.remove_suffix(1);
        if (!bare.empty() && bare.back() == '\r') bare.remove_suffix(1);
        if (bare == word) return std::make_pair(next, body);
        body.append(content);
        line = next;
    }
    return std::nullopt;
}

std::string heredoc_to_herestring(std::string_view text) {
    return heredoc_rewrite(text, false);
}

std::string heredoc_placeholders(std::string_view text) {
    return heredoc_rewrite(text, true);
}

std::string remove_continuations(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string strip_comment(std::string_view text) {
    std::string out;
    QuoteState quotes;
    bool escape = false;
    int depth = 0;
    char previous = 0;
    for (char c : text) {
        if (escape) {
            out.push_back(c);
            escape = false;
            continue;
        }
        if (c == '\\' && !quotes.single) {
            out.push_back(c);
            escape = true;
            continue;
        }
        if (quotes.step(c)) {
            out.push_back(c);
            continue;
        }
        if (!quotes.quoted()) {
            if (c == '{')
                ++depth;
            else if (c == '}' && depth > 0)
                --depth;
            else if (c == '#' && depth == 0 && previous != '$')
                break;
        }
        out.push_back(c);
        previous = c;
    }
    return rtrim(out);
}

std::string expand_braces(std::string_view text) {
    std::string out;
    bool single = false, dbl = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\'' && !dbl)
            single = !single;
        else if (c == '"' && !single)
            dbl = !dbl;
        if (single || dbl || c == '\'' || c == '"') {
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '$' && i + 1 < text.size() && text[i + 1] == '{') {
            std::size_t close = match_brace(text, i + 1);
            if (close == std::string_view::npos) {
                out.push_back('$');
                ++i;
            } else {
                out.append(text.substr(i, close + 1 - i));
                i = close + 1;
            }
            continue;
        }
        if (c == '{') {
            std::size_t close = match_brace(text, i);
            std::optional<std::vector<std::string>> items;
            if (close != std::string_view::npos)
                items = brace_items(text.substr(i + 1, close - i - 1));
            if (!items) {
                out.push_back('{');
                ++i;
                continue;
            }
            std::size_t cut = out.find_last_of(" \t\n");
            std::string prefix = cut == std::string::npos ? out : out.substr(cut + 1);
            out.resize(out.size() - prefix.size());
            std::size_t suffix_end = close + 1;
            while (suffix_end < text.size() && !is_space(text[suffix_end]))
                ++suffix_end;
            std::string_view suffix = text.substr(close + 1, suffix_end - close - 1);
            for (std::size_t k = 0; k < items->size(); ++k) {
                if (k) out.push_back(' ');
                out += prefix;
                out += (*items)[k];
                out += suffix;
            }
            i = suffix_end;
            continue;
        }
        out.push_back(c);
        ++i;
    }
    return out;
}

std::string protect_literal(std::string_view text, bool in_double_quotes, std::string_view before) {
    const bool keep_whole = in_double_quotes || is_assignment_value(before);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        std::size_t index = kProtected.find(c);
        if (c != 0 && index != std::string_view::npos) {
            append_utf8(out, 0xF001 + static_cast<char32_t>(index));
        } else if (keep_whole && c == '\t') {
            out.push_back('\x1d');
        } else if (keep_whole && c == ' ') {
            out.push_back('\x1e');
        } else if (keep_whole && c == '\n') {
            out.push_back('\x1f');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string decode_protected(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
            const unsigned char low = static_cast<unsigned char>(text[i + 2]);
            if (low >= 0x81 && low <= 0x93) {
                out.push_back(kProtected[low - 0x81]);
                i += 2;
                continue;
            }
        }
        if (c == 0x1d)
            out.push_back('\t');
        else if (c == 0x1e)
            out.push_back(' ');
        else if (c == 0x1f)
            out.push_back('\n');
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace vorn::shell
