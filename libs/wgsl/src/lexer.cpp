#include "lexer.hpp"

#include <cctype>

namespace wgsl::detail {
namespace {

bool is_ident_start(unsigned char c) {
    return std::isalpha(c) || c == '_' || c >= 0x80;
}
bool is_ident_char(unsigned char c) {
    return std::isalnum(c) || c == '_' || c >= 0x80;
}

// Longest first, so that "<<=" wins over "<<" and "<".
// '>' is always a token of its own: whether ">>" or ">=" is one operator or closes a
// template list is only known after template discovery, which joins them back.
constexpr std::string_view kSymbols[] = {
    "<<=", "->", "&&", "||", "==", "!=", "<=", "<<", "++", "--", "+=", "-=", "*=", "/=",
    "%=",  "&=", "|=", "^=", "&",  "@",  "/",  "!",  "[",  "]",  "{",  "}",  ":",  ",",
    "=",   ">",  "<",  "%",  "-",  ".",  "+",  "|",  "(",  ")",  ";",  "*",  "~",  "^"};

class Lexer {
  public:
    Lexer(std::string_view source, std::vector<Token>& tokens) : src_(source), tokens_(tokens) {}

    std::string run(SourceSpan& error_span) {
        tokens_.clear();
        tokens_.reserve(src_.size() / 3 + 16);
        std::string error;
        while (true) {
            size_t before = pos_;
            if (!skip_blank(error, error_span)) return error;
            if (!tokens_.empty() && before == pos_) tokens_.back().joined = true;
            SourceSpan span{line_, static_cast<uint32_t>(pos_ - line_start_ + 1)};
            if (pos_ >= src_.size()) {
                tokens_.push_back({Tok::End, false, {}, span});
                return error;
            }
            unsigned char c = static_cast<unsigned char>(src_[pos_]);
            size_t start = pos_;
            if (is_ident_start(c)) {
                while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[pos_])))
                    ++pos_;
                tokens_.push_back({Tok::Identifier, false, src_.substr(start, pos_ - start), span});
                continue;
            }
            if (std::isdigit(c) || (c == '.' && pos_ + 1 < src_.size() &&
                                    std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])))) {
                Tok kind = number();
                if (kind == Tok::End) {
                    error_span = span;
                    return "invalid number literal '" +
                           std::string(src_.substr(start, pos_ - start)) + "'";
                }
                tokens_.push_back({kind, false, src_.substr(start, pos_ - start), span});
                continue;
            }
            bool matched = false;
            for (std::string_view symbol : kSymbols) {
                if (src_.substr(pos_, symbol.size()) == symbol) {
                    pos_ += symbol.size();
                    tokens_.push_back(
                        {Tok::Symbol, false, src_.substr(start, symbol.size()), span});
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                error_span = span;
                return "unexpected character '" + std::string(1, static_cast<char>(c)) + "'";
            }
        }
    }

  private:
    bool skip_blank(std::string& error, SourceSpan& error_span) {
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c == '\n') {
                ++pos_;
                ++line_;
                line_start_ = pos_;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
                ++pos_;
            } else if (src_.substr(pos_, 2) == "//") {
                while (pos_ < src_.size() && src_[pos_] != '\n')
                    ++pos_;
            } else if (src_.substr(pos_, 2) == "/*") {
                SourceSpan span{line_, static_cast<uint32_t>(pos_ - line_start_ + 1)};
                // Block comments nest.
                int depth = 0;
                do {
                    if (pos_ >= src_.size()) {
                        error = "unterminated block comment";
                        error_span = span;
                        return false;
                    }
                    if (src_.substr(pos_, 2) == "/*") {
                        ++depth;
                        pos_ += 2;
                    } else if (src_.substr(pos_, 2) == "*/") {
                        --depth;
                        pos_ += 2;
                    } else {
                        if (src_[pos_] == '\n') {
                            ++line_;
                            line_start_ = pos_ + 1;
                        }
                        ++pos_;
                    }
                } while (depth > 0);
            } else {
                break;
            }
        }
        return true;
    }

    bool digit_at(size_t p, bool hex) const {
        if (p >= src_.size()) return false;
        unsigned char c = static_cast<unsigned char>(src_[p]);
        return hex ? std::isxdigit(c) : std::isdigit(c);
    }

    // Consumes one number literal; returns its kind, or End when it is malformed.
    Tok number() {
        size_t start = pos_;
        bool hex = src_.substr(pos_, 2) == "0x" || src_.substr(pos_, 2) == "0X";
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
        if (pos_ < src_.size() && std::tolower(static_cast<unsigned char>(src_[pos_])) == e) {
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
    size_t pos_ = 0;
    size_t line_start_ = 0;
    uint32_t line_ = 1;
};

bool is_symbol(const Token& t, std::string_view s) {
    return t.kind == Tok::Symbol && t.text == s;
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
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token& t = tokens[i];
        if (t.kind == Tok::Identifier && i + 1 < tokens.size() && is_symbol(tokens[i + 1], "<")) {
            pending.push_back({i + 1, depth});
            ++i;
            continue;
        }
        if (t.kind != Tok::Symbol) continue;
        if (t.text == ">" && !pending.empty() && pending.back().depth == depth) {
            tokens[pending.back().index].kind = Tok::TemplateStart;
            pending.pop_back();
            t.kind = Tok::TemplateEnd;
            continue;
        }
        if (t.text == "(" || t.text == "[") {
            ++depth;
        } else if (t.text == ")" || t.text == "]") {
            while (!pending.empty() && pending.back().depth >= depth)
                pending.pop_back();
            depth = depth > 0 ? depth - 1 : 0;
        } else if (t.text == ";" || t.text == "{" || t.text == ":" ||
                   (t.text == "=" &&
                    !(i > 0 && tokens[i - 1].joined && is_symbol(tokens[i - 1], ">")))) {
            depth = 0;
            pending.clear();
        } else if (t.text == "&&" || t.text == "||") {
            while (!pending.empty() && pending.back().depth >= depth)
                pending.pop_back();
        }
    }
    // The '>' that close no template list join their neighbours back into ">>", ">=" and ">>=".
    size_t out = 0;
    for (size_t i = 0; i < tokens.size(); ++i) {
        Token t = tokens[i];
        if (is_symbol(t, ">")) {
            size_t length = 1;
            if (t.joined && i + 1 < tokens.size() && is_symbol(tokens[i + 1], ">")) {
                length = 2;
                t.joined = tokens[i + 1].joined;
                ++i;
            }
            if (t.joined && i + 1 < tokens.size() && is_symbol(tokens[i + 1], "=")) {
                ++length;
                t.joined = tokens[i + 1].joined;
                ++i;
            }
            t.text = std::string_view(t.text.data(), length);
        }
        tokens[out++] = t;
    }
    tokens.resize(out);
}

}  // namespace

std::string lex(std::string_view source, std::vector<Token>& tokens, SourceSpan& error_span) {
    std::string error = Lexer(source, tokens).run(error_span);
    if (error.empty()) discover_templates(tokens);
    return error;
}

}  // namespace wgsl::detail
