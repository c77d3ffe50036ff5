// Creation-options schemas: option types to shapes, default literals against shapes, and the
// reading of `onCreate` with its doc block from a module's source.

#include "vorn_lsp/create_opts.hpp"

#include <gtest/gtest.h>

#include "vorn_analyzer/api_doc_types.hpp"

namespace vorn::lsp {
namespace {

// The shape as text, or "error: <message>".
std::string shape_of(const char* type_text) {
    auto parsed = analyzer::parse_type_text(type_text);
    if (!parsed) return "parse error";
    auto [inner, optional] = split_optional(*parsed);
    auto shape = shape_from_type_expr(inner);
    if (!shape) return "error: " + shape.error();
    return (optional ? "?" : "") + schema_type_text(*shape);
}

std::string subset_error(const std::string& what) {
    return "error: " + what + " — " + std::string(kCreateOptsSubset);
}

TEST(CreateOptsShapes, TypesConvertWithinTheSupportedSubset) {
    struct Row {
        const char* type;
        std::string shown;
    };
    const Row rows[] = {
        {"{ name: string, count: number? }", "{ name: string, count: number? }"},
        {"{ count?: number }", "{ count: number? }"},
        {"{ speed: \"fast\" | \"slow\" | nil }", "{ speed: (\"fast\" | \"slow\")? }"},
        {"{ x: number | nil | string }", "{ x: (number | string)? }"},
        {"\"a\" | number | \"b\"", "((\"a\" | \"b\") | number)"},
        {"\"a\" | \"b\"", "(\"a\" | \"b\")"},
        {"{ [string]: number }", "{ [string]: number }"},
        {"{ number }", "{ number }"},
        {"{}", "{}"},
        {"{ inner: { on: boolean, tags: { string } } }",
         "{ inner: { on: boolean, tags: { string } } }"},
        {"any", "any"},
        {"number?", "?number"},
        {"{ [number]: string }",
         "error: only [string] indexers are supported in CreateOpts — got [number]"},
        {"{ [string?]: string }",
         "error: only [string] indexers are supported in CreateOpts — got [optional]"},
        {"{ [string]: number, [string]: string }",
         "error: at most one [string] indexer is allowed in a CreateOpts table type"},
        {"{ number, string }",
         "error: mixed positional and named fields in a table type are not supported in "
         "CreateOpts — use either `{ T }` for an array or `{ field: T, … }` for a record"},
        {"{ number, name: string }",
         "error: mixed positional and named fields in a table type are not supported in "
         "CreateOpts — use either `{ T }` for an array or `{ field: T, … }` for a record"},
        {"nil", subset_error("`nil` is not supported in CreateOpts")},
        {"unknown", subset_error("`unknown` is not supported in CreateOpts")},
        {"typeof(x)", subset_error("`typeof` is not supported in CreateOpts")},
        {"Box<number>", subset_error("`generic` is not supported in CreateOpts")},
        {"(number, string)", subset_error("`tuple` is not supported in CreateOpts")},
        {"nil | nil",
         "error: a nil-only union carries no value type — give the union at least one non-nil "
         "arm"},
        {"Opts", subset_error("unresolved type alias `Opts`")},
        {"(number) -> ()", subset_error("function types are not supported in CreateOpts")},
        {"{ a: number } & { b: number }",
         subset_error("intersection types (&) are not supported in CreateOpts")},
    };
    for (const Row& row : rows)
        EXPECT_EQ(shape_of(row.type), row.shown) << row.type;
}

TEST(CreateOptsShapes, DefaultLiteralsMustSuitTheShape) {
    auto shape = [](const char* type) {
        auto parsed = analyzer::parse_type_text(type);
        auto converted = shape_from_type_expr(split_optional(*parsed).first);
        EXPECT_TRUE(converted) << type;
        return *converted;
    };
    struct Row {
        const char* type;
        const char* value;
        const char* error;  // empty: accepted
    };
    const Row rows[] = {
        {"number", "5", ""},
        {"number", " -2.5 ", ""},
        {"number", ".", ""},
        {"string", "5", "--!default for `x`: literal `5` does not match declared type `string`"},
        {"string", "\"hi\"", ""},
        {"\"a\" | \"b\"", "\"a\"", ""},
        {"\"a\" | \"b\"", "\"x\"",
         "--!default for `x`: `\"x\"` is not one of the allowed values [\"a\", \"b\"]"},
        {"\"fast\" | \"slow\"", "fast",
         "--!default value must be a Luau literal (string, decimal number, boolean, or table "
         "constructor) (got `fast` — did you mean \"fast\"?)"},
        {"number", "1.2.3",
         "--!default value must be a Luau literal (string, decimal number, boolean, or table "
         "constructor) (got `1.2.3`)"},
        {"string", "'x'",
         "--!default value must be a Luau literal (string, decimal number, boolean, or table "
         "constructor) (got `'x'`)"},
        {"{ number }", "{}", ""},
        {"{ a: number }", "{ a = { 1 } }", ""},
        {"{ number }", "{ 1 }}",
         "--!default value must be a Luau literal (string, decimal number, boolean, or table "
         "constructor) (got `{ 1 }}`)"},
        {"boolean", "true", ""},
        {"number", "false",
         "--!default for `x`: literal `false` does not match declared type `number`"},
        {"number | boolean", "true", ""},
        {"number | boolean", "\"x\"",
         "--!default for `x`: literal `\"x\"` does not match any arm of union type `(number | "
         "boolean)`"},
        {"any", "1", "--!default for `x`: literal `1` does not match declared type `any`"},
    };
    for (const Row& row : rows) {
        auto checked = check_default_literal("x", row.value, shape(row.type));
        EXPECT_EQ(checked ? std::string() : checked.error(), row.error)
            << row.type << " <- " << row.value;
    }
}

TEST(CreateOptsText, HelpersSplitAndBalance) {
    EXPECT_EQ(split_directive_name("opts.size  the size "),
              (std::pair<std::string, std::string>{"opts.size", "the size"}));
    EXPECT_FALSE(split_directive_name("alone"));
    EXPECT_EQ(extract_param_list("  (a, b: (x) -> ()) rest"), "a, b: (x) -> ()");
    EXPECT_EQ(extract_param_list("(a, b"), "a, b");
    EXPECT_FALSE(extract_param_list("a, b)"));
    EXPECT_EQ(bracket_balance("{ (a) { "), 2);
    EXPECT_EQ(bracket_balance("}}"), -2);
    std::string text;
    append_with_space(text, "a");
    append_with_space(text, "b");
    EXPECT_EQ(text, "a b");
}

// The schema as one line per fact, or "error: <message>" / "absent".
std::string schema_of(const std::string& source) {
    auto found = create_opts_from_source(source);
    if (!found) return "absent";
    if (!*found) return "error: " + found->error();
    const CreateOpts& opts = **found;
    if (opts.no_options) return "no options; desc=" + opts.desc;
    if (opts.legacy) return "legacy; desc=" + opts.desc + "; example=" + opts.example;
    std::string out;
    for (const OptParam& p : opts.params)
        out += p.name + ": " + schema_type_text(p.shape) + (p.optional ? "?" : "") +
               (p.desc.empty() ? "" : " (" + p.desc + ")") +
               (p.default_value ? " = " + *p.default_value : "") + "\n";
    if (opts.indexer) out += "[string]: " + schema_type_text(*opts.indexer) + "\n";
    if (!opts.desc.empty()) out += "desc: " + opts.desc + "\n";
    if (!opts.example.empty()) out += "example: " + opts.example + "\n";
    return out;
}

TEST(CreateOptsSource, OnCreateAndItsDocBlockGiveTheSchema) {
    struct Row {
        std::string source;
        std::string schema;
    };
    const std::string depth_subset = std::string(kCreateOptsSubset);
    const Row rows[] = {
        {"--!desc Creates a clip from encoded bytes.\n"
         "--!arg opts.bytes the encoded clip\n"
         "--!  payload, continued on a second line\n"
         "--!default opts.looping false\n"
         "--!example asset.create(\"animation\", \"Walk\", { bytes = b })\n"
         "export type CreateOpts = {\n"
         "    bytes: string?,\n"
         "    looping: boolean?,\n"
         "}\n"
         "function M.onCreate(name: string, opts: CreateOpts): { [string]: string }\n",
         "bytes: string? (the encoded clip payload, continued on a second line)\n"
         "looping: boolean? = false\n"
         "desc: Creates a clip from encoded bytes.\n"
         "example: asset.create(\"animation\", \"Walk\", { bytes = b })\n"},
        {"local M = {}\nreturn M\n", "absent"},
        {"--!desc One.\nfunction M.onCreate(name: string)\nend\n", "no options; desc=One."},
        {"function M.onCreate(name, opts)\nend\n", "legacy; desc=; example="},
        {"function M.onCreate(name: string, opts: any?)\nend\n", "legacy; desc=; example="},
        {"function M.onCreate(name, opts: { [string]: any }?)\nend\n", "legacy; desc=; example="},
        {"function M.onCreate(name, opts: { [string]: number })\nend\n", "[string]: number\n"},
        {"M.onCreate = function(name, opts: { size: number? })\nend\n", "size: number?\n"},
        {"if x.onCreate == nil then end\nlocal onCreate = function(name, opts: { a: number })\n",
         "absent"},
        {"local function onCreate(name,\n    opts: { a: number,\n b: string? })\nend\n",
         "a: number\nb: string?\n"},
        {"function M.onCreate(name, ...: { a: number })\n", "a: number\n"},
        // Comments and other directives keep the doc block; a code line drops it.
        {"--!desc Kept.\n-- note\n--!return nothing\n--[[ block\n still ]]\n"
         "function M.onCreate(name, opts: { a: number })\n",
         "a: number\ndesc: Kept.\n"},
        {"--!desc Dropped.\nlocal x = 1\nfunction M.onCreate(name, opts: { a: number })\n",
         "a: number\n"},
        {"type Inner = { size: number }\ntype CreateOpts = Inner\n"
         "function M.onCreate(name, opts: CreateOpts)\n",
         "size: number\n"},
        {"type Opts = { size: number }\nfunction M.onCreate(name, opts: Opts | nil)\n",
         "size: number\n"},
        {"type Mode = \"a\" | \"b\"\nfunction M.onCreate(name, opts: { mode: Mode? })\n",
         "mode: (\"a\" | \"b\")?\n"},
        {"type Loop = Loop\nfunction M.onCreate(name, opts: Loop)\n",
         "error: alias resolution too deep (max 4 levels): `Loop`"},
        {"type Node = { next: Node? }\nfunction M.onCreate(name, opts: Node)\n",
         "error: alias resolution too deep (max 4 levels) in type: `{ next: Node? }`"},
        {"function M.onCreate(name, opts: { a: Missing })\n",
         "error: unresolved type alias `Missing` — " + depth_subset},
        {"function M.onCreate(name, opts: number)\n",
         "error: opts must be a table type, got `number`"},
        {"function M.onCreate(name, opts: { a: )\n", "error: failed to parse opts type `{ a:`: "},
        {"--!default opts.count 3\nfunction M.onCreate(name, opts: { count: number })\n",
         "error: --!default on required field `count` — a non-optional field cannot have a "
         "default value; declare it as `count: T?` to make it optional"},
        {"--!default opts.size 3\nfunction M.onCreate(name, opts: { count: number? })\n",
         "error: --!default references unknown field `size` (not declared in opts type)"},
        {"--!arg opts.size the size\nfunction M.onCreate(name, opts: { count: number? })\n",
         "error: --!arg references unknown field `size` (not declared in opts type)"},
        {"--!arg count the count\n--!arg name the asset name\n"
         "function M.onCreate(name, opts: { count: number? })\n",
         "count: number?\n"},
        {"--!arg opts.count\nlocal x = 1\n", "error: --!arg opts.count is missing its description"},
        {"--!default opts.count \"three\"\nfunction M.onCreate(name, opts: { count: number? })\n",
         "error: --!default for `count`: literal `\"three\"` does not match declared type "
         "`number`"},
    };
    for (const Row& row : rows) {
        const std::string got = schema_of(row.source);
        if (row.schema.rfind("error: failed to parse", 0) == 0) {
            EXPECT_EQ(got.rfind(row.schema, 0), 0u) << row.source << "\n" << got;
        } else {
            EXPECT_EQ(got, row.schema) << row.source;
        }
    }
}

}  // namespace
}  // namespace vorn::lsp
