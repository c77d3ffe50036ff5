#include <pthread.h>

#include <cstdint>

#include "parser_internal.hpp"

namespace vorn::analyzer {

Cursor::Cursor(std::vector<Token> tokens) : tokens_(std::move(tokens)) {
    // Every list the parser reads ends in Eof; one made by hand gets it here.
    if (tokens_.empty() || tokens_.back().kind != TokenKind::Eof) {
        Token eof;
        if (!tokens_.empty()) {
            eof.start = eof.end = tokens_.back().end;
            eof.line = tokens_.back().line;
        }
        tokens_.push_back(std::move(eof));
    }
}

const Token& Cursor::peek() const {
    return pos_ < tokens_.size() ? tokens_[pos_] : tokens_.back();
}

const Token* Cursor::peek_next() const {
    return peek_at(1);
}

const Token* Cursor::peek_at(std::size_t offset) const {
    std::size_t i = pos_ + offset;
    return i < tokens_.size() ? &tokens_[i] : nullptr;
}

Token Cursor::advance() {
    const Token& t = peek();
    if (t.kind != TokenKind::Eof) {
        ++pos_;
        last_end_ = t.end;
    }
    return t;
}

void Cursor::skip_to_eof() {
    while (!at_eof())
        advance();
}

Result<Token, ParseError> Cursor::expect_keyword(Keyword keyword, std::string_view message) {
    if (peek().is_keyword(keyword)) return advance();
    return error_at(peek(), std::string(message) + ", got " + describe_token(peek()));
}

Result<Token, ParseError> Cursor::expect_name(std::string_view message) {
    if (is_name_token(peek())) return advance();
    return error_at(peek(), std::string(message) + ", got " + describe_token(peek()));
}

Result<Token, ParseError> Cursor::expect_punct(std::string_view text, std::string_view message) {
    if (peek().is_punct(text)) return advance();
    return error_at(peek(), std::string(message) + ", got " + describe_token(peek()));
}

bool is_block_end(const Token& token) {
    switch (token.kind) {
        case TokenKind::Eof:
            return true;
        case TokenKind::Punct:
            return token.punct == ";";
        case TokenKind::Keyword:
            return token.keyword == Keyword::Else || token.keyword == Keyword::Elseif ||
                   token.keyword == Keyword::End || token.keyword == Keyword::Until;
        default:
            return false;
    }
}

bool is_name_token(const Token& token) {
    if (token.kind == TokenKind::Identifier) return true;
    return token.kind == TokenKind::Keyword &&
           (token.keyword == Keyword::Continue || token.keyword == Keyword::Type ||
            token.keyword == Keyword::Typeof || token.keyword == Keyword::Export);
}

std::string describe_token(const Token& token) {
    switch (token.kind) {
        case TokenKind::Identifier:
            return "identifier";
        case TokenKind::Keyword:
            return "keyword `" + std::string(keyword_word(token.keyword)) + "`";
        case TokenKind::Number:
            return "number";
        case TokenKind::String:
            return "string";
        case TokenKind::Punct:
            return "`" + std::string(token.punct) + "`";
        case TokenKind::Eof:
            break;
    }
    return "<eof>";
}

std::string debug_token_kind(const Token& token) {
    switch (token.kind) {
        case TokenKind::Identifier:
            return "Identifier";
        case TokenKind::Number:
            return "Number";
        case TokenKind::String:
            return "String";
        case TokenKind::Eof:
            return "Eof";
        case TokenKind::Keyword:
            return "Keyword(" + std::string(keyword_variant_name(token.keyword)) + ")";
        case TokenKind::Punct:
            break;
    }
    std::string quoted = "Punct(\"";
    for (char ch : token.punct) {
        if (ch == '"' || ch == '\\') quoted += '\\';
        quoted += ch;
    }
    return quoted + "\")";
}

ParseError error_at(const Token& token, std::string message) {
    return ParseError{std::move(message), token.start, token.end, token.line, token.col};
}

namespace detail {

[[gnu::noinline, gnu::cold]] void fail(ParseError error) {
    throw ParseFailure{std::move(error)};
}

[[gnu::noinline, gnu::cold]] void fail_at(const Token& token, std::string_view message) {
    fail(error_at(token, std::string(message)));
}

[[gnu::noinline, gnu::cold]] void fail_got(const Token& token, std::string_view message) {
    fail(error_at(token, std::string(message) + ", got " + describe_token(token)));
}

namespace {

// Stack kept free below the deepest rule for the unwinder and the destructors of the nodes built
// so far.
constexpr std::uintptr_t kStackReserve = 256 * 1024;

// The lowest frame address a rule may run at on this thread: the thread's stack can be smaller
// than the nesting limit needs (a worker thread, a sanitizer build's larger frames).
std::uintptr_t stack_floor() {
    thread_local const std::uintptr_t floor = [] {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) != 0) return std::uintptr_t{0};
        void* low = nullptr;
        std::size_t size = 0;
        int rc = pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        if (rc != 0 || size <= kStackReserve) return std::uintptr_t{0};
        return reinterpret_cast<std::uintptr_t>(low) + kStackReserve;
    }();
    return floor;
}

}  // namespace

Nest::Nest(Cursor& cursor, std::size_t levels) : cursor_(cursor), levels_(0) {
    for (std::size_t i = 0; i < levels; ++i)
        wrap();
}

Nest::~Nest() {
    cursor_.depth -= levels_;
}

void Nest::wrap() {
    auto frame = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    if (cursor_.depth >= kMaxNesting || frame < stack_floor())
        throw ParseFailure{error_at(cursor_.peek(), std::string(kNestingMessage)), true};
    ++cursor_.depth;
    ++levels_;
}

Span token_span(const Token& token) {
    return Span{token.start, token.end, token.line, token.col};
}

Span span_from(const Span& first, std::uint64_t end) {
    return Span{first.start, end, first.line, first.col};
}

}  // namespace detail
}  // namespace vorn::analyzer
