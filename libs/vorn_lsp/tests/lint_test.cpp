// The lint stage: the linter's records turned into findings, and the runner's filters and
// near-miss hook suggestions.

#include "vorn_lsp/lint.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

namespace vorn::lsp {
namespace {

LintWarningRecord record(std::int32_t code, std::uint32_t line, std::uint32_t col,
                         std::string_view message) {
    LintWarningRecord r;
    r.code = code;
    r.begin_line = r.end_line = line;
    r.begin_col = r.end_col = col;
    r.message = message.data();
    r.message_length = static_cast<std::int32_t>(message.size());
    return r;
}

TEST(LintBridge, CodeNamesAndReduction) {
    struct Case {
        std::int32_t raw;
        std::string_view name;
    };
    const Case cases[] = {
        {255, "syntax"},
        {254, "analysis-disabled"},
        {0, "unknown"},
        {1, "unknown-global"},
        {7, "local-unused"},
        {13, "unknown-type"},
        {29, "redundant-native-attribute"},
        {30, "unknown"},
        {253, "unknown"},
        {0x101, "unknown-global"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(luau_lint_code_name(reduce_lint_code(c.raw)), c.name) << c.raw;
}

TEST(LintBridge, RecordsBecomeSortedOneBasedFindings) {
    const std::string text =
        "Function 'f' is never usedUnknown global 'x'; consider assigning "
        "to it first";
    std::vector<LintWarningRecord> records = {
        record(8, 2, 4, std::string_view(text).substr(0, 26)),
        record(1, 2, 4, std::string_view(text).substr(26)),
        record(255, 0, 0, "bad"),
        record(254, 2, 4, "reduced"),
        record(7, 1, 0, ""),
    };
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    records.push_back(record(5, max, max, "far"));
    LintSeverityMap severities = {{7, Severity::Hint}, {-1, Severity::Info}};
    std::vector<Diagnostic> out = lint_records_to_diagnostics(&records, severities);
    ASSERT_EQ(out.size(), 6u);
    EXPECT_EQ(out[0].code, "syntax");
    EXPECT_EQ(out[0].severity, Severity::Error);
    EXPECT_EQ(out[0].line, 1u);
    EXPECT_EQ(out[0].end_col, 1u);
    EXPECT_EQ(out[1].code, "local-unused");
    EXPECT_EQ(out[1].severity, Severity::Hint);
    EXPECT_EQ(out[1].message, "");
    EXPECT_EQ(out[2].code, "unknown-global");
    EXPECT_EQ(out[2].line, 3u);
    EXPECT_EQ(out[2].col, 5u);
    EXPECT_EQ(out[2].message,
              "unknown global 'x' — nothing in scope declares it; add a `local x`, or assign to it "
              "before this line");
    EXPECT_EQ(out[3].code, "function-unused");
    EXPECT_EQ(out[3].severity, Severity::Warning);
    EXPECT_EQ(out[4].code, "analysis-disabled");
    EXPECT_EQ(out[5].line, max);
    EXPECT_EQ(out[5].end_col, max);
}

TEST(LintBridge, MessagesStayValidText) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"Unknown global 'x' without a semicolon", "Unknown global 'x' without a semicolon"},
        {"Unknown global ''; empty", "Unknown global ''; empty"},
    };
    for (const Case& c : cases) {
        std::vector<LintWarningRecord> records = {record(1, 0, 0, c.in)};
        EXPECT_EQ(lint_records_to_diagnostics(&records, {})[0].message, c.out) << c.in;
    }
}

TEST(LintBridge, NullResultIsOneFinding) {
    std::vector<Diagnostic> out = lint_records_to_diagnostics(nullptr, {});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].code, "unknown");
    EXPECT_EQ(out[0].message, "Luau linter returned a null result");
    EXPECT_EQ(out[0].line, 1u);
}

TEST(LintBridge, ParseErrorsAreSyntaxErrorsOnly) {
    EXPECT_TRUE(run_luau_linter("", {}, {}).empty());
    EXPECT_TRUE(run_luau_linter("local x = 1\nprint(x)\n", {"print"}, {}).empty());
    std::vector<Diagnostic> out = run_luau_linter("x == = 1\n", {}, {{-1, Severity::Hint}});
    ASSERT_FALSE(out.empty());
    for (const Diagnostic& d : out) {
        EXPECT_EQ(d.code, "syntax");
        EXPECT_EQ(d.severity, Severity::Error);
        EXPECT_EQ(d.line, 1u);
    }
}

TEST(LintBridge, TheLinterFindingsComeThroughTheBridge) {
    const std::string reads = "print(entity)\n";
    std::vector<Diagnostic> unknown = run_luau_linter(reads, {}, {});
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0].code, "unknown-global");
    EXPECT_EQ(unknown[0].severity, Severity::Warning);
    EXPECT_EQ(unknown[0].message,
              "unknown global 'entity' — nothing in scope declares it; add a `local entity`, or "
              "assign to it before this line");
    EXPECT_EQ(
        std::tuple(unknown[0].line, unknown[0].col, unknown[0].end_line, unknown[0].end_col),
        std::tuple(1u, 7u, std::optional<std::uint32_t>(1u), std::optional<std::uint32_t>(13u)));
    EXPECT_TRUE(run_luau_linter(reads, {"entity"}, {}).empty());
    // a name that cannot cross as a C string is left out, so the read is unknown again
    EXPECT_EQ(run_luau_linter(reads, {std::string("entity\0x", 8)}, {}).size(), 1u);

    // the map changes lint severities; findings come out by position
    std::vector<Diagnostic> hinted = run_luau_linter(
        "local unused = 1\nlocal a, b = 1\nprint(a, b)\n", {"print"}, {{7, Severity::Hint}});
    ASSERT_EQ(hinted.size(), 2u);
    EXPECT_EQ(hinted[0].code, "local-unused");
    EXPECT_EQ(hinted[0].severity, Severity::Hint);
    EXPECT_EQ(hinted[1].code, "unbalanced-assignment");
    EXPECT_EQ(hinted[1].line, 2u);
    EXPECT_EQ(hinted[1].severity, Severity::Warning);

    // "--!nolint" silences the linter, not the parser
    EXPECT_TRUE(run_luau_linter("--!nolint\nlocal unused = 1\n", {}, {}).empty());
    EXPECT_EQ(run_luau_linter("--!nolint\nlocal = 1\n", {}, {}).size(), 1u);
}

TEST(LintRunner, DirectiveAndHookFilters) {
    Diagnostic directive;
    directive.code = "comment-directive";
    directive.line = 2;
    const std::string text = "local a = 1\n  --!desc: what it does\n--!optimize 2\n--!hidden\n";
    EXPECT_FALSE(passes_directive_line_filter(directive, text));
    directive.line = 4;
    EXPECT_FALSE(passes_directive_line_filter(directive, text));
    directive.line = 3;
    EXPECT_TRUE(passes_directive_line_filter(directive, text));
    directive.line = 9;
    EXPECT_TRUE(passes_directive_line_filter(directive, text));
    directive.code = "local-unused";
    directive.line = 2;
    EXPECT_TRUE(passes_directive_line_filter(directive, text));

    const std::vector<std::string> hooks = {"update", "start"};
    Diagnostic unused;
    unused.code = "function-unused";
    unused.message = "Function 'update' is never used";
    EXPECT_FALSE(passes_hook_name_filter(hooks, unused));
    unused.code = "builtin-global-write";
    EXPECT_FALSE(passes_hook_name_filter(hooks, unused));
    unused.code = "local-unused";
    EXPECT_TRUE(passes_hook_name_filter(hooks, unused));
    unused.code = "function-unused";
    unused.message = "Function 'other' is never used";
    EXPECT_TRUE(passes_hook_name_filter(hooks, unused));
    unused.message = "no quotes";
    EXPECT_TRUE(passes_hook_name_filter(hooks, unused));

    EXPECT_EQ(first_quoted_name("a 'b' c"), "b");
    EXPECT_EQ(first_quoted_name("a 'b"), std::nullopt);
    EXPECT_EQ(first_quoted_name("''"), "");
}

TEST(LintRunner, NearMissHooksGetSuggestions) {
    struct Case {
        const char* name;
        std::vector<std::string> hooks;
        const char* hook;  // null: no suggestion
    };
    const Case cases[] = {
        {"updat", {"update"}, "update"},        {"Update", {"update"}, "update"},
        {"upd", {"update"}, nullptr},           {"update", {"update"}, nullptr},
        {"render", {"update"}, nullptr},        {"stat", {"star", "stay"}, "star"},
        {"starx", {"stxxx", "start"}, "start"},
    };
    for (const Case& c : cases) {
        Diagnostic d;
        d.code = "function-unused";
        d.message = std::string("Function '") + c.name + "' is never used";
        std::vector<Diagnostic> found = {d};
        suggest_hook_names(found, c.hooks);
        if (!c.hook) {
            EXPECT_FALSE(found[0].suggestion) << c.name;
            continue;
        }
        EXPECT_EQ(found[0].suggestion,
                  std::string("'") + c.name +
                      "' is close to the engine-dispatched lifecycle hook '" + c.hook +
                      "' — if you meant that callback, rename it to '" + c.hook +
                      "' (the engine looks the hook up by exact name, so a near-miss never fires).")
            << c.name;
    }
    Diagnostic kept;
    kept.code = "function-unused";
    kept.message = "Function 'updat' is never used";
    kept.suggestion = "already";
    std::vector<Diagnostic> found = {kept};
    suggest_hook_names(found, {"update"});
    EXPECT_EQ(found[0].suggestion, "already");
}

TEST(LintRunner, EmptySourceAndNoHooks) {
    EXPECT_TRUE(lint_file("/vorn/source/a.luau", "", {}, {}, {}).empty());
    EXPECT_TRUE(
        lint_file("/vorn/source/a.luau", "local x = 1\nreturn x\n", {}, {}, {"update"}).empty());
}

// The findings of one engine lint, by code, as (line, column, severity).
std::vector<std::tuple<std::uint32_t, std::uint32_t, Severity>> rule_hits(std::string_view code,
                                                                          std::string_view source) {
    std::vector<std::tuple<std::uint32_t, std::uint32_t, Severity>> out;
    for (const Diagnostic& d : lint_file("/vorn/source/a.luau", source, {}, {}, {}))
        if (d.code == code) out.emplace_back(d.line, d.col, d.severity);
    return out;
}

TEST(LintText, LinesCommentsAndStrings) {
    auto lines = numbered_lines("a\r\nb\n\nc\r");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].second, "a");
    EXPECT_EQ(lines[2].second, "");
    EXPECT_EQ(lines[3].second, "c\r");
    EXPECT_TRUE(numbered_lines("").empty());
    EXPECT_EQ(numbered_lines("x\n").size(), 1u);

    struct Case {
        std::string_view line, code, blanked;
    };
    const Case cases[] = {
        {"x = 1 -- c", "x = 1 ", "x = 1 "},
        {"s = \"a--b\" -- c", "s = \"a--b\" ", "s =        "},
        {"s = 'it\\'s' .. x", "s = 'it\\'s' .. x", "s =         .. x"},
        {"s = \"open -- not", "s = \"open -- not", "s =             "},
        {"--[[ block", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_line_comment(c.line), c.code) << c.line;
        EXPECT_EQ(strip_strings_and_comments(c.line), c.blanked) << c.line;
    }
    EXPECT_TRUE(is_blank_or_comment_line("   "));
    EXPECT_TRUE(is_blank_or_comment_line("  -- x"));
    EXPECT_TRUE(is_blank_or_comment_line("\u00a0\u3000-- x"));
    EXPECT_FALSE(is_blank_or_comment_line("\u00a1-- x"));
    EXPECT_FALSE(is_blank_or_comment_line("  x -- y"));
    EXPECT_EQ(column_of("  if x", "if "), 3u);
    EXPECT_EQ(column_of("abc", "z"), 1u);
}

TEST(EngineLints, DivideByZero) {
    struct Case {
        std::string_view line;
        std::uint32_t col;  // 0: no finding
    };
    const Case cases[] = {
        {"x = a / 0", 7},  {"x = a/0", 6},    {"x = a/0.0", 6},   {"f(a/0)", 4},
        {"a/0 -- c", 2},   {"x = a // 0", 8}, {"x = a//0", 7},    {"a/0.0x", 2},
        {"a/00", 0},       {"a/0x1", 0},      {"a/0.5", 0},       {"a/0.05", 0},
        {"a / 0.0001", 0}, {"a/0_", 0},       {"s = \"a/0\"", 0}, {"x = 1 -- a/0", 0},
    };
    for (const Case& c : cases) {
        auto hits = rule_hits("engine-divide-by-zero", c.line);
        if (c.col == 0) {
            EXPECT_TRUE(hits.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(hits.size(), 1u) << c.line;
        EXPECT_EQ(std::get<1>(hits[0]), c.col) << c.line;
    }
    auto both = rule_hits("engine-divide-by-zero", "x = a / 0 + b/0");
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(std::get<1>(both[0]), 14u);  // "/0" findings come first on a line
    EXPECT_EQ(std::get<1>(both[1]), 7u);
}

TEST(EngineLints, CompareNan) {
    auto messages = [](std::string_view source) {
        std::vector<std::pair<std::uint32_t, std::string>> out;
        for (const Diagnostic& d : lint_file("a.luau", source, {}, {}, {}))
            if (d.code == "engine-compare-nan") out.emplace_back(d.col, d.message);
        return out;
    };
    auto nan = messages("if x == 0/0 then end");
    ASSERT_FALSE(nan.empty());
    EXPECT_NE(nan[0].second.find("`== NaN` is always false"), std::string::npos);
    nan = messages("if x ~= math.huge - math.huge then return end");
    ASSERT_EQ(nan.size(), 1u);
    EXPECT_NE(nan[0].second.find("`~= NaN` is always true"), std::string::npos);

    auto self = rule_hits("engine-compare-nan", "ok = x == x");
    ASSERT_EQ(self.size(), 1u);
    EXPECT_EQ(std::get<1>(self[0]), 6u);
    EXPECT_EQ(std::get<2>(self[0]), Severity::Info);
    auto field = messages("if self.v ~= self.v then return end");
    ASSERT_EQ(field.size(), 1u);
    EXPECT_EQ(field[0].first, 4u);
    EXPECT_EQ(field[0].second,
              "`self.v ~= self.v` is always false unless `self.v` is NaN — the idiomatic NaN "
              "check. If that's intended, add a short comment (e.g. `-- NaN guard`) so it doesn't "
              "read as a typo; if you meant to compare two different values, that's the bug.");
    for (std::string_view quiet :
         {"ok = x==x", "ok = x == xy", "ok = t[1] == t[1]", "ok = a:b() == a:b()"})
        EXPECT_TRUE(rule_hits("engine-compare-nan", quiet).empty()) << quiet;
}

TEST(EngineLints, EmptyIfBlock) {
    struct Case {
        std::string_view source;
        bool reported;
    };
    const Case cases[] = {
        {"if ready then end\n", true},
        {"if ready then\n\n  -- later\nelse\n  go()\nend\n", true},
        {"if ready then\n\n-- later\nend\n", true},
        {"if ready then\nend -- done\n", false},
        {"f(function() if ready then\nend)\n", false},
        {"if a then\nelseif x then\nend\n", true},
        {"if a then return end\n", false},
        {"if ready then\n", false},
    };
    for (const Case& c : cases) {
        auto hits = rule_hits("engine-empty-if-block", c.source);
        EXPECT_EQ(!hits.empty(), c.reported) << c.source;
        if (!hits.empty()) {
            EXPECT_EQ(std::get<0>(hits[0]), 1u) << c.source;
            EXPECT_EQ(std::get<2>(hits[0]), Severity::Warning);
        }
    }
    auto nested = rule_hits("engine-empty-if-block", "do\n  if a then end\nend\n");
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(std::get<1>(nested[0]), 3u);
}

TEST(LintRunner, LinterFindingsPrecedeEngineFindings) {
    // The parse error sits on line 2, the engine finding on line 1: the linter's still comes first.
    std::vector<Diagnostic> out = lint_file("a.luau", "x = a/0\nlocal = =\n", {}, {}, {});
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0].code, "syntax");
    EXPECT_EQ(out.back().code, "engine-divide-by-zero");
}

}  // namespace
}  // namespace vorn::lsp
