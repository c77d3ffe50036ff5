// The engine lints, rule by rule, as tables of (path, source) and what each should report.

#include "vorn_lsp/execute_hints.hpp"
#include "vorn_lsp/lint.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <tuple>

namespace vorn::lsp {
namespace {

// Runs Lua snippets held in strings through the linter and checks which diagnostics come back, at
// which line and column, and with what severity, message and suggested replacement. Single-rule
// tables go through a helper that filters the linter's output by rule code, while tests about
// positions or several codes collect the diagnostics themselves. The layout tests first build a
// small source tree on disk and make it the current directory, because those rules also depend on
// which files exist. The text helpers behind the rules are called directly. The last group fills a
// shared registry of error hints, which must be emptied around each test because both the error
// formatter and the linter read it.
struct Hit {
    std::uint32_t line = 0;
    std::uint32_t col = 0;
    Severity severity = Severity::Error;
    std::string suggestion;
    std::string message;
};

// Keeps the diagnostics of one rule, in the order the linter reported them, so a snippet that also
// trips other rules does not disturb the case. A diagnostic without a suggestion comes out with an
// empty string, which makes it look the same as one whose suggestion is empty.
std::vector<Hit> hits(std::string_view code, std::string_view path, std::string_view source) {
    std::vector<Hit> out;
    for (const Diagnostic& d : lint_file(path, source, {}, {}, {}))
        if (d.code == code)
            out.push_back(Hit{d.line, d.col, d.severity, d.suggestion.value_or(""), d.message});
    return out;
}

// One rule over one line: where it reports (columns on line 1; empty for nothing).
struct LineCase {
    std::string_view path;
    std::string_view source;
    std::vector<std::uint32_t> cols;
    // Left empty, the suggestion is not compared, so such a row says nothing about what the rule
    // proposes.
    std::string_view suggestion = {};
};

// Checks one rule against a table with a single severity for all its rows; a rule that reports at
// two severities needs two calls. The checks are non-fatal, so a failing row does not hide the
// ones after it, and the source is printed to identify the row.
void expect_cases(std::string_view code, Severity severity, const std::vector<LineCase>& cases) {
    for (const LineCase& c : cases) {
        const std::vector<Hit> found = hits(code, c.path, c.source);
        // Columns are gathered in report order and compared as a list. A wrong order therefore
        // fails, and so does an extra or missing finding. Lines are not compared, so a multi-line
        // source needs its own check if the line matters.
        std::vector<std::uint32_t> cols;
        for (const Hit& h : found) {
            cols.push_back(h.col);
            EXPECT_EQ(h.severity, severity) << code << ": " << c.source;
            if (!c.suggestion.empty()) {
                EXPECT_EQ(h.suggestion, c.suggestion) << c.source;
            }
        }
        EXPECT_EQ(cols, c.cols) << code << ": " << c.source;
    }
}

// Many rules depend on where a file lives. These three paths stand for a user script, a library
// module and a component outside the library tree, and the same source is often run under two of
// them to show where a rule stops applying.
constexpr std::string_view kUser = "/vorn/source/scripts/a.luau";
constexpr std::string_view kLib = "src/lua/lib/modules/foo.module/init.luau";
constexpr std::string_view kComponent = "src/tools/x.component/init.luau";

TEST(EngineLints, TheTableRunsEveryRuleInOrder) {
    // The count is pinned, so adding or removing a rule has to be matched by a change here.
    EXPECT_EQ(engine_lints().size(), 36u);
    // A rule that judges the path alone still reports on an empty source.
    auto found = lint_file("src/lua/lib/modules/util.luau", "", {}, {}, {});
    // Fatal on purpose: the next line indexes the first element, which must exist.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].code, "engine-loose-library-file");
}

TEST(EngineLints, EntityNameGetter) {
    // The column is that of the dot before `name`, not the start of the receiver. In `local n =
    // entity(id).name.get()` the call `entity(id)` fills columns 11 to 20, so the dot is at 21.
    // Without a receiver before the dot nothing is reported, and two getters on one line give two
    // findings.
    expect_cases("engine-entity-name-getter-misuse", Severity::Warning,
                 {{kUser, "local n = entity(id).name.get()", {21}, "entity(id).name"},
                  {kUser, "x = e.name.get()", {6}},
                  {kUser, ".name.get()", {}},
                  {kUser, "{ .name.get() }", {}},
                  {kUser, "x = (\"x\").name.get()", {10}},
                  {kUser, "x = a.name.get() .. b.name.get()", {6, 22}}});
}

TEST(EngineLints, DeprecatedUiV2) {
    // A `require` of the old name is reported even inside a comment, but the name alone in a
    // string is not. Longer identifiers such as `my_ui_v2` and `ui_v2_extras` do not match. In
    // `f(ui_v2, ui_v2)` the name stands at columns 3 and 10, yet a single finding at 3 is
    // expected.
    expect_cases("engine-deprecated-ui-v2", Severity::Warning,
                 {{kUser, "local UI = require(\"ui_v2\")", {12}, "require(\"vui\")"},
                  {kUser, "-- require('ui_v2.x')", {4}, "require(\"vui\")"},
                  {kUser, "local ui_v2_extras = 1", {}},
                  {kUser, "x = my_ui_v2", {}},
                  {kUser, "ui_v2.Button()", {1}, "vui"},
                  {kUser, "x = ui_v2[\"x\"]", {5}, "vui"},
                  {kUser, "f(ui_v2, ui_v2)", {3}},
                  {kUser, "s = \"ui_v2\"", {}}});
}

TEST(EngineLints, DiscardedTasksAndProtectedCalls) {
    // A spawn counts as discarded when it starts the statement; binding the result or passing it
    // to another call keeps the rule quiet. The column skips the leading blanks: U+3000 takes
    // three bytes in UTF-8 and U+00A0 two, so the call after both starts at column 6.
    expect_cases("engine-unscoped-task-spawn", Severity::Hint,
                 {{kUser, "    task.spawn(fn)", {5}, "local handle = task.spawn(...)"},
                  // White space beyond ASCII is trimmed too, counted in bytes.
                  {kUser, "\u3000\u00a0task.spawn(fn)", {6}},
                  {kUser, "\u2028task.spawn(fn)", {4}},
                  {kUser, "local h = task.spawn(fn)", {}},
                  {kUser, "coroutine.wrap(task.spawn(f))", {}}});
    // The same code has two severities. A bare call that drops every result is a hint at the call
    // itself; the next table holds the warnings.
    expect_cases("engine-silent-pcall-error", Severity::Hint,
                 {{kUser, "pcall(f)", {1}}, {kUser, "  xpcall(f, handler)", {3}}});
    // Keeping the status while losing the error is the stronger case, and it is reported at
    // `local`, not at the call. Binding `_` as the second name counts as losing the error. A
    // second real name, an assignment without `local`, or a `pcall` nested in another call's
    // arguments is left alone.
    expect_cases("engine-silent-pcall-error", Severity::Warning,
                 {{kUser, "local ok = pcall(f)", {1}},
                  {kUser, "local ok, _ = pcall(f)", {1}},
                  {kUser, "local _ = xpcall(f, h)", {1}},
                  {kUser, "local ok, err = pcall(f)", {}},
                  {kUser, "local a, b, c = pcall(f)", {}},
                  {kUser, "local ok, = pcall(f)", {}},
                  {kUser, "ok = pcall(f)", {}},
                  {kUser, "local ok = f(pcall(g))", {}}});
}

TEST(EngineLints, SpawnModelAndInputKeys) {
    // Spacing around the equals sign matters: `physics=false` and `physics = false` match, but two
    // blanks on each side do not. The column is the start of `sc.spawnModel`, even when the call
    // follows `local e = `.
    expect_cases("engine-spawnmodel-collider-bypass", Severity::Hint,
                 {{kUser, "sc.spawnModel({ model = m, physics=false })", {1}},
                  {kUser, "local e = sc.spawnModel({ physics = false })", {11}},
                  {kUser, "sc.spawnModel({ physics  =  false })", {}},
                  {kUser, "sc.spawnModel({ physics = true })", {}}});
    // The match needs whole words on both sides, so neither `myinput.keys` nor `input.keysDown`
    // counts, and text inside a string is ignored.
    expect_cases("engine-input-keys-missing", Severity::Warning,
                 {{kUser, "local w = input.keys.W", {11}, "getInputStateTable().keys"},
                  {kUser, "if input.keys then end", {4}},
                  {kUser, "x = myinput.keys", {}},
                  {kUser, "x = input.keysDown", {}},
                  {kUser, "x = \"input.keys\"", {}}});
}

TEST(EngineLints, SilencedDiagnosticsInTheLibrary) {
    const std::string_view silenced =
        "--!nocheck\nx = 1\n  --!nolint\n---@diagnostic disable-next-line\n";
    // Three spellings of engine library code must behave alike: the relative source path, the same
    // style with a leading `./` and the trusted folder, and the mounted `@builtin` path.
    for (std::string_view path : {"src/lua/lib/x.luau", "./src/lua/trusted/y.luau",
                                  "/vorn/source/libs/@builtin/modules/a.module/init.luau"}) {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> at;
        for (const Hit& h : hits("engine-no-silenced-diagnostics", path, silenced))
            at.emplace_back(h.line, h.col);
        EXPECT_EQ(at,
                  (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{1, 1}, {3, 3}, {4, 1}}))
            << path;
    }
    EXPECT_TRUE(hits("engine-no-silenced-diagnostics", kUser, silenced).empty());
    // A directive quoted inside another comment is plain text: the comment must begin with the
    // directive itself.
    EXPECT_TRUE(
        hits("engine-no-silenced-diagnostics", "src/lua/lib/x.luau", "-- --!nocheck\n").empty());
}

TEST(EngineLints, LibraryRequires) {
    // The suggestion replaces just the front of the text: `require("@builtin::modules.` becomes
    // `require("modules.`, and the rest of the name stays. References into `tools` and `assets`
    // are not reported, nor is anything in a comment or in a user script.
    expect_cases(
        "engine-builtin-self-reference", Severity::Error,
        {{kLib, "local log = require(\"@builtin::modules.log\")", {13}, "require(\"modules."},
         {kLib, "require(\"@builtin::tools.x\")", {}},
         {kLib, "require(\"@builtin::assets.y\")", {}},
         {kLib, "-- require(\"@builtin::modules.log\")", {}},
         {kLib, "local t = { source = \"@builtin::demos.city\" }", {13}, "source = \"demos."},
         {kLib, "t = {source=\"@builtin::editor\"}", {6}, "source=\"editor."},
         {kUser, "require(\"@builtin::modules.log\")", {}}});
    // The column points at the name inside the quotes, one past the opening quote. In `local u =
    // require("util")` the quote is at 19 and the name at 20. Names holding a dot, a slash or a
    // `::` prefix pass, as does an empty name. The call must be written exactly as `require("`, so
    // a blank before the parenthesis or single quotes give no finding.
    expect_cases("engine-bare-single-segment-require", Severity::Error,
                 {{kLib, "local u = require(\"util\")", {20}, ".util"},
                  {kLib, "require(\".util\")", {}},
                  {kLib, "require(\"a.b\")", {}},
                  {kLib, "require(\"a/b\")", {}},
                  {kLib, "require(\"@builtin::x\")", {}},
                  {kLib, "require(\"\")", {}},
                  {kLib, "local a, b = require(\"x\"), require(\"y\")", {23, 37}},
                  {kLib, "require (\"util\")", {}},
                  {kLib, "require('util')", {}},
                  {kUser, "require(\"util\")", {}}});
    const std::vector<Hit> bare =
        hits("engine-bare-single-segment-require", kLib, "require(\"util\")");
    ASSERT_EQ(bare.size(), 1u);
    EXPECT_EQ(bare[0].message,
              "`require(\"util\")` is ambiguous — same-directory imports must use an explicit "
              "relative path like `\".util\"`.");
}

// A scratch source tree under the temporary folder, made the current directory for one test.
class LibraryTree : public ::testing::Test {
  protected:
    void SetUp() override {
        // Saved before the directory changes, since TearDown needs it to get back.
        previous_ = std::filesystem::current_path();
        // The process id keeps test processes that run side by side from sharing a tree.
        root_ = std::filesystem::temp_directory_path() /
                ("vorn_lint_tree_" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left, because a leftover
        // file could satisfy a rule that should report it missing.
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ / "src/lua/lib");
        // The cases use relative paths such as `src/lua/lib/...`, which lead into the scratch tree
        // only while it is the current directory.
        std::filesystem::current_path(root_);
    }
    void TearDown() override {
        // Leaves the tree before deleting it. Otherwise the process would stand in a removed
        // directory, and later calls to `current_path()`, such as the one in the LibraryPaths
        // test, could fail.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(root_);
    }
    // Creates an empty file below `src/lua/lib`, with any parent folders it needs. The stream is a
    // temporary, so the file is closed before the call returns and a lint run right after it finds
    // the file.
    void touch(const std::string& relative) {
        const std::filesystem::path file = root_ / "src/lua/lib" / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "";
    }
    std::filesystem::path previous_, root_;
};

TEST_F(LibraryTree, LayoutRules) {
    struct Case {
        std::string_view path;
        std::string_view code;  // empty: no layout finding at all
        // Left empty, the message text is not compared.
        std::string_view message = {};
    };
    // Three folders are left incomplete: `door.component` has no README, `city.scene` no
    // entrypoint and `paint.tool` no init file. `log.module` has both its init file and README and
    // serves as the clean example.
    touch("components/door.component/init.luau");
    touch("modules/log.module/init.luau");
    touch("modules/log.module/README.md");
    touch("demos/city.scene/props/lamp.luau");
    touch("tools/paint.tool/brush.luau");
    // `town.scene` and `edit.toolbox` are not in the scratch tree, so their rows show what the
    // rules say about folders with nothing on disk. The name `prelude.luau` is accepted directly
    // under `modules` but is a loose file one folder deeper.
    const Case cases[] = {
        {"src/lua/lib/modules/log.module/init.luau", ""},
        {"src/lua/lib/demos/town.scene/entrypoint.luau", ""},
        {"src/lua/lib/tools/edit.toolbox/_shared.luau", ""},
        {"src/lua/lib/modules/prelude.luau", ""},
        {"src/lua/lib/modules/log.module/README.md", ""},
        {"src/lua/lib/tools/edit.toolbox/a.tool/tool.yaml", "engine-missing-typed-folder-init"},
        {"src/lua/lib/modules/log.module/extras.luau", "engine-loose-library-file",
         "`extras.luau` is a loose file inside `log.module` — library files must live in typed "
         "folders (`.module`, `.component`, `.tool`, `.scene`, `.toolbox`) with the conventional "
         "filename. Wrap this file in `extras.module/init.luau` or move it next to an existing "
         "`init.luau`."},
        {"src/lua/lib/modules/util.luau", "engine-loose-library-file"},
        {"src/lua/lib/modules/sub/prelude.luau", "engine-loose-library-file"},
        {"/vorn/source/libs/@builtin/components/door.component/init.luau",
         "engine-missing-folder-readme",
         "`door.component` is missing `README.md`. Every component in src/lua/lib must ship a "
         "README describing its surface and at least one example."},
        {"src/lua/lib/demos/city.scene/props/lamp.luau", "engine-missing-scene-entrypoint",
         "`city.scene` is missing `entrypoint.luau` — the scene loader looks for that exact "
         "filename and the scene won't load at runtime without it."},
        {"src/lua/lib/tools/paint.tool/brush.luau", "engine-missing-typed-folder-init",
         "`paint.tool` is missing `init.luau` — every tool folder must have one or "
         "`require(\"paint\")` will fail at runtime."},
        {"src/lua/lib/tools/edit.toolbox/misc/x.luau", "engine-toolbox-child-not-module",
         "`misc` is a direct child of toolbox `edit.toolbox` but isn't a `.tool` or `.module` "
         "folder. Toolboxes are namespace bundles — every child must be one of those two types."},
        {"src/lua/lib/tools/edit.toolbox/x.luau", "engine-loose-library-file"},
        {"/vorn/source/scripts/util.luau", ""},
    };
    // The codes that count as layout findings. Rows without an expected code are checked against
    // this list alone, so findings of other rules do not fail them.
    const std::vector<std::string_view> layout = {
        "engine-loose-library-file", "engine-missing-folder-readme",
        "engine-missing-scene-entrypoint", "engine-missing-typed-folder-init",
        "engine-toolbox-child-not-module"};
    for (const Case& c : cases) {
        std::vector<Diagnostic> found;
        // With no expected code, any layout finding is collected; otherwise just the expected one
        // is. A row can therefore trip a second layout rule unnoticed. `brush.luau`, for example,
        // is expected here for its folder's missing init file and may also be called loose.
        for (const Diagnostic& d : lint_file(c.path, "", {}, {}, {}))
            if (c.code.empty() ? std::find(layout.begin(), layout.end(), *d.code) != layout.end()
                               : d.code == c.code)
                found.push_back(d);
        if (c.code.empty()) {
            EXPECT_TRUE(found.empty()) << c.path << ": " << (found.empty() ? "" : *found[0].code);
            continue;
        }
        // A fatal check, because the lines below read the first element; a failure here ends the
        // whole test, not just this row.
        ASSERT_EQ(found.size(), 1u) << c.path;
        EXPECT_EQ(found[0].code, c.code) << c.path;
        // The source is empty, so there is no place in the text to point at and the finding sits
        // at the very start.
        EXPECT_EQ(found[0].line, 1u);
        EXPECT_EQ(found[0].col, 1u);
        if (!c.message.empty()) {
            EXPECT_EQ(found[0].message, c.message) << c.path;
        }
    }
    // With the expected files in place the folder rules are quiet.
    touch("components/door.component/README.md");
    // `brush.luau` and `lamp.luau` were linted above while these files were missing. The same
    // paths must now pass, so a rule may not hold on to an earlier answer about what is on disk.
    touch("demos/city.scene/entrypoint.luau");
    touch("tools/paint.tool/init.luau");
    for (std::string_view path : {"src/lua/lib/components/door.component/init.luau",
                                  "src/lua/lib/demos/city.scene/props/lamp.luau",
                                  "src/lua/lib/tools/paint.tool/brush.luau"})
        for (const Diagnostic& d : lint_file(path, "", {}, {}, {}))
            EXPECT_TRUE(d.code == "engine-loose-library-file" ||
                        std::find(layout.begin(), layout.end(), *d.code) == layout.end())
                << path << ": " << *d.code;
}

TEST(LintText, LibraryPaths) {
    struct Case {
        std::string_view path;
        // The expected split is the top library folder, the folders between it and the file, and
        // the file name. An empty optional means the path is not one the layout rules can split.
        std::optional<LibraryPathParts> parts;
    };
    // A doubled slash is kept as an empty folder name, so `a.toolbox//b.luau` yields two folders,
    // the second one empty. A file directly under `src/lua/lib`, or in a folder such as `shaders`,
    // gives no parts.
    const Case cases[] = {
        {"/vorn/source/libs/@builtin/modules/log.module/init.luau",
         LibraryPathParts{"modules", {"log.module"}, "init.luau"}},
        {"src/lua/lib/demos/x.luau", LibraryPathParts{"demos", {}, "x.luau"}},
        {"./src/lua/lib/tools/a.toolbox//b.luau",
         LibraryPathParts{"tools", {"a.toolbox", ""}, "b.luau"}},
        {"src/lua/lib/init.luau", std::nullopt},
        {"src/lua/lib/shaders/a.wgsl", std::nullopt},
        {"/vorn/source/scripts/a.luau", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(library_path_parts(c.path), c.parts) << c.path;
        // The yes-or-no test must agree with the splitter on every row.
        EXPECT_EQ(is_library_path(c.path), c.parts.has_value()) << c.path;
    }
    // This check is wider than the one above: it accepts the trusted folder, files directly under
    // the library root, and `src/lua/trusted` further inside a path.
    EXPECT_TRUE(is_engine_library_path("tools/src/lua/trusted/boot.luau"));
    EXPECT_TRUE(is_engine_library_path("src/lua/lib/x.luau"));
    EXPECT_TRUE(is_engine_library_path("/vorn/source/libs/@builtin/x.luau"));
    EXPECT_FALSE(is_engine_library_path("src/lua/other/x.luau"));

    const std::string cwd = std::filesystem::current_path().string();
    // A mounted `@builtin` path becomes a path in the source tree below the current directory, and
    // a leading `./` is dropped. Another absolute `/vorn` path comes back unchanged, while a
    // relative path outside the library has no answer.
    EXPECT_EQ(source_tree_path("/vorn/source/libs/@builtin/tools/a.toolbox/init.luau"),
              cwd + "/src/lua/lib/tools/a.toolbox/init.luau");
    EXPECT_EQ(source_tree_path("./src/lua/lib/x"), cwd + "/src/lua/lib/x");
    EXPECT_EQ(source_tree_path("/vorn/source/x.luau"), "/vorn/source/x.luau");
    EXPECT_EQ(source_tree_path("scripts/x.luau"), std::nullopt);
}

TEST(LintText, EntityLookupsAndSpawnIds) {
    // Just a plain name as the argument counts, with blanks around it trimmed. `foo.entity(x)` is
    // a member call and `42` is a number, so both are skipped, and `hero` is found at column 61,
    // where its `entity` begins.
    EXPECT_EQ(find_entity_lookups("local p = entity(id).position; foo.entity(x); entity( 42 ); "
                                  "entity( hero )"),
              (std::vector<EntityLookup>{{11, "id"}, {61, "hero"}}));
    // An indexed or computed argument may name a different entity each time, so it cannot be
    // tracked by its text.
    EXPECT_TRUE(
        find_entity_lookups("entity(ids[i]) entity(getId()) world.entity(t) my_entity(t)").empty());
    // The helper returns the local's name for one statement shape: a single untyped `local` bound
    // to `entity.spawn(...).id`. Extra blanks and trailing semicolons are accepted. A second name,
    // a type annotation, a missing `.id` or a missing `local` gives no result.
    EXPECT_EQ(spawn_id_local("local e = entity.spawn(      ).id;;"), "e");
    EXPECT_EQ(spawn_id_local("  local eid = entity.spawn(\"B\").id "), "eid");
    EXPECT_EQ(spawn_id_local("local a, b = entity.spawn().id"), std::nullopt);
    EXPECT_EQ(spawn_id_local("local e = entity.spawn()"), std::nullopt);
    EXPECT_EQ(spawn_id_local("local e: T = entity.spawn().id"), std::nullopt);
    EXPECT_EQ(spawn_id_local("e = entity.spawn().id"), std::nullopt);
}

TEST(LintText, KeyAssignmentInASpan) {
    const std::string source =
        "local q = asset.list({\n"
        "  x = \"category = 1\", -- category = 2\n"
        "  y = category == 1, subcategory = 1,\n"
        "  category=2 })\n";
    // The offset of the span goes in beside the span itself, because positions are reported in
    // terms of the whole source and not the table text.
    const std::size_t start = source.find('{');
    const std::string_view span = std::string_view(source).substr(start);
    EXPECT_EQ(find_key_assignment(source, start, span, "category"),
              (std::pair<std::uint32_t, std::uint32_t>{4, 3}));
    EXPECT_EQ(find_key_assignment(source, start, span, "x"),
              (std::pair<std::uint32_t, std::uint32_t>{2, 3}));
    EXPECT_EQ(find_key_assignment(source, start, span, "missing"), std::nullopt);
    // A quoted string holding a line break keeps the lines counted.
    const std::string multi = "{ a = 'x\\\ny', b = 1 }";
    EXPECT_EQ(find_key_assignment(multi, 0, multi, "b"),
              (std::pair<std::uint32_t, std::uint32_t>{2, 5}));
}

TEST(EngineLints, ComponentRules) {
    // The finding is placed at `declare`, even when `public` stands lines below it. The key must
    // be inside the call's parentheses: `public = {}` after the closing one is ordinary code, and
    // `declare { ... }` without parentheses is not matched.
    expect_cases("engine-declare-with-public", Severity::Error,
                 {{kComponent, "declare({ bindings = {}, public = { speed = 1 } })", {1}},
                  {kComponent, "  declare({\n  bindings = {},\n  public\n  = {} })", {3}},
                  {kComponent, "declare { public = 1 }", {}},
                  {kComponent, "declare({ a = 1 })\npublic = {}", {}},
                  {kComponent, "declare({ publicity = 1 })", {}},
                  {kComponent, "declare({ x = \"public = 1\" })", {}},
                  {kUser, "declare({ public = 1 })", {}}});
    // The field must be exactly `id` on exactly `self`, so `self.identity` and `myself.id` pass,
    // as does text in strings and comments.
    expect_cases("engine-component-self-id", Severity::Error,
                 {{kComponent, "local id = self.id", {12}, "self.entityId"},
                  {kComponent, "local s = \"self.id\" -- self.id", {}},
                  {kComponent, "x = self.identity or myself.id", {}},
                  {kUser, "local id = self.id", {}}});
    // The expected columns `{53, 32}` are not in text order: `gravity_scale` at 53 is reported
    // before `linear_damping` at 32. Reordering how the rule reports its fields would break this
    // row even with the same findings.
    expect_cases("engine-component-snake-case-field", Severity::Warning,
                 {{kUser,
                   "local g = entity(id).component.get(\"Physics\").gravity_scale",
                   {47},
                   "gravityScale"},
                  {kUser, "x = component.get(\"Physics\").gravityScale", {}},
                  {kUser, "x = component.get(\"Physics\").gravity_scale_extra", {}},
                  {kUser,
                   "p = component.get(\"Physics\") p.linear_damping = 1 p.gravity_scale = 2",
                   {53, 32}},
                  {kUser, "-- component.get(\"Physics\").gravity_scale", {}}});
    // Here 120 blanks separate the component lookup from the field, which puts it out of the
    // rule's reach. In the table above, fields a little further along the same line are still
    // found.
    const std::string far =
        "p = component.get(\"Physics\")" + std::string(120, ' ') + ".gravity_scale";
    EXPECT_TRUE(hits("engine-component-snake-case-field", kUser, far).empty());
    // A call is required, though blanks may come before its parenthesis, and the column is that of
    // the method name. Reading the method without calling it, calling it with a colon and defining
    // it with `function Proxy.getField(...)` are all fine, and library modules are exempt.
    expect_cases("engine-reflection-dot-call", Severity::Warning,
                 {{kUser, "local v = ref.getField(\"x\")", {15}},
                  {kUser, "ref:getField(\"x\")", {}},
                  {kUser, "local f = ref.getField", {}},
                  {kUser, "function Proxy.getField(self, k) end", {}},
                  {kUser, "x = refs[1].fields ()", {13}},
                  {"src/lua/lib/modules/a.module/init.luau", "ref.getField(\"x\")", {}}});
}

TEST(EngineLints, ReservedComponentFields) {
    // The message opens with the offending name in backquotes, so cutting it at the first blank
    // gives a short label such as `public.type` to compare next to the position.
    auto found = [](std::string_view source) {
        std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>> out;
        for (const Hit& h : hits("engine-component-reserved-field", kComponent, source))
            out.emplace_back(h.line, h.col, h.message.substr(0, h.message.find(' ')));
        return out;
    };
    using Out = std::vector<std::tuple<std::uint32_t, std::uint32_t, std::string>>;
    EXPECT_EQ(found("public = { speed = 1, type = \"a\" }"), (Out{{1, 23, "`public.type`"}}));
    EXPECT_EQ(found("private = {\n  fields = {},\n}"), (Out{{2, 3, "`private.fields`"}}));
    EXPECT_EQ(found("local public = {\n  getField = function() end }"),
              (Out{{2, 3, "`public.getField`"}}));
    // The two tables do not reserve the same names: `type` is refused in `public` but allowed in
    // `private`, while `fields` is refused in `private`.
    EXPECT_EQ(found("private = { type = 1 }"), Out{});
    // Just direct, plainly named keys of the table count. A nested table, a call argument and a
    // bracketed string key all contain `type` here without being reported.
    EXPECT_EQ(found("public = { nested = { type = 1 } }"), Out{});
    EXPECT_EQ(found("public = { speed = f(a, type = 1) }"), Out{});
    EXPECT_EQ(found("public = { [\"type\"] = 1, 5 }"), Out{});
    EXPECT_TRUE(hits("engine-component-reserved-field", kUser, "public = { type = 1 }").empty());
    const std::vector<Hit> one =
        hits("engine-component-reserved-field", kComponent, "public = { events = 1 }");
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].message,
              "`public.events` collides with the reserved framework field `events` — the engine "
              "manages it on every component. The first write refuses it at runtime (`events is "
              "read-only (framework field)`) and the component is disabled. Rename this field; "
              "the framework owns `entityId`, `entity`, `instanceId`, `type`, `data`, `enabled`, "
              "`reportError`, `clearError`, `errors`, `events`.");
}

TEST(EngineLints, KeyCodes) {
    // The column is that of the opening quote, and the suggestion is always in double quotes with
    // a capital letter: `'W'` and `"w"` both become `"KeyW"`. For `pollKey` the key is the second
    // argument, so a lone first argument is ignored, and `hotkeys["d"]` does not count as
    // `keys["d"]`.
    expect_cases("engine-keycode-shorthand", Severity::Warning,
                 {{kUser, "if isKeyDown(\"w\") then end", {14}, "\"KeyW\""},
                  {kUser, "if input.isKeyDown('W') then end", {20}, "\"KeyW\""},
                  {kUser, "isKeyDown(\"KeyW\") isKeyDown(\"ww\") isKeyDown(key)", {}},
                  {kUser, "pollKey(state, \"a\")", {16}, "\"KeyA\""},
                  {kUser, "pollKey(\"a\")", {}},
                  {kUser, "if isKeyDown(\"w\") or isKeyDown(\"w\") then end", {14, 32}},
                  {kUser, "if keys[\"d\"] or hotkeys[\"d\"] then end", {9}},
                  {kUser, "pollKey(s, 'q') isKeyDown('e') keys['r']", {12, 27, 37}}});
    const std::vector<Hit> keys = hits("engine-keycode-shorthand", kUser, "x = keys[\"d\"]");
    ASSERT_EQ(keys.size(), 1u);
    // The end of the message names the form that matched, here an index into `keys`, as opposed to
    // one of the call forms.
    EXPECT_EQ(keys[0].message,
              "Single-letter `\"d\"` is not a KeyCode — the input system uses `\"KeyD\"`. "
              "Context: `keys[\"…\"]`. See issue #2531.");
}

TEST(EngineLints, ShadowsLoopsAndCalls) {
    // The column points at the name, not at `local`. Local functions and type-annotated locals are
    // not reported. A module may use its own name, so `log.module` can declare a local `log` while
    // `vfs.module` cannot.
    expect_cases("engine-namespace-shadow", Severity::Hint,
                 {{kUser, "local task = require(x)", {7}},
                  {kUser, "  local string = \"s\"", {9}},
                  {kUser, "local pairs, x", {7}},
                  {kUser, "local task_queue = {}", {}},
                  {kUser, "local function log() end", {}},
                  {kUser, "local task: Task = t", {}},
                  {"src/lua/lib/modules/log.module/init.luau", "local log = x", {}},
                  {"src/lua/lib/modules/vfs.module/init.luau", "local log = x", {7}}});
    // The wording depends on what is hidden: `log` is described as an engine namespace, `math` as
    // part of the Lua standard library.
    EXPECT_NE(hits("engine-namespace-shadow", kUser, "local log = x")[0].message.find(
                  "the `log.*` engine namespace. Inside this scope `log.<method>` resolves"),
              std::string::npos);
    EXPECT_NE(hits("engine-namespace-shadow", kUser, "local math = x")[0].message.find(
                  "Lua standard-library global"),
              std::string::npos);
    // The column is that of the comma before the step: in `for i = 10, 1, 0` it is 14. Commas
    // inside a nested call do not separate loop bounds, so `f(a, 0)` is one bound. With two values
    // the second is the limit, so a zero there is fine.
    expect_cases("engine-numeric-for-zero-step", Severity::Warning,
                 {{kUser, "for i = 10, 1, 0 do end", {14}},
                  {kUser, "for i = 1, f(a, 0), 0 do end", {19}},
                  {kUser, "for i = 1, 0 do end", {}},
                  {kUser, "for i = 1,10,0.0 do end", {13}},
                  {kUser, "while x == 1, 0 do end", {}}});
    // Reported at the outer call, and just when the inner one follows the parenthesis with no
    // blank between.
    expect_cases("engine-tostring-of-tostring", Severity::Hint,
                 {{kUser, "print(tostring(tostring(n)))", {7}},
                  {kUser, "print(tostring( tostring(n)))", {}}});
    // Two names on the left mark the result as being unpacked; a single name is correct use. A
    // `_G.` prefix is accepted, but the column still points at `screenToRay`, which is why the
    // second row expects 17 and not 14.
    expect_cases(
        "engine-screen-to-ray-destructure", Severity::Warning,
        {{kUser, "local ox, oy = screenToRay(mx, my)", {16}, "local ray = screenToRay(sx, sy)"},
         {kUser, "local a, b = _G.screenToRay(x, y)", {17}},
         {kUser, "local ray = screenToRay(mx, my)", {}}});
    // Another case where report order differs from text order: `keyPressed` at 35 comes before
    // `keyReleased` at 11. Both `state` and `State` are recognised, but `mystate` is not.
    expect_cases("engine-raw-key-poll", Severity::Warning,
                 {{kUser, "if input.state.keyDown(\"w\") then end", {16}},
                  {kUser, "x = State.keyReleased(k) or state.keyPressed(k)", {35, 11}},
                  {kUser, "x = mystate.keyDown(\"w\")", {}},
                  {"src/lua/lib/modules/a.module/init.luau", "x = state.keyDown(k)", {}}});
}

TEST(EngineLints, EntityProxies) {
    auto lines = [](std::string_view code, std::string_view source) {
        std::vector<std::uint32_t> out;
        for (const Hit& h : hits(code, kUser, source))
            out.push_back(h.line);
        return out;
    };
    std::string spawned =
        "\n\nlocal eid = entity.spawn(\"Barrel\").id\n\n\n\n\nentity(eid).position = p\n"
        "entity(eid).rotation = r\n";
    // Both lookups lead back to one spawn, so there is a single finding, placed at `entity.spawn`
    // and not at the lookups.
    const std::vector<Hit> roundtrip = hits("engine-entity-spawn-id-roundtrip", kUser, spawned);
    ASSERT_EQ(roundtrip.size(), 1u);
    EXPECT_EQ(roundtrip[0].line, 3u);
    EXPECT_EQ(roundtrip[0].col, 13u);
    // Two lookups this close would normally count as repeated fetches, but a local holding a fresh
    // spawn's id is left to the rule above, so the same code is not reported twice.
    EXPECT_TRUE(lines("engine-repeated-entity-fetch", spawned).empty());
    EXPECT_TRUE(
        lines("engine-entity-spawn-id-roundtrip", "local eid = entity.spawn(\"B\").id\n").empty());

    // Builds a source with one lookup on each given line and blank lines between. For `{5, 12}` it
    // writes four line breaks, a lookup, six more breaks and the second lookup. The numbers must
    // rise, since the text can only grow downwards.
    auto at = [](std::initializer_list<std::uint32_t> numbers) {
        std::string out;
        std::uint32_t line = 1;
        for (std::uint32_t n : numbers) {
            for (; line < n; ++line)
                out += "\n";
            out += "entity(target).x = 1\n";
            ++line;
        }
        return out;
    };
    using Lines = std::vector<std::uint32_t>;
    // Distance is measured from the latest lookup, not the first. Seven lines from 5 to 12 is
    // close enough; eleven from 5 to 16 is not. With `{5, 16, 20}` the four lines from 16 to 20
    // trigger it. Once 12 has been reported, the further lookup on 14 adds nothing.
    EXPECT_EQ(lines("engine-repeated-entity-fetch", at({5, 12})), Lines{12});
    EXPECT_EQ(lines("engine-repeated-entity-fetch", at({5, 12, 14})), Lines{12});
    EXPECT_EQ(lines("engine-repeated-entity-fetch", at({5, 16})), Lines{});
    EXPECT_EQ(lines("engine-repeated-entity-fetch", at({5, 16, 20})), Lines{20});
    const std::vector<Hit> same =
        hits("engine-repeated-entity-fetch", kUser,
             "local a = entity(t).position; local b = entity(t).rotation");
    ASSERT_EQ(same.size(), 1u);
    EXPECT_EQ(same[0].col, 41u);
    // None of these can be taken as the same entity fetched twice: the argument is computed, the
    // function belongs to `world`, or the text is in a string or comment.
    EXPECT_TRUE(lines("engine-repeated-entity-fetch",
                      "entity(ids[i])\nentity(ids[i])\nentity(getId())\nentity(getId())\n"
                      "world.entity(t)\nworld.entity(t)\nx = \"entity(t)\" -- entity(t)\n"
                      "x = \"entity(t)\"\n")
                    .empty());
}

TEST(EngineLints, LibraryConventions) {
    const std::string_view module = "src/lua/lib/modules/foo.module/init.luau";
    // Just a require at the start of a line counts; the indented one is passed over. The file must
    // also be the `init.luau` of a module folder, so a helper beside it and a component's init
    // file are exempt.
    expect_cases(
        "engine-module-sibling-require-hotreload", Severity::Hint,
        {{module, "local bar = require(\"modules.bar\")", {13}},
         {module, "local bar = require(\"@builtin::modules.bar\")", {13}},
         {module, "  local bar = require(\"modules.bar\")", {}},
         {"src/lua/lib/modules/foo.module/util.luau", "local bar = require(\"modules.bar\")", {}},
         {"src/lua/lib/components/x.component/init.luau",
          "local bar = require(\"modules.bar\")",
          {}}});
    // The argument must be one complete string literal and nothing more. A level argument, a
    // concatenation or a variable keeps the rule quiet, and an unterminated string is not matched.
    // Escaped quotes do not end the literal early.
    expect_cases("engine-bare-error-string", Severity::Hint,
                 {{module, "error(\"bad input\")", {1}},
                  {module, "if x then error('x' ) end", {11}},
                  {module, "error(\"bad\", 2)", {}},
                  {module, "error(\"a\" .. b)", {}},
                  {module, "error(msg)", {}},
                  {module, "error(\"unterminated", {}},
                  {module, "error(\"say \\\"hi\\\"\")", {1}},
                  {module, "myerror(\"x\") -- error(\"y\")", {3}},
                  {"src/lua/lib/demos/x.luau", "error(\"bad input\")", {}}});
}

TEST(EngineLints, NoticeTemplates) {
    // Builds a `notices.post` call whose text repeats one letter a given number of times. The
    // letter may take several bytes, which lets a case tell characters from bytes.
    auto post = [](std::size_t n, std::string_view letter = "a") {
        std::string body;
        for (std::size_t i = 0; i < n; ++i)
            body += letter;
        return "notices.post(\"" + body + "\")";
    };
    std::vector<Hit> found = hits("engine-notice-template-length", kUser, post(201));
    ASSERT_EQ(found.size(), 1u);
    // `notices.post("` is 14 characters long, so the column is the first character of the template
    // itself.
    EXPECT_EQ(found[0].col, 15u);
    EXPECT_EQ(found[0].message.rfind("notice template is 201 chars; the render cap is 200", 0), 0u);
    // The cap is inclusive: 200 characters pass and 201 do not. Under the trusted path the same
    // 201 pass, because the cap there is 500.
    EXPECT_TRUE(hits("engine-notice-template-length", kUser, post(200)).empty());
    EXPECT_TRUE(hits("engine-notice-template-length", "/vorn/trusted/a.luau", post(201)).empty());
    found = hits("engine-notice-template-length", "/vorn/trusted/a.luau", post(501));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].message.find("the render cap is 500"), std::string::npos);
    // Each `é` takes two bytes in UTF-8, so this text is 402 bytes long but must be reported as
    // 201 characters. Columns, by contrast, are counted in bytes.
    found = hits("engine-notice-template-length", kUser, post(201, "é"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].message.find("is 201 chars"), std::string::npos);
    EXPECT_TRUE(
        hits("engine-notice-template-length", kUser, "t = { template = \"short\" }").empty());
    EXPECT_TRUE(hits("engine-notice-template-length", kUser, "-- " + post(300)).empty());
    // A posted string and a `template` field are measured separately, so two long ones on the same
    // line give two findings.
    EXPECT_EQ(hits("engine-notice-template-length", kUser,
                   post(250) + "; x = { template = \"" + std::string(250, 'b') + "\" }")
                  .size(),
              2u);
}

TEST(EngineLints, UndocumentedTypedFunctions) {
    const std::string_view lib = "src/lua/lib/modules/a.module/init.luau";
    struct Case {
        std::string_view source;
        std::uint32_t line;  // 0: nothing
        // Where a description was cut off from its function, this is the line the message must
        // blame; empty means the message must not mention a discarded description.
        std::string_view discarded_by = {};
    };
    const Case cases[] = {
        {"--!desc Spawns a barrel.\ntyped function spawnBarrel() end", 0},
        {"--!desc Spawns a barrel.\n\n-- note\ntyped function spawnBarrel() end", 0},
        {"--!desc A.\n--!  more\n--!arg x the x\ntyped function a(x: number) end", 0},
        {"\n\n\n\n\n--!desc Spawns.\nlocal x = 1\ntyped function s() end", 8, "line 7"},
        {"typed function s() end", 1},
        {"--!desc Spawns.\n--!deprecated\ntyped function s() end", 3},
        {"--!desc Used.\nfunction f() end\ntyped function s() end", 3},
        {"local typed function s() end", 0},
    };
    for (const Case& c : cases) {
        const std::vector<Hit> found = hits("engine-undocumented-typed-function", lib, c.source);
        if (c.line == 0) {
            EXPECT_TRUE(found.empty()) << c.source;
            continue;
        }
        ASSERT_EQ(found.size(), 1u) << c.source;
        EXPECT_EQ(found[0].line, c.line) << c.source;
        EXPECT_EQ(found[0].severity, Severity::Warning);
        // With no line expected, the search text ends after `discarded by the code on `, so a
        // mention of any line would be found and fail the comparison below.
        const std::size_t discarded =
            found[0].message.find("discarded by the code on " +
                                  std::string(c.discarded_by.empty() ? "" : c.discarded_by));
        EXPECT_EQ(discarded != std::string::npos, !c.discarded_by.empty()) << c.source;
    }
    EXPECT_TRUE(
        hits("engine-undocumented-typed-function", kUser, "typed function s() end").empty());
}

TEST(EngineLints, AssetListQueries) {
    // Collects the whole family of asset-list rules by code prefix, not just one of them. A case
    // therefore also proves that no sibling rule reported the same key a second time.
    auto found = [](std::string_view source) {
        std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, Severity>> out;
        for (const Diagnostic& d : lint_file(kUser, source, {}, {}, {}))
            if (d.code->rfind("engine-asset-list-", 0) == 0)
                out.emplace_back(*d.code, d.line, d.col, d.severity);
        return out;
    };
    using Out = std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, Severity>>;
    EXPECT_EQ(found("local a = asset.list({ category = \"mesh\" })"),
              (Out{{"engine-asset-list-category-key", 1, 24, Severity::Warning}}));
    // A `category` key alone is a warning, since it can be renamed to `type`. With `type` already
    // present the rename would give the key twice, so it becomes an error under another code,
    // placed at the later key.
    EXPECT_EQ(found("local a = asset.list({ type = \"mesh\", category = \"mesh\" })"),
              (Out{{"engine-asset-list-duplicate-type-key", 1, 39, Severity::Error}}));
    EXPECT_EQ(found("local a = asset.list({ kind = \"mesh\" })"),
              (Out{{"engine-asset-list-unknown-key", 1, 24, Severity::Error}}));
    // Keys inside an `any` group have their own allowed set: `type` is fine there, `order` is not.
    // The offending key is the 29th character of the fourth line.
    EXPECT_EQ(found("local a = asset.list({\n  type = \"mesh\",\n  limit = \"ten\",\n"
                    "  any = { { type = \"a\" }, { order = \"name\" } },\n})"),
              (Out{{"engine-asset-list-bad-value", 3, 3, Severity::Error},
                   {"engine-asset-list-key-not-in-group", 4, 29, Severity::Error}}));
    // Without a table literal there are no keys to check, so a string or a variable as the
    // argument is accepted unchecked.
    EXPECT_EQ(
        found("asset.list(\"mesh\")\nasset.list(query)\nx = \"asset.list({ category = 1 })\"\n"
              "-- asset.list({ category = 1 })\n"),
        Out{});
    const std::vector<Hit> category =
        hits("engine-asset-list-category-key", kUser, "asset.list({ category = \"mesh\" })");
    ASSERT_EQ(category.size(), 1u);
    EXPECT_EQ(category[0].suggestion, "type");
    const std::vector<Hit> bad =
        hits("engine-asset-list-bad-value", kUser, "asset.list({ limit = true })");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].message, "`limit` takes a number, got a boolean");
}

// Hints registered for agent chunks; each case starts from the built-in set.
class ExecuteHints : public ::testing::Test {
  protected:
    void SetUp() override {
        // The registry outlives a single test, so it is emptied first to keep the built-in entries
        // the only ones present and in a known order.
        clear_execute_hints();
        struct Builtin {
            const char* id;
            const char* match;
            const char* code_match;
            const char* hint;
        };
        // `match` is a pattern for the error text and `code_match` one for the source. In the
        // first entry `=[^=]` tells an assignment from a comparison: `_G.count = 1` matches, while
        // `_G.count == 1` fails at the second equals sign.
        const Builtin builtins[] = {
            {"g-readonly-scratch", "attempt to modify a readonly table",
             R"(_G\s*\.\s*\w+\s*=[^=]|_G\s*\[|rawset\s*\(\s*_G)", "_G is sealed read-only."},
            {"sim-key-string-duration", "argument #2 'duration': expected number, got string",
             nullptr, "sim.key's second argument is a hold duration."},
            {"entity-nil-chain", "attempt to index nil with '(position|rotation|scale)'",
             R"(entity\(\s*[A-Za-z_]\w*\s*\)\s*\.\s*(position|rotation|scale))",
             "If this nil came from entity(id)..."},
        };
        // A null `code_match` is turned into an empty optional explicitly, because building a
        // string view from a null pointer is undefined. A failed registration is fatal, which
        // keeps the test body from running on a partial set.
        for (const Builtin& b : builtins)
            ASSERT_TRUE(register_execute_hint(b.id, b.match,
                                              b.code_match
                                                  ? std::optional<std::string_view>(b.code_match)
                                                  : std::nullopt,
                                              b.hint)
                            .ok());
    }
    // Leaves nothing behind for other tests in the process, whose lint runs would otherwise see
    // these hints.
    void TearDown() override { clear_execute_hints(); }
};

TEST_F(ExecuteHints, ErrorsGetTheirHintOnce) {
    const std::string once = append_error_hints("x:1: attempt to modify a readonly table");
    EXPECT_EQ(once, "x:1: attempt to modify a readonly table\nhint: _G is sealed read-only.");
    // Appending must be repeatable: an error that already carries its hint is returned unchanged.
    EXPECT_EQ(append_error_hints(once), once);
    EXPECT_EQ(append_error_hints("nothing matches"), "nothing matches");
    // This entry matches the same error and has the same hint text as a built-in one, so the two
    // must collapse into one line.
    ASSERT_TRUE(
        register_execute_hint("twin", "readonly", std::nullopt, "_G is sealed read-only.").ok());
    EXPECT_EQ(matching_error_hints("attempt to modify a readonly table"),
              std::vector<std::string>{"_G is sealed read-only."});
    clear_execute_hints();
    EXPECT_EQ(append_error_hints("attempt to modify a readonly table"),
              "attempt to modify a readonly table");
}

TEST_F(ExecuteHints, RegistrationReplacesInPlaceAndRefusesBadEntries) {
    // Registering a known id overwrites that entry where it stands, so the order is unchanged.
    // Leaving out the code pattern also removes the old one instead of keeping it.
    ASSERT_TRUE(register_execute_hint("entity-nil-chain", "index nil", std::nullopt, "new").ok());
    std::vector<std::string> ids;
    for (const ExecuteHintEntry& e : execute_hint_entries())
        ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"g-readonly-scratch", "sim-key-string-duration",
                                             "entity-nil-chain"}));
    EXPECT_EQ(execute_hint_entries()[2].hint, "new");
    EXPECT_FALSE(execute_hint_entries()[2].has_code_match);

    const Result<void> bad = register_execute_hint("broken", "(", std::nullopt, "h");
    ASSERT_FALSE(bad.ok());
    // Passing 0 to `rfind` makes this a starts-with check; what follows the prefix is the detail
    // of the pattern error and is not pinned.
    EXPECT_EQ(bad.error().rfind("invalid match pattern for hint 'broken': ", 0), 0u);
    const Result<void> bad_code = register_execute_hint("broken", "x", std::string_view("[a"), "h");
    ASSERT_FALSE(bad_code.ok());
    EXPECT_EQ(bad_code.error().rfind("invalid code_match pattern for hint 'broken': ", 0), 0u);
    const Result<void> empty = register_execute_hint("e", "x", std::nullopt, "");
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(empty.error(), "execute hint needs a non-empty id and hint");
    // None of the three refused registrations may leave a partial entry behind.
    EXPECT_EQ(execute_hint_entries().size(), 3u);
}

TEST_F(ExecuteHints, ChunksGetTheHintBeforeTheyRun) {
    // Lists the hint findings for one source and checks along the way that each is a plain hint,
    // so a pattern match never shows up as an error.
    auto codes = [](std::string_view path, std::string_view source) {
        std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> out;
        for (const Diagnostic& d : lint_file(path, source, {}, {}, {}))
            if (d.code->rfind("execute-hint-", 0) == 0) {
                EXPECT_EQ(d.severity, Severity::Hint);
                out.emplace_back(*d.code, d.line, d.col);
            }
        return out;
    };
    using Out = std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>;
    // The name `=exec:1` marks a chunk. The same source under a file path gets no such hints, as
    // the next check shows.
    EXPECT_EQ(codes("=exec:1", "_G.count = 1"), (Out{{"execute-hint-g-readonly-scratch", 1, 1}}));
    EXPECT_EQ(codes("/vorn/source/a.luau", "_G.count = 1"), Out{});
    EXPECT_EQ(codes("=exec:1", "if _G.count == 1 then end"), Out{});
    EXPECT_EQ(codes("=exec:1", "-- _G.x = 1\nprint(\"_G.x = 1\")"), Out{});
    EXPECT_EQ(
        codes("=exec:2",
              "local a = 1\n  local p = entity(x).position\nentity(y).scale = s\n"
              "rawset(_G, 'k', 1)"),
        (Out{{"execute-hint-g-readonly-scratch", 4, 1}, {"execute-hint-entity-nil-chain", 2, 13}}));
    // The linter reads the registry at the time of the call, so clearing it takes effect on the
    // next run.
    clear_execute_hints();
    EXPECT_EQ(codes("=exec:1", "_G.count = 1"), Out{});
}

}  // namespace
}  // namespace vorn::lsp
