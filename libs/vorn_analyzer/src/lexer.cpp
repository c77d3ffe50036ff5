/*
 * Splits Luau source into a flat list of tokens that ends with an Eof token. The loop in run()
 * alternates between skipping blanks and comments and calling next(), which picks a scanner from
 * the first byte. The scanners share one cursor and the current line's number and start offset, so
 * every line break they pass has to be recorded through newline_at or later positions go wrong.
 * Malformed input raises no error: unclosed strings simply end and unknown bytes become "?"
 * tokens. Number tokens carry only offsets until fill_number_texts copies their text in.
 */
#include "vorn_analyzer/lexer.hpp"

#include <array>

namespace vorn::analyzer {
namespace {

struct KeywordEntry {
    std::string_view word;
    std::string_view variant;
};

// The order must match the Keyword enum: word() casts the index found here to a Keyword, and
// keyword_word and keyword_variant_name cast back to index this table.
constexpr std::array<KeywordEntry, 25> keywords{{
    {"and", "And"},
    {"break", "Break"},
    {"continue", "Continue"},
    {"do", "Do"},
    {"else", "Else"},
    {"elseif", "Elseif"},
    {"end", "End"},
    {"false", "False"},
    {"for", "For"},
    {"function", "Function"},
    {"if", "If"},
    {"in", "In"},
    {"local", "Local"},
    {"nil", "Nil"},
    {"not", "Not"},
    {"or", "Or"},
    {"repeat", "Repeat"},
    {"return", "Return"},
    {"then", "Then"},
    {"true", "True"},
    {"until", "Until"},
    {"while", "While"},
    {"type", "Type"},
    {"typeof", "Typeof"},
    {"export", "Export"},
}};

// Longest first within each leading byte, so the first entry that matches wins.
constexpr std::array<std::string_view, 39> puncts{
    "+=", "+", "-=",  "->",  "-",  "*=", "*",  "//=", "//", "/=", "/", "%=", "%",
    "^=", "^", "...", "..=", "..", ".",  "==", "=",   "~=", "<=", "<", ">=", ">",
    "::", ":", "#",   "&",   "?",  "(",  ")",  "{",   "}",  "[",  "]", ",",  ";",
};
// For each leading byte, the range of `puncts` that starts with it (entries are grouped by their
// first byte), so a token is matched against at most four entries.
struct PunctRange {
    std::uint8_t first = 0;
    std::uint8_t last = 0;
};
constexpr std::array<PunctRange, 256> punct_ranges = [] {
    std::array<PunctRange, 256> ranges{};
    for (std::size_t i = 0; i < puncts.size(); ++i) {
        auto& r = ranges[static_cast<unsigned char>(puncts[i][0])];
        // An equal first and last means the range is still empty, so this entry opens it. For "-",
        // the entries at 2, 3 and 4 give the range 2 to 5, with last one past the end. Bytes that
        // start no entry keep 0 and 0, and the loop in punct() does not run for them.
        if (r.first == r.last) r.first = static_cast<std::uint8_t>(i);
        r.last = static_cast<std::uint8_t>(i + 1);
    }
    return ranges;
}();
// Matched by hand in punct() because it is not in the table; it is one byte long, so "||" lexes as
// two tokens.
constexpr std::string_view bar = "|";
constexpr std::string_view unknown = "?";

// ASCII only, so a byte of a multi-byte character outside strings and comments starts no word and
// ends as an unknown token.
bool is_alpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Works on a view of the source, which must stay alive until run() returns. One object lexes one
// source, since the cursor is not reset.
class Lexer {
  public:
    explicit Lexer(std::string_view src) : src_(src) {}

    std::vector<Token> run() {
        std::vector<Token> out;
        // A guess of one token per four bytes to save reallocations; the vector still grows if
        // there are more.
        out.reserve(src_.size() / 4 + 1);
        for (;;) {
            skip_space_and_comments();
            if (pos_ >= src_.size()) {
                out.push_back(make(TokenKind::Eof, pos_));
                out.back().end = pos_;
                return out;
            }
            out.push_back(next());
        }
    }

  private:
    std::string_view src_;
    std::size_t pos_ = 0;
    std::uint32_t line_ = 1;
    std::size_t line_start_ = 0;

    // Reads 0 past the end, so lookahead needs no bounds check. A NUL byte in the source also
    // reads as 0, which is why loops test has() for the end.
    unsigned char at(std::size_t i) const {
        return i < src_.size() ? static_cast<unsigned char>(src_[i]) : 0;
    }
    bool has(std::size_t i) const { return i < src_.size(); }

    // Takes line and column from the current line state, so it must be called before the scanner
    // steps over a line break; afterwards line_start_ could lie beyond start and the subtraction
    // would wrap. Lines and columns count from 1, and columns count bytes.
    Token make(TokenKind kind, std::size_t start) const {
        Token t;
        t.kind = kind;
        t.start = start;
        t.line = line_;
        t.col = static_cast<std::uint32_t>(start - line_start_ + 1);
        return t;
    }

    void newline_at(std::size_t i) {
        ++line_;
        line_start_ = i + 1;
    }

    // Steps over bytes [from, to), counting the line breaks among them.
    void count_lines(std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            if (src_[i] == '\n') newline_at(i);
    }

    // When a long bracket ("[", any number of "=", "[") opens at i, its level; else -1.
    long long long_bracket_level(std::size_t i) const {
        if (at(i) != '[') return -1;
        std::size_t j = i + 1;
        while (has(j) && src_[j] == '=')
            ++j;
        if (at(j) != '[') return -1;
        // For "[==[" at offset 0, j stops at 3, and 3 - 0 - 1 gives level 2; "[[" gives 0.
        return static_cast<long long>(j - i - 1);
    }

    // From `from`, the offset of the closing bracket of the given level and the offset just
    // after it; an unclosed bracket runs to the end of input (both npos-free: size()).
    std::pair<std::size_t, std::size_t> find_long_close(std::size_t from, std::size_t level) const {
        for (std::size_t i = from; i < src_.size(); ++i) {
            if (src_[i] != ']') continue;
            std::size_t j = i + 1;
            std::size_t n = 0;
            while (n < level && at(j) == '=')
                ++j, ++n;
            // The number of "=" must equal the level exactly. A failed try resumes one byte later,
            // so in "]]=]" at level 1 the second bracket is still found as the closer.
            if (n == level && at(j) == ']') return {i, j + 1};
        }
        return {src_.size(), src_.size()};
    }

    void skip_space_and_comments() {
        while (has(pos_)) {
            unsigned char c = at(pos_);
            if (c == ' ' || c == '\t' || c == '\r') {
                ++pos_;
            } else if (c == '\n') {
                newline_at(pos_);
                ++pos_;
            } else if (c == '-' && at(pos_ + 1) == '-') {
                long long level = long_bracket_level(pos_ + 2);
                if (level >= 0) {
                    // Skips the two dashes, both brackets and the "=" signs between them: for
                    // "--[=[" at offset 0 the body starts at 0 + 2 + 1 + 2 = 5.
                    std::size_t body = pos_ + 2 + static_cast<std::size_t>(level) + 2;
                    auto [close, after] = find_long_close(body, static_cast<std::size_t>(level));
                    (void)close;
                    count_lines(pos_, after);
                    pos_ = after;
                } else {
                    // Stops in front of the line break, so the next turn of the outer loop counts
                    // it.
                    while (has(pos_) && src_[pos_] != '\n')
                        ++pos_;
                }
            } else {
                return;
            }
        }
    }

    // Expects pos_ on a byte that starts a token. A "[" that opens no long bracket falls through
    // to punct().
    Token next() {
        unsigned char c = at(pos_);
        if (c == '_' || is_alpha(c)) return word();
        if (c == '"' || c == '\'') return quoted();
        if (c == '`') return interpolated();
        if (is_digit(c)) return number();
        if (c == '[' && long_bracket_level(pos_) >= 0) return long_string();
        return punct();
    }

    // Context is not considered: "type", "continue" and "export" come out as Keyword even where
    // the script uses them as names, with the word kept in text.
    Token word() {
        std::size_t start = pos_;
        while (has(pos_) && (at(pos_) == '_' || is_alpha(at(pos_)) || is_digit(at(pos_))))
            ++pos_;
        std::string_view w = src_.substr(start, pos_ - start);
        Token t = make(TokenKind::Identifier, start);
        for (std::size_t k = 0; k < keywords.size(); ++k) {
            if (keywords[k].word[0] == w[0] && keywords[k].word == w) {
                t.kind = TokenKind::Keyword;
                t.keyword = static_cast<Keyword>(k);
                break;
            }
        }
        t.text = std::string(w);
        t.end = pos_;
        return t;
    }

    // The text holds the decoded content without the quotes. An escape with no case of its own
    // yields the escaped character, which covers quotes and backslashes.
    Token quoted() {
        std::size_t start = pos_;
        Token t = make(TokenKind::String, start);
        char quote = src_[pos_++];
        while (has(pos_)) {
            char c = src_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            // An unclosed string ends before the line break, which is left for the blank skipper
            // to count.
            if (c == '\n') break;
            if (c == '\\') {
                if (!has(pos_ + 1)) {
                    ++pos_;
                    break;
                }
                char e = src_[pos_ + 1];
                switch (e) {
                    case 'n':
                        t.text += '\n';
                        break;
                    case 'r':
                        t.text += '\r';
                        break;
                    case 't':
                        t.text += '\t';
                        break;
                    case '0':
                        t.text += '\0';
                        break;
                    default:
                        t.text += e;
                        break;
                }
                // A backslash before a line break continues the string on the next line, so the
                // break has to be recorded here.
                if (e == '\n') newline_at(pos_ + 1);
                pos_ += 2;
                continue;
            }
            t.text += c;
            ++pos_;
        }
        t.end = pos_;
        return t;
    }

    // Keeps the raw source in text, including the backticks, with escapes undecoded and embedded
    // expressions not split into tokens. A backslash skips the byte after it, so an escaped
    // backtick does not close the string.
    Token interpolated() {
        std::size_t start = pos_;
        Token t = make(TokenKind::String, start);
        ++pos_;
        while (has(pos_)) {
            char c = src_[pos_];
            if (c == '`') {
                ++pos_;
                break;
            }
            if (c == '\n') break;
            if (c == '\\') {
                if (at(pos_ + 1) == '\n' && has(pos_ + 1)) newline_at(pos_ + 1);
                pos_ = has(pos_ + 1) ? pos_ + 2 : pos_ + 1;
                continue;
            }
            ++pos_;
        }
        t.text = std::string(src_.substr(start, pos_ - start));
        t.end = pos_;
        return t;
    }

    Token long_string() {
        std::size_t start = pos_;
        Token t = make(TokenKind::String, start);
        auto level = static_cast<std::size_t>(long_bracket_level(pos_));
        std::size_t body = pos_ + level + 2;
        auto [close, after] = find_long_close(body, level);
        t.text = std::string(src_.substr(body, close - body));
        // Must follow make(), so that the token carries the line where it opens and not the one
        // where it closes.
        count_lines(pos_, after);
        pos_ = after;
        t.end = pos_;
        return t;
    }

    // Scans loosely and leaves the text empty. Any mix of digits, dots and underscores is taken,
    // so "1..2" is a single token.
    Token number() {
        std::size_t start = pos_;
        Token t = make(TokenKind::Number, start);
        if (at(pos_) == '0' && (at(pos_ + 1) == 'x' || at(pos_ + 1) == 'X')) {
            pos_ += 2;
            while (has(pos_) && (is_hex(at(pos_)) || at(pos_) == '_'))
                ++pos_;
        } else {
            while (has(pos_)) {
                unsigned char c = at(pos_);
                if (is_digit(c) || c == '.' || c == '_') {
                    ++pos_;
                } else if ((c == 'e' || c == 'E') && has(pos_ + 1) &&
                           (at(pos_ + 1) == '+' || at(pos_ + 1) == '-' || is_digit(at(pos_ + 1)))) {
                    // Takes the exponent letter together with the sign or digit after it, so the
                    // "-" in "1e-5" does not end the number. In "1e" followed by neither, the
                    // number ends before the "e".
                    pos_ += 2;
                } else {
                    break;
                }
            }
        }
        t.end = pos_;
        return t;
    }

    Token punct() {
        std::size_t start = pos_;
        Token t = make(TokenKind::Punct, start);
        // Three bytes suffice because no entry is longer. The caller has checked for the end of
        // input, so rest has at least one byte.
        std::string_view rest = src_.substr(pos_, 3);
        if (rest[0] == '|') {
            t.punct = bar;
        } else {
            PunctRange range = punct_ranges[static_cast<unsigned char>(rest[0])];
            for (std::size_t i = range.first; i < range.last; ++i) {
                if (rest.starts_with(puncts[i])) {
                    t.punct = puncts[i];
                    break;
                }
            }
        }
        // No match, as for a "~" without "=" after it.
        if (t.punct.empty()) t.punct = unknown;
        // "?" stands for itself and for every byte no token starts with.
        pos_ += t.punct == unknown ? 1 : t.punct.size();
        t.end = pos_;
        return t;
    }
};

}  // namespace

std::vector<Token> lex(std::string_view source) {
    return Lexer(source).run();
}

std::string_view keyword_word(Keyword keyword) {
    return keywords[static_cast<std::size_t>(keyword)].word;
}

std::string_view keyword_variant_name(Keyword keyword) {
    return keywords[static_cast<std::size_t>(keyword)].variant;
}

// Must be given the same source the tokens were lexed from, because it cuts by offset. Tokens that
// already have text are left alone, so a second call changes nothing, and tokens ending beyond the
// source stay empty.
void fill_number_texts(std::vector<Token>& tokens, std::string_view source) {
    for (Token& t : tokens) {
        if (t.kind == TokenKind::Number && t.text.empty() && t.end <= source.size())
            t.text = std::string(source.substr(t.start, t.end - t.start));
    }
}

}  // namespace vorn::analyzer
