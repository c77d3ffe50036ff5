// The lint stage: the linter's records turned into findings, and the runner's filters and
// near-miss hook suggestions.

#include "vorn_lsp/lint.hpp"

#include <gtest/gtest.h>

#include <limits>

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
    EXPECT_TRUE(lint_file("/vorn/source/a.luau", "local x = 1\n", {}, {}, {"update"}).empty());
}

}  // namespace
}  // namespace vorn::lsp
