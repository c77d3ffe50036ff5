#pragma once
// Text helpers shared by the pieces of the typed-source rewrite.

#include <string>
#include <string_view>
#include <vector>

#include "vorn_lsp/typed_source.hpp"

namespace vorn::lsp::detail {

inline bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

inline bool is_word_start(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

inline bool is_word_char(char c) {
    return is_word_start(c) || (c >= '0' && c <= '9');
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

// The line of `text` starting at `from` (without its "\n"); `from` moves past it, beyond the
// end of the text after the last line, so `while (from <= text.size())` visits every line.
inline std::string_view next_line(std::string_view text, std::size_t& from) {
    std::size_t nl = text.find('\n', from);
    std::string_view line =
        text.substr(from, nl == std::string_view::npos ? std::string_view::npos : nl - from);
    from = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    return line;
}

inline std::string_view trim_end(std::string_view s) {
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

inline std::string_view trim_start(std::string_view s) {
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    return s;
}

inline bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// Non-empty, an ASCII letter or "_" first, then letters, digits or "_".
inline bool is_identifier(std::string_view s) {
    if (s.empty() || !is_word_start(s.front())) return false;
    for (char c : s)
        if (!is_word_char(c)) return false;
    return true;
}

// "[", any number of "=", "[" at `at`: the level (the number of "=") and the offset after it.
inline bool long_bracket_open(std::string_view text, std::size_t at, std::size_t& level,
                              std::size_t& after) {
    if (at >= text.size() || text[at] != '[') return false;
    std::size_t i = at + 1;
    while (i < text.size() && text[i] == '=')
        ++i;
    if (i >= text.size() || text[i] != '[') return false;
    level = i - at - 1;
    after = i + 1;
    return true;
}

// From a "--" at `at`: the end of the comment, past the closer of a long comment (the end of the
// text when it is never closed), else at the line feed that ends a line comment.
inline std::size_t comment_end(std::string_view text, std::size_t at) {
    std::size_t level = 0;
    std::size_t after = 0;
    if (long_bracket_open(text, at + 2, level, after)) {
        const std::string closer = "]" + std::string(level, '=') + "]";
        const std::size_t close = text.find(closer, after);
        return close == std::string_view::npos ? text.size() : close + closer.size();
    }
    const std::size_t nl = text.find('\n', at);
    return nl == std::string_view::npos ? text.size() : nl;
}

// The double-quoted Luau literal of the text.
std::string quote(std::string_view text);

// A typed function declaration replaced by a header, its closing `end` by "end)".
struct TypedFunctionRewrite {
    std::string name;  // the documentation name
    std::string header;
    std::size_t start = 0;       // start of the declaration's line
    std::size_t body_start = 0;  // first byte after the declaration
    std::size_t end = 0;         // offset of the closing `end`
};

struct DocBlock {
    std::string description;
    std::vector<ArgDoc> arg_docs;
    std::string returns;
    std::vector<std::string> examples;
    std::optional<std::string> deprecated;
    bool hidden = false;
    enum class Target { None, Description, Returns, Argument } target = Target::None;
    std::string target_name;
};

class TypedFunctionRecogniser {
  public:
    TypedFunctionRecogniser(std::string_view source, const std::vector<TypeDecl>& all_types);
    ~TypedFunctionRecogniser();
    TypedFunctionRecogniser(const TypedFunctionRecogniser&) = delete;
    TypedFunctionRecogniser& operator=(const TypedFunctionRecogniser&) = delete;

    // A code line starting at `line_start` (its text without "\r\n"). A recognised declaration
    // appends its TypedDoc to `docs`, and its rewrite to `rewrites` when its `end` was found.
    void offer(std::size_t line_start, std::string_view line, DocBlock& block,
               std::vector<TypedDoc>& docs, std::vector<TypedFunctionRewrite>& rewrites);

  private:
    std::optional<std::size_t> find_body_end(std::size_t body_start);

    std::string_view source_;
    std::vector<analyzer::DocTypeAlias> aliases_;
    struct Tokens;
    Tokens* tokens_ = nullptr;  // the whole source lexed once, on the first declaration
};

// The `__typed_doc` field calls of a module's declared globals (empty without globals).
std::string global_field_calls(std::string_view source, const std::vector<std::string>& globals);

// The guarded `__typed_types` call of the source's top-level declarations.
std::string render_types_call(const std::vector<TypeDecl>& types, std::string_view source_name,
                              bool global_types);

}  // namespace vorn::lsp::detail
