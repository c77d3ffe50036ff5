// The typed-source rewrite: directives into documentation calls, typed functions into
// argument-checked ones, and the preamble with the column map back to the input.

#include "vorn_lsp/typed_source.hpp"

#include <luau/api.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace vorn::lsp {
namespace {

// The compiler's message for the text, empty when it compiles.
std::string compile_error(const std::string& text) {
    // A value-initialised options struct means every setting is zero, so only the text decides the
    // result.
    lua_CompileOptions options{};
    std::size_t size = 0;
    // luau_compile hands back a malloc'd buffer that the caller owns, so the deleter has to be
    // std::free and not delete. Each return path below then releases it.
    std::unique_ptr<char, decltype(&std::free)> out(
        luau_compile(text.data(), text.size(), &options, &size), &std::free);
    if (!out || size == 0) return "no output";
    // Luau marks a failed compile with a zero first byte followed by the message, while successful
    // bytecode starts with a non-zero version. The message has no terminator to rely on, so its
    // length is size - 1.
    return out.get()[0] == 0 ? std::string(out.get() + 1, size - 1) : std::string();
}

// The preamble expected when the source name is "=t", which most tests pass. __FILE__ is empty
// because that name is not a path. The trailing space is part of it: the tests use its size as the
// offset where the rewritten code begins, so a change in the preamble format must be copied here.
const std::string kPreamble = R"(local __typed_source_name = "=t"; local __FILE__ = ""; )";

// Pins the full text for one function, so a change in spacing, key order or placement shows up
// here first. The parameter types leave the function header and move into the argument table,
// while the return type stays on the header. The documentation call follows the closing
// parenthesis on the same line, which keeps the line count unchanged.
TEST(TypedSource, WholeOutputOfADocumentedFunction) {
    const std::string source =
        "--!desc Adds.\n--!arg a first\ntyped function add(a: number, b: number): number\n"
        "  return a + b\nend\n";
    TypedSource out = parse_typed_source(source, "@/vorn/source/m.luau");
    const std::string preamble =
        R"(local __typed_source_name = "@/vorn/source/m.luau"; local __FILE__ = "/vorn/source/m.luau"; )";
    EXPECT_EQ(
        out.source,
        "--!desc Adds.\n--!arg a first\n" + preamble +
            R"(add = __typed_function({ { name = "a", type = "number", optional = false }, { name = "b", type = "number", optional = false } }, __typed_source_name, function(a, b): number)"
            "\n  return a + b\n"
            R"(end); if type(__typed_doc) == "function" then __typed_doc({path="add", source="@/vorn/source/m.luau", description="Adds.", returns_desc="", returns_type="number", args={{name="a", type="number", desc="first", optional=false}, {name="b", type="number", desc="", optional=false}}, examples={}}) end)"
            "\n");
    ASSERT_EQ(out.column_map.size(), 1u);
    EXPECT_EQ(out.column_map[0].line, 3u);
    EXPECT_EQ(out.column_map[0].column, 1u);
    EXPECT_EQ(out.column_map[0].width, preamble.size());
    ASSERT_EQ(out.docs.size(), 1u);
    EXPECT_EQ(out.docs[0].name, "add");
    EXPECT_EQ(compile_error(out.source), "");
}

// The preamble goes in front of the first token that is neither blank nor comment, so leading
// comments such as --!strict keep their place at the top.
TEST(TypedSource, PlainLuauGetsOnlyThePreambleBeforeItsFirstCode) {
    struct Case {
        std::string source;
        std::string expected;
        // Where the preamble starts, with both numbers counted from 1.
        std::uint32_t line, column;
    };
    // In the long comment case the second line "]] still ]==]" has 13 characters, so the insertion
    // is at column 14; the inner "]]" must not close a level-two comment. A source that ends in a
    // comment gets a line break first, or the preamble would become part of that comment. If the
    // source already ends with a line break, no second one is added.
    const Case cases[] = {
        {"", kPreamble, 1, 1},
        {"local x = 1\n", kPreamble + "local x = 1\n", 1, 1},
        {"--!strict\n-- note\n\n\n  local x = 1\nreturn x\n",
         "--!strict\n-- note\n\n\n  " + kPreamble + "local x = 1\nreturn x\n", 5, 3},
        {"--[==[ long\n]] still ]==]x = 1", "--[==[ long\n]] still ]==]" + kPreamble + "x = 1", 2,
         14},
        {"-- only a comment", "-- only a comment\n" + kPreamble, 2, 1},
        {"-- only a comment\n", "-- only a comment\n" + kPreamble, 2, 1},
        {"--[[ unterminated", "--[[ unterminated\n" + kPreamble, 2, 1},
        {"#!/usr/bin/env luau\nreturn 1", "#!/usr/bin/env luau\n" + kPreamble + "return 1", 2, 1},
    };
    for (const Case& c : cases) {
        TypedSource out = parse_typed_source(c.source, "=t");
        EXPECT_EQ(out.source, c.expected) << c.source;
        EXPECT_TRUE(out.docs.empty());
        EXPECT_TRUE(out.types.empty());
        ASSERT_EQ(out.column_map.size(), 1u) << c.source;
        EXPECT_EQ(out.column_map[0].line, c.line) << c.source;
        EXPECT_EQ(out.column_map[0].column, c.column) << c.source;
        // An added line break is not counted in the width; it shows only in the recorded line,
        // which is 2 for "-- only a comment".
        EXPECT_EQ(out.column_map[0].width, kPreamble.size());
        // What compiles as written compiles after the rewrite.
        if (compile_error(c.source).empty()) {
            EXPECT_EQ(compile_error(out.source), "") << c.source;
        }
    }
}

TEST(TypedSource, FileNameFollowsTheSourceName) {
    struct Case {
        const char* name;
        const char* file;
    };
    // A leading "@" is dropped only when a "/" follows it, so "@builtin/a.luau" stays whole. A
    // name that starts with neither "@" nor "/" gives an empty file name.
    const Case cases[] = {{"@/vorn/source/a.luau", "/vorn/source/a.luau"},
                          {"@builtin/a.luau", "@builtin/a.luau"},
                          {"/vorn/source/b.luau", "/vorn/source/b.luau"},
                          {"=exec:1", ""},
                          {"a\"b", ""}};
    for (const Case& c : cases) {
        std::string out = parse_typed_source("return 1", c.name).source;
        EXPECT_NE(out.find("local __FILE__ = \"" + std::string(c.file) + "\"; "), std::string::npos)
            << out;
    }
    // The name is placed inside a Luau string literal, so a quote in it has to be escaped or the
    // preamble would end the string early.
    EXPECT_NE(parse_typed_source("", "a\"b").source.find(R"("a\"b")"), std::string::npos);
}

TEST(TypedSource, ColumnsMoveBackOverThePreamble) {
    ColumnMap map{{3, 10, 5}};
    // Past the insertion the width is subtracted, 20 - 5 = 15. Column 12 falls inside the inserted
    // text and collapses to its start, 10. Columns before it, and other lines, come back
    // unchanged.
    EXPECT_EQ(map_column(map, 3, 20), 15u);
    EXPECT_EQ(map_column(map, 3, 12), 10u);
    EXPECT_EQ(map_column(map, 3, 4), 4u);
    EXPECT_EQ(map_column(map, 4, 20), 20u);
    // The preamble inserted at the start of line 5: output column W + 7 is input column 7.
    TypedSource out = parse_typed_source("\n\n\n\nlocal x = 1\n", "=t");
    const std::uint32_t width = out.column_map[0].width;
    EXPECT_EQ(map_column(out.column_map, 5, width + 7), 7u);
    // An insertion of no width leaves the map empty, so there is nothing to undo.
    EXPECT_TRUE(insertion_record("abc", 0).empty());
    ColumnMap one = insertion_record("a\nbc", 4);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].line, 2u);
    EXPECT_EQ(one[0].column, 3u);
}

// The documentation of the first typed function of a source.
TypedDoc doc_of(const std::string& directives) {
    // The directives must end with a line break, otherwise the declaration would join the last
    // comment and not be seen as code.
    TypedSource out = parse_typed_source(directives + "typed function f(x, y) end\n", "=t");
    EXPECT_EQ(out.docs.size(), 1u) << directives;
    // The gtest ASSERT macros return void and cannot be used in a function with a result, so an
    // empty doc is returned to avoid indexing an empty vector.
    return out.docs.empty() ? TypedDoc{} : out.docs[0];
}

TEST(TypedSource, DirectivesBuildTheDocumentation) {
    // A "--!" followed by blanks continues the directive above it, and a bare "--!" adds an empty
    // line, so A, B, nothing and C join to "A\nB\n\nC".
    EXPECT_EQ(doc_of("--!desc A\n--!  B\n--!\n--!  C\n").description, "A\nB\n\nC");
    // Consecutive bare lines collapse into one empty line, and a repeated desc appends to the
    // earlier text instead of replacing it.
    EXPECT_EQ(doc_of("--!desc A\n--!\n--!\n--!desc C\n").description, "A\n\nC");
    EXPECT_EQ(doc_of("--!desc A\n--!desc B\n").description, "A\nB");
    // Trailing blanks are trimmed. Blank lines, plain comments and unrelated directives leave the
    // pending block intact; the next case shows that code between the directives and the function
    // discards it.
    EXPECT_EQ(doc_of("--!desc A  \n\n-- plain comment\n--!strict\n").description, "A");
    EXPECT_EQ(doc_of("--!desc A\nlocal x = 1\n").description, "");
    EXPECT_EQ(doc_of("--!return the sum\n--!  of both\n").returns_desc, "the sum\nof both");
    // Unlike desc, a repeated deprecated directive replaces the earlier one.
    EXPECT_EQ(doc_of("--!deprecated old\n--!deprecated use g\n").deprecated, "use g");
    EXPECT_TRUE(doc_of("--!hidden\n").hidden);
    EXPECT_EQ(doc_of("--!example f(1, \"a\")\n--!example f(2)\n").examples,
              (std::vector<std::string>{"f(1, \"a\")", "f(2)"}));

    // An argument directive without text creates no entry, so its continuation line has nothing to
    // attach to and is not stored.
    TypedDoc no_desc = doc_of("--!arg x\n--!  more\n");
    EXPECT_TRUE(no_desc.arg_docs.empty());
    // Both entries for x are kept and the continuation joins the latest one, but rendering uses
    // the first match, hence desc="first" below. A parameter without an entry, like y, gets an
    // empty description, and one without an annotation gets the type "any".
    TypedDoc twice = doc_of("--!arg x first\n--!arg x second\n--!  more\n");
    ASSERT_EQ(twice.arg_docs.size(), 2u);
    EXPECT_EQ(twice.arg_docs[0].desc, "first");
    EXPECT_EQ(twice.arg_docs[1].desc, "second\nmore");
    std::string rendered = render_typed_doc(twice, "f", "=t");
    EXPECT_NE(rendered.find(R"({name="x", type="any", desc="first", optional=false})"),
              std::string::npos)
        << rendered;
    EXPECT_NE(rendered.find(R"({name="y", type="any", desc="", optional=false})"),
              std::string::npos);

    // Module directives start a new block; a blank after "--!" makes an ordinary comment.
    EXPECT_EQ(doc_of("--!desc A\n--!module X\n").description, "");
    EXPECT_EQ(doc_of("--!desc A\n--! module\n").description, "A");
    // Without a name, "--!global" ends the block like a module directive does; with a name, as in
    // the next case, it leaves the pending description alone.
    EXPECT_EQ(doc_of("--!desc A\n--!global\n").description, "");
    EXPECT_EQ(doc_of("--!desc A\n--!global Foo\n").description, "A");
    // Directives inside a long comment are text.
    EXPECT_EQ(doc_of("--[[\n--!desc hidden\n]]\n").description, "");
}

TEST(TypedSource, TypedFunctionHeaders) {
    struct Case {
        const char* line;
        const char* header;  // the rewritten declaration up to the body
    };
    // For a method the colon becomes a dot and self is added to the function's parameters, but not
    // to the argument table, which carries __method=true instead. Generics lose their defaults and
    // pack dots in the __generics list, yet keep them on the function itself. A local is declared
    // before the assignment, so the body can refer to its own name. An arrow before the return
    // type becomes a colon.
    const Case cases[] = {
        {"typed function f()", R"(f = __typed_function({  }, __typed_source_name, function())"},
        {"typed function T:m()",
         R"(T.m = __typed_function({ __method=true }, __typed_source_name, function(self))"},
        {"typed function T:m(a: number)",
         R"(T.m = __typed_function({ { name = "a", type = "number", optional = false } , __method=true}, __typed_source_name, function(self, a))"},
        {"typed function f<T>(x: T): T",
         R"(f = __typed_function({ { name = "x", type = "T", optional = false } , __generics={ "T" }}, __typed_source_name, function<T>(x): T)"},
        {"typed function f<T = number, U...>(x: T)",
         R"(f = __typed_function({ { name = "x", type = "T", optional = false } , __generics={ "T", "U" }}, __typed_source_name, function<T = number, U...>(x))"},
        {"typed function f(a, ...)",
         R"(f = __typed_function({ { name = "a", type = "any", optional = false }, { name = "...", type = "...", optional = true } }, __typed_source_name, function(a, ...))"},
        {"typed function f(x?: number, y: number?, z?)",
         R"(f = __typed_function({ { name = "x", type = "number", optional = true }, { name = "y", type = "number", optional = true }, { name = "z", type = "any", optional = true } }, __typed_source_name, function(x, y, z))"},
        {"typed function f(t: {  a:   number,\tb: string })",
         R"(f = __typed_function({ { name = "t", type = "{ a: number, b: string }", optional = false } }, __typed_source_name, function(t))"},
        {"local typed function g(x: number): number",
         R"(local g; g = __typed_function({ { name = "x", type = "number", optional = false } }, __typed_source_name, function(x): number)"},
        {"typed M.h = function(x) -> string",
         R"(M.h = __typed_function({ { name = "x", type = "any", optional = false } }, __typed_source_name, function(x): string)"},
    };
    for (const Case& c : cases) {
        TypedSource out = parse_typed_source(std::string(c.line) + "\nend\n", "=t");
        // Each declaration is the first code of its source, so the rewritten text starts right
        // after the preamble. Only as many characters as the expected header has are compared.
        EXPECT_EQ(out.source.substr(kPreamble.size(), std::string(c.header).size()), c.header)
            << c.line << "\n"
            << out.source;
        EXPECT_EQ(out.docs.size(), 1u) << c.line;
    }
}

TEST(TypedSource, LinesThatAreNotDeclarationsStayAsWritten) {
    // Near misses: a local method, a method assigned with "=", a declaration that does not start
    // its line, a missing or unclosed parameter list, and a value that is not a function. In the
    // last one "typed" is an ordinary variable name. Existing Luau that uses this word must pass
    // through unchanged.
    const char* lines[] = {
        "local typed function T:m()\nend\n",
        "typed T:m = function()\nend\n",
        "x = 1; typed function f() end\n",
        "typed function f\n",
        "typed function f(x\n",
        "typed x = 1\n",
        "typed = function() end\n",
    };
    for (const char* line : lines) {
        TypedSource out = parse_typed_source(line, "=t");
        EXPECT_EQ(out.source, kPreamble + line) << line;
        EXPECT_TRUE(out.docs.empty()) << line;
    }
}

TEST(TypedSource, BodiesEndAtTheirOwnEnd) {
    struct Case {
        const char* source;
        const char* expected_tail;  // the output after the preamble
    };
    // Finding the right end means counting blocks. In the second case the if expression has no end
    // of its own, repeat closes with until, and "for ... do" opens just one block; miscounting one
    // of them would close the function too early or too late. In the third, a comment directly
    // after the colon is kept, and the line break after it stops it from hiding the body.
    const Case cases[] = {
        {"typed function f(x: number): number return x end\n",
         R"(f = __typed_function({ { name = "x", type = "number", optional = false } }, __typed_source_name, function(x): number return x end); )"},
        {"typed function f(c)\n  local y = if c then 1 else 2\n  if c then y = 3 end\n  "
         "repeat y = y - 1 until y < 0\n  for i = 1, 2 do end\nend\nreturn f\n",
         "f = __typed_function({ { name = \"c\", type = \"any\", optional = false } }, "
         "__typed_source_name, function(c)\n  local y = if c then 1 else 2\n  if c then y = 3 "
         "end\n  repeat y = y - 1 until y < 0\n  for i = 1, 2 do end\nend); "},
        {"typed function f(x): -- note\n  return x\nend\n",
         "f = __typed_function({ { name = \"x\", type = \"any\", optional = false } }, "
         "__typed_source_name, function(x): -- note\n  return x\nend); "},
    };
    for (const Case& c : cases) {
        TypedSource out = parse_typed_source(c.source, "=t");
        EXPECT_EQ(out.source.substr(kPreamble.size(), std::string(c.expected_tail).size()),
                  c.expected_tail)
            << out.source;
    }
    // Without its end the declaration stays, but its documentation exists.
    TypedSource open = parse_typed_source("typed function f(x)\n  return x\n", "=t");
    // The closing parenthesis needs an end to attach to, so rewriting the header alone would leave
    // an open call.
    EXPECT_EQ(open.source, kPreamble + "typed function f(x)\n  return x\n");
    EXPECT_EQ(open.docs.size(), 1u);
}

TEST(TypedSource, NestedAndMultiLineDeclarations) {
    TypedSource nested = parse_typed_source(
        "typed function outer(a)\n  typed function inner(b)\n    return b\n  end\n  return "
        "inner(a)\nend\n",
        "=t");
    const std::string& s = nested.source;
    // Each search text joins the closing of a function to its documentation call, so a match
    // proves that the call follows the end of that same function. The inner one has to close
    // before the outer one.
    std::size_t inner_end = s.find(
        "end); if type(__typed_doc) == \"function\" then "
        "__typed_doc({path=\"inner\"");
    std::size_t outer_end = s.find(
        "end); if type(__typed_doc) == \"function\" then "
        "__typed_doc({path=\"outer\"");
    ASSERT_NE(inner_end, std::string::npos) << s;
    ASSERT_NE(outer_end, std::string::npos) << s;
    EXPECT_LT(inner_end, outer_end);
    // The indentation in front of a nested declaration is kept.
    EXPECT_NE(s.find("  inner = __typed_function("), std::string::npos);
    EXPECT_EQ(compile_error(s), "");
    // The input has six line breaks and the rewrite may neither add nor remove one, since the
    // column map corrects columns only.
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 6);

    // A parameter list over several lines becomes one header followed by its line breaks, so
    // the body and everything after keep their line numbers.
    TypedSource multi = parse_typed_source(
        "typed function f(a: number,\n  b: string\n): number\n  return a\nend\nreturn f\n", "=t");
    EXPECT_NE(multi.source.find("function(a, b): number\n\n\n  return a\nend)"), std::string::npos)
        << multi.source;
    EXPECT_EQ(compile_error(multi.source), "");
    std::vector<std::string> lines;
    // When no line break is left, next is set to the size, so at moves past the end and the loop
    // stops. A final line break does not produce an extra empty line, which the count of six
    // relies on.
    for (std::size_t at = 0, next; at < multi.source.size(); at = next + 1) {
        next = multi.source.find('\n', at);
        if (next == std::string::npos) next = multi.source.size();
        lines.push_back(multi.source.substr(at, next - at));
    }
    ASSERT_EQ(lines.size(), 6u) << multi.source;
    EXPECT_EQ(lines[3], "  return a");
    EXPECT_EQ(lines[5], "return f");

    // A later declaration of the same name without its end lends its documentation.
    TypedSource twice = parse_typed_source(
        "--!desc first\ntyped function f() end\n--!desc second\ntyped function f()\n", "=t");
    // Documentation is looked up by name and the last entry wins, so the completed first function
    // is rendered with the text of the second.
    EXPECT_NE(twice.source.find("description=\"second\""), std::string::npos);
    EXPECT_EQ(twice.source.find("description=\"first\""), std::string::npos);

    // A typed function inside a long string that spans lines is text.
    const std::string text = "local s = [[\ntyped function f() end\n]]\n";
    EXPECT_EQ(parse_typed_source(text, "=t").source, kPreamble + text);
}

TEST(TypedSource, ParameterTypesExpandTheSourcesAliases) {
    TypedSource out = parse_typed_source(
        "type Vec = { x: number }\ntype Ref = AssetRef<string>\ntype Box<T> = { v: T }\n"
        "typed function f(v: Vec, r: Ref, b: Box<number>)\nend\n",
        "=t");
    // The raw string needs its own delimiter because the expected text contains a parenthesis
    // followed by a quote, which would end a plain one. The alias is replaced by its definition in
    // parentheses, while Ref and the generic Box<number> below keep their names.
    EXPECT_NE(out.source.find(R"x({ name = "v", type = "({ x: number })", optional = false })x"),
              std::string::npos)
        << out.source;
    EXPECT_NE(out.source.find(R"({ name = "r", type = "Ref", optional = false })"),
              std::string::npos);
    EXPECT_NE(out.source.find(R"({ name = "b", type = "Box<number>", optional = false })"),
              std::string::npos);
    // The documentation keeps the declared texts.
    EXPECT_NE(out.source.find(R"({name="v", type="Vec", desc="", optional=false})"),
              std::string::npos);
    EXPECT_EQ(compile_error(out.source), "");
}

TEST(TypedSource, TypeDeclarationScan) {
    struct Case {
        const char* source;
        bool top_level_only;
        std::vector<TypeDecl> expected;
    };
    auto d = [](const char* n, const char* def, bool exported = false, bool generic = false) {
        return TypeDecl{n, def, exported, generic};
    };
    // A definition ends at the line break unless a bracket is open or nothing has been read yet.
    // So "number |" stops at the bar, the braces of Opts span lines, and E takes its text from the
    // next line. A comment turns into one space, which with its neighbours makes the three spaces
    // in S, but "--" inside a string is text. A declaration without a definition is left out.
    const Case cases[] = {
        {"export type Opts = {\n  a: number,\n  b: string,\n}\n",
         false,
         {d("Opts", "{\n  a: number,\n  b: string,\n}", true)}},
        {"type U = number\n  | string\n", false, {d("U", "number")}},
        {"type U = number |\n  string\n", false, {d("U", "number |")}},
        {"type Box<T> = { value: T }", false, {d("Box", "{ value: T }", false, true)}},
        {"type X = number -- note\n", false, {d("X", "number")}},
        {"type S = \"a--b\" --[[ c ]] | \"c\"\n", false, {d("S", "\"a--b\"   | \"c\"")}},
        {"local type = 5\nprint(type(x))\n", false, {}},
        {"function f()\n type A = number\nend\nif x then type B = string end\ndo type C = "
         "any end\nfor i = 1, 2 do end\nwhile x do end\ntype D = boolean\n",
         true,
         {d("D", "boolean")}},
        {"function f()\n type A = number\nend\n", false, {d("A", "number")}},
        {"type E =\n  number\n", false, {d("E", "number")}},
        {"type F = ", false, {}},
        {"type G<T = ", false, {}},
        // An unclosed bracket stops at the block's `end`, so the later declarations stay nested
        // the same way whichever declarations are asked for.
        {"if x then type V = { end\ntype T = ()\n", false, {d("V", "{"), d("T", "()")}},
        {"if x then type V = { end\ntype T = ()\n", true, {d("T", "()")}},
    };
    for (const Case& c : cases) {
        std::vector<TypeDecl> got = scan_type_decls(c.source, c.top_level_only);
        // This must be an assert: the loop below indexes both lists with the same counter.
        ASSERT_EQ(got.size(), c.expected.size()) << c.source;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, c.expected[i].name) << c.source;
            EXPECT_EQ(got[i].definition, c.expected[i].definition) << c.source;
            EXPECT_EQ(got[i].exported, c.expected[i].exported) << c.source;
            EXPECT_EQ(got[i].generic, c.expected[i].generic) << c.source;
        }
    }
    TypedSource out = parse_typed_source(
        "--!global-types\nexport type P = { x: number }\nlocal function f() type Q = any end\n",
        "=t");
    // Only top-level declarations reach the output, so Q inside the function is absent. The
    // --!global-types directive is what sets global=true in the call.
    ASSERT_EQ(out.types.size(), 1u);
    EXPECT_NE(
        out.source.find(
            R"(if type(__typed_types) == "function" then __typed_types({source="=t", global=true, types={{name="P", definition="{ x: number }", exported=true, generic=false}}}) end; )"),
        std::string::npos)
        << out.source;
}

TEST(TypedSource, RenderedDocumentation) {
    TypedDoc doc;
    doc.name = "f";
    // The keys args and examples are written even when empty, while deprecated, hidden,
    // returns_type and generics are absent when unset.
    EXPECT_EQ(
        render_typed_doc(doc, "f", "=t"),
        R"(if type(__typed_doc) == "function" then __typed_doc({path="f", source="=t", description="", returns_desc="", args={}, examples={}}) end)");
    // The line break in the example must come out as an escape, since a real one would shift the
    // lines after the call.
    doc.examples = {"say \"hi\"\nthen"};
    doc.deprecated = "use g";
    doc.hidden = true;
    doc.returns_type = "number";
    doc.generics = {"T"};
    doc.params = {{"x", "T", true}};
    // An entry naming no parameter is left out of the rendered arguments.
    doc.arg_docs = {{"nope", "ignored"}};
    EXPECT_EQ(
        render_typed_doc(doc, "f", "=t"),
        R"(if type(__typed_doc) == "function" then __typed_doc({path="f", source="=t", description="", returns_desc="", deprecated="use g", hidden=true, returns_type="number", args={{name="x", type="T", desc="", optional=true}}, examples={"say \"hi\"\nthen"}, generics={"T"}}) end)");
    // Parentheses are removed only if the first one pairs with the last. In "(a) :: (b)" the first
    // closes early, and "((a)" is unbalanced, so both stay.
    EXPECT_EQ(strip_wrapping_parens(" (a (b) c) "), "a (b) c");
    EXPECT_EQ(strip_wrapping_parens("(a) :: (b)"), "(a) :: (b)");
    EXPECT_EQ(strip_wrapping_parens("((a)"), "((a)");
    // Commas inside braces, parentheses or angle brackets do not split. The ">" of the arrow must
    // not count as a closing bracket, and the comma at the end adds no empty part.
    EXPECT_EQ(split_top_level_commas("a, b: {x, y}, c: (p, q) -> (), d: M<K, V>,"),
              (std::vector<std::string>{"a", "b: {x, y}", "c: (p, q) -> ()", "d: M<K, V>"}));
    EXPECT_EQ(split_top_level_commas(" a ,, b"), (std::vector<std::string>{"a", "", "b"}));
    // An unmatched closing bracket must not push the depth below zero, or the comma after it would
    // no longer count as top level.
    EXPECT_EQ(split_top_level_commas(") a, b"), (std::vector<std::string>{") a", "b"}));
}

TEST(TypedSource, DeclaredGlobalsGetTheirFieldsAndMembers) {
    // The names 9x and the empty one are not identifiers and are ignored, and the repeated Physics
    // counts once. Mx checks that M is matched as a whole name. Only named fields with a cast are
    // documented, so plain and [1] are passed over, and the comma in "a,b" does not split the
    // entry.
    const std::string source =
        "--!global Physics\n--!global Phys\n--!global 9x\n--!global\n"
        "--!global Physics\n"
        "local Mx = {}\n"
        "local M = {\n"
        "  -- note\n  speed = 1 :: number,\n"
        "  gravity = (0 :: number),\n"
        "  --[[ block ]]\n  name = \"a,b\" :: string,\n"
        "  plain = 1,\n  [1] = x :: T,\n"
        "}\n"
        "local Physics: PhysicsApi = M\n"
        "typed function M.raycast(origin: Vec3)\nend\n"
        "return M\n";
    TypedSource out = parse_typed_source(source, "@/vorn/source/p.luau");
    const std::string& s = out.source;
    // Builds the call expected for a field, which carries a type and kind="field" but no source.
    auto field = [](const std::string& path, const std::string& type) {
        return R"(if type(__typed_doc) == "function" then __typed_doc({path=")" + path +
               R"(", returns_type=")" + type + R"(", kind="field"}) end; )";
    };
    // The order is fixed: all fields for the first global, then all for the second, then the
    // global that has a type annotation. Phys has none, so it gets no entry of its own.
    const std::string fields =
        field("globals/Physics/speed", "number") + field("globals/Physics/gravity", "number") +
        field("globals/Physics/name", "string") + field("globals/Phys/speed", "number") +
        field("globals/Phys/gravity", "number") + field("globals/Phys/name", "string") +
        field("globals/Physics", "PhysicsApi");
    EXPECT_NE(s.find(fields + " local Mx"), std::string::npos) << s;
    // The member is filed under each declared global, with an empty source.
    EXPECT_NE(
        s.find(
            R"(; if type(__typed_doc) == "function" then __typed_doc({path="globals/Physics/raycast", source="", )"),
        std::string::npos)
        << s;
    EXPECT_NE(s.find(R"(__typed_doc({path="globals/Phys/raycast", source="")"), std::string::npos);
    // The declaration also keeps its entry under the written name, with the real source.
    EXPECT_NE(s.find(R"(__typed_doc({path="M.raycast", source="@/vorn/source/p.luau")"),
              std::string::npos);
    EXPECT_EQ(compile_error(s), "");

    // Functions named after the global itself go there alone, and other tables' stay out.
    TypedSource direct = parse_typed_source(
        "--!global Physics\n--!global Other\ntyped function Physics.cast() end\n"
        "typed function M.other() end\n",
        "=t");
    EXPECT_NE(direct.source.find(R"(path="globals/Physics/cast")"), std::string::npos);
    EXPECT_EQ(direct.source.find(R"(path="globals/Other/cast")"), std::string::npos);
    // Paths under a global use a slash and the plain path M.other uses a dot, so this search finds
    // only a wrongly filed member.
    EXPECT_EQ(direct.source.find(R"(/other")"), std::string::npos);

    // Without a declared global there are no calls under "globals/".
    TypedSource none = parse_typed_source(
        "local M = {\n  speed = 1 :: number,\n}\ntyped function M.f() end\n", "=t");
    EXPECT_EQ(none.source.find("globals/"), std::string::npos);
}

TEST(TypedSource, ManyAndDeeplyNestedDeclarationsStayLinear) {
    std::string many;
    // Each function is complete on its own line, so this exercises many declarations side by side,
    // while the second half exercises depth.
    for (int i = 0; i < 2000; ++i)
        many += "typed function f" + std::to_string(i) + "(x: number) return x end\n";
    TypedSource out = parse_typed_source(many, "=t");
    EXPECT_EQ(out.docs.size(), 2000u);
    EXPECT_EQ(compile_error(out.source), "");

    std::string deep;
    for (int i = 0; i < 1000; ++i)
        deep += "typed function f(x)\n";
    // All the ends come last, so the first one closes the innermost function and the last one
    // closes the outermost.
    for (int i = 0; i < 1000; ++i)
        deep += "end\n";
    TypedSource nested = parse_typed_source(deep, "=t");
    EXPECT_EQ(nested.docs.size(), 1000u);
    // No declaration may be left unrewritten at any depth. This is checked on the text, as Luau's
    // own parser limits how deep code can nest.
    EXPECT_EQ(nested.source.find("typed function"), std::string::npos);
}

}  // namespace
}  // namespace vorn::lsp
