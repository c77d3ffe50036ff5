// Lexer and parser: Luau source to a syntax tree with resolved names. Type annotations are
// parsed and dropped.
#pragma once

#include <string>

#include "ast.hpp"

namespace luau_compiler {

struct ParseError {
    int line;
    std::string message;
};

// Throws ParseError on a syntax error.
AstFunction* parseChunk(Arena& arena, const char* source, size_t size);

}  // namespace luau_compiler
