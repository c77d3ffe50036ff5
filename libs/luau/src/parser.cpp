#include "parser.hpp"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace luau_compiler {

namespace {

enum Tok : int {
    T_EOF = 256,
    T_NAME,
    T_NUMBER,
    T_INTEGER,
    T_STRING,
    T_INTERP_BEGIN,
    T_INTERP_MID,
    T_INTERP_END,
    T_INTERP_SIMPLE,
    T_EQ,
    T_NE,
    T_LE,
    T_GE,
    T_CONCAT,
    T_DOTS,
    T_DCOLON,
    T_ARROW,
    T_IDIV,
    T_ADDASSIGN,
    T_SUBASSIGN,
    T_MULASSIGN,
    T_DIVASSIGN,
    T_IDIVASSIGN,
    T_MODASSIGN,
    T_POWASSIGN,
    T_CONCATASSIGN,
    // reserved words
    T_AND,
    T_BREAK,
    T_DO,
    T_ELSE,
    T_ELSEIF,
    T_END,
    T_FALSE,
    T_FOR,
    T_FUNCTION,
    T_IF,
    T_IN,
    T_LOCAL,
    T_NIL,
    T_NOT,
    T_OR,
    T_REPEAT,
    T_RETURN,
    T_THEN,
    T_TRUE,
    T_UNTIL,
    T_WHILE,
};

// string views: every identifier is compared against these, and lengths differ most often
constexpr std::string_view kReserved[] = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "if",   "in",
    "local", "nil",   "not", "or",   "repeat", "return", "then",  "true", "until",    "while"};

struct Token {
    int type = T_EOF;
    int line = 1;
    int col = 0;            // byte offset in its line
    std::string_view text;  // names and strings (decoded), arena-owned
    double number = 0;
    bool imprecise = false;  // T_NUMBER: the literal names an integer `number` cannot hold
    int64_t integer = 0;     // T_INTEGER
};

const int kMaxDepth = 200;

class Lexer {
  public:
    Lexer(Arena& arena, const char* src, size_t size, std::vector<HotComment>* hot)
        : arena_(arena), p_(src), end_(src + size), lineStart_(src), hot_(hot) {
        if (size >= 2 && src[0] == '#' && src[1] == '!') {
            while (p_ < end_ && *p_ != '\n')
                ++p_;
        }
    }

    Token next() {
        Token t;
        lex(t);
        hadToken_ = true;
        return t;
    }

    int line() const { return line_; }

    [[noreturn]] void error(const std::string& msg, int line = -1) {
        throw ParseError{line < 0 ? line_ : line, msg, line < 0 ? int(p_ - lineStart_) : 0};
    }

  private:
    int peekc(size_t k = 0) const { return p_ + k < end_ ? (unsigned char)p_[k] : -1; }

    void newline() {
        // \n, \r, \r\n and \n\r each count once
        int c = *p_++;
        if (p_ < end_ && (*p_ == '\n' || *p_ == '\r') && *p_ != c) ++p_;
        ++line_;
        lineStart_ = p_;
    }

    int longBracketLevel() {
        // at '[': returns level for [==[ or -1
        const char* q = p_ + 1;
        int level = 0;
        while (q < end_ && *q == '=') {
            ++q;
            ++level;
        }
        if (q < end_ && *q == '[') return level;
        return -1;
    }

    std::string_view readLongString(int level, bool keep) {
        // p_ at the opening '['
        p_ += level + 2;
        if (p_ < end_ && (*p_ == '\r' || *p_ == '\n')) newline();
        std::string buf;
        int startLine = line_;
        for (;;) {
            if (p_ >= end_)
                error(keep ? "unfinished long string" : "unfinished long comment", startLine);
            char c = *p_;
            if (c == ']') {
                const char* q = p_ + 1;
                int l = 0;
                while (q < end_ && *q == '=') {
                    ++q;
                    ++l;
                }
                if (l == level && q < end_ && *q == ']') {
                    p_ = q + 1;
                    break;
                }
                if (keep) buf += c;
                ++p_;
            } else if (c == '\n' || c == '\r') {
                if (keep) buf += '\n';
                newline();
            } else {
                if (keep) buf += c;
                ++p_;
            }
        }
        return keep ? arena_.copy(buf) : std::string_view();
    }

    static void utf8encode(std::string& out, uint32_t cp) {
        if (cp < 0x80)
            out += char(cp);
        else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    // Reads an escape after the backslash.
    void readEscape(std::string& buf) {
        if (p_ >= end_) error("unfinished string");
        char c = *p_;
        switch (c) {
            case 'n':
                buf += '\n';
                ++p_;
                return;
            case 't':
                buf += '\t';
                ++p_;
                return;
            case 'r':
                buf += '\r';
                ++p_;
                return;
            case 'a':
                buf += '\a';
                ++p_;
                return;
            case 'b':
                buf += '\b';
                ++p_;
                return;
            case 'f':
                buf += '\f';
                ++p_;
                return;
            case 'v':
                buf += '\v';
                ++p_;
                return;
            case '\\':
            case '"':
            case '\'':
            case '`':
            case '{':
            case '}':
                buf += c;
                ++p_;
                return;
            case '\n':
            case '\r':
                buf += '\n';
                newline();
                return;
            case 'x': {
                ++p_;
                int v = 0;
                for (int i = 0; i < 2; ++i) {
                    int h = peekc();
                    if (!isxdigit(h)) error("invalid hexadecimal escape sequence");
                    v = v * 16 + (isdigit(h) ? h - '0' : (tolower(h) - 'a' + 10));
                    ++p_;
                }
                buf += char(v);
                return;
            }
            case 'z': {
                ++p_;
                while (p_ < end_ && isspace((unsigned char)*p_)) {
                    if (*p_ == '\n' || *p_ == '\r')
                        newline();
                    else
                        ++p_;
                }
                return;
            }
            case 'u': {
                ++p_;
                if (peekc() != '{') error("invalid Unicode escape sequence");
                ++p_;
                uint32_t cp = 0;
                int digits = 0;
                while (isxdigit(peekc())) {
                    int h = peekc();
                    cp = cp * 16 + (isdigit(h) ? h - '0' : (tolower(h) - 'a' + 10));
                    if (cp > 0x10FFFF) error("invalid Unicode escape sequence");
                    ++p_;
                    ++digits;
                }
                if (digits == 0 || peekc() != '}') error("invalid Unicode escape sequence");
                ++p_;
                utf8encode(buf, cp);
                return;
            }
            default:
                if (isdigit((unsigned char)c)) {
                    int v = 0;
                    for (int i = 0; i < 3 && isdigit(peekc()); ++i) {
                        v = v * 10 + (*p_ - '0');
                        ++p_;
                    }
                    if (v > 255) error("invalid decimal escape sequence");
                    buf += char(v);
                    return;
                }
                // any other character stands for itself ("\ " is a space), as in Luau
                if (c == '\0') error("invalid escape sequence");
                buf += c;
                ++p_;
                return;
        }
    }

    void readQuoted(Token& t, char quote) {
        ++p_;
        std::string buf;
        for (;;) {
            if (p_ >= end_ || *p_ == '\n' || *p_ == '\r') error("unfinished string", t.line);
            char c = *p_;
            if (c == quote) {
                ++p_;
                break;
            }
            if (c == '\\') {
                ++p_;
                readEscape(buf);
                continue;
            }
            buf += c;
            ++p_;
        }
        t.type = T_STRING;
        t.text = arena_.copy(buf);
    }

    // Reads an interpolated-string segment up to '{' or '`'; p_ is just after '`' or '}'.
    void readInterpSegment(Token& t, bool first) {
        std::string buf;
        for (;;) {
            if (p_ >= end_ || *p_ == '\n' || *p_ == '\r')
                error("unfinished string interpolation", t.line);
            char c = *p_;
            if (c == '`') {
                ++p_;
                t.type = first ? T_INTERP_SIMPLE : T_INTERP_END;
                break;
            }
            if (c == '{') {
                ++p_;
                if (peekc() == '{')
                    error(
                        "double braces are not permitted within interpolated strings; did you mean "
                        "'\\{'?");
                t.type = first ? T_INTERP_BEGIN : T_INTERP_MID;
                braces_.push_back(true);
                break;
            }
            if (c == '\\') {
                ++p_;
                readEscape(buf);
                continue;
            }
            buf += c;
            ++p_;
        }
        t.text = arena_.copy(buf);
    }

    void readNumber(Token& t) {
        const char* start = p_;
        std::string digits;
        if (*p_ == '0' &&
            (peekc(1) == 'x' || peekc(1) == 'X' || peekc(1) == 'b' || peekc(1) == 'B')) {
            bool bin = peekc(1) == 'b' || peekc(1) == 'B';
            p_ += 2;
            double v = 0;
            int n = 0;
            uint64_t bits = 0;
            bool wide = false;  // more than 64 bits
            // The value is exact while the bits from its highest one to its lowest one fit the
            // 53 of a double's significand (and it stays finite).
            int significant = 0;  // bits from the highest one on
            int lastOne = 0;      // of those, up to and including the lowest one
            while (p_ < end_ && (isalnum((unsigned char)*p_) || *p_ == '_')) {
                if (*p_ == 'i' && n > 0 &&
                    !(p_ + 1 < end_ && (isalnum((unsigned char)p_[1]) || p_[1] == '_'))) {
                    // an integer literal: every bit pattern of 64 bits
                    ++p_;
                    if (wide)
                        error("integer literal is out of range near '" +
                              std::string(start, p_ - start) + "'");
                    t.type = T_INTEGER;
                    t.integer = int64_t(bits);
                    return;
                }
                char c = *p_++;
                if (c == '_') continue;
                int d;
                if (isdigit((unsigned char)c))
                    d = c - '0';
                else if (isxdigit((unsigned char)c) && !bin)
                    d = tolower(c) - 'a' + 10;
                else
                    error("malformed number near '" + std::string(start, p_ - start) + "'");
                if (bin && d > 1)
                    error("malformed number near '" + std::string(start, p_ - start) + "'");
                v = v * (bin ? 2 : 16) + d;
                for (int b = bin ? 0 : 3; b >= 0; --b) {
                    const bool one = (d >> b) & 1;
                    if (significant > 0 || one) ++significant;
                    if (one) lastOne = significant;
                }
                if (bits >> (bin ? 63 : 60)) wide = true;
                bits = (bits << (bin ? 1 : 4)) | uint64_t(d);
                ++n;
            }
            if (n == 0) error("malformed number near '" + std::string(start, p_ - start) + "'");
            t.type = T_NUMBER;
            t.number = v;
            t.imprecise = lastOne > 53 || significant > 1024;
            return;
        }
        while (p_ < end_) {
            char c = *p_;
            if (isdigit((unsigned char)c) || c == '.') {
                digits += c;
                ++p_;
            } else if (c == '_')
                ++p_;
            else if (c == 'i' && !digits.empty() &&
                     !(p_ + 1 < end_ && (isalnum((unsigned char)p_[1]) || p_[1] == '_'))) {
                // an integer literal: decimal digits only, within the signed 64-bit range
                ++p_;
                uint64_t v = 0;
                for (char d : digits) {
                    if (!isdigit((unsigned char)d))
                        error("malformed integer literal near '" + std::string(start, p_ - start) +
                              "'");
                    if (v > (uint64_t(INT64_MAX) - uint64_t(d - '0')) / 10)
                        error("integer literal is out of range near '" +
                              std::string(start, p_ - start) + "'");
                    v = v * 10 + uint64_t(d - '0');
                }
                t.type = T_INTEGER;
                t.integer = int64_t(v);
                return;
            } else if ((c == 'e' || c == 'E')) {
                digits += c;
                ++p_;
                if (p_ < end_ && (*p_ == '+' || *p_ == '-')) digits += *p_++;
            } else if (isalpha((unsigned char)c)) {
                ++p_;
                error("malformed number near '" + std::string(start, p_ - start) + "'");
            } else
                break;
        }
        char* endp = nullptr;
        double v = strtod(digits.c_str(), &endp);
        if (digits.empty() || *endp != 0)
            error("malformed number near '" + std::string(start, p_ - start) + "'");
        t.type = T_NUMBER;
        t.number = v;
        t.imprecise = false;
        // Below 2^53 every integer is exact; above, a literal of digits alone is exact when
        // printing the double back gives the same digits.
        if (v >= 9007199254740992.0 &&
            digits.find_first_not_of("0123456789") == std::string::npos) {
            std::string_view written(digits);
            while (written.size() > 1 && written[0] == '0')
                written.remove_prefix(1);
            char exact[400];
            const int length = snprintf(exact, sizeof exact, "%.0f", v);
            t.imprecise = length <= 0 || size_t(length) >= sizeof exact ||
                          written != std::string_view(exact, size_t(length));
        }
    }

    void lex(Token& t) {
        for (;;) {
            if (p_ >= end_) {
                t.type = T_EOF;
                t.line = line_;
                t.col = int(p_ - lineStart_);
                return;
            }
            char c = *p_;
            t.line = line_;
            t.col = int(p_ - lineStart_);
            switch (c) {
                case '\n':
                case '\r':
                    newline();
                    continue;
                case ' ':
                case '\t':
                case '\f':
                case '\v':
                    ++p_;
                    continue;
                case '-':
                    if (peekc(1) == '-') {
                        bool header = !hadToken_;
                        p_ += 2;
                        if (peekc() == '[') {
                            int level = longBracketLevel();
                            if (level >= 0) {
                                readLongString(level, false);
                                continue;
                            }
                        }
                        const char* text = p_;
                        while (p_ < end_ && *p_ != '\n' && *p_ != '\r')
                            ++p_;
                        if (hot_ && text < p_ && *text == '!')
                            hot_->push_back(
                                {header, t.line, t.col,
                                 arena_.copy(std::string_view(text + 1, p_ - text - 1))});
                        continue;
                    }
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = T_SUBASSIGN;
                        return;
                    }
                    if (peekc(1) == '>') {
                        p_ += 2;
                        t.type = T_ARROW;
                        return;
                    }
                    ++p_;
                    t.type = '-';
                    return;
                case '[': {
                    int level = longBracketLevel();
                    if (level >= 0) {
                        t.type = T_STRING;
                        t.text = readLongString(level, true);
                        return;
                    }
                    if (peekc(1) == '=') error("invalid long string delimiter");
                    ++p_;
                    t.type = '[';
                    return;
                }
                case '=':
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = T_EQ;
                        return;
                    }
                    ++p_;
                    t.type = '=';
                    return;
                case '<':
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = T_LE;
                        return;
                    }
                    ++p_;
                    t.type = '<';
                    return;
                case '>':
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = T_GE;
                        return;
                    }
                    ++p_;
                    t.type = '>';
                    return;
                case '~':
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = T_NE;
                        return;
                    }
                    ++p_;
                    t.type = '~';
                    return;
                case ':':
                    if (peekc(1) == ':') {
                        p_ += 2;
                        t.type = T_DCOLON;
                        return;
                    }
                    ++p_;
                    t.type = ':';
                    return;
                case '+':
                case '*':
                case '%':
                case '^':
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = c == '+'   ? T_ADDASSIGN
                                 : c == '*' ? T_MULASSIGN
                                 : c == '%' ? T_MODASSIGN
                                            : T_POWASSIGN;
                        return;
                    }
                    ++p_;
                    t.type = c;
                    return;
                case '/':
                    if (peekc(1) == '/') {
                        if (peekc(2) == '=') {
                            p_ += 3;
                            t.type = T_IDIVASSIGN;
                            return;
                        }
                        p_ += 2;
                        t.type = T_IDIV;
                        return;
                    }
                    if (peekc(1) == '=') {
                        p_ += 2;
                        t.type = T_DIVASSIGN;
                        return;
                    }
                    ++p_;
                    t.type = '/';
                    return;
                case '"':
                case '\'':
                    readQuoted(t, c);
                    return;
                case '`':
                    ++p_;
                    readInterpSegment(t, true);
                    return;
                case '{':
                    ++p_;
                    braces_.push_back(false);
                    t.type = '{';
                    return;
                case '}':
                    ++p_;
                    if (!braces_.empty()) {
                        bool interp = braces_.back();
                        braces_.pop_back();
                        if (interp) {
                            readInterpSegment(t, false);
                            return;
                        }
                    }
                    t.type = '}';
                    return;
                case '.':
                    if (peekc(1) == '.') {
                        if (peekc(2) == '.') {
                            p_ += 3;
                            t.type = T_DOTS;
                            return;
                        }
                        if (peekc(2) == '=') {
                            p_ += 3;
                            t.type = T_CONCATASSIGN;
                            return;
                        }
                        p_ += 2;
                        t.type = T_CONCAT;
                        return;
                    }
                    if (isdigit(peekc(1))) {
                        readNumber(t);
                        return;
                    }
                    ++p_;
                    t.type = '.';
                    return;
                default:
                    if (isdigit((unsigned char)c)) {
                        readNumber(t);
                        return;
                    }
                    if (isalpha((unsigned char)c) || c == '_') {
                        const char* s = p_;
                        while (p_ < end_ && (isalnum((unsigned char)*p_) || *p_ == '_'))
                            ++p_;
                        std::string_view name(s, p_ - s);
                        for (int i = 0; i < int(sizeof(kReserved) / sizeof(kReserved[0])); ++i) {
                            if (name == kReserved[i]) {
                                t.type = T_AND + i;
                                return;
                            }
                        }
                        t.type = T_NAME;
                        t.text = arena_.copy(name);
                        return;
                    }
                    ++p_;
                    t.type = (unsigned char)c;
                    return;
            }
        }
    }

    Arena& arena_;
    const char* p_;
    const char* end_;
    int line_ = 1;
    const char* lineStart_;
    std::vector<HotComment>* hot_;
    bool hadToken_ = false;     // a token was returned before the current one
    std::vector<bool> braces_;  // true for an interpolation brace
};

std::string tokenText(const Token& t) {
    switch (t.type) {
        case T_EOF:
            return "<eof>";
        case T_NAME:
            return std::string(t.text);
        case T_NUMBER:
            return "<number>";
        case T_INTEGER:
            return "<integer>";
        case T_STRING:
            return std::string(t.text);
        case T_INTERP_BEGIN:
        case T_INTERP_MID:
        case T_INTERP_END:
        case T_INTERP_SIMPLE:
            return "<interpolated string>";
        case T_EQ:
            return "==";
        case T_NE:
            return "~=";
        case T_LE:
            return "<=";
        case T_GE:
            return ">=";
        case T_CONCAT:
            return "..";
        case T_DOTS:
            return "...";
        case T_DCOLON:
            return "::";
        case T_ARROW:
            return "->";
        case T_IDIV:
            return "//";
        case T_ADDASSIGN:
            return "+=";
        case T_SUBASSIGN:
            return "-=";
        case T_MULASSIGN:
            return "*=";
        case T_DIVASSIGN:
            return "/=";
        case T_IDIVASSIGN:
            return "//=";
        case T_MODASSIGN:
            return "%=";
        case T_POWASSIGN:
            return "^=";
        case T_CONCATASSIGN:
            return "..=";
        default:
            if (t.type >= T_AND && t.type <= T_WHILE) return std::string(kReserved[t.type - T_AND]);
            return std::string(1, char(t.type));
    }
}

struct Scope {
    std::vector<AstLocal*> locals;
};

class Parser {
  public:
    Parser(Arena& arena, const char* src, size_t size, std::vector<HotComment>* hot)
        : arena_(arena), lex_(arena, src, size, hot) {
        cur_ = lex_.next();
        ahead_ = lex_.next();
    }

    AstFunction* parseMain() {
        AstFunction* f = arena_.make<AstFunction>();
        f->vararg = true;
        f->line = 0;
        funcs_.push_back(f);
        scopes_.push_back({});
        f->body = parseBlock();
        if (cur_.type != T_EOF) expectedError("<eof>");
        f->endLine = cur_.line;
        scopes_.pop_back();
        funcs_.pop_back();
        return f;
    }

  private:
    // ---- tokens

    void advance() {
        prevLine_ = cur_.line;
        cur_ = ahead_;
        ahead_ = lex_.next();
    }

    [[noreturn]] void error(const std::string& msg, int line = -1) {
        throw ParseError{line < 0 ? cur_.line : line, msg, line < 0 ? cur_.col : 0};
    }

    [[noreturn]] void expectedError(const char* what) {
        error(std::string("Expected ") + what + ", got '" + tokenText(cur_) + "'");
    }

    void expect(int type, const char* what) {
        if (cur_.type != type) expectedError(what);
        advance();
    }

    void expectMatch(int type, const char* what, int openType, int openLine) {
        if (cur_.type != type) {
            if (openLine == cur_.line) expectedError(what);
            Token open;
            open.type = openType;
            error(std::string("Expected ") + what + " (to close '" + tokenText(open) +
                  "' at line " + std::to_string(openLine) + "), got '" + tokenText(cur_) + "'");
        }
        advance();
    }

    bool accept(int type) {
        if (cur_.type == type) {
            advance();
            return true;
        }
        return false;
    }

    bool isName(std::string_view s) const { return cur_.type == T_NAME && cur_.text == s; }

    std::string_view expectName(const char* what = "identifier") {
        if (cur_.type != T_NAME) expectedError(what);
        std::string_view n = cur_.text;
        nameCol_ = cur_.col;
        advance();
        return n;
    }

    struct DepthGuard {
        Parser* p;
        explicit DepthGuard(Parser* parser) : p(parser) {
            if (++p->depth_ > kMaxDepth)
                p->error(
                    "Exceeded allowed recursion depth; simplify your expression to make the code "
                    "compile");
        }
        ~DepthGuard() { --p->depth_; }
    };

    // ---- scopes

    AstLocal* declareLocal(std::string_view name, int line) {
        AstLocal* l = arena_.make<AstLocal>();
        l->name = name;
        l->line = line;
        l->col = nameCol_;
        l->owner = funcs_.back();
        return l;
    }

    void pushLocal(AstLocal* l) { scopes_.back().locals.push_back(l); }

    AstExpr* resolveName(std::string_view name, int line) {
        for (size_t s = scopes_.size(); s-- > 0;) {
            auto& locals = scopes_[s].locals;
            for (size_t i = locals.size(); i-- > 0;) {
                if (locals[i]->name == name) {
                    AstLocal* l = locals[i];
                    bool up = l->owner != funcs_.back();
                    if (up) l->captured = true;
                    auto* e = arena_.make<AstExprLocal>();
                    e->kind = ExprKind::Local;
                    e->line = line;
                    e->col = nameCol_;
                    e->local = l;
                    e->upvalue = up;
                    return e;
                }
            }
        }
        auto* g = arena_.make<AstExprGlobal>();
        g->kind = ExprKind::Global;
        g->line = line;
        g->col = nameCol_;
        g->name = name;
        return g;
    }

    // ---- types (parsed and dropped)

    void skipTypeArgs() {
        // at '<'
        expect('<', "'<'");
        if (cur_.type != '>') {
            do {
                if (cur_.type == '(')
                    skipTypeOrPack();
                else
                    skipType();
                accept(T_DOTS);
            } while (accept(','));
        }
        expect('>', "'>'");
    }

    void skipGenericParams() {
        // at '<'
        expect('<', "'<'");
        if (cur_.type != '>') {
            do {
                if (cur_.type == T_DOTS) {
                    advance();
                    continue;
                }
                expectName();
                accept(T_DOTS);
                if (accept('=')) {
                    if (cur_.type == '(')
                        skipTypeOrPack();
                    else
                        skipType();
                }
            } while (accept(','));
        }
        expect('>', "'>'");
    }

    // A return type: a type, a pack in parentheses, or a variadic pack.
    void skipReturnType() {
        if (cur_.type == '(')
            skipTypeOrPack();
        else if (cur_.type == T_DOTS) {
            advance();
            skipType();
        } else
            skipType();
    }

    // '(' ... ')' possibly followed by '->' (a function type), else a pack or a parenthesized type.
    void skipTypeOrPack() {
        DepthGuard guard(this);
        expect('(', "'('");
        if (cur_.type != ')') {
            do {
                if (cur_.type == T_DOTS) {
                    advance();
                    skipType();
                    continue;
                }
                if (cur_.type == T_NAME && ahead_.type == ':') {
                    advance();
                    advance();
                }
                skipType();
                accept(T_DOTS);
            } while (accept(','));
        }
        expect(')', "')'");
        if (accept(T_ARROW)) skipReturnType();
    }

    void skipSimpleType() {
        DepthGuard guard(this);
        switch (cur_.type) {
            case T_NIL:
            case T_TRUE:
            case T_FALSE:
            case T_STRING:
            case T_INTERP_SIMPLE:
                advance();
                return;
            case T_DOTS:
                advance();
                skipType();
                return;
            case '{':
                skipTableType();
                return;
            case '(':
                skipTypeOrPack();
                return;
            case '<':
                skipGenericParams();
                skipTypeOrPack();
                return;
            case T_FUNCTION:
                advance();
                return;
            case '@':  // attribute on a function type
                advance();
                expectName();
                skipSimpleType();
                return;
            case T_NAME: {
                if (cur_.text == "typeof" && ahead_.type == '(') {
                    advance();
                    advance();
                    parseExpr();
                    expect(')', "')'");
                    return;
                }
                if ((cur_.text == "read" || cur_.text == "write") && ahead_.type == T_NAME)
                    advance();
                advance();
                while (accept('.'))
                    expectName();
                if (cur_.type == '<') skipTypeArgs();
                accept(T_DOTS);  // generic pack
                return;
            }
            default:
                expectedError("type");
        }
    }

    void skipTableType() {
        expect('{', "'{'");
        int openLine = prevLine_;
        while (cur_.type != '}') {
            if (cur_.type == T_NAME && (cur_.text == "read" || cur_.text == "write") &&
                (ahead_.type == T_NAME || ahead_.type == '['))
                advance();
            if (cur_.type == '[') {
                advance();
                if (cur_.type == T_STRING)
                    advance();
                else
                    skipType();
                expect(']', "']'");
                expect(':', "':'");
                skipType();
            } else if (cur_.type == T_NAME && ahead_.type == ':') {
                advance();
                advance();
                skipType();
            } else {
                skipType();  // array-like {T}
            }
            if (!accept(',') && !accept(';')) break;
        }
        expectMatch('}', "'}'", '{', openLine);
    }

    void skipType() {
        DepthGuard guard(this);
        if (cur_.type == '|' || cur_.type == '&') advance();
        skipSimpleType();
        for (;;) {
            if (cur_.type == '?') {
                advance();
                continue;
            }
            if (cur_.type == '|' || cur_.type == '&') {
                advance();
                skipSimpleType();
                continue;
            }
            break;
        }
    }

    void skipTypeAlias() {
        // after 'type'
        expectName();
        if (cur_.type == '<') skipGenericParams();
        expect('=', "'='");
        skipType();
    }

    // ---- blocks and statements

    static bool blockFollow(const Token& t) {
        return t.type == T_EOF || t.type == T_END || t.type == T_ELSE || t.type == T_ELSEIF ||
               t.type == T_UNTIL;
    }

    AstStatBlock* parseBlock() {
        std::vector<AstStat*> body;
        while (!blockFollow(cur_)) {
            const int col = cur_.col;
            if (cur_.type == T_RETURN) {
                body.push_back(parseReturn());
                body.back()->col = col;
                break;
            }
            if (cur_.type == T_BREAK) {
                int line = cur_.line;
                advance();
                auto* s = arena_.make<AstStat>();
                s->kind = StatKind::Break;
                s->line = line;
                s->col = col;
                body.push_back(s);
                accept(';');
                if (!blockFollow(cur_))
                    error("Expected 'end' after 'break'... statements after break are unreachable");
                break;
            }
            if (isName("continue") && isContinueStatement()) {
                int line = cur_.line;
                advance();
                auto* s = arena_.make<AstStat>();
                s->kind = StatKind::Continue;
                s->line = line;
                s->col = col;
                body.push_back(s);
                accept(';');
                if (!blockFollow(cur_))
                    error(
                        "Expected 'end' after 'continue'... statements after continue are "
                        "unreachable");
                break;
            }
            AstStat* s = parseStatement();
            if (s) {
                s->col = col;
                s->endLine = prevLine_;
                body.push_back(s);
            }
            if (accept(';') && s) s->semicolon = true;
        }
        auto* b = arena_.make<AstStatBlock>();
        b->kind = StatKind::Block;
        b->line = prevLine_;
        b->body = toSpan(arena_, body);
        return b;
    }

    bool isContinueStatement() {
        switch (ahead_.type) {
            case '(':
            case '.':
            case '[':
            case ':':
            case '=':
            case ',':
            case T_STRING:
            case '{':
            case T_ADDASSIGN:
            case T_SUBASSIGN:
            case T_MULASSIGN:
            case T_DIVASSIGN:
            case T_IDIVASSIGN:
            case T_MODASSIGN:
            case T_POWASSIGN:
            case T_CONCATASSIGN:
            case T_INTERP_SIMPLE:
            case T_INTERP_BEGIN:
                return false;
            default:
                return true;
        }
    }

    AstStatBlock* parseScopedBlock() {
        scopes_.push_back({});
        AstStatBlock* b = parseBlock();
        scopes_.pop_back();
        return b;
    }

    void skipAttributes() {
        while (cur_.type == '@') {
            const int line = cur_.line;
            const int col = cur_.col;
            advance();
            std::string_view name = expectName("attribute name");
            if (name == "native") {
                nativeLine_ = line;
                nativeCol_ = col;
            }
            if (name != "native" && name != "checked" && name != "deprecated")
                error("Invalid attribute '@" + std::string(name) + "'");
            if (cur_.type == '[') {  // parameterized attributes: skip
                int depth = 0;
                do {
                    if (cur_.type == '[') ++depth;
                    if (cur_.type == ']') --depth;
                    advance();
                } while (depth > 0 && cur_.type != T_EOF);
            }
        }
    }

    AstStat* parseStatement() {
        DepthGuard guard(this);
        int line = cur_.line;
        switch (cur_.type) {
            case T_IF:
                return parseIf();
            case T_WHILE: {
                advance();
                AstExpr* cond = parseExpr();
                expect(T_DO, "'do'");
                auto* s = arena_.make<AstStatWhile>();
                s->kind = StatKind::While;
                s->line = line;
                s->cond = cond;
                loopDepth_++;
                s->body = parseScopedBlock();
                loopDepth_--;
                expectMatch(T_END, "'end'", T_WHILE, line);
                return s;
            }
            case T_DO: {
                advance();
                AstStatBlock* b = parseScopedBlock();
                b->line = line;
                expectMatch(T_END, "'end'", T_DO, line);
                return b;
            }
            case T_FOR:
                return parseFor();
            case T_REPEAT: {
                advance();
                auto* s = arena_.make<AstStatRepeat>();
                s->kind = StatKind::Repeat;
                s->line = line;
                scopes_.push_back({});
                loopDepth_++;
                s->body = parseBlock();
                loopDepth_--;
                expectMatch(T_UNTIL, "'until'", T_REPEAT, line);
                s->cond = parseExpr();  // sees the body's locals
                scopes_.pop_back();
                return s;
            }
            case T_FUNCTION: {
                advance();
                // name: Name {'.' Name} [':' Name]
                int nline = cur_.line;
                std::string_view n = expectName("function name");
                AstExpr* target = resolveName(n, nline);
                std::string debugName(n);
                bool method = false;
                while (cur_.type == '.' || cur_.type == ':') {
                    bool colon = cur_.type == ':';
                    advance();
                    std::string_view field = expectName("field name");
                    auto* e = arena_.make<AstExprIndexName>();
                    e->kind = ExprKind::IndexName;
                    e->line = nline;
                    e->object = target;
                    e->name = field;
                    target = e;
                    debugName = std::string(field);
                    if (colon) {
                        method = true;
                        break;
                    }
                }
                if (target->kind == ExprKind::Local)
                    static_cast<AstExprLocal*>(target)->local->written = true;
                auto* s = arena_.make<AstStatFunction>();
                s->kind = StatKind::Function;
                s->line = line;
                s->name = target;
                s->func = parseFunctionBody(method, line, arena_.copy(debugName), nullptr);
                return s;
            }
            case T_LOCAL: {
                advance();
                if (cur_.type == '@') skipAttributes();
                if (accept(T_FUNCTION)) {
                    int nline = cur_.line;
                    std::string_view n = expectName();
                    AstLocal* l = declareLocal(n, nline);
                    pushLocal(l);  // visible inside its own body
                    auto* s = arena_.make<AstStatLocalFunction>();
                    s->kind = StatKind::LocalFunction;
                    s->line = line;
                    s->name = l;
                    s->func = parseFunctionBody(false, line, n, nullptr);
                    return s;
                }
                std::vector<AstLocal*> vars;
                do {
                    int nline = cur_.line;
                    std::string_view n = expectName();
                    if (accept(':')) skipType();
                    vars.push_back(declareLocal(n, nline));
                } while (accept(','));
                std::vector<AstExpr*> values;
                if (accept('=')) values = parseExprList();
                for (AstLocal* l : vars)
                    pushLocal(l);
                auto* s = arena_.make<AstStatLocal>();
                s->kind = StatKind::Local;
                s->line = line;
                s->vars = toSpan(arena_, vars);
                s->values = toSpan(arena_, values);
                return s;
            }
            case '@': {
                skipAttributes();
                if (cur_.type != T_FUNCTION && cur_.type != T_LOCAL)
                    expectedError("'function' after attribute");
                return parseStatement();
            }
            default:
                break;
        }
        if (cur_.type == T_NAME) {
            if (cur_.text == "type" && ahead_.type == T_NAME) {
                advance();
                skipTypeAlias();
                return nullptr;
            }
            if (cur_.text == "export" && ahead_.type == T_NAME && ahead_.text == "type") {
                advance();
                advance();
                skipTypeAlias();
                return nullptr;
            }
        }
        // expression statement: call or assignment
        AstExpr* e = parsePrimaryExpr();
        if (cur_.type == '=' || cur_.type == ',') {
            std::vector<AstExpr*> vars{e};
            checkAssignable(e);
            while (accept(',')) {
                AstExpr* v = parsePrimaryExpr();
                checkAssignable(v);
                vars.push_back(v);
            }
            expect('=', "'='");
            std::vector<AstExpr*> values = parseExprList();
            // a function stored in a table field is named after the field
            for (size_t i = 0; i < vars.size() && i < values.size(); ++i)
                if (vars[i]->kind == ExprKind::IndexName)
                    nameFunction(values[i], static_cast<AstExprIndexName*>(vars[i])->name);
            auto* s = arena_.make<AstStatAssign>();
            s->kind = StatKind::Assign;
            s->line = line;
            s->vars = toSpan(arena_, vars);
            s->values = toSpan(arena_, values);
            return s;
        }
        BinaryOp op;
        bool compound = true;
        switch (cur_.type) {
            case T_ADDASSIGN:
                op = BinaryOp::Add;
                break;
            case T_SUBASSIGN:
                op = BinaryOp::Sub;
                break;
            case T_MULASSIGN:
                op = BinaryOp::Mul;
                break;
            case T_DIVASSIGN:
                op = BinaryOp::Div;
                break;
            case T_IDIVASSIGN:
                op = BinaryOp::IDiv;
                break;
            case T_MODASSIGN:
                op = BinaryOp::Mod;
                break;
            case T_POWASSIGN:
                op = BinaryOp::Pow;
                break;
            case T_CONCATASSIGN:
                op = BinaryOp::Concat;
                break;
            default:
                compound = false;
                op = BinaryOp::Add;
                break;
        }
        if (compound) {
            checkAssignable(e);
            advance();
            auto* s = arena_.make<AstStatCompoundAssign>();
            s->kind = StatKind::CompoundAssign;
            s->line = line;
            s->op = op;
            s->var = e;
            s->value = parseExpr();
            return s;
        }
        if (e->kind != ExprKind::Call) {
            if (cur_.type == T_NAME || cur_.type == T_EOF || blockFollow(cur_))
                error("Incomplete statement: expected assignment or a function call");
            expectedError("'='");
        }
        auto* s = arena_.make<AstStatExpr>();
        s->kind = StatKind::Expr;
        s->line = line;
        s->expr = e;
        return s;
    }

    void checkAssignable(AstExpr* e) {
        if (e->kind == ExprKind::Local) {
            static_cast<AstExprLocal*>(e)->local->written = true;
            return;
        }
        if (e->kind == ExprKind::Global || e->kind == ExprKind::IndexName ||
            e->kind == ExprKind::IndexExpr)
            return;
        error("Assigned expression must be a variable or a field");
    }

    AstStat* parseIf() {
        int line = cur_.line;
        advance();  // 'if' or 'elseif'
        auto* s = arena_.make<AstStatIf>();
        s->kind = StatKind::If;
        s->line = line;
        s->cond = parseExpr();
        expect(T_THEN, "'then'");
        s->then = parseScopedBlock();
        s->otherwise = nullptr;
        if (cur_.type == T_ELSEIF) {
            s->otherwise = parseIf();  // consumes the final 'end'
            return s;
        }
        if (accept(T_ELSE)) s->otherwise = parseScopedBlock();
        expectMatch(T_END, "'end'", T_IF, line);
        return s;
    }

    AstStat* parseFor() {
        int line = cur_.line;
        advance();
        int vline = cur_.line;
        std::string_view n = expectName();
        if (accept(':')) skipType();
        AstLocal* first = declareLocal(n, vline);
        if (accept('=')) {
            auto* s = arena_.make<AstStatFor>();
            s->kind = StatKind::For;
            s->line = line;
            s->var = first;
            s->from = parseExpr();
            expect(',', "','");
            s->to = parseExpr();
            s->step = accept(',') ? parseExpr() : nullptr;
            expect(T_DO, "'do'");
            scopes_.push_back({});
            pushLocal(first);
            loopDepth_++;
            s->body = parseScopedBlock();
            loopDepth_--;
            scopes_.pop_back();
            expectMatch(T_END, "'end'", T_FOR, line);
            return s;
        }
        std::vector<AstLocal*> vars{first};
        while (accept(',')) {
            int l2 = cur_.line;
            std::string_view n2 = expectName();
            if (accept(':')) skipType();
            vars.push_back(declareLocal(n2, l2));
        }
        expect(T_IN, "'in' or '='");
        std::vector<AstExpr*> values = parseExprList();
        expect(T_DO, "'do'");
        auto* s = arena_.make<AstStatForIn>();
        s->kind = StatKind::ForIn;
        s->line = line;
        s->vars = toSpan(arena_, vars);
        s->values = toSpan(arena_, values);
        scopes_.push_back({});
        for (AstLocal* l : vars)
            pushLocal(l);
        loopDepth_++;
        s->body = parseScopedBlock();
        loopDepth_--;
        scopes_.pop_back();
        expectMatch(T_END, "'end'", T_FOR, line);
        return s;
    }

    AstStat* parseReturn() {
        int line = cur_.line;
        advance();
        std::vector<AstExpr*> list;
        if (!blockFollow(cur_) && cur_.type != ';') list = parseExprList();
        accept(';');
        if (!blockFollow(cur_)) error("Expected <eof>, got '" + tokenText(cur_) + "'");
        auto* s = arena_.make<AstStatReturn>();
        s->kind = StatKind::Return;
        s->line = line;
        s->list = toSpan(arena_, list);
        return s;
    }

    static void nameFunction(AstExpr* value, std::string_view name) {
        if (value->kind == ExprKind::Function) {
            AstFunction* f = static_cast<AstExprFunction*>(value)->func;
            if (f->debugName.empty()) f->debugName = name;
        }
    }

    AstFunction* parseFunctionBody(bool method, int line, std::string_view debugName, AstLocal*) {
        DepthGuard guard(this);
        AstFunction* f = arena_.make<AstFunction>();
        f->line = line;
        f->debugName = debugName;
        f->parent = funcs_.back();
        f->depth = funcs_.back()->depth + 1;
        f->nativeLine = nativeLine_;
        f->nativeCol = nativeCol_;
        nativeLine_ = nativeCol_ = 0;
        funcs_.push_back(f);
        scopes_.push_back({});
        int savedLoop = loopDepth_;
        loopDepth_ = 0;
        if (cur_.type == '<') skipGenericParams();
        if (method) {
            f->self = declareLocal("self", line);
            pushLocal(f->self);
        }
        expect('(', "'('");
        int openLine = prevLine_;
        std::vector<AstLocal*> params;
        if (cur_.type != ')') {
            do {
                if (cur_.type == T_DOTS) {
                    advance();
                    f->vararg = true;
                    if (accept(':')) {
                        if (cur_.type == T_NAME && ahead_.type == T_DOTS) {
                            advance();
                            advance();
                        } else
                            skipType();
                    }
                    break;
                }
                int pline = cur_.line;
                std::string_view n = expectName();
                if (accept(':')) skipType();
                params.push_back(declareLocal(n, pline));
            } while (accept(','));
        }
        expectMatch(')', "')'", '(', openLine);
        if (accept(':')) skipReturnType();
        if (method) params.insert(params.begin(), f->self);
        for (AstLocal* p : params)
            if (p != f->self) pushLocal(p);
        f->params = toSpan(arena_, params);
        f->body = parseBlock();
        f->endLine = cur_.line;
        expectMatch(T_END, "'end'", T_FUNCTION, line);
        loopDepth_ = savedLoop;
        scopes_.pop_back();
        funcs_.pop_back();
        return f;
    }

    // ---- expressions

    std::vector<AstExpr*> parseExprList() {
        std::vector<AstExpr*> list;
        list.push_back(parseExpr());
        while (accept(','))
            list.push_back(parseExpr());
        return list;
    }

    AstExpr* parseExpr(int limit = 0) {
        DepthGuard guard(this);
        AstExpr* left;
        int line = cur_.line;
        const int col = cur_.col;
        if (cur_.type == T_NOT || cur_.type == '-' || cur_.type == '#') {
            UnaryOp op = cur_.type == T_NOT ? UnaryOp::Not
                         : cur_.type == '-' ? UnaryOp::Minus
                                            : UnaryOp::Len;
            advance();
            AstExpr* operand = parseExpr(8);
            if (op == UnaryOp::Minus && operand->kind == ExprKind::Number) {
                auto* n = static_cast<AstExprNumber*>(operand);
                n->value = -n->value;
                left = n;
            } else {
                auto* u = arena_.make<AstExprUnary>();
                u->kind = ExprKind::Unary;
                u->line = line;
                u->col = col;
                u->op = op;
                u->expr = operand;
                left = u;
            }
        } else {
            left = parseSimpleExpr();
        }
        for (;;) {
            BinaryOp op;
            int lp, rp;
            switch (cur_.type) {
                case '+':
                    op = BinaryOp::Add;
                    lp = 6;
                    rp = 6;
                    break;
                case '-':
                    op = BinaryOp::Sub;
                    lp = 6;
                    rp = 6;
                    break;
                case '*':
                    op = BinaryOp::Mul;
                    lp = 7;
                    rp = 7;
                    break;
                case '/':
                    op = BinaryOp::Div;
                    lp = 7;
                    rp = 7;
                    break;
                case T_IDIV:
                    op = BinaryOp::IDiv;
                    lp = 7;
                    rp = 7;
                    break;
                case '%':
                    op = BinaryOp::Mod;
                    lp = 7;
                    rp = 7;
                    break;
                case '^':
                    op = BinaryOp::Pow;
                    lp = 10;
                    rp = 9;
                    break;
                case T_CONCAT:
                    op = BinaryOp::Concat;
                    lp = 5;
                    rp = 4;
                    break;
                case T_EQ:
                    op = BinaryOp::Eq;
                    lp = 3;
                    rp = 3;
                    break;
                case T_NE:
                    op = BinaryOp::Ne;
                    lp = 3;
                    rp = 3;
                    break;
                case '<':
                    op = BinaryOp::Lt;
                    lp = 3;
                    rp = 3;
                    break;
                case T_LE:
                    op = BinaryOp::Le;
                    lp = 3;
                    rp = 3;
                    break;
                case '>':
                    op = BinaryOp::Gt;
                    lp = 3;
                    rp = 3;
                    break;
                case T_GE:
                    op = BinaryOp::Ge;
                    lp = 3;
                    rp = 3;
                    break;
                case T_AND:
                    op = BinaryOp::And;
                    lp = 2;
                    rp = 2;
                    break;
                case T_OR:
                    op = BinaryOp::Or;
                    lp = 1;
                    rp = 1;
                    break;
                default:
                    return left;
            }
            if (lp <= limit) return left;
            int opLine = cur_.line;
            advance();
            AstExpr* right = parseExpr(rp);
            auto* b = arena_.make<AstExprBinary>();
            b->kind = ExprKind::Binary;
            b->line = opLine;
            b->col = left->col;
            b->op = op;
            b->left = left;
            b->right = right;
            left = b;
        }
    }

    AstExpr* makeSimple(ExprKind k, int line) {
        auto* e = arena_.make<AstExpr>();
        e->kind = k;
        e->line = line;
        return e;
    }

    AstExpr* parseSimpleExpr() {
        int line = cur_.line;
        const int col = cur_.col;
        AstExpr* e;
        switch (cur_.type) {
            case T_NIL:
                advance();
                e = makeSimple(ExprKind::Nil, line);
                break;
            case T_TRUE:
                advance();
                e = makeSimple(ExprKind::True, line);
                break;
            case T_FALSE:
                advance();
                e = makeSimple(ExprKind::False, line);
                break;
            case T_NUMBER: {
                auto* n = arena_.make<AstExprNumber>();
                n->kind = ExprKind::Number;
                n->line = line;
                n->value = cur_.number;
                n->imprecise = cur_.imprecise;
                advance();
                e = n;
                break;
            }
            case T_INTEGER: {
                auto* n = arena_.make<AstExprInteger>();
                n->kind = ExprKind::Integer;
                n->line = line;
                n->value = cur_.integer;
                advance();
                e = n;
                break;
            }
            case T_DOTS:
                if (!funcs_.back()->vararg) error("Cannot use '...' outside of a vararg function");
                advance();
                e = makeSimple(ExprKind::Varargs, line);
                break;
            case '{':
                e = parseTable();
                break;
            case T_FUNCTION: {
                advance();
                auto* f = arena_.make<AstExprFunction>();
                f->kind = ExprKind::Function;
                f->line = line;
                f->func = parseFunctionBody(false, line, std::string_view(), nullptr);
                e = f;
                break;
            }
            case '@': {
                skipAttributes();
                if (cur_.type != T_FUNCTION) expectedError("'function'");
                return parseSimpleExpr();
            }
            case T_IF:
                e = parseIfElseExpr();
                break;
            default:
                return parsePrimaryExpr();
        }
        e->col = col;
        return parseCasts(e);
    }

    AstExpr* parseCasts(AstExpr* e) {
        while (cur_.type == T_DCOLON) {
            advance();
            skipType();
        }
        return e;
    }

    AstExpr* parseIfElseExpr() {
        int line = cur_.line;
        advance();  // if / elseif
        auto* e = arena_.make<AstExprIfElse>();
        e->kind = ExprKind::IfElse;
        e->line = line;
        e->cond = parseExpr();
        expect(T_THEN, "'then'");
        e->then = parseExpr();
        if (cur_.type == T_ELSEIF) {
            e->otherwise = parseIfElseExpr();
        } else {
            expect(T_ELSE, "'else'");
            e->otherwise = parseExpr();
        }
        return e;
    }

    AstExpr* parseString() {
        auto* s = arena_.make<AstExprString>();
        s->kind = ExprKind::String;
        s->line = cur_.line;
        s->value = cur_.text;
        advance();
        return s;
    }

    AstExpr* parseInterp() {
        int line = cur_.line;
        std::vector<std::string_view> strings;
        std::vector<AstExpr*> exprs;
        strings.push_back(cur_.text);
        if (cur_.type == T_INTERP_SIMPLE) {
            advance();
        } else {
            advance();  // T_INTERP_BEGIN
            for (;;) {
                if (cur_.type == T_INTERP_MID || cur_.type == T_INTERP_END)
                    error("Malformed interpolated string, expected expression inside '{}'");
                exprs.push_back(parseExpr());
                if (cur_.type == T_INTERP_MID) {
                    strings.push_back(cur_.text);
                    advance();
                    continue;
                }
                if (cur_.type == T_INTERP_END) {
                    strings.push_back(cur_.text);
                    advance();
                    break;
                }
                expectedError("'}' after interpolated expression");
            }
        }
        auto* e = arena_.make<AstExprInterp>();
        e->kind = ExprKind::Interp;
        e->line = line;
        e->strings = toSpan(arena_, strings);
        e->exprs = toSpan(arena_, exprs);
        return e;
    }

    AstExpr* parseTable() {
        int line = cur_.line;
        expect('{', "'{'");
        std::vector<AstTableItem> items;
        while (cur_.type != '}') {
            if (cur_.type == '[') {
                advance();
                AstExpr* k = parseExpr();
                expect(']', "']'");
                expect('=', "'='");
                items.push_back({AstTableItem::General, k, parseExpr()});
            } else if (cur_.type == T_NAME && ahead_.type == '=') {
                auto* k = arena_.make<AstExprString>();
                k->kind = ExprKind::String;
                k->line = cur_.line;
                k->value = cur_.text;
                advance();
                advance();
                AstExpr* value = parseExpr();
                nameFunction(value, k->value);
                items.push_back({AstTableItem::Record, k, value});
            } else {
                items.push_back({AstTableItem::List, nullptr, parseExpr()});
            }
            if (!accept(',') && !accept(';')) break;
        }
        expectMatch('}', "'}'", '{', line);
        auto* t = arena_.make<AstExprTable>();
        t->kind = ExprKind::Table;
        t->line = line;
        t->items = toSpan(arena_, items);
        return t;
    }

    AstExpr* parsePrimaryExpr() {
        int line = cur_.line;
        const int col = cur_.col;
        AstExpr* e;
        if (cur_.type == T_NAME) {
            std::string_view n = cur_.text;
            nameCol_ = col;
            advance();
            e = resolveName(n, line);
        } else if (cur_.type == '(') {
            advance();
            AstExpr* inner = parseExpr();
            expectMatch(')', "')'", '(', line);
            auto* g = arena_.make<AstExprGroup>();
            g->kind = ExprKind::Group;
            g->line = line;
            g->col = col;
            g->expr = inner;
            e = g;
        } else if (cur_.type == T_STRING) {
            AstExpr* s = parseString();
            s->col = col;
            return parseCasts(s);
        } else if (cur_.type == T_INTERP_BEGIN || cur_.type == T_INTERP_SIMPLE) {
            AstExpr* s = parseInterp();
            s->col = col;
            return parseCasts(s);
        } else {
            expectedError("identifier when parsing expression");
        }
        for (;;) {
            int l = cur_.line;
            if (cur_.type == '.') {
                advance();
                auto* ix = arena_.make<AstExprIndexName>();
                ix->kind = ExprKind::IndexName;
                ix->line = l;
                ix->col = col;
                ix->object = e;
                ix->name = expectName("field name");
                e = ix;
            } else if (cur_.type == '[') {
                advance();
                auto* ix = arena_.make<AstExprIndexExpr>();
                ix->kind = ExprKind::IndexExpr;
                ix->line = l;
                ix->col = col;
                ix->object = e;
                ix->index = parseExpr();
                expect(']', "']'");
                e = ix;
            } else if (cur_.type == ':') {
                advance();
                std::string_view m = expectName("method name");
                e = parseCallArgs(e, true, m, l);
                e->col = col;
            } else if (cur_.type == '(' || cur_.type == '{' || cur_.type == T_STRING ||
                       cur_.type == T_INTERP_SIMPLE || cur_.type == T_INTERP_BEGIN) {
                if (cur_.type == '(' && cur_.line != prevLine_)
                    error(
                        "Ambiguous syntax: this looks like an argument list for a function call, "
                        "but could also be a start of new statement; use ';' to separate "
                        "statements");
                e = parseCallArgs(e, false, std::string_view(), l);
                e->col = col;
            } else if (cur_.type == T_DCOLON) {
                advance();
                skipType();
            } else {
                return e;
            }
        }
    }

    AstExpr* parseCallArgs(AstExpr* func, bool self, std::string_view method, int line) {
        std::vector<AstExpr*> args;
        if (cur_.type == '(') {
            int openLine = cur_.line;
            advance();
            if (cur_.type != ')') args = parseExprList();
            expectMatch(')', "')'", '(', openLine);
        } else if (cur_.type == '{') {
            args.push_back(parseTable());
        } else if (cur_.type == T_STRING) {
            args.push_back(parseString());
        } else if (cur_.type == T_INTERP_SIMPLE || cur_.type == T_INTERP_BEGIN) {
            args.push_back(parseInterp());
        } else {
            expectedError("'(', '{' or <string>");
        }
        auto* c = arena_.make<AstExprCall>();
        c->kind = ExprKind::Call;
        c->line = line;
        c->func = func;
        c->args = toSpan(arena_, args);
        c->self = self;
        c->method = method;
        return c;
    }

    Arena& arena_;
    Lexer lex_;
    Token cur_;
    Token ahead_;
    int prevLine_ = 1;
    int nameCol_ = 0;                     // column of the name expectName read last
    int nativeLine_ = 0, nativeCol_ = 0;  // an @native waiting for its function
    int depth_ = 0;
    int loopDepth_ = 0;
    std::vector<AstFunction*> funcs_;
    std::vector<Scope> scopes_;
};

}  // namespace

AstFunction* parseChunk(Arena& arena, const char* source, size_t size,
                        std::vector<HotComment>* hot) {
    Parser p(arena, source, size, hot);
    return p.parseMain();
}

}  // namespace luau_compiler
