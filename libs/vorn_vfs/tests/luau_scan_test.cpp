/*
 * Runs the Luau source scanner and the literal parser it works with on short snippets and checks
 * exactly what they report. Snippets go through scan_luau_refs, which yields references with a
 * line and a source form, plus a dynamic flag for targets that can't be read from the text. Lower
 * down, the argument splitter, the asset-reference shape check, the asset.list scanner and the
 * literal parser are tested on their own. Reference declarations outlive a single scan, so tests
 * that scan for references use a fixture that clears them afterwards.
 */
#include <gtest/gtest.h>

#include "vorn_vfs/luau_scan.hpp"
#include "vorn_vfs/luau_value.hpp"

namespace vorn::vfs {
namespace {

class LuauScanTest : public ::testing::Test {
  protected:
    // Declarations made by one test would otherwise still apply in the next, where a call such as
    // spawnModel would start producing references.
    void TearDown() override { clear_reference_declarations(); }
};

// Takes the line before the type, unlike the field order of ScannedRef, so most cases can leave
// out the type. A missing type means the scan must report none.
ScannedRef ref(const char* literal, std::uint32_t line, const char* via,
               std::optional<std::string> type = std::nullopt) {
    return {literal, std::move(type), line, via};
}

// The matching is textual: a space after the parenthesis hides a require, while myrequire( and a
// require inside a quoted string both count. Comments and long brackets are skipped. A name bound
// to a string by a top-level local is resolved, yet the scan still reports dynamic; the same local
// inside a function gives no reference at all.
TEST_F(LuauScanTest, RecognisedFormsAndDynamicFlag) {
    struct Case {
        const char* source;
        std::vector<ScannedRef> refs;
        bool dynamic;
    } cases[] = {
        {"local m = require(\"ui.panel\")", {ref("ui.panel", 1, "require")}, false},
        {"pcall(require, \"x\")", {ref("x", 1, "require")}, false},
        {"local m = require(name)", {}, true},
        {"require( \"x\")", {}, false},
        {"myrequire(\"x\")", {ref("x", 1, "require")}, false},
        {"-- require(\"x\")", {}, false},
        {"local s = \"require('x')\"", {ref("x", 1, "require")}, false},
        {"asset.resolve(\"carve\", \"computeShader\")",
         {ref("carve", 1, "asset_ref", "computeShader")},
         false},
        {"local SHADER = \"carve\"\nasset.resolve(SHADER)", {ref("carve", 2, "asset_ref")}, true},
        {"function f()\n  local SHADER = \"carve\"\nend\nasset.resolve(SHADER)", {}, true},
        {"pcall(asset.ref, \"cube\", \"mesh\")", {ref("cube", 1, "asset_ref", "mesh")}, false},
        {"tools.use(\"MaterialAuthor\", \"duplicate\", ref)",
         {ref("MaterialAuthor", 1, "tools.use")},
         false},
        {"tools.use(box, \"duplicate\")", {}, true},
        {"asset.ref(\"@props::wood\")\nlocal w = \"@props::wood\"",
         {ref("@props::wood", 1, "asset_ref"), ref("@props::wood", 2, "asset_ref")},
         false},
        {"entity.component.add(\"@builtin::components.Camera\")",
         {ref("@builtin::components.Camera", 1, "component"),
          ref("@builtin::components.Camera", 1, "asset_ref")},
         false},
        {"vfs.read(\"notes.txt\")", {ref("notes.txt", 1, "vfs_read")}, false},
        {"vfs.read(\"notes.txt\", opts)", {}, false},
        {"vfs.read(\"/vorn/docs/x.md\")", {}, false},
        {"local a = \"@vertex\" local b = \"@scene.depth\" local c = \"@vertex::x\"",
         {ref("@vertex::x", 1, "asset_ref")},
         false},
        {"editorTools(\"@kit/tools\") editorTools(\"plain\")",
         {ref("@kit/tools", 1, "editorTools")},
         false},
        {"asset.list(\"material\")", {}, false},
        {"asset.list(kind)", {}, true},
        {"--[[ require(x) ]] local t = [[ require(y) ]]", {}, false},
    };
    for (const auto& c : cases) {
        LuauScan scan = scan_luau_refs(c.source);
        EXPECT_EQ(scan.refs, c.refs) << c.source;
        EXPECT_EQ(scan.dynamic, c.dynamic) << c.source;
    }
}

TEST_F(LuauScanTest, DeclaredArgumentsAndFields) {
    // The position counts from 1, so 2 selects "tree" in spawnModel(pos, "tree").
    declare_reference_arg("spawnModel", 2, "model");
    declare_reference_field("renderer.material.create(", "shader", "shader");
    const char* source =
        "spawnModel(pos, \"tree\")\n"
        "renderer.material.create({\n"
        "  name = \"x\",\n"
        "  shader = \"lit\",\n"
        "})\n";
    LuauScan scan = scan_luau_refs(source);
    EXPECT_EQ(scan.refs, (std::vector<ScannedRef>{ref("lit", 4, "asset_ref", "shader"),
                                                  ref("tree", 1, "asset_ref", "model")}));
    // The name with a trailing parenthesis is the same declaration as the one without, so this
    // replaces the type "model" with "prop" and adds no second entry.
    declare_reference_arg("spawnModel(", 2, "prop");
    EXPECT_EQ(declared_reference_args().size(), 1u);
    EXPECT_EQ(declared_reference_args()[0].type, "prop");
}

TEST(CallArguments, SplittingRules) {
    // The text starts just after the opening parenthesis. Nothing at all gives no arguments,
    // whereas an immediate closing parenthesis gives one empty argument.
    EXPECT_TRUE(split_call_args("", 3).empty());
    EXPECT_EQ(split_call_args(")", 3), std::vector<std::string>{""});
    // Commas and parentheses inside nested calls or quotes don't split, and the scan ends at the
    // matching parenthesis, so "tail" is dropped and three arguments come back although five were
    // allowed.
    EXPECT_EQ(split_call_args(" a , f(b, c), \"x,)\" ) tail", 5),
              (std::vector<std::string>{"a", "f(b, c)", "\"x,)\""}));
    EXPECT_EQ(split_call_args("a, b, c)", 2), (std::vector<std::string>{"a", "b"}));
    // An unmatched bracket keeps the later comma and parenthesis from acting as separators, so the
    // whole text is one argument.
    EXPECT_EQ(split_call_args("a] , b) c", 5), std::vector<std::string>{"a] , b) c"});
    EXPECT_EQ(first_item_text("\"a,b\", c"), "\"a,b\"");
    EXPECT_EQ(first_item_text("x }"), "x ");
}

TEST(AssetRefLiterals, Shapes) {
    for (const char* yes :
         {"@props::wood", "@builtin::materials.gold", "@ui/panel.luau", "@vertex::x", "@_a"}) {
        EXPECT_TRUE(is_asset_ref_literal(yes)) << yes;
    }
    // A hyphen can't be part of the name, and attribute-like words such as @vertex are refused
    // unless "::" follows, which is why @vertex::x is in the accepted list.
    for (const char* no :
         {"@my-lib::x", "@", "@vertex", "@vertex:x", "@scene.depth", "@frame.t", "@-x", "x@y"}) {
        EXPECT_FALSE(is_asset_ref_literal(no)) << no;
    }
}

TEST(AssetListCalls, Extraction) {
    const char* source =
        "asset.list(\"material\")\n"
        "x.asset.list(\"nope\") -- asset.list(\"comment\")\n"
        "local s = \"asset.list('str')\"\n"
        "asset.list({ type = \"mesh\", path = '/vorn/source/a' }) asset.list(\"/vorn/source/b\")\n"
        "asset.list(kind) asset.list(\"\") asset.list({ type = \"oops })\n";
    auto calls = scan_asset_list_calls(source);
    // Of the many calls, only three have a readable query: the prefixed, commented and quoted ones
    // are passed over, as are the variable, the empty string and the table with an unclosed
    // string.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].line, 1u);
    EXPECT_EQ(calls[0].query.fields.at(0).key, "type");
    // The length includes the quotes: 8 letters of material plus 2.
    EXPECT_EQ(calls[0].length, 10u);
    EXPECT_TRUE(calls[1].is_table);
    EXPECT_EQ(calls[1].line, 4u);
    EXPECT_EQ(calls[1].query.fields.size(), 2u);
    EXPECT_EQ(std::string(source).substr(calls[1].offset, calls[1].length),
              "{ type = \"mesh\", path = '/vorn/source/a' }");
    EXPECT_EQ(calls[2].query.fields.at(0).key, "path");
    EXPECT_EQ(calls[2].line, 4u);
}

TEST(LuauLiteralValues, Forms) {
    auto table = parse_luau_table("{ type = \"mesh\", path = '/a' }");
    ASSERT_TRUE(table);
    EXPECT_EQ(table->value.kind, LuauValue::Kind::Table);
    EXPECT_EQ(luau_value_to_json_text(table->value), R"({"type":"mesh","path":"/a"})");
    auto array = parse_luau_table("{ 'a', \"b\", }");
    EXPECT_EQ(array->value.kind, LuauValue::Kind::Array);
    EXPECT_EQ(array->value.items.size(), 2u);
    EXPECT_EQ(parse_luau_table("{}")->value.items.size(), 0u);
    // Once a keyed field is present the positional 1 is dropped, leaving one field and no items.
    auto mixed = parse_luau_table("{ 1, x = 2 }");
    EXPECT_EQ(mixed->value.fields.size(), 1u);
    EXPECT_TRUE(mixed->value.items.empty());
    // The comma inside f(1, 2) doesn't end the field. Values that aren't plain literals are kept
    // as Other, and a single one makes the JSON conversion fail.
    auto opaque = parse_luau_table("{ a = nil, b = f(1, 2), c = 0x10 }");
    ASSERT_TRUE(opaque);
    for (const auto& [key, value] : opaque->value.fields)
        EXPECT_EQ(value.kind, LuauValue::Kind::Other) << key;
    EXPECT_FALSE(luau_value_to_json_text(opaque->value));
    for (const char* bad : {"\"open", "\"broken\nline\"", "{ 1, 2", "{ \"x }"})
        EXPECT_FALSE(parse_luau_value(bad)) << bad;
    // An escape drops the backslash and keeps the next character, so \n turns into the letter n
    // and not a line break.
    EXPECT_EQ(parse_luau_value("\"a\\\"b\\n\"")->value.text, "a\"bn");
    EXPECT_EQ(parse_luau_value("-1.5e3")->value.number, -1500);
    EXPECT_EQ(parse_luau_value("1_000")->value.kind, LuauValue::Kind::Other);
    // A comment before the comma counts as part of the item, so 5 is no longer a plain number;
    // after the comma it is skipped.
    EXPECT_EQ(parse_luau_table("{ 5 -- c\n, }")->value.items[0].kind, LuauValue::Kind::Other);
    EXPECT_EQ(parse_luau_table("{ 5, -- c\n }")->value.items[0].kind, LuauValue::Kind::Number);
    auto flag = parse_luau_value("  -- lead\n true");
    EXPECT_TRUE(flag->value.boolean);
    // Consumed includes the skipped lead: 2 spaces, 7 comment characters, a newline, a space and 4
    // for true make 15.
    EXPECT_EQ(flag->consumed, 15u);
}

TEST(LuauLiteralValues, HostileNestingIsAnErrorNotAStackOverflow) {
    // The limit lies between 127 and 128 nested tables. Beyond it parsing fails early, so even
    // 200000 open braces return an error instead of recursing once per brace.
    EXPECT_TRUE(parse_luau_table(std::string(127, '{') + std::string(127, '}')));
    EXPECT_FALSE(parse_luau_table(std::string(128, '{') + std::string(128, '}')));
    EXPECT_FALSE(parse_luau_table(std::string(200000, '{')));
    EXPECT_TRUE(scan_asset_list_calls("asset.list(" + std::string(100000, '{')).empty());
}

}  // namespace
}  // namespace vorn::vfs
