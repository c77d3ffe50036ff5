// The analyzer's script table: checks of VFS files and inline code with their result tables,
// the cache refreshed when a file changes, the directive reader and the enabled setting.

#include "vorn_scripting/ffi_callbacks/lsp_table.hpp"

#include "vorn_scripting/api_binding/api_docs.hpp"
#include "vorn_scripting/api_binding/argument_check.hpp"
#include "vorn_scripting/api_binding/typed_function.hpp"

#include "asset_world_fixture.hpp"
#include "registered_vm_fixture.hpp"

#include "vorn_fs/file_system.hpp"
#include "vorn_log/ring.hpp"
#include "vorn_lsp/driver.hpp"
#include "vorn_lsp/typed_source.hpp"
#include "vorn_vfs/refs.hpp"
#include "vorn_vfs/scene_vfs.hpp"

namespace vorn::scripting {
namespace {

// Drives the `__lsp` script functions inside a registered VM against an in-memory world. Each test
// writes files into `world`, then runs Lua whose own asserts do the checking. An error raised
// there comes back from `run`, so comparing with `std::nullopt` both passes the test and prints
// the failing message. Some tests also call the C++ functions behind the table directly, through
// the bound `world_vfs`. Binding must precede registration, and a test may unbind the world midway
// to see the answers given without one.
class LspTable : public testing::RegisteredVmTest {
  protected:
    void SetUp() override {
        world = std::make_shared<vfs::SceneVfs>();
        bind_vfs(world);
        register_vm(false);
    }
    // Unbinds the world before the base class tears down, so that the base teardown runs with no
    // world bound. A second `bind_vfs(nullptr)` after a test that already unbound must therefore
    // stay harmless.
    void TearDown() override {
        bind_vfs(nullptr);
        RegisteredVmTest::TearDown();
    }
    // An `ASSERT_TRUE` in a void helper returns from the helper, not from the calling test. A
    // refused write is recorded as a failure, yet the test carries on without the file, so look at
    // this failure before the later ones.
    void write(const char* path, const std::string& text) {
        ASSERT_TRUE(world->write(path, fs::to_bytes(text)));
    }
    // The fixture keeps its own reference, so tests can write files, swap settings or set the play
    // lock on the same world the VM sees.
    std::shared_ptr<vfs::SceneVfs> world;
};

TEST_F(LspTable, ASyntaxErrorIsReportedAtItsLineInTheWrittenFile) {
    write("/vorn/source/scripts/broken.luau",
          "--!desc Adds.\ntyped function add(a: number)\n  return a +\nend\n");
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/scripts/broken.luau")
        assert(r.checked == true, "checked")
        assert(r.checkedPath == "/vorn/source/scripts/broken.luau", r.checkedPath)
        assert(#r == 1 and r.errors == 1 and r.warnings == 0, "one error, got " .. #r)
        assert(r[1] == r.diagnostics[1], "one table under both keys")
        local d = r[1]
        assert(d.severity == "error" and d.code == "syntax", d.code)
        assert(d.line == 4 and d.col == 1, "line " .. d.line .. " col " .. d.col)
        assert(d.path == "/vorn/source/scripts/broken.luau", d.path)
        assert(type(d.message) == "string" and #d.message > 0)
        assert(d.endLine == nil and d.suggestion == nil)
    )lua"),
              std::nullopt);
    // Below a declaration whose parameters span lines, lines keep their numbers.
    write("/vorn/source/scripts/long.luau",
          "typed function add(\n  a: number,\n  b: number\n): number\n  return a + b\nend\n"
          "local x = = 1\n");
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/scripts/long.luau")
        assert(#r == 1 and r[1].code == "syntax", "one syntax error, got " .. #r)
        assert(r[1].line == 7 and r[1].col == 1, "line " .. r[1].line .. " col " .. r[1].col)
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, FindingsAreRefreshedWhenTheFileChanges) {
    write("/vorn/source/a.luau", "return 1\n");
    // The first check fills the cache for this path. The file count is compared with `>=`, so the
    // test does not depend on what else has been checked in this world.
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/a.luau")
        assert(r.checked and #r == 0, "clean")
        _G.files = __lsp.summary().filesChecked
        assert(_G.files >= 1 and __lsp.summary().budgetExceeded == false)
    )lua"),
              std::nullopt);
    // Same path, new text: the parenthesis is never closed. A result cached by path alone would
    // still be the empty list from the first check.
    write("/vorn/source/a.luau", "return (\n");
    // The options filter a copy of the findings and leave the cached list whole: after `limit = 0`
    // returns nothing, a later call still gets the error. The counts follow the filtered list, so
    // `limited.errors` is 0 too. `severity = "warn"` lets an error through, which makes it a lower
    // bound, not an exact match. A limit of 1e30 fits no integer type and must be clamped before
    // it is converted; otherwise the cast is undefined.
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/a.luau")
        assert(#r == 1 and r[1].code == "syntax", "changed text is checked again")
        assert(__lsp.summary().errors >= 1)
        local limited = __lsp.check("/vorn/source/a.luau", { limit = 0 })
        assert(#limited == 0 and limited.errors == 0, "options apply to the cached list")
        local worse = __lsp.check("/vorn/source/a.luau", { severity = "loud", limit = -3 })
        assert(#worse == 0, "a negative limit is 0")
        local errors = __lsp.check("/vorn/source/a.luau", { severity = "warn", limit = 1e30 })
        assert(#errors == 1)
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, MissingFilesAndFoldersWithAnInitFile) {
    write("/vorn/source/ui/init.luau", "return {}\n");
    // The file exists, but nothing here puts it in the module index. The lookup of
    // `systems.player` must fail even though a matching path could be built from the name.
    write("/vorn/source/systems/player.luau", "return {}\n");
    // A target that cannot be resolved gives a result with `checked` false and an empty
    // `checkedPath`, not a Lua error. That covers a missing file, an absent argument and an
    // unknown module name. A folder resolves to its `init.luau`, and `checkedPath` names that
    // file, not the folder that was asked for.
    EXPECT_EQ(run(R"lua(
        local missing = __lsp.check("/vorn/source/missing.luau")
        assert(missing.checked == false and missing.checkedPath == "" and #missing == 0)
        local folder = __lsp.check("/vorn/source/ui")
        assert(folder.checked, "the folder's init file is checked")
        assert(folder.checkedPath == "/vorn/source/ui/init.luau", folder.checkedPath)
        local nothing = __lsp.check()
        assert(nothing.checked == false)
        local unindexed = __lsp.check("systems.player")
        assert(unindexed.checked == false, "a module name the index does not know names no file")
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, InlineCodeAndDirectives) {
    // The raw string leaves each `\n` for Lua to decode, so the directive samples really span
    // lines. `--!nocheck` alone gives mode `all` with no code list; a colon and names give mode
    // `codes` with the names in written order. After a line of code the directive no longer
    // counts, hence `none`.
    EXPECT_EQ(run(R"lua(
        local ok = __lsp.checkCode("typed function f(x: number): number return x end")
        assert(ok.checked and ok.checkedPath == "" and #ok == 0)
        local bad = __lsp.checkCode("local x = = 1")
        assert(#bad == 1 and bad[1].path == nil, "a snippet's finding names no file")
        local all = __lsp.readDirectives("--!nocheck\nlocal x = 1")
        assert(all.mode == "all" and all.codes == nil)
        local codes = __lsp.readDirectives("--!nocheck: type-mismatch, local-unused\n")
        assert(codes.mode == "codes" and #codes.codes == 2 and codes.codes[2] == "local-unused")
        assert(__lsp.readDirectives("local x = 1\n--!nocheck").mode == "none")
        assert(type(__lsp.lastCheckGen()) == "number")
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, ADisabledAnalyzerReturnsEmptyResults) {
    // The file is broken on purpose. With the analyzer on it would give a syntax error, so an
    // empty result can be put down to the setting.
    write("/vorn/source/b.luau", "return (\n");
    vfs::WorldSettings settings;
    settings.set("lsp.enabled", "false");
    // Replaces the whole settings object, so the world is left with `lsp.enabled` as its one
    // explicit setting.
    world->replace_settings(std::move(settings));
    EXPECT_FALSE(lsp_enabled(world_vfs.get()));
    // Scripts get results of the usual shape with `checked` false and zero counts, so callers need
    // no special case. Reading directives looks at the text alone and does not depend on the
    // setting.
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/b.luau")
        assert(r.checked == false and #r == 0 and r.errors == 0)
        assert(#__lsp.checkCode("local x = = 1") == 0)
        assert(__lsp.summary().filesChecked == 0)
        assert(__lsp.readDirectives("--!nocheck").mode == "all", "directives work regardless")
    )lua"),
              std::nullopt);
    bind_vfs(nullptr);
    EXPECT_TRUE(lsp_enabled(world_vfs.get())) << "without a world the analyzer is on";
}

TEST_F(LspTable, AWrongArgumentTypeIsFoundBeforeTheScriptRuns) {
    write("/vorn/source/scripts/sum.luau",
          "--!desc Adds.\ntyped function add(a: number, b: number): number\n  return a + b\nend\n"
          "print(add(1, 2))\nprint(add(\"one\", 2))\n");
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/scripts/sum.luau")
        assert(#r == 1 and r.errors == 1, "one error, got " .. #r)
        local d = r[1]
        assert(d.code == "type-mismatch", tostring(d.code))
        assert(d.line == 6 and d.col == 7, "line " .. d.line .. " col " .. d.col)
        assert(d.message == 'arg 1 type mismatch: expected `number`, got `"one"`', d.message)
        local inline = __lsp.checkCode("local n: number = 'x'\nreturn n")
        assert(#inline == 1 and inline[1].message == 'local `n`: expected `number`, got `"x"`',
            inline[1] and inline[1].message)
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, TypeOfDescribesOneExpression) {
    // Supplies a local and a type alias for the calls below that pass this path. An expression is
    // then typed as if it stood in the file, so `Config.speed` and `Id` resolve.
    write("/vorn/source/scripts/config.luau",
          "local Config = { speed = 5, name = \"x\" }\ntype Id = number\nreturn Config\n");
    // Text after the first complete expression is ignored, so `1 2` types as `1`, while an
    // unparsable one gives kind `unknown`. Union parts and table fields come back sorted, not in
    // written order: `number | string | boolean` displays as `boolean | number | string`. A bare
    // `...` is reported in `varargs` and not counted in `params`. The nested table has 40 levels:
    // the loop steps through 32 described tables and lands on the 33rd, which is replaced by a
    // `truncated` node that still carries a display text.
    EXPECT_EQ(run(R"lua(
        local n = __lsp.typeOf("1")
        assert(n.kind == "primitive" and n.primitive == "number" and n.display == "number")
        local same = __lsp.typeOf("1 2")
        assert(same.kind == "primitive" and same.display == "number")
        local bad = __lsp.typeOf("(")
        assert(bad.kind == "unknown" and bad.display == "unknown", bad.kind)
        local lit = __lsp.typeOf("'hi'")
        assert(lit.kind == "string_literal" and lit.literal == "hi" and lit.display == '"hi"')
        local u = __lsp.typeOf("(1 :: number | string | boolean)")
        assert(u.kind == "union" and #u.parts == 3, u.kind)
        assert(u.display == "boolean | number | string", u.display)
        local t = __lsp.typeOf("{ b = 'x', a = 1 }")
        assert(t.kind == "table" and #t.fields == 2 and t.fields[1].name == "a", t.display)
        assert(t.fields[1].type.primitive == "number" and t.fields[1].optional == false)
        assert(t.indexer == nil)
        local f = __lsp.typeOf("function(x: number, ...): string return '' end")
        assert(f.kind == "function" and #f.params == 1 and f.params[1].name == "x", f.display)
        assert(f.varargs.kind == "unknown" and f.returns[1].primitive == "string", f.display)
        local nothing = __lsp.typeOf("nil")
        assert(nothing.kind == "nil" and nothing.display == "nil")

        local speed = __lsp.typeOf("Config.speed", "/vorn/source/scripts/config.luau")
        assert(speed.kind == "primitive" and speed.primitive == "number", speed.display)
        local id = __lsp.typeOf("(nil :: Id)", "/vorn/source/scripts/config.luau")
        assert(id.display == "number", id.display)
        local fallback = __lsp.typeOf("Config", "/vorn/source/scripts/missing.luau")
        assert(fallback.kind == "unknown", fallback.kind)

        local deep = string.rep("{ a = ", 40) .. "1" .. string.rep(" }", 40)
        local d = __lsp.typeOf(deep)
        for level = 1, 32 do
            assert(d.kind == "table", "level " .. level .. " " .. tostring(d.kind))
            d = d.fields[1].type
        end
        assert(d.kind == "truncated" and d.truncated == true and type(d.display) == "string")
    )lua"),
              std::nullopt);
}

// Covers the check made while the script runs, where the neighbouring tests cover findings made
// without running it. `pcall` catches the error of the bad call, and a global carries its text
// over to the C++ side.
TEST_F(LspTable, TypedFunctionsCheckTheirArgumentsWhenCalled) {
    const std::string source =
        "typed function add(a: number, b: number): number\n  return a + b\nend\n"
        "assert(add(1, 2) == 3)\n"
        "local ok, err = pcall(add, \"one\", 2)\n"
        "assert(not ok, 'a string is not a number')\n"
        "_G.message = tostring(err)\n";
    // Must come before the run: the source produced by `parse_typed_source` relies on these
    // globals.
    ASSERT_TRUE(install_typed_function_globals(L()));
    EXPECT_EQ(run(lsp::parse_typed_source(source, "=user").source), std::nullopt);
    lua_getglobal(L(), "message");
    // `lua_tostring` returns null when the global is nil, and building a `std::string` from null
    // is undefined, hence the fallback to an empty text. The copy is taken before the pop because
    // the characters belong to the Lua value.
    std::string message = lua_tostring(L(), -1) ? lua_tostring(L(), -1) : "";
    lua_pop(L(), 1);
    EXPECT_NE(message.find("number"), std::string::npos) << message;
    EXPECT_NE(message.find("string"), std::string::npos) << message;
}

// A type a typed source declares global is known to every check from then on, and leaves with
// the source's next declaration; generic ones stay out (their parameters are not recorded).
TEST_F(LspTable, TypesDeclaredGlobalByATypedSourceAreKnownToChecks) {
    ASSERT_TRUE(install_typed_function_globals(L()));
    // Declares three types: a global one, a generic global one, and one without the `global` flag.
    // The first must act as its definition inside a check, so `'fast'` is refused where
    // `LspZSpeed` stands for `number`, and 3 is accepted.
    EXPECT_EQ(run(R"lua(
        __typed_types({source = "=lsptypes", global = true, types = {
            {name = "LspZSpeed", definition = "number"},
            {name = "LspABox", definition = "{ value: T }", generic = true}}})
        __typed_types({source = "=lspscoped", types = {{name = "LspScoped", definition = "string"}}})
        local r = __lsp.checkCode("local s: LspZSpeed = 'fast'\nreturn s")
        assert(#r == 1 and r[1].code == "type-mismatch", r[1] and r[1].message or "no finding")
        assert(r[1].message == 'local `s`: expected `number`, got `"fast"`', r[1].message)
        assert(#__lsp.checkCode("local s: LspZSpeed = 3\nreturn s") == 0)
    )lua"),
              std::nullopt);
    // The prefix filter leaves out types registered by anything else. Generic entries do appear in
    // this snapshot, marked by their flag, which the loop turns into a `<>` suffix so that one
    // comparison covers name and flag together.
    std::vector<std::string> names;
    for (const NamedTypeEntry& t : registered_type_snapshot())
        if (t.name.starts_with("Lsp")) names.push_back(t.name + (t.generic ? "<>" : ""));
    // `LspABox` was declared second but is expected first, which proves the sorting. `LspScoped`
    // must be absent, since its source did not set `global`.
    EXPECT_EQ(names, (std::vector<std::string>{"LspABox<>", "LspZSpeed"}))
        << "global ones only, by name";

    // Declaring the same source again replaces its earlier set, so an empty list withdraws both
    // types. The loop tolerates other findings, such as one about a name that is now unknown, and
    // rejects just the mismatch that would need the old definition.
    EXPECT_EQ(run(R"lua(
        __typed_types({source = "=lsptypes", global = true, types = {}})
        local r = __lsp.checkCode("local s: LspZSpeed = 'fast'\nreturn s")
        for _, d in ipairs(r) do
            assert(d.code ~= "type-mismatch", "withdrawn with its source: " .. d.message)
        end
    )lua"),
              std::nullopt);
}

// What a typed source documents is what checks read: a field's declared type, a function's
// generic names.
TEST_F(LspTable, TypedDocumentationReachesTheChecks) {
    ASSERT_TRUE(install_typed_function_globals(L()));
    // The `globals/` prefix documents a bare global name. For `lspTdocSame`, `T` is bound from the
    // argument at each call: passing `'x'` makes the result a string, which does not fit `n:
    // number`, while passing 2 makes it a number. Without the recorded generic names, `T` would
    // not be tied to the argument.
    EXPECT_EQ(run(R"lua(
        __typed_doc({path = "globals/lspTdocAnswer", returns_type = "number", kind = "field"})
        __typed_doc({path = "globals/lspTdocSame", generics = {"T"}, returns_type = "T",
                     args = {{name = "v", type = "T"}}})
        local r = __lsp.checkCode("local s: string = lspTdocAnswer\nreturn s")
        assert(#r == 1 and r[1].code == "type-mismatch", r[1] and r[1].message or "no finding")
        assert(r[1].message == "local `s`: expected `string`, got `number`", r[1].message)
        local g = __lsp.checkCode("local n: number = lspTdocSame('x')\nreturn n")
        assert(#g == 1 and g[1].code == "type-mismatch", g[1] and g[1].message or "no finding")
        assert(#__lsp.checkCode("local n: number = lspTdocSame(2)\nreturn n") == 0)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

// Adds documentation records to the fixture's world and VM. Nothing here removes them again, so
// tests use key prefixes of their own, such as `lspdocs` and `lspctx`, and look for those entries
// instead of comparing whole lists.
class LspDocs : public LspTable {
  protected:
    // Registers a public record unless `internal` is passed as true. The key is a path such as
    // `lspdocs/spawn`, whose first part is the namespace that the browsing functions group by.
    static void doc(ApiDocKind kind, std::string key, std::string signature,
                    std::string description, bool internal = false) {
        ApiDocRecord record;
        record.key = std::move(key);
        record.signature = std::move(signature);
        record.description = std::move(description);
        record.internal = internal;
        register_api_doc(std::move(kind), std::move(record));
    }
};

TEST_F(LspDocs, BrowseNamespacesEntriesAndModules) {
    doc(api_doc_kind::Binding{}, "lspdocs/spawn", "lspdocs.spawn(name)", "Spawns a thing.");
    doc(api_doc_kind::Binding{}, "lspdocs/hidden", "lspdocs.hidden()", "Internal one.", true);
    doc(api_doc_kind::RuntimeTool{}, "lspdocs/tooly", "lspdocs.tooly()", "A tool.");
    // The `README` record describes the module itself. Its signature supplies both the require
    // path and the global name, and its description becomes the module's. It is not counted as a
    // method, so `methodCount` is 1, for `go` alone.
    doc(api_doc_kind::Module{}, "modules/LspDocsMod/README",
        "local M = require(\"@builtin::lspdocsmod\") (global 'LspDocsMod')", "The module.");
    doc(api_doc_kind::Module{}, "modules/LspDocsMod/go", "go()", "Goes.");
    // The namespace counts three methods because the runtime tool is included beside the two
    // bindings. Methods are sorted by path, which puts `hidden` before `spawn`. Lookups ignore
    // case, and a leading `__` restricts them to internal records, so `__lspdocs/spawn` finds
    // nothing. A fractional limit of 1.9 is cut down to 1. Kind names accept a hyphen or an
    // underscore but are case-sensitive: `Binding` matches nothing.
    EXPECT_EQ(run(R"lua(
        local found
        for _, ns in ipairs(__lsp.namespaces()) do
            if ns.name == "lspdocs" then found = ns end
        end
        assert(found and found.methodCount == 3 and found.hasPublic and found.hasInternal)
        local m = __lsp.methods("lspdocs/")
        assert(#m == 3 and m[1].path == "lspdocs/hidden" and m[1].level == "internal")
        assert(m[2].name == "spawn" and m[2].signature == "lspdocs.spawn(name)")
        assert(#__lsp.methods("") == 0 and #__lsp.methods() == 0)
        local d = __lsp.describe("LSPDOCS/SPAWN")
        assert(d and d.path == "lspdocs/spawn" and d.level == "public")
        assert(type(d.args) == "table" and type(d.examples) == "table" and d.returns == nil)
        assert(type(d.seeAlso) == "table" and #d.seeAlso == 0)
        assert(__lsp.describe("__lspdocs/hidden").path == "lspdocs/hidden")
        assert(__lsp.describe("__lspdocs/spawn") == nil, "a public record is not internal")
        assert(__lsp.describe("") == nil and __lsp.describe("nope/none") == nil)
        local s = __lsp.search("lspdocs spawn")
        assert(#s >= 1 and s[1].path == "lspdocs/spawn", s[1] and s[1].path)
        assert(#__lsp.search("   ") == 0)
        assert(#__lsp.search("lspdocs", { limit = 1.9 }) == 1)
        local mod
        for _, x in ipairs(__lsp.modules()) do
            if x.name == "LspDocsMod" then mod = x end
        end
        assert(mod and mod.path == "modules/LspDocsMod" and mod.methodCount == 1)
        assert(mod.description == "The module." and mod.global == "LspDocsMod")
        assert(mod.requirePath == "@builtin::lspdocsmod", mod.requirePath)
        local tools = __lsp.docsByKind("runtime-tool")
        local seen = false
        for _, t in ipairs(tools) do seen = seen or t.path == "lspdocs/tooly" end
        assert(seen and #tools == #__lsp.docsByKind("runtime_tool"))
        assert(#__lsp.docsByKind("Binding") == 0)
    )lua"),
              std::nullopt);
}

TEST_F(LspDocs, ToolDocumentsComeFromTheVfs) {
    // An empty name and one that climbs upwards with `..` both give nil instead of an error. Only
    // the type of the tool list is checked, so the test does not depend on which tools exist.
    EXPECT_EQ(run(R"lua(
        assert(__lsp.describeTool("") == nil)
        assert(__lsp.describeTool("../../source/a.luau") == nil)
        assert(type(__lsp.tools()) == "table")
    )lua"),
              std::nullopt);
    bind_vfs(nullptr);
    // Without a world there is nowhere to read tool documents from, so the list is empty and a
    // lookup gives nil.
    EXPECT_EQ(run(R"lua(
        assert(#__lsp.tools() == 0 and __lsp.describeTool("scene/spawnLight") == nil)
    )lua"),
              std::nullopt);
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

TEST_F(LspTable, CheckAllSweepsTheWorldsScripts) {
    write("/vorn/source/p/good.luau", "return 1\n");
    write("/vorn/source/p/bad.luau", "return (\n");
    // The scope is trimmed and compared without case, so ` FULL ` selects the full sweep, while an
    // unknown scope does not. The full sweep adds one error here because no file lies under the
    // library folder; hence the count is exactly one higher than in the default sweep. That
    // finding names the folder itself as its path. The lower bounds on files and errors leave room
    // for other scripts in the world.
    EXPECT_EQ(run(R"lua(
        local r = __lsp.checkAll()
        assert(r.filesChecked >= 2, "files " .. r.filesChecked)
        assert(r.errors >= 1 and r.budgetExceeded == false)
        assert(#r == #r.diagnostics and r[1] == r.diagnostics[1])
        local found = false
        for _, d in ipairs(r) do found = found or d.path == "/vorn/source/p/bad.luau" end
        assert(found, "the broken file is reported")
        local full = __lsp.checkAll({ scope = " FULL " })
        local empty = false
        for _, d in ipairs(full) do
            empty = empty or (d.code == "lsp-library-mount-empty" and d.path == "/vorn/source/libs")
        end
        assert(empty, "a full sweep without library files says so")
        assert(full.errors == r.errors + 1)
        local other = __lsp.checkAll({ scope = "everything" })
        for _, d in ipairs(other) do assert(d.code ~= "lsp-library-mount-empty") end
    )lua"),
              std::nullopt);
    // Null means that no value was given, which yields the default of 20000 milliseconds.
    EXPECT_EQ(check_all_budget_ms(nullptr), 20000u);
    // Zero and negative numbers also fall back to the default, so 0 does not mean an unlimited
    // sweep. `12x` shows that the whole text must be a number; its leading digits are not used on
    // their own.
    for (const char* text : {"0", "-5", "abc", "", "12x"})
        EXPECT_EQ(check_all_budget_ms(text), 20000u) << text;
    // Surrounding blanks are dropped before parsing, unlike the trailing letter in `12x`.
    EXPECT_EQ(check_all_budget_ms(" 1500 "), 1500u);
}

TEST_F(LspTable, RequiringAModuleMarkedDynamicIsReported) {
    // Modules are indexed by their category; restored below.
    const std::vector<vfs::AssetCategory> categories = vfs::asset_categories_snapshot();
    // The categories are shared beyond this fixture, so later tests would see the replacement if
    // it stayed. Keep to `EXPECT_` checks from here to the restore: a failing `ASSERT_` in the
    // test body would return early and skip it.
    vfs::set_asset_categories(testing::asset_test_categories());
    write("/vorn/source/tools/scan.module/init.luau", "return {}\n");
    write("/vorn/source/tools/steady.module/init.luau", "return {}\n");
    write("/vorn/source/main.luau",
          "local s = require(\"tools.scan\")\nlocal t = require(\"tools.steady\")\n");
    // The engine writes the references side files itself.
    vfs::RefsFile refs;
    refs.dynamic = true;
    world->memfs().write("/vorn/source/tools/scan.module.refs", fs::to_bytes(refs.to_json()));
    // The second module gets a side file as well, with default contents. The two then differ in
    // the `dynamic` flag alone, not in whether a side file exists.
    world->memfs().write("/vorn/source/tools/steady.module.refs",
                         fs::to_bytes(vfs::RefsFile{}.to_json()));
    EXPECT_EQ(run(R"lua(
        local r = __lsp.check("/vorn/source/main.luau")
        local lines = {}
        for _, d in ipairs(r) do
            if d.message:find("performs a dynamic resolve", 1, true) then table.insert(lines, d.line) end
        end
        assert(#lines == 1 and lines[1] == 1, "one finding, on the first require: " .. #lines)
    )lua"),
              std::nullopt);
    vfs::set_asset_categories(categories);
}

TEST_F(LspTable, AssetCreateListsTheCreationOptionsOfEachAssetType) {
    // The type annotation on `opts` is what makes an option schema. It goes through the alias
    // `Opts`, so the alias has to be resolved within the same file.
    write("/vorn/source/Clip.assetType/behavior.luau",
          "--!desc Makes a clip.\n"
          "export type Opts = { size: number?, mode: \"a\" | \"b\" }\n"
          "function M.onCreate(name: string, opts: Opts)\nend\n");
    // With no annotation on `opts` there is nothing to read options from, and the type is reported
    // as `legacy`.
    write("/vorn/source/Loose.assetType/behavior.luau", "function M.onCreate(name, opts)\nend\n");
    // An option holding a function type cannot be expressed as a schema. The type is reported as
    // an `error` with a reason, and must not spoil the entries of the other asset types.
    write("/vorn/source/Broken.assetType/behavior.luau",
          "function M.onCreate(name, opts: { f: (number) -> () })\nend\n");
    // The documentation snapshot is reused until the documentation is marked as changed. Files
    // written to the world are not registrations, so the mark is set by hand for the new asset
    // types to show up.
    mark_api_docs_changed();
    std::string signature;
    for (const lsp::ApiDoc& doc : api_doc_snapshot(world_vfs))
        if (doc.path == "asset/create") signature = doc.signature;
    // `Clip` gets an overload keyed by its literal name: the four common options come first, then
    // its own `size` and `mode` in declared order. `Loose` and `Broken` have no usable schema, so
    // they get no overload and are covered by the general one at the end, which takes any string
    // and an open table.
    EXPECT_EQ(signature,
              "((\"Clip\", string, { folder: string?, dest: string?, into: any?, overwrite: "
              "boolean?, size: number?, mode: (\"a\" | \"b\") }) -> CreateResult) & ((string, "
              "string, { [string]: any }?) -> CreateResult)");

    // The same schemas reach scripts through asset.createSchema.
    EXPECT_EQ(run(R"lua(
        local clip = __asset.createSchema("Clip")
        assert(clip.kind == "schema" and clip.desc == "Makes a clip." and clip.open == false)
        assert(#clip.params == 2 and clip.params[1].name == "size" and clip.params[1].optional)
        assert(clip.params[1].shape.kind == "number" and clip.params[1].desc == "")
        local mode = clip.params[2].shape
        assert(mode.kind == "literals" and mode.literals[1] == "a" and mode.literals[2] == "b")
        assert(__asset.createSchema("Loose").kind == "legacy")
        local broken = __asset.createSchema("Broken")
        assert(broken.kind == "error" and broken.error:find("function types") == 1, broken.error)
        assert(__asset.createSchema("Nothing").kind == "none")
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, AssetReferencesAndToolboxesAreCheckedAgainstTheWorld) {
    const std::vector<vfs::AssetCategory> categories = vfs::asset_categories_snapshot();
    // Swapped for the length of this test and put back at its end; as above, an early return in
    // between would leave the test categories in place.
    vfs::set_asset_categories(testing::asset_test_categories());
    write("/vorn/source/materials/gold.material/mat.yaml", "name: gold\n");
    EXPECT_EQ(run(R"lua(
        local r = __lsp.checkCode(
            'local function load(ref: AssetRef) end\n' ..
            'load("nowhere")\nload("materials.gold")\n' ..
            'tools.use("cmaera", "orbit")\n')
        local found = {}
        for _, d in ipairs(r) do
            if d.code == "asset-unresolved" or d.code == "tool-unresolved" then
                table.insert(found, d.line .. " " .. d.code)
            end
        end
        local text = table.concat(found, ", ")
        assert(text == "2 asset-unresolved, 4 tool-unresolved", text)
    )lua"),
              std::nullopt);
    vfs::set_asset_categories(categories);
}

TEST_F(LspTable, DocumentedValuesTypeAsTheirDeclaredType) {
    // The four signatures cover the forms a documented value takes: a type after a colon, a type
    // after an arrow, prose with no type, and a text whose `::` must not be mistaken for the colon
    // before a type.
    upsert_api_doc({"docvals/limit", "docvals.limit: number", "", {}, {}, std::nullopt, false});
    upsert_api_doc({"docvals/name", "docvals.name -> string", "", {}, {}, std::nullopt, false});
    upsert_api_doc({"docvals/all", "docvals.* — every member", "", {}, {}, std::nullopt, false});
    upsert_api_doc({"docvals/scoped", "@builtin::x", "", {}, {}, std::nullopt, false});
    std::map<std::string, std::pair<bool, std::string>> seen;
    // Collected into a map so that each path can be compared on its own. A path missing from the
    // snapshot reads as `{false, ""}`, which fails the comparisons below because they expect the
    // field flag to be true.
    for (const lsp::ApiDoc& doc : api_doc_snapshot(world_vfs))
        if (doc.path.starts_with("docvals/")) seen[doc.path] = {doc.is_field, doc.signature};
    // Only the type remains of the signature: `docvals.limit: number` becomes `number`. Where no
    // type can be read the signature becomes empty, and such a value types as `any`, so using it
    // raises no mismatch.
    EXPECT_EQ(seen["docvals/limit"], (std::pair<bool, std::string>{true, "number"}));
    EXPECT_EQ(seen["docvals/name"], (std::pair<bool, std::string>{true, "string"}));
    EXPECT_EQ(seen["docvals/all"], (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(seen["docvals/scoped"], (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(run(R"lua(
        assert(__lsp.typeOf("docvals.limit").display == "number", __lsp.typeOf("docvals.limit").display)
        assert(__lsp.typeOf("docvals.all").display == "any")
    )lua"),
              std::nullopt);
}

TEST_F(LspTable, StrictModeLivesInTheWorldSettings) {
    // A world without the setting is strict. Names are matched without case, and an unknown name
    // such as `sometimes` is accepted but stored as `strict`, so a typing error cannot switch the
    // checks off. `setStrict(nil)` counts as false and gives `off`, the state that the settings
    // file is compared with next.
    EXPECT_EQ(run(R"lua(
        assert(__lsp.getStrictMode() == "strict" and __lsp.isStrict())
        assert(__lsp.setStrictMode("SOFT") == true)
        assert(__lsp.getStrictMode() == "soft" and not __lsp.isStrict())
        assert(__lsp.setStrictMode("sometimes") and __lsp.getStrictMode() == "strict")
        assert(__lsp.setStrict(nil) and __lsp.getStrictMode() == "off")
    )lua"),
              std::nullopt);
    // Reads the file back to prove that the mode was written out and not just kept in memory. Both
    // keys are written and must agree: mode `off` goes with `lsp.strict` being `false`.
    auto saved = world->try_read("/vorn/source/.world_settings");
    ASSERT_TRUE(saved);
    const std::string text(saved->begin(), saved->end());
    EXPECT_NE(text.find("lsp.strict_mode = \"off\""), std::string::npos) << text;
    EXPECT_NE(text.find("lsp.strict = \"false\""), std::string::npos) << text;

    // Here only `lsp.strict` is present, since replacing the settings drops the mode saved above.
    // The reader then falls back to that key and takes `no` as a negative answer.
    vfs::WorldSettings legacy;
    legacy.set("lsp.strict", "no");
    world->replace_settings(std::move(legacy));
    EXPECT_EQ(read_strict_mode(world_vfs.get()), "off");

    // While the lock is set, the return value reports whether the file was written, not whether
    // the mode changed. The caller gets false although the world already answers `soft`.
    world->play_write_lock.store(true);
    EXPECT_FALSE(persist_strict_mode(world_vfs.get(), "soft")) << "play mode keeps the file";
    EXPECT_EQ(read_strict_mode(world_vfs.get()), "soft") << "but the running world takes the mode";
    // The lock is released first, so the false result below comes from the missing world and not
    // from play mode.
    world->play_write_lock.store(false);
    bind_vfs(nullptr);
    EXPECT_EQ(read_strict_mode(world_vfs.get()), "strict");
    EXPECT_FALSE(persist_strict_mode(world_vfs.get(), "off"));
}

}  // namespace
}  // namespace vorn::scripting

namespace vorn::scripting {
namespace {

TEST_F(LspDocs, FindingWhereAnInternalFunctionLivesWarnsAboutNothing) {
    // `modules` is a public table with the namespace guard; its documented `reload` lives only
    // on `__modules`. Looking for it there is the analyzer's question, not a script's misread.
    log::log_ring_clear();
    // A check makes the analyzer gather its documentation, which is when it looks up the tables
    // that hold each function. The ring was cleared just before, so the entries examined next stem
    // from this run.
    EXPECT_EQ(run("assert(#__lsp.checkCode('return 1') == 0)"), std::nullopt);
    for (const auto& entry : log::log_ring_snapshot())
        EXPECT_EQ(entry.message.find("has no method or property"), std::string::npos)
            << entry.message;
    // This is the documentation as handed to the analyzer, where the path tells which table a
    // function lives on: `reload` under `__modules`, `watch` under `modules`. Both are checked, so
    // a lookup that moved everything to one side would fail.
    auto [generation, docs] = lsp::docs_snapshot();
    bool internal = false, public_watch = false;
    for (const lsp::ApiDoc& d : *docs) {
        internal = internal || d.path == "__modules/reload";
        public_watch = public_watch || d.path == "modules/watch";
    }
    EXPECT_TRUE(internal);
    EXPECT_TRUE(public_watch);
}

TEST_F(LspDocs, TheCheckContextCarriesTheDocumentationAsTheAnalyzerReadsIt) {
    // Both records are internal, and they differ in whether the VM has a public table that carries
    // the function. No `lspctx` table exists, so this one is filed under `__lspctx/only`, while
    // `lsp/check` keeps its path thanks to the table created below.
    doc(api_doc_kind::Binding{}, "lspctx/only", "lspctx.only(a, b?)", "Internal only.", true);
    doc(api_doc_kind::Binding{}, "lsp/check", "lsp.check(path, opts?)", "Wrapped.", true);
    // The deprecation note and the hidden mark are stored under the registered key, without the
    // `__` prefix. They must still reach the entry after its path has changed.
    set_deprecated_doc_path("lspctx/only", "use other");
    record_doc_hidden_key("lspctx/only");
    // The public `lsp` table has to exist before `checkCode` runs, because that check is what
    // builds the documentation inspected afterwards.
    EXPECT_EQ(run(R"lua(
        _G.lsp = { check = __lsp.check }
        assert(#__lsp.checkCode("return 1") == 0)
    )lua"),
              std::nullopt);
    auto [generation, docs] = lsp::docs_snapshot();
    // Equal generations show that the analyzer holds the current documentation and not a set from
    // before the registrations above.
    EXPECT_EQ(generation, api_docs_generation());
    const lsp::ApiDoc* only = nullptr;
    const lsp::ApiDoc* check = nullptr;
    // The pointers refer to elements inside `docs`, so they are valid only as long as that binding
    // lives and the list is not changed.
    for (const lsp::ApiDoc& d : *docs) {
        if (d.path == "__lspctx/only") only = &d;
        if (d.path == "lsp/check") check = &d;
    }
    ASSERT_NE(only, nullptr) << "not on the VM's public table: reached through __lspctx";
    ASSERT_NE(check, nullptr) << "the public table carries it";
    EXPECT_EQ(only->deprecated, "use other");
    EXPECT_TRUE(only->hidden);
    EXPECT_FALSE(check->hidden);
    // The size is asserted before `params[0]` is read. The parameter is expected as `_alt1` and
    // optional, although the signature writes a plain `a`, so do not look up parameters of such
    // untyped signatures by their written names.
    ASSERT_EQ(only->params.size(), 2u);
    EXPECT_EQ(only->params[0].name, "_alt1");
    EXPECT_TRUE(only->params[0].optional);
    EXPECT_EQ(only->name, "only");

    // Without a registration in between, the snapshot is the same.
    const std::vector<lsp::ApiDoc> first = api_doc_snapshot(world_vfs);
    const std::vector<lsp::ApiDoc> second = api_doc_snapshot(world_vfs);
    ASSERT_EQ(first.size(), second.size());
    // Compares position by position, so the order has to be stable as well as the set of entries.
    // The size assertion before the loop keeps the index within both lists.
    for (std::size_t i = 0; i < first.size(); ++i)
        EXPECT_EQ(first[i].path, second[i].path);
}

}  // namespace
}  // namespace vorn::scripting
