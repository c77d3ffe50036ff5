// Lexer and parser: Luau source to a syntax tree with resolved names. Type annotations are
// parsed and dropped.
#pragma once

#include <string>
#include <vector>

#include "ast.hpp"

namespace luau_compiler {

struct ParseError {
    int line;
    std::string message;
    int col = 0;  // 0-based; 0 also when unknown
};

// Throws ParseError on a syntax error. With `hot`, the "--!" comments are collected there.
AstFunction* parseChunk(Arena& arena, const char* source, size_t size,
                        std::vector<HotComment>* hot = nullptr);

}  // namespace luau_compiler
