// libFuzzer entry point for the analyzer's readers of script text: the input is taken as one
// script file, as a type text (evaluated into types), as a require text and as a documentation
// type text, and scanned as a component's source and used as a documentation query. The token list
// must end in exactly one Eof with spans inside the input, and a parse must give a block or at
// least one error. Built by CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_analyzer_fuzz -max_len=65536 libs/vorn_analyzer/fuzz/seeds
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_analyzer/api_doc_queries.hpp"
#include "vorn_analyzer/component_scan.hpp"
#include "vorn_analyzer/doc_types.hpp"
#include "vorn_analyzer/module_resolution.hpp"
#include "vorn_analyzer/parser.hpp"
#include "vorn_analyzer/types.hpp"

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
    if (auto type = parse_type(cursor)) {
        TypeArena arena;
        TypeScope scope;
        scope.aliases["L"] = TypeAliasDef{{GenericParam{"T", {}, false}}, *type};
        std::vector<Diagnostic> diagnostics;
        TypeId id = eval_type_expr(arena, scope, *type, diagnostics);
        if (id >= arena.size()) std::abort();
    }

    std::string text(source.substr(0, 512));
    (void)resolve_require_path("/vorn/source/libs/@ui/a.package/init.luau", text);
    std::vector<DocTypeAlias> aliases = {{"Opts", "{ a: Opts2 }", false}, {"Opts2", text, false}};
    std::vector<std::string> inlined;
    (void)expand_doc_type_aliases(text, aliases, 0, inlined);
    (void)split_param_decls({text});

    (void)scan_field_kinds("fuzz::Component", source);
    (void)scan_field_aliases(source);
    (void)scan_component_events("fuzz::Component", source);

    const ApiDocView docs[] = {{"entity/spawn", "spawn(x)", "Spawns", false, 0},
                               {"vfs/read", "", "", true, std::nullopt},
                               {"modules/M/README", "require(\"@lib/m\")", "", false, 2}};
    (void)describe_api_doc(docs, text);
    // A blank query only logs; leave the log quiet.
    if (text.find_first_not_of(" \t\n\r\f\v") != std::string::npos)
        (void)search_api_docs(docs, text, 0);
    (void)docs_under_namespace(docs, text);
    if (auto path = tool_doc_path(source); path && path->find("/../") != std::string::npos)
        std::abort();
    return 0;
}
