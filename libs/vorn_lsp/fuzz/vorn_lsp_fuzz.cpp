// libFuzzer entry point for the typed-source rewrite, which every script the engine loads goes
// through, and for the analyzer's checks of a file: the input is taken as one script file. The
// rewrite must hold its preamble, map one insertion point, and never lose a line break of the
// input outside a multi-line parameter list (each header is one line, so the output has at
// least as many lines as declarations allow); every finding of a check has a real position.
// Built by CMake wherever the compiler offers -fsanitize=fuzzer:
//
//   ./vorn_lsp_fuzz -max_len=65536 libs/vorn_lsp/fuzz/seeds
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vorn_analyzer/parser.hpp"
#include "vorn_lsp/check.hpp"
#include "vorn_lsp/create_opts.hpp"
#include "vorn_lsp/engine_checks.hpp"
#include "vorn_lsp/execute_hints.hpp"
#include "vorn_lsp/lint.hpp"
#include "vorn_lsp/typed_source.hpp"

using namespace vorn::lsp;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    TypedSource out = parse_typed_source(source, "@/vorn/source/fuzz.luau");
    if (out.column_map.size() != 1) std::abort();
    if (out.source.find("local __typed_source_name = ") == std::string::npos) std::abort();
    if (out.source.size() < source.size() && out.docs.empty()) std::abort();
    for (const RewritePoint& p : out.column_map)
        if (p.line == 0 || p.column == 0) std::abort();
    std::vector<TypeDecl> all = scan_type_decls(source, false);
    if (scan_type_decls(source, true).size() > all.size()) std::abort();
    for (const TypeDecl& decl : all)
        if (decl.name.empty() || decl.definition.empty()) std::abort();
    split_top_level_commas(source);
    strip_wrapping_parens(source);
    // Asset type modules are world content: their onCreate schema is read from any text.
    if (auto opts = create_opts_from_source(source); opts && *opts)
        for (const OptParam& p : (*opts)->params)
            if (p.default_value && !check_default_literal(p.name, *p.default_value, p.shape))
                std::abort();

    std::vector<Diagnostic> found;
    if (auto chunk = vorn::analyzer::parse_chunk(out.source)) {
        CheckContext context;
        auto scope = build_global_env({}, {}, context);
        collect_type_aliases(*chunk, *scope, context, found);
        ModuleResult result = check_module(*chunk, *scope, context);
        found.insert(found.end(), result.diagnostics.begin(), result.diagnostics.end());
        for (const Diagnostic& d : found)
            if (!d.message.empty() && d.message.size() > (1u << 20)) std::abort();
    }
    const std::string path = "/vorn/source/fuzz.component/init.luau";
    for (const Diagnostic& d : check_require_forms(AnalysisHost{}, path, source))
        if (d.line == 0 || d.col == 0) std::abort();
    for (const Diagnostic& d :
         check_dynamic_resolves(AnalysisHost{}, path, is_component_source(source), source))
        if (d.line == 0 || d.col == 0) std::abort();
    std::vector<ApiDoc> docs(2);
    docs[0].path = "tools/camera/frame";
    docs[0].tool_function = true;
    docs[1].path = "globals/ui/old";
    docs[1].deprecated = "gone";
    for (auto check : {check_tool_source_calls, check_ambient_tool_calls,
                       check_component_tool_calls, check_deprecated_api})
        for (const Diagnostic& d : check(source, docs))
            if (d.line == 0 || d.col == 0) std::abort();
    for (const Diagnostic& d : analyze_flow(source))
        if (d.line == 0 || d.col == 0) std::abort();
    for (const Diagnostic& d : check_lifecycle_hooks(source, {{"update", {"dt"}, 1}}))
        if (d.line == 0 || d.col == 0) std::abort();
    if (blank_long_brackets(source).size() != source.size()) std::abort();
    AssetOracle oracle;
    oracle.asset_resolves = [](std::string_view, std::string_view) { return false; };
    oracle.toolbox_exists = [](std::string_view, std::string_view) { return false; };
    oracle.component_fields =
        [](std::string_view) -> std::optional<std::vector<std::pair<std::string, std::string>>> {
        return std::vector<std::pair<std::string, std::string>>{{"hp", "number"}};
    };
    for (auto check :
         {check_component_asset_fields, check_tool_use_toolboxes, check_component_fields})
        for (const Diagnostic& d : check(oracle, source))
            if (d.line == 0 || d.col == 0) std::abort();
    // Every engine lint, under the paths that turn the path-bound ones on: the library's own
    // files, a component script, an agent chunk (with a hint whose pattern can match anything).
    static const bool hint_registered =
        register_execute_hint("fuzz", "a", std::string_view("[a-z]+"), "h").ok();
    (void)hint_registered;
    for (std::string_view lint_path :
         {std::string_view(path), std::string_view("src/lua/lib/modules/a.module/init.luau"),
          std::string_view("src/lua/lib/tools/t.toolbox/x/d.scene/c.luau"),
          std::string_view("/vorn/source/d.component/init.luau"), std::string_view("=exec:1")})
        for (const Diagnostic& d : lint_file(lint_path, source, {}, {}, {"update", "start"}))
            if (d.line == 0 || d.col == 0 || !d.code) std::abort();
    for (const auto& [number, line] : numbered_lines(source)) {
        for (const EntityLookup& lookup : find_entity_lookups(line))
            if (lookup.col == 0 || lookup.name.empty()) std::abort();
        (void)spawn_id_local(line);
    }
    if (auto at = find_key_assignment(source, 0, source, "type"); at && at->first == 0)
        std::abort();
    (void)append_error_hints(source);
    for (const auto& [number, line] : numbered_lines(source))
        if (strip_strings_and_comments(line).size() != strip_line_comment(line).size())
            std::abort();
    // The input as one linter record: any bytes, any position, never a crash or a lost finding.
    if (size >= 5) {
        std::vector<LintWarningRecord> records(1);
        records[0].code = data[0];
        records[0].begin_line = records[0].end_line = data[1] == 0xFF ? 0xFFFFFFFFu : data[1];
        records[0].message = reinterpret_cast<const char*>(data) + 2;
        records[0].message_length = static_cast<std::int32_t>(size - 2);
        if (lint_records_to_diagnostics(&records, {}).size() != 1) std::abort();
    }
    for (const Diagnostic& d : apply_expect_errors(source, found))
        if (d.code == "expect-error-unfulfilled" && (d.line == 0 || d.col != 1)) std::abort();
    return 0;
}
