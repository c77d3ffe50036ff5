#include "lexer.h"

#include <cctype>

namespace wgsl::detail {
namespace {

bool is_ident_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_ident_char(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Longest first, so that "<<=" wins over "<<" and "<".
constexpr std::string_view kSymbols[] = {
    "<<=", ">>=", "->", "&&", "||", "==", "!=", "<=", ">=", "<<", ">>", "++", "--", "+=", "-=",
    "*=", "/=", "%=", "&=", "|=", "^=", "&", "@", "/", "!", "[", "]", "{", "}", ":", ",", "=",
    ">", "<", "%", "-", ".", "+", "|", "(", ")", ";", "*", "~", "^"};

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}

  LexResult run() {
    LexResult out;
    out.tokens.reserve(src_.size() / 3 + 16);
    while (true) {
      if (!skip_blank(out)) return out;
      SourceSpan span{line_, static_cast<uint32_t>(pos_ - line_start_ + 1)};
      if (pos_ >= src_.size()) {
        out.tokens.push_back({Tok::End, {}, span});
        return out;
      }
      unsigned char c = static_cast<unsigned char>(src_[pos_]);
      size_t start = pos_;
      if (is_ident_start(c)) {
        while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
        out.tokens.push_back({Tok::Identifier, src_.substr(start, pos_ - start), span});
        continue;
      }
      if (std::isdigit(c) || (c == '.' && pos_ + 1 < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_ + 1])))) {
        Tok kind = number();
        if (kind == Tok::End) {
          out.error = "invalid number literal '" + std::string(src_.substr(start, pos_ - start)) + "'";
          out.error_span = span;
          return out;
        }
        out.tokens.push_back({kind, src_.substr(start, pos_ - start), span});
        continue;
      }
      bool matched = false;
      for (std::string_view symbol : kSymbols) {
        if (src_.substr(pos_, symbol.size()) == symbol) {
          pos_ += symbol.size();
          out.tokens.push_back({Tok::Symbol, src_.substr(start, symbol.size()), span});
          matched = true;
          break;
        }
      }
      if (!matched) {
        out.error = "unexpected character '" + std::string(1, static_cast<char>(c)) + "'";
        out.error_span = span;
        return out;
      }
    }
  }

 private:
  bool skip_blank(LexResult& out) {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++pos_;
        ++line_;
        line_start_ = pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
        ++pos_;
      } else if (src_.substr(pos_, 2) == "//") {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else if (src_.substr(pos_, 2) == "/*") {
        SourceSpan span{line_, static_cast<uint32_t>(pos_ - line_start_ + 1)};
        // Block comments nest.
        int depth = 0;
        do {
          if (pos_ >= src_.size()) {
            out.error = "unterminated block comment";
            out.error_span = span;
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
    while (digit_at(pos_, hex)) ++pos_, ++int_digits;
    if (pos_ < src_.size() && src_[pos_] == '.') {
      is_float = true;
      ++pos_;
      while (digit_at(pos_, hex)) ++pos_;
    }
    char e = hex ? 'p' : 'e';
    if (pos_ < src_.size() && std::tolower(static_cast<unsigned char>(src_[pos_])) == e) {
      size_t p = pos_ + 1;
      if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
      if (digit_at(p, false)) {
        is_float = true;
        pos_ = p;
        while (digit_at(pos_, false)) ++pos_;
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
      while (pos_ < src_.size() && is_ident_char(static_cast<unsigned char>(src_[pos_]))) ++pos_;
      return Tok::End;
    }
    // A decimal integer may not have leading zeros.
    if (!hex && !is_float && int_digits > 1 && src_[start] == '0') return Tok::End;
    return is_float ? Tok::FloatLiteral : Tok::IntLiteral;
  }

  std::string_view src_;
  size_t pos_ = 0;
  size_t line_start_ = 0;
  uint32_t line_ = 1;
};

bool is_symbol(const Token& t, std::string_view s) { return t.kind == Tok::Symbol && t.text == s; }

// Template-list discovery: a '<' right after an identifier opens a template list when a
// matching '>' follows at the same bracket depth before anything that ends an expression.
void discover_templates(std::vector<Token>& tokens) {
  struct Pending {
    size_t index;
    int depth;
  };
  std::vector<Pending> pending;
  int depth = 0;
  std::vector<Token> out;
  out.reserve(tokens.size());
  std::vector<size_t> starts;  // indices into `out` of confirmed template starts
  for (size_t i = 0; i < tokens.size(); ++i) {
    Token t = tokens[i];
    if (t.kind == Tok::Identifier && i + 1 < tokens.size() && is_symbol(tokens[i + 1], "<")) {
      out.push_back(t);
      pending.push_back({out.size(), depth});
      out.push_back(tokens[++i]);
      continue;
    }
    if (t.kind != Tok::Symbol) {
      out.push_back(t);
      continue;
    }
    if (!t.text.empty() && t.text[0] == '>' && !pending.empty() && pending.back().depth == depth) {
      out[pending.back().index].kind = Tok::TemplateStart;
      pending.pop_back();
      Token end = t;
      end.kind = Tok::TemplateEnd;
      end.text = t.text.substr(0, 1);
      out.push_back(end);
      if (t.text.size() > 1) {
        // ">>", ">=", ">>=": the rest is a token of its own, handled again.
        Token rest = t;
        rest.text = t.text.substr(1);
        rest.span.column += 1;
        tokens[i] = rest;
        --i;
      }
      continue;
    }
    out.push_back(t);
    if (t.text == "(" || t.text == "[") {
      ++depth;
    } else if (t.text == ")" || t.text == "]") {
      while (!pending.empty() && pending.back().depth >= depth) pending.pop_back();
      depth = depth > 0 ? depth - 1 : 0;
    } else if (t.text == "=" || t.text == ";" || t.text == "{" || t.text == ":") {
      depth = 0;
      pending.clear();
    } else if (t.text == "&&" || t.text == "||") {
      while (!pending.empty() && pending.back().depth >= depth) pending.pop_back();
    }
  }
  tokens = std::move(out);
}

}  // namespace

LexResult lex(std::string_view source) {
  LexResult result = Lexer(source).run();
  if (result.error.empty()) discover_templates(result.tokens);
  return result;
}

}  // namespace wgsl::detail
