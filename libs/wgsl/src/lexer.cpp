#include "lexer.hpp"

#include <array>
#include <cstring>

namespace wgsl::detail {
namespace {

// Character classes from one table: the <cctype> functions are calls and depend on the
// locale, and a table answers with one load.
enum : uint8_t { kIdentStart = 1, kIdentChar = 2, kDigit = 4, kBlank = 8 };
constexpr std::array<uint8_t, 256> kClasses = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (alpha || c == '_' || c >= 0x80) t[c] |= kIdentStart | kIdentChar;
        if (digit) t[c] |= kIdentChar | kDigit;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') t[c] |= kBlank;
    }
    return t;
}();
bool is_digit(unsigned char c) {
    return kClasses[c] & kDigit;
}
bool is_xdigit(unsigned char c) {
    return is_digit(c) || ((c | 0x20u) - 'a') < 6u;
}
bool is_ident_start(unsigned char c) {
    return kClasses[c] & kIdentStart;
}
bool is_ident_char(unsigned char c) {
    return kClasses[c] & kIdentChar;
}

// Words by length, first and last letter: no two words share a slot (checked when the
// table is built), so an identifier costs one load and, for a word, one comparison.
constexpr size_t word_slot(size_t length, unsigned char first, unsigned char last) {
    return (length * 29 + first * 7 + last * 3) & 255;
}
constexpr std::array<Code, 256> kWordSlots = [] {
    std::array<Code, 256> t{};
    for (size_t i = static_cast<size_t>(kFirstWord); i < static_cast<size_t>(Code::Count); ++i) {
        std::string_view w = kSpellings[i];
        size_t slot = word_slot(w.size(), static_cast<unsigned char>(w.front()),
                                static_cast<unsigned char>(w.back()));
        if (t[slot] != Code::None) throw "two words share a slot";
        t[slot] = static_cast<Code>(i);
    }
    return t;
}();

// The code of a word the parser knows; inline, as the lexer asks it for every identifier.
inline Code find_word(std::string_view w) {
    if (w.size() > 12) return Code::None;
    Code code = kWordSlots[word_slot(w.size(), static_cast<unsigned char>(w.front()),
                                     static_cast<unsigned char>(w.back()))];
    return code != Code::None && spelling(code) == w ? code : Code::None;
}

// The longest symbol at `p`, Code::None when none starts there. '>' is always a token of
// its own: whether ">>" or ">=" is one operator or closes a template list is only known
// after template discovery, which joins them back.
Code symbol_at(std::string_view src, size_t p, size_t& length) {
    auto at = [&](size_t ahead) { return p + ahead < src.size() ? src[p + ahead] : '\0'; };
    char second = at(1);
    length = 1;
    auto two = [&](char c, Code joined, Code alone) {
        if (second != c) return alone;
        length = 2;
        return joined;
    };
    switch (src[p]) {
        case '<':
            if (second == '<') {
                length = at(2) == '=' ? 3 : 2;
                return length == 3 ? Code::ShiftLeftAssign : Code::ShiftLeft;
            }
            return two('=', Code::LessEqual, Code::Less);
        case '-':
            if (second == '>') return two('>', Code::Arrow, Code::Minus);
            if (second == '-') return two('-', Code::MinusMinus, Code::Minus);
            return two('=', Code::MinusAssign, Code::Minus);
        case '&':
            if (second == '&') return two('&', Code::AndAnd, Code::And);
            return two('=', Code::AndAssign, Code::And);
        case '|':
            if (second == '|') return two('|', Code::OrOr, Code::Or);
            return two('=', Code::OrAssign, Code::Or);
        case '+':
            if (second == '+') return two('+', Code::PlusPlus, Code::Plus);
            return two('=', Code::PlusAssign, Code::Plus);
        case '=': return two('=', Code::EqualEqual, Code::Assign);
        case '!': return two('=', Code::NotEqual, Code::Bang);
        case '*': return two('=', Code::StarAssign, Code::Star);
        case '/': return two('=', Code::SlashAssign, Code::Slash);
        case '%': return two('=', Code::PercentAssign, Code::Percent);
        case '^': return two('=', Code::XorAssign, Code::Xor);
        case '>': return Code::Greater;
        case '@': return Code::At;
        case '[': return Code::LeftBracket;
        case ']': return Code::RightBracket;
        case '{': return Code::LeftBrace;
        case '}': return Code::RightBrace;
        case ':': return Code::Colon;
        case ',': return Code::Comma;
        case '.': return Code::Dot;
        case '(': return Code::LeftParen;
        case ')': return Code::RightParen;
        case ';': return Code::Semicolon;
        case '~': return Code::Tilde;
        default: return Code::None;
    }
}

class Lexer {
  public:
    Lexer(std::string_view source, std::vector<Token>& tokens) : src_(source), tokens_(tokens) {}

    // The position, line and line start live in locals for the whole loop: kept in members,
    // every store into the token vector would make the compiler reload them.
    std::string run(SourceSpan& error_span) {
        tokens_.clear();
        tokens_.reserve(src_.size() / 3 + 16);
        const char* const s = src_.data();
        const size_t n = src_.size();
        size_t pos = 0, line_start = 0;
        uint32_t line = 1;
        while (true) {
            const size_t before = pos;
            while (pos < n) {
                const unsigned char c = static_cast<unsigned char>(s[pos]);
                if (kClasses[c] & kBlank) {
                    ++pos;
                } else if (c == '\n') {
                    ++pos;
                    ++line;
                    line_start = pos;
                } else if (c != '/' || pos + 1 >= n) {
                    break;
                } else if (s[pos + 1] == '/') {
                    const void* end = std::memchr(s + pos, '\n', n - pos);
                    pos = end ? static_cast<size_t>(static_cast<const char*>(end) - s) : n;
                } else if (s[pos + 1] == '*') {
                    if (!skip_block_comment(pos, line, line_start, error_span))
                        return "unterminated block comment";
                } else {
                    break;
                }
            }
            const size_t start = pos;
            if (before == start && !tokens_.empty()) tokens_.back().joined = true;
            const SourceSpan span{line, static_cast<uint32_t>(start - line_start + 1)};
            if (start >= n) {
                tokens_.push_back({Tok::End, false, Code::None, {}, span});
                return {};
            }
            const unsigned char c = static_cast<unsigned char>(s[start]);
            if (is_ident_start(c)) {
                size_t end = start + 1;
                while (end < n && is_ident_char(static_cast<unsigned char>(s[end])))
                    ++end;
                pos = end;
                const std::string_view word(s + start, end - start);
                tokens_.push_back({Tok::Identifier, false, find_word(word), word, span});
                continue;
            }
            if (is_digit(c) ||
                (c == '.' && start + 1 < n && is_digit(static_cast<unsigned char>(s[start + 1])))) {
                pos_ = start;
                Tok kind = number();
                pos = pos_;
                if (kind == Tok::End) {
                    error_span = span;
                    return "invalid number literal '" +
                           std::string(src_.substr(start, pos - start)) + "'";
                }
                tokens_.push_back({kind, false, Code::None, src_.substr(start, pos - start), span});
                continue;
            }
            size_t length = 0;
            Code code = symbol_at(src_, start, length);
            if (code != Code::None) {
                pos = start + length;
                tokens_.push_back({Tok::Symbol, false, code, std::string_view(s + start, length), span});
                continue;
            }
            error_span = span;
            return "unexpected character '" + std::string(1, static_cast<char>(c)) + "'";
        }
    }

  private:
    // Skips a block comment starting at `pos` (at its "/*"); comments nest. Fails, with the
    // comment's start in `error_span`, when the source ends inside it.
    bool skip_block_comment(size_t& pos, uint32_t& line, size_t& line_start,
                            SourceSpan& error_span) const {
        const char* const s = src_.data();
        const size_t n = src_.size();
        const SourceSpan span{line, static_cast<uint32_t>(pos - line_start + 1)};
        int depth = 0;
        do {
            if (pos >= n) {
                error_span = span;
                return false;
            }
            if (s[pos] == '/' && pos + 1 < n && s[pos + 1] == '*') {
                ++depth;
                pos += 2;
            } else if (s[pos] == '*' && pos + 1 < n && s[pos + 1] == '/') {
                --depth;
                pos += 2;
            } else {
                if (s[pos] == '\n') {
                    ++line;
                    line_start = pos + 1;
                }
                ++pos;
            }
        } while (depth > 0);
        return true;
    }

    bool digit_at(size_t p, bool hex) const {
        if (p >= src_.size()) return false;
        unsigned char c = static_cast<unsigned char>(src_[p]);
        return hex ? is_xdigit(c) : is_digit(c);
    }

    // Consumes one number literal; returns its kind, or End when it is malformed.
    Tok number() {
        size_t start = pos_;
        bool hex = pos_ + 1 < src_.size() && src_[pos_] == '0' && (src_[pos_ + 1] | 0x20) == 'x';
        if (hex) pos_ += 2;
        bool is_float = false;
        size_t int_digits = 0;
        while (digit_at(pos_, hex))
            ++pos_, ++int_digits;
        if (pos_ < src_.size() && src_[pos_] == '.') {
            is_float = true;
            ++pos_;
            while (digit_at(pos_, hex))
                ++pos_;
        }
        char e = hex ? 'p' : 'e';
        if (pos_ < src_.size() && (static_cast<unsigned char>(src_[pos_]) | 0x20u) == static_cast<unsigned char>(e)) {
            size_t p = pos_ + 1;
            if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
            if (digit_at(p, false)) {
                is_float = true;
                pos_ = p;
                while (digit_at(pos_, false))
                    ++pos_;
            } else if (!hex) {
                return Tok::End;
            }
        }
        if (hex && pos_ == start + 2) return Tok::End;
        if (pos_ < src_.size()) {
            char s = src_[pos_];
            if (s == 'f' || s == 'h') {
                if (hex && !is_float) {
                    // In hex integers 'f' is a digit, already consumed; 'h' is not valid there.
                    if (s == 'h') return Tok::End;
                } else {
                    ++pos_;
                    is_float = true;
                }
            } else if ((s == 'i' || s == 'u') && !is_float) {
                ++pos_;
            }
        }
        if (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[pos_]))) {
            while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[pos_])))
                ++pos_;
            return Tok::End;
        }
        // A decimal integer may not have leading zeros.
        if (!hex && !is_float && int_digits > 1 && src_[start] == '0') return Tok::End;
        return is_float ? Tok::FloatLiteral : Tok::IntLiteral;
    }

    std::string_view src_;
    std::vector<Token>& tokens_;
    size_t pos_ = 0;  // number() only
};

bool is_symbol(const Token& t, Code code) {
    return t.kind == Tok::Symbol && t.code == code;
}

// Template-list discovery: a '<' right after an identifier opens a template list when a
// matching '>' follows at the same bracket depth before anything that ends an expression.
void discover_templates(std::vector<Token>& tokens) {
    struct Pending {
        size_t index;
        int depth;
    };
    std::vector<Pending> pending;
    int depth = 0;
    // The first '>' that closes no template list and runs into a '>' or '=': only from there
    // on do tokens join. A lone '>' stays the token it is.
    size_t first_join = tokens.size();
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& t = tokens[i];
        if (t.kind == Tok::Identifier && i + 1 < tokens.size() &&
            is_symbol(tokens[i + 1], Code::Less)) {
            pending.push_back({i + 1, depth});
            ++i;
            continue;
        }
        if (t.kind != Tok::Symbol) continue;
        switch (t.code) {
            case Code::Greater:
                if (!pending.empty() && pending.back().depth == depth) {
                    tokens[pending.back().index].kind = Tok::TemplateStart;
                    pending.pop_back();
                    t.kind = Tok::TemplateEnd;
                } else if (first_join == tokens.size() && t.joined && i + 1 < tokens.size() &&
                           (is_symbol(tokens[i + 1], Code::Greater) ||
                            is_symbol(tokens[i + 1], Code::Assign))) {
                    first_join = i;
                }
                break;
            case Code::LeftParen:
            case Code::LeftBracket:
                ++depth;
                break;
            case Code::RightParen:
            case Code::RightBracket:
                while (!pending.empty() && pending.back().depth >= depth)
                    pending.pop_back();
                depth = depth > 0 ? depth - 1 : 0;
                break;
            case Code::Assign:
                if (i > 0 && tokens[i - 1].joined && is_symbol(tokens[i - 1], Code::Greater))
                    break;
                [[fallthrough]];
            case Code::Semicolon:
            case Code::LeftBrace:
            case Code::Colon:
                depth = 0;
                pending.clear();
                break;
            case Code::AndAnd:
            case Code::OrOr:
                while (!pending.empty() && pending.back().depth >= depth)
                    pending.pop_back();
                break;
            default:
                break;
        }
    }
    if (first_join == tokens.size()) return;
    // The '>' that close no template list join their neighbours back into ">>", ">=" and ">>=".
    size_t out = first_join;
    for (size_t i = first_join; i < tokens.size(); ++i) {
        Token t = tokens[i];
        if (is_symbol(t, Code::Greater)) {
            size_t length = 1;
            if (t.joined && i + 1 < tokens.size() && is_symbol(tokens[i + 1], Code::Greater)) {
                length = 2;
                t.joined = tokens[i + 1].joined;
                ++i;
            }
            if (t.joined && i + 1 < tokens.size() && is_symbol(tokens[i + 1], Code::Assign)) {
                ++length;
                t.joined = tokens[i + 1].joined;
                ++i;
            }
            t.text = std::string_view(t.text.data(), length);
            t.code = length == 1   ? Code::Greater
                     : length == 3 ? Code::ShiftRightAssign
                     : t.text[1] == '>' ? Code::ShiftRight
                                        : Code::GreaterEqual;
        }
        tokens[out++] = t;
    }
    tokens.resize(out);
}

}  // namespace

Code word_code(std::string_view w) {
    return w.empty() ? Code::None : find_word(w);
}

std::string lex(std::string_view source, std::vector<Token>& tokens, SourceSpan& error_span) {
    std::string error = Lexer(source, tokens).run(error_span);
    if (error.empty()) discover_templates(tokens);
    return error;
}

}  // namespace wgsl::detail
