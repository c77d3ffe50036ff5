/*
 * Finds `type` and `export type` declarations in Luau source and returns each with the text of its
 * definition. Tokens decide where a declaration starts and ends, and their offsets then cut the
 * definition out of the source itself, so its spelling is kept apart from comments. One forward
 * pass keeps a count of open blocks, which must stay right for the top-level filter to work.
 */
#include "typed_source_internal.hpp"

#include "vorn_analyzer/lexer.hpp"

namespace vorn::lsp {

namespace {

using analyzer::Keyword;
using analyzer::Token;
using analyzer::TokenKind;

// A definition with its comments turned into single blanks; strings are copied as written.
std::string without_comments(std::string_view text) {
    // Strings are copied whole so that a `--` inside one is not taken for a comment. A comment
    // leaves a space behind, which keeps the words on either side of it from running together.
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c == '"' || c == '\'') {
            out += c;
            ++i;
            while (i < text.size() && text[i] != c) {
                if (text[i] == '\\' && i + 1 < text.size()) out += text[i++];
                out += text[i++];
            }
            if (i < text.size()) out += text[i++];
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
            out += ' ';
            i = detail::comment_end(text, i);
        } else {
            out += c;
            ++i;
        }
    }
    return std::string(detail::trim(out));
}

// `for` and `while` are left out because their `do` is already counted; adding them would count
// one `end` short.
bool opens_block(const Token& t) {
    return t.is_keyword(Keyword::Do) || t.is_keyword(Keyword::Function) ||
           t.is_keyword(Keyword::If) || t.is_keyword(Keyword::Repeat);
}

bool closes_block(const Token& t) {
    return t.is_keyword(Keyword::End) || t.is_keyword(Keyword::Until);
}

// Angle brackets count as well, so that type arguments may be spread over several lines.
bool opens_bracket(const Token& t) {
    return t.is_punct("{") || t.is_punct("(") || t.is_punct("[") || t.is_punct("<");
}

bool closes_bracket(const Token& t) {
    return t.is_punct("}") || t.is_punct(")") || t.is_punct("]") || t.is_punct(">");
}

}  // namespace

std::vector<TypeDecl> scan_type_decls(std::string_view source, bool top_level_only) {
    const std::vector<Token> tokens = analyzer::lex(source);
    std::vector<TypeDecl> out;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (opens_block(t)) {
            ++depth;
            continue;
        }
        if (closes_block(t)) {
            // A stray `end` must not take the unsigned count below zero, where it would wrap and
            // hide everything after it.
            if (depth > 0) --depth;
            continue;
        }
        if (top_level_only && depth > 0) continue;

        std::size_t name_at = 0;
        bool exported = false;
        // The identifier after `type` is what tells a declaration from a call such as `type(x)`.
        if (t.is_keyword(Keyword::Type) && i + 1 < tokens.size() &&
            tokens[i + 1].kind == TokenKind::Identifier) {
            name_at = i + 1;
        } else if (t.is_keyword(Keyword::Export) && i + 2 < tokens.size() &&
                   tokens[i + 1].is_keyword(Keyword::Type) &&
                   tokens[i + 2].kind == TokenKind::Identifier) {
            name_at = i + 2;
            exported = true;
        } else {
            continue;
        }

        std::size_t j = name_at + 1;
        bool generic = false;
        if (j < tokens.size() && tokens[j].is_punct("<")) {
            generic = true;
            std::size_t angle = 0;
            // Skips the parameter list up to its matching `>`, so nested angle brackets and
            // defaults stay inside it. An unclosed list is no declaration.
            for (; j < tokens.size() && tokens[j].kind != TokenKind::Eof; ++j) {
                if (tokens[j].is_punct("<")) ++angle;
                if (tokens[j].is_punct(">") && --angle == 0) break;
            }
            if (j >= tokens.size() || tokens[j].kind == TokenKind::Eof) continue;
            ++j;
        }
        if (j >= tokens.size() || !tokens[j].is_punct("=")) continue;

        const std::size_t definition_start = tokens[j].end;
        std::size_t last = 0;
        std::size_t brackets = 0;
        // A definition ends at the first token that has no bracket open and a newline before the
        // next token. `{`, `x: number`, `}` on three lines is therefore taken whole. The break
        // right after `=` is not tested, so a definition may start on the next line.
        for (std::size_t k = j + 1; k < tokens.size() && tokens[k].kind != TokenKind::Eof; ++k) {
            // No type holds a block keyword: an unclosed bracket must not swallow the `end` of
            // the block around the declaration, or the nesting count would go wrong after it.
            if (opens_block(tokens[k]) || closes_block(tokens[k])) break;
            if (opens_bracket(tokens[k])) ++brackets;
            if (closes_bracket(tokens[k]) && brackets > 0) --brackets;
            last = k;
            if (brackets != 0) continue;
            if (k + 1 >= tokens.size()) break;
            // The check on the offsets keeps the unsigned length from wrapping when the next token
            // does not start after this one.
            std::string_view gap = source.substr(
                tokens[k].end,
                tokens[k + 1].start > tokens[k].end ? tokens[k + 1].start - tokens[k].end : 0);
            if (gap.find('\n') != std::string_view::npos) break;
        }
        // Zero means that no token was taken; a real index is larger, since the name and the `=`
        // come first.
        if (last == 0) continue;

        TypeDecl decl;
        decl.name = tokens[name_at].text;
        decl.definition =
            without_comments(source.substr(definition_start, tokens[last].end - definition_start));
        decl.exported = exported;
        decl.generic = generic;
        if (!decl.name.empty() && !decl.definition.empty()) out.push_back(std::move(decl));
        // Scanning resumes behind the definition. A block keyword that stopped the loop lies after
        // `last`, so the outer loop still counts it.
        i = last;
    }
    return out;
}

}  // namespace vorn::lsp
