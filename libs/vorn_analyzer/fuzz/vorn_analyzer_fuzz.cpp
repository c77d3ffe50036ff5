// libFuzzer entry point for the analyzer's lexer and parser: the input is taken as one script
// file and, separately, as a type text. The token list must end in exactly one Eof with spans
// inside the input, and a parse must give a block or at least one error. Built by CMake wherever
// the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_analyzer_fuzz -max_len=65536 libs/vorn_analyzer/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_analyzer/parser.hpp"

using namespace vorn::analyzer;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    auto tokens = lex(source);
    if (tokens.empty() || tokens.back().kind != TokenKind::Eof) std::abort();
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == TokenKind::Eof || t.start > t.end || t.end > size || t.start == t.end)
            std::abort();
    }
    auto parsed = parse_chunk(source);
    if (!parsed && parsed.error().empty()) std::abort();

    fill_number_texts(tokens, source);
    Cursor cursor(std::move(tokens));
    (void)parse_type(cursor);
    return 0;
}
