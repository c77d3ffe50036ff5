// The analysis driver: the syntax pass over the rewritten text, the directives, the cache by
// path, the dirty set, and the tail that orders, merges and collapses findings.

#include "vorn_lsp/driver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace vorn::lsp {
namespace {

Diagnostic finding(const char* code, std::uint32_t line, std::uint32_t col, const char* message,
                   Severity severity = Severity::Warning) {
    Diagnostic d;
    if (code) d.code = code;
    d.line = line;
    d.col = col;
    d.message = message;
    d.severity = severity;
    return d;
}

// A pass that reports what the test sets, counting its runs.
class ScriptedPass : public AnalyzerPlugin {
  public:
    std::vector<Diagnostic> check(const AnalysisContext&, std::string_view path,
                                  std::string_view) override {
        ++runs;
        auto it = findings.find(std::string(path));
        return it == findings.end() ? std::vector<Diagnostic>{} : it->second;
    }
    std::map<std::string, std::vector<Diagnostic>> findings;
    std::atomic<int> runs{0};
};

ScriptedPass& scripted_pass() {
    static auto pass = [] {
        auto p = std::make_shared<ScriptedPass>();
        register_analyzer_plugin(p);
        return p;
    }();
    return *pass;
}

TEST(AnalysisDriver, SyntaxErrorsNameTheLineOfTheInput) {
    AnalysisContext context;
    const char* sources[] = {
        "--!nocheck\nlocal x = 1\nlocal y = (\n",
        "--!desc doc\ntyped function f(x: number)\n  return x +\nend\n",
    };
    for (const char* source : sources) {
        std::vector<Diagnostic> found = analyze_file(context, "", source);
        ASSERT_EQ(found.size(), 1u) << source;
        EXPECT_EQ(found[0].code, "syntax");
        EXPECT_EQ(found[0].severity, Severity::Error);
        EXPECT_EQ(found[0].col, 1u);
        EXPECT_GE(found[0].line, 3u) << found[0].message;
        EXPECT_LE(found[0].line, 4u) << found[0].message;
        EXPECT_EQ(found[0].path, "");
    }
    EXPECT_TRUE(analyze_file(context, "", "typed function f(x: number) return x end\n").empty());
    EXPECT_TRUE(syntax_diagnostics("return 1").empty());
}

TEST(AnalysisDriver, NoCheckDirectives) {
    using Mode = NoCheckDirective::Mode;
    struct Case {
        const char* text;
        Mode mode;
        std::vector<std::string> codes;
    };
    std::string late;
    for (int i = 0; i < 50; ++i)
        late += "-- filler\n";
    late += "--!nocheck\n";
    const Case cases[] = {
        {"--!nocheck\nlocal x = 1\n", Mode::All, {}},
        {"\n\n  --!nocheck  \n", Mode::All, {}},
        {"--!nocheck: a, ,b\n--!strict\n--!nocheck:c\n", Mode::Codes, {"a", "b", "c"}},
        {"--!nocheck: a\n--!nocheck\n", Mode::All, {}},
        {"-- !nocheck\n", Mode::None, {}},
        {"local x = 1\n--!nocheck\n", Mode::None, {}},
        {late.c_str(), Mode::None, {}},
        {"--!nocheckx\n", Mode::None, {}},
    };
    for (const Case& c : cases) {
        NoCheckDirective d = parse_nocheck(c.text);
        EXPECT_EQ(d.mode, c.mode) << c.text;
        EXPECT_EQ(d.codes, c.codes) << c.text;
    }
    NoCheckDirective all{Mode::All, {}};
    EXPECT_TRUE(suppresses_pass(all, "typed-ir"));
    EXPECT_FALSE(suppresses_pass(all, "lint"));
    EXPECT_FALSE(suppresses_pass(NoCheckDirective{Mode::Codes, {"x"}}, "typed-ir"));
}

TEST(AnalysisDriver, CompilerMessagesBecomeLineAndText) {
    // The rules read the compiler's text; the chunk name and line number come off it.
    std::vector<Diagnostic> found = syntax_diagnostics("local x = \n\n\n");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_GE(found[0].line, 1u);
    EXPECT_NE(found[0].message.substr(0, 1), ":");
    EXPECT_EQ(found[0].message.find("Expected"), 0u) << found[0].message;
}

TEST(AnalysisDriver, BuiltFindingsCarryOnlyWhatTheyWereGiven) {
    Diagnostic e = Diagnostic::error("syntax", 3, 4, "bad");
    EXPECT_EQ(e.severity, Severity::Error);
    EXPECT_EQ(e.code, "syntax");
    EXPECT_EQ(e.line, 3u);
    EXPECT_EQ(e.col, 4u);
    EXPECT_FALSE(e.end_line || e.end_col || e.suggestion);
    EXPECT_TRUE(e.path.empty());
    Diagnostic w = Diagnostic::warning("x", 1, 1, "m").with_suggestion("y").with_path("/a.luau");
    EXPECT_EQ(w.severity, Severity::Warning);
    EXPECT_EQ(w.suggestion, "y");
    EXPECT_EQ(w.path, "/a.luau");
}

TEST(AnalysisDriver, OptionsFilterThenCut) {
    std::vector<Diagnostic> list = {
        finding("a", 1, 1, "e1", Severity::Error), finding("b", 2, 1, "w1"),
        finding("c", 3, 1, "e2", Severity::Error), finding("d", 4, 1, "i", Severity::Info),
        finding("e", 5, 1, "e3", Severity::Error), finding("f", 6, 1, "h", Severity::Hint)};
    auto messages = [](const std::vector<Diagnostic>& l) {
        std::vector<std::string> out;
        for (const Diagnostic& d : l)
            out.push_back(d.message);
        return out;
    };
    CheckOptions warn;
    warn.min_severity = Severity::Warning;
    EXPECT_EQ(messages(apply_options(list, warn)),
              (std::vector<std::string>{"e1", "w1", "e2", "e3"}));
    CheckOptions hint;
    hint.min_severity = Severity::Hint;
    EXPECT_EQ(apply_options(list, hint).size(), 6u);
    CheckOptions none;
    none.limit = 0;
    EXPECT_TRUE(apply_options(list, none).empty());
    CheckOptions big;
    big.limit = 99;
    EXPECT_EQ(apply_options(list, big).size(), 6u);
    CheckOptions errors_two;
    errors_two.min_severity = Severity::Error;
    errors_two.limit = 2;
    EXPECT_EQ(messages(apply_options(list, errors_two)), (std::vector<std::string>{"e1", "e2"}));

    SeverityCounts counts;
    for (Severity s : {Severity::Error, Severity::Warning, Severity::Warning, Severity::Hint})
        counts.add(s);
    EXPECT_EQ(counts.errors, 1u);
    EXPECT_EQ(counts.warnings, 2u);
    EXPECT_EQ(counts.info, 0u);
    EXPECT_EQ(counts.hints, 1u);
}

TEST(AnalysisDriver, TailOrdersMergesAndCollapses) {
    // Repeats of one message collapse into the first, counting the rest.
    std::vector<Diagnostic> three = finish_findings(
        {finding("x", 12, 1, "same"), finding("x", 4, 1, "same"), finding("x", 9, 2, "same")}, {});
    ASSERT_EQ(three.size(), 1u);
    EXPECT_EQ(three[0].line, 4u);
    EXPECT_EQ(three[0].message, "same (and 2 more occurrences in this file)");
    std::vector<Diagnostic> two =
        finish_findings({finding("x", 1, 1, "same"), finding("x", 2, 1, "same")}, {});
    ASSERT_EQ(two.size(), 1u);
    EXPECT_EQ(two[0].message, "same (and 1 more occurrence in this file)");

    // One position and code: the worse severity and the longer message.
    std::vector<Diagnostic> merged = finish_findings(
        {finding("x", 3, 5, "short"), finding("x", 3, 5, "much longer", Severity::Error)}, {});
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged[0].severity, Severity::Error);
    EXPECT_EQ(merged[0].message, "much longer");

    // A message with a fix wins over a longer one without.
    Diagnostic fixed = finding("x", 3, 5, "fix");
    fixed.suggestion = "y";
    Diagnostic ends = finding("x", 3, 5, "a much longer one");
    ends.end_line = 3;
    ends.end_col = 9;
    std::vector<Diagnostic> with_fix = finish_findings({fixed, ends}, {});
    ASSERT_EQ(with_fix.size(), 1u);
    EXPECT_EQ(with_fix[0].message, "fix");
    EXPECT_EQ(with_fix[0].suggestion, "y");
    EXPECT_EQ(with_fix[0].end_col, 9u);

    // Without a code nothing merges; exact repeats still go.
    std::vector<Diagnostic> uncoded = finish_findings(
        {finding(nullptr, 2, 1, "b"), finding(nullptr, 2, 1, "a"), finding(nullptr, 2, 1, "a")},
        {});
    ASSERT_EQ(uncoded.size(), 2u);
    EXPECT_EQ(uncoded[0].message, "b");
    EXPECT_EQ(uncoded[1].message, "a");

    // Sorting is stable and by position.
    std::vector<Diagnostic> sorted = finish_findings(
        {finding("b", 2, 7, "later"), finding("a", 2, 3, "first"), finding("c", 1, 9, "top")}, {});
    EXPECT_EQ(sorted[0].message, "top");
    EXPECT_EQ(sorted[1].message, "first");

    // Columns move back over a rewrite point before anything else.
    Diagnostic ranged = finding("r", 3, 20, "ranged");
    ranged.end_col = 22;
    std::vector<Diagnostic> mapped =
        finish_findings({ranged, finding("s", 3, 12, "inside"), finding("t", 3, 4, "before"),
                         finding("u", 4, 20, "next line")},
                        ColumnMap{{3, 10, 5}});
    ASSERT_EQ(mapped.size(), 4u);
    EXPECT_EQ(mapped[0].col, 4u);
    EXPECT_EQ(mapped[1].col, 10u);
    EXPECT_EQ(mapped[2].col, 15u);
    EXPECT_EQ(mapped[2].end_col, 17u);
    EXPECT_EQ(mapped[3].col, 20u);
}

TEST(AnalysisDriver, FindingsAreCachedByPathAndRefreshedWhenTheFileChanges) {
    ScriptedPass& pass = scripted_pass();
    const std::string path = "/vorn/source/cached.luau";
    pass.findings[path] = {finding("p", 1, 1, "one"), finding("q", 2, 1, "two")};
    AnalysisContext context;
    int before = pass.runs;
    CheckOptions one;
    one.limit = 1;
    EXPECT_EQ(analyze_file(context, path, "return 1\n", one).size(), 1u);
    std::vector<Diagnostic> all = analyze_file(context, path, "return 1\n");
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].path, path);
    EXPECT_EQ(pass.runs - before, 1) << "options never enter the cache";

    analyze_file(context, path, "return 2\n");
    EXPECT_EQ(pass.runs - before, 2) << "a changed text is analysed again";
    bool listed = false;
    for (const auto& [p, list] : cache_snapshot())
        listed = listed || (p == path && list.size() == 2);
    EXPECT_TRUE(listed);

    // Snippets are never cached.
    analyze_file(context, "", "return 1\n");
    analyze_file(context, "", "return 1\n");
    EXPECT_EQ(pass.runs - before, 4);
    for (const auto& [p, list] : cache_snapshot())
        EXPECT_FALSE(p.empty());
}

TEST(AnalysisDriver, NoCheckKeepsPassesAwayAndCodesOut) {
    ScriptedPass& pass = scripted_pass();
    AnalysisContext context;
    pass.findings["/vorn/source/codes.luau"] = {finding("type-mismatch", 2, 1, "m"),
                                                finding(nullptr, 3, 1, "uncoded"),
                                                finding("other", 4, 1, "o")};
    std::vector<Diagnostic> codes =
        analyze_file(context, "/vorn/source/codes.luau", "--!nocheck: type-mismatch\nreturn 1\n");
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0].message, "uncoded");
    EXPECT_EQ(codes[1].code, "other");

    pass.findings["/vorn/source/all.luau"] = {finding("x", 1, 1, "x")};
    EXPECT_TRUE(analyze_file(context, "/vorn/source/all.luau", "--!nocheck\nreturn 1\n").empty());
    // A directive after the first code line has no effect (and the linter says so).
    std::vector<Diagnostic> late =
        analyze_file(context, "/vorn/source/all.luau", "return 1\n--!nocheck\n");
    ASSERT_EQ(late.size(), 2u);
    EXPECT_EQ(late[0].code, "x");
    EXPECT_EQ(late[1].code, "comment-directive");
}

TEST(AnalysisDriver, LintFindingsPassEveryDirective) {
    AnalysisContext context;
    auto codes = [&](std::string_view path, std::string_view source) {
        std::vector<std::string> out;
        for (const Diagnostic& d : analyze_file(context, path, source))
            out.push_back(d.code.value_or(""));
        return out;
    };
    const std::vector<std::string> divide = {"engine-divide-by-zero"};
    // Neither a code list naming the lint nor an expect-error line removes it...
    EXPECT_EQ(codes("/vorn/source/l1.luau",
                    "--!nocheck: engine-divide-by-zero\nlocal x = 1\nprint(x/0)\n"),
              divide);
    EXPECT_EQ(codes("/vorn/source/l2.luau",
                    "local x = 1\n--!expect-error engine-divide-by-zero\nprint(x/0)\n"),
              (std::vector<std::string>{"expect-error-unfulfilled", "engine-divide-by-zero"}));
    // ...and a bare nocheck keeps it too.
    EXPECT_EQ(codes("/vorn/source/l3.luau", "--!nocheck\nlocal x = 1\nprint(x/0)\n"), divide);
}

TEST(AnalysisDriver, DirtyFilesAreCheckedOnceInPathOrder) {
    ScriptedPass& pass = scripted_pass();
    AnalysisContext context;
    pass.findings["/vorn/source/d/a.luau"] = {finding("a", 1, 1, "from a")};
    pass.findings["/vorn/source/d/b.luau"] = {finding("b", 1, 1, "from b")};
    invalidate_file("/vorn/source/d/b.luau");
    invalidate_file("/vorn/source/d/a.luau");
    invalidate_file("/vorn/source/d/gone.luau");
    invalidate_file("");
    auto read = [](std::string_view path) -> std::optional<std::string> {
        if (path.find("gone") != std::string_view::npos) return std::nullopt;
        return std::string("return 1\n");
    };
    std::vector<Diagnostic> found = check_dirty(context, read);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].message, "from a");
    EXPECT_EQ(found[1].message, "from b");
    EXPECT_TRUE(check_dirty(context, read).empty());
}

TEST(AnalysisDriver, KnownGlobalNames) {
    std::vector<ApiDoc> docs(7);
    docs[0].path = "globals/Vec3";
    docs[1].path = "entity/spawn";
    docs[2].path = "component/self";
    // A namespace of internal records only is one the checker binds no global for.
    docs[3].path = "secret/a";
    docs[3].internal = true;
    docs[4].path = "globals/";
    docs[5].path = "mixed/a";
    docs[5].internal = true;
    docs[6].path = "mixed/b";
    std::vector<std::string> names = linter_globals(docs);
    auto has = [&](const char* n) {
        return std::find(names.begin(), names.end(), n) != names.end();
    };
    EXPECT_TRUE(has("Vec3"));
    EXPECT_TRUE(has("entity"));
    EXPECT_TRUE(has("__typed_source_name"));
    EXPECT_FALSE(has("component"));
    EXPECT_FALSE(has("secret"));
    EXPECT_TRUE(has("mixed"));
    EXPECT_FALSE(has(""));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    EXPECT_EQ(names.size(), 48u);

    AnalysisHost host;
    host.read_text = [](std::string_view) -> std::optional<std::string> {
        return "rawset(_G, \"Foo\", 1)\nrawset ( _G , 'Bar', 2)\nxrawset(_G, \"No\", 3)\n"
               "rawset(_G, \"Mixed', 4)\nrawset(_G, \"Foo\", 5)\nrawset(_G, \"\", 6)\n";
    };
    EXPECT_EQ(prelude_globals(host, ""), (std::vector<std::string>{"Foo", "Bar"}));
    EXPECT_EQ(prelude_globals(AnalysisHost{}, "rawset(_G, 'Only', 1)"),
              (std::vector<std::string>{"Only"}));
    EXPECT_EQ(exec_globals("=exec:7"), (std::vector<std::string>{"_SCRATCH"}));
    EXPECT_TRUE(exec_globals("/vorn/source/a.luau").empty());
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
}

TEST(AnalysisDriver, DocumentationSnapshotIsReplacedWhole) {
    std::vector<ApiDoc> docs(1);
    docs[0].path = "entity/spawn";
    publish_docs_snapshot(7, docs);
    auto [generation, held] = docs_snapshot();
    publish_docs_snapshot(8, {});
    EXPECT_EQ(generation, 7u);
    ASSERT_EQ(held->size(), 1u) << "a reader keeps the copy it took";
    EXPECT_EQ(docs_snapshot().first, 8u);
    EXPECT_TRUE(docs_snapshot().second->empty());
}

}  // namespace
}  // namespace vorn::lsp

#include "vorn_log/record_hook.hpp"

namespace vorn::lsp {
namespace {

TEST(ProjectSweep, EachFileOnceCountsBeforeTheOptions) {
    ScriptedPass& pass = scripted_pass();
    pass.findings["/vorn/source/sweep/a.luau"] = {finding("e", 1, 1, "e1", Severity::Error),
                                                  finding("w", 2, 1, "w1"),
                                                  finding("w", 3, 1, "w2 other")};
    pass.findings["/vorn/source/sweep/b.luau"] = {finding("e", 1, 1, "e2", Severity::Error),
                                                  finding("w", 2, 1, "w3")};
    std::vector<std::string> warnings;
    log::set_log_record_hook([&](const log::LogEntry& e) {
        if (e.level == "WARN") warnings.push_back(e.message);
    });
    auto enumerate = [] {
        return std::vector<SweepEntry>{{"/vorn/source/sweep/a.luau", "return 1\n"},
                                       {"/vorn/source/sweep/b.luau", "return 2\n"},
                                       {"/vorn/source/sweep/a.luau", "return 1\n"},
                                       {"", "return 3\n"},
                                       {"", "return (\n"}};
    };
    CheckOptions options;
    options.min_severity = Severity::Error;
    options.limit = 1;
    AnalysisReport report =
        check_project(AnalysisContext{}, enumerate, options, [] { return false; });
    log::set_log_record_hook({});
    EXPECT_EQ(report.files_checked, 4u) << "a repeated path once, both snippets";
    EXPECT_EQ(report.counts.errors, 3u);
    EXPECT_EQ(report.counts.warnings, 3u);
    EXPECT_FALSE(report.budget_exceeded);
    ASSERT_EQ(report.diagnostics.size(), 1u);
    EXPECT_EQ(report.diagnostics[0].message, "e1");
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            "[lsp] project sweep enumerator yielded 1 repeated path(s); each "
                            "file was checked once"}));

    AnalysisReport spent = check_project(AnalysisContext{}, enumerate, {}, [] { return true; });
    EXPECT_TRUE(spent.budget_exceeded);
    EXPECT_EQ(spent.files_checked, 0u);
    EXPECT_TRUE(spent.diagnostics.empty());
    EXPECT_EQ(spent.counts.errors + spent.counts.warnings, 0u);
}

}  // namespace
}  // namespace vorn::lsp
