/*
 * Checks how documentation is drawn out of a component's source text without running it. The first
 * three tests give short strings to the text helpers, which read the header comment, guess a
 * literal's type, split lists and cut out a table body. The last two hand complete sources to
 * extract_component_doc and compare the record it returns field by field. The tests share no
 * state, so they can run in any order.
 */
#include "vorn_vfs/component_docs.hpp"

#include <gtest/gtest.h>

namespace vorn::vfs {
namespace {

TEST(ComponentDocs, HeaderDescription) {
    // The short title line of the first case is dropped, while a long first line, or one ending in
    // a colon, stays as text. A bare "--" between comment lines becomes a blank line and a
    // trailing one vanishes. Code ahead of the comment means there is no header, hence the empty
    // result.
    const std::pair<const char*, const char*> cases[] = {
        {"-- WorldSync Module\n-- Keeps the world in step.\nlocal x = 1\n",
         "Keeps the world in step."},
        {"-- This first line is long enough to read as a sentence\n--\n-- more\n\nreturn 1\n",
         "This first line is long enough to read as a sentence\n\nmore"},
        {"--!strict\n-- Title:\n-- body\n--\nlocal y\n", "Title:\nbody"},
        {"local x\n-- Never reached.\n", ""},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(header_description(source), expected) << source;
}

TEST(ComponentDocs, LiteralTypesAndFieldValues) {
    // A value gets a type from its spelling alone, so a call such as Vector3.new() and nil both
    // fall back to "any". So does "1e", whose exponent has no digits.
    const std::pair<const char*, const char*> types[] = {
        {"true", "boolean"},      {"false", "boolean"}, {"'x'", "string"},    {"\"x\"", "string"},
        {"{1}", "table"},         {"5", "number"},      {"-2.5e3", "number"}, {"nil", "any"},
        {"Vector3.new()", "any"}, {"1e", "any"},
    };
    for (const auto& [value, type] : types)
        EXPECT_EQ(infer_literal_type(value), type) << value;
    // The type comes from the name after "Field." and the value is the first argument alone; the
    // Serialized flag does not leak into it.
    EXPECT_EQ(describe_field_value("Field.bool(true, Serialized)"),
              std::make_pair(std::string("boolean"), std::string("true")));
    // The comma sits inside quotes, so it must not end the first argument: the value is "a,b" with
    // its quotes, not a cut-off "a.
    EXPECT_EQ(describe_field_value("Field.string(\"a,b\")"),
              std::make_pair(std::string("string"), std::string("\"a,b\"")));
    EXPECT_EQ(describe_field_value("{1, 2}"),
              std::make_pair(std::string("table"), std::string("{1, 2}")));
    // Commas inside brackets, braces or quotes do not split. Pieces are trimmed and the blank one
    // between two commas is dropped, so five pieces give four results.
    EXPECT_EQ(split_top_level_commas(" a, f(b, c), 'd,e', , {g, h} "),
              (std::vector<std::string>{"a", "f(b, c)", "'d,e'", "{g, h}"}));
    EXPECT_EQ(quoted_strings("{ \"a\", 'b', \"\" }"), (std::vector<std::string>{"a", "b"}));
}

TEST(ComponentDocs, TableBodyAndFields) {
    // "notpublic" ends in the wanted name and comes first, so a plain substring search would
    // return the wrong table.
    const char* source =
        "local notpublic = { x = 1 }\n"
        "  public = {\n"
        "    speed = 5, -- metres\n"
        "    --[==[ long\n comment ]==]\n"
        "    name = \"a = b\",\n"
        "    nested = { a = 1 },\n"
        "    cb = function() end,\n"
        "    [key] = 2,\n"
        "  }\n";
    auto body = find_table_body(source, "public");
    ASSERT_TRUE(body);
    EXPECT_NE(body->find("nested = { a = 1 }"), std::string::npos);
    const auto fields = parse_table_fields(*body);
    // Of the five entries, the function value and the bracketed key are left out. The equals sign
    // inside "a = b" and the one inside the nested table must not start fields of their own.
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0], std::make_pair(std::string("speed"), std::string("5")));
    EXPECT_EQ(fields[1], std::make_pair(std::string("name"), std::string("\"a = b\"")));
    EXPECT_EQ(fields[2], std::make_pair(std::string("nested"), std::string("{ a = 1 }")));
    // Neither a member of another table nor a comparison counts as an assignment to the name.
    EXPECT_FALSE(find_table_body("x.public = {}", "public"));
    EXPECT_FALSE(find_table_body("public == {}", "public"));
}

TEST(ComponentDocs, WholeComponent) {
    const char* source =
        "-- Spinner\n"
        "-- Spins its entity around the up axis.\n"
        "declare {\n"
        "  executionOrder = 10,\n"
        "  bindings = { \"Transform\",\n"
        "    \"Light\" },\n"
        "}\n"
        "public.speed = 5 -- turns per second\n"
        "public.label = 'x'\n"
        "private = {\n"
        "  cache = Field.number(0, Serialized),\n"
        "  plain = Field.number(0),\n"
        "}\n"
        "sync {\n"
        "  \"speed\", \"label\"\n"
        "}\n"
        "function public.reset(self, value))\n"
        "end\n"
        "function update(self, dt)   \n"
        "  if dt > 1 then\n"
        "  end\n"
        "end\n"
        "local function helper()\n"
        "end\n"
        "public.late = 1\n";
    const ComponentDoc doc = extract_component_doc("Spinner", source);
    EXPECT_EQ(doc.description, "Spins its entity around the up axis.");
    EXPECT_EQ(doc.execution_order, 10);
    // The bindings list runs over two source lines, so its closing brace has to be found before
    // the names are read.
    EXPECT_EQ(doc.bindings, (std::vector<std::string>{"Transform", "Light"}));
    ASSERT_EQ(doc.public_fields.size(), 2u)
        << "an assignment after a local function's end is not recorded";
    EXPECT_EQ(doc.public_fields[0], (FieldDoc{"speed", "5", "number", false}));
    EXPECT_EQ(doc.public_fields[1], (FieldDoc{"label", "'x'", "string", false}));
    // Both fields are documented; the Serialized argument sets the flag and does not decide
    // whether a field is listed.
    ASSERT_EQ(doc.private_fields.size(), 2u);
    EXPECT_TRUE(doc.private_fields[0].serialized);
    EXPECT_FALSE(doc.private_fields[1].serialized);
    // The source has one closing parenthesis too many, and the signature ends at the first.
    EXPECT_EQ(doc.public_functions, (std::vector<FunctionEntry>{{"reset", "reset(self, value)"}}));
    EXPECT_EQ(doc.lifecycle_callbacks,
              (std::vector<FunctionEntry>{{"update", "update(self, dt)"}}));
    // Bare strings in a sync block count as properties, which leaves the function list empty.
    EXPECT_EQ(doc.sync_properties, (std::vector<std::string>{"speed", "label"}));
    EXPECT_TRUE(doc.sync_functions.empty());
}

TEST(ComponentDocs, KeyedSyncAndOneLineDeclaration) {
    const char* source =
        "declare { executionOrder = 3 }\n"
        "sync {\n"
        "  properties = {\n"
        "    \"a\",\n"
        "  },\n"
        "  functions = { \"fire\" },\n"
        "  \"ignored\"\n"
        "}\n";
    const ComponentDoc doc = extract_component_doc("", source);
    EXPECT_FALSE(doc.execution_order) << "the key must start a line inside the block";
    // Once the block uses keys, a loose string such as "ignored" belongs to neither list.
    EXPECT_EQ(doc.sync_properties, std::vector<std::string>{"a"});
    EXPECT_EQ(doc.sync_functions, std::vector<std::string>{"fire"});
}

}  // namespace
}  // namespace vorn::vfs
