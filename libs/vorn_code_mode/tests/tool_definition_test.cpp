/*
 * Pins down the YAML and JSON forms of tool definitions by parsing short texts and comparing the
 * resulting records or the error text. The parsers return either a value or an error message, so
 * success is asserted before the value is read. The cases go from a full definition through
 * defaults and refusals to the JSON form and a limit on alias expansion, and most YAML snippets
 * come from one helper that supplies the required members.
 */
#include <vorn_code_mode/registry.hpp>

#include <gtest/gtest.h>

namespace vorn::code_mode {
namespace {

// The `Y` delimiter is needed because the examples line contains a closing parenthesis followed by
// a quote, which would end a plain raw string. `unknown_key` is there to show that unfamiliar
// members are passed over without an error.
const char* kFull = R"Y(category: scene
functions:
  - name: scene.spawn
    description: Spawns an entity
    signature: "spawn(name: string) -> string"
    parameters:
      - name: name
        type: string
        description: the entity's name
        required: true
    returns: the new id
    examples: ["scene.spawn('a')"]
    tags: [spawn, entity]
    source: !library
      name: core
    implementation:
      source: return 1
    visualization:
      lib: viz
      duration: 2
    access: executeonly
    component_safe: true
    unknown_key: {anything: [1, 2]}
module:
  path: "@builtin::tools.scene"
  source_file: spawn.luau
)Y";

TEST(ToolDefinitionFile, ReadsEveryMember) {
    auto file = parse_tool_definition_file(kFull);
    ASSERT_TRUE(file) << file.error();
    EXPECT_EQ(file->category, "scene");
    ASSERT_EQ(file->functions.size(), 1u);
    const ApiFunctionDef& f = file->functions[0];
    EXPECT_EQ(f.name, "scene.spawn");
    EXPECT_EQ(f.signature, "spawn(name: string) -> string");
    ASSERT_EQ(f.parameters.size(), 1u);
    EXPECT_EQ(f.parameters[0], (ApiParam{"name", "string", "the entity's name", true}));
    EXPECT_EQ(f.returns, "the new id");
    EXPECT_EQ(f.examples, std::vector<std::string>{"scene.spawn('a')"});
    EXPECT_EQ(f.tags, (std::vector<std::string>{"spawn", "entity"}));
    EXPECT_EQ(f.source, ToolSource(ToolSourceLibrary{"core"}));
    EXPECT_EQ(f.implementation->source, "return 1");
    EXPECT_EQ(f.visualization->lib, "viz");
    // An absent member stays an empty optional; it is not filled with an empty string.
    EXPECT_FALSE(f.visualization->source);
    EXPECT_FLOAT_EQ(*f.visualization->duration, 2.0f);
    EXPECT_EQ(f.access, ToolAccess::ExecuteOnly);
    EXPECT_TRUE(f.component_safe);
    EXPECT_EQ(file->module->path, "@builtin::tools.scene");
    // The file name is kept as written next to the module path, and the parser does not need that
    // file to exist.
    EXPECT_EQ(file->module->source_file, "spawn.luau");
    EXPECT_FALSE(file->module->namespace_name);

    // The JSON form of the same function reads back to the same record.
    auto again = parse_api_function_json(api_function_json(f));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, f);
}

// `members` is appended inside the function's mapping, so each line must be indented by four
// spaces and end in a newline. Name, description and signature are already present, which leaves
// the appended text as the only possible cause of an error.
std::string one_function(const std::string& members) {
    return "functions:\n  - name: a.b\n    description: d\n    signature: b()\n" + members;
}

TEST(ToolDefinitionFile, DefaultsAndAbsentValues) {
    struct Case {
        const char* what;
        std::string text;
    };
    // Leaving a member out, writing `~` or `null`, and giving a key no value must all lead to the
    // same defaults. `required` is not a member of a function, so it is ignored. The last row
    // spells variants that carry no data as bare tags.
    for (const Case& c : {Case{"nothing given", one_function("")},
                          Case{"tilde and null", one_function("    returns: ~\n    tags: null\n")},
                          Case{"no values", one_function("    returns:\n    required:\n")},
                          Case{"tagged unit", one_function("    source: !builtin\n    access: "
                                                           "!global\n")}}) {
        auto file = parse_tool_definition_file(c.text);
        ASSERT_TRUE(file) << c.what << ": " << file.error();
        const ApiFunctionDef& f = file->functions.at(0);
        EXPECT_FALSE(f.returns) << c.what;
        EXPECT_TRUE(f.tags.empty()) << c.what;
        EXPECT_EQ(f.source, ToolSource(ToolSourceBuiltin{})) << c.what;
        EXPECT_EQ(f.access, ToolAccess::Global) << c.what;
        EXPECT_FALSE(f.component_safe) << c.what;
        // The parser leaves the category blank; taking it from the folder is up to
        // load_tool_definitions().
        EXPECT_EQ(f.category, "") << c.what;
    }
    auto quoted = parse_tool_definition_file(one_function("    returns: \"\"\n"));
    ASSERT_TRUE(quoted);
    // Quoted empty text is a value: `returns` is present and empty here, whereas `~` above leaves
    // it absent.
    EXPECT_EQ(quoted->functions[0].returns, "");
    // A `functions` key without a value means an empty list, but leaving out the key altogether is
    // refused in the next test.
    auto no_functions = parse_tool_definition_file("functions:\n");
    ASSERT_TRUE(no_functions) << no_functions.error();
    EXPECT_TRUE(no_functions->functions.empty());
    auto runtime =
        parse_tool_definition_file(one_function("    source: !runtime {namespace: x}\n"));
    ASSERT_TRUE(runtime) << runtime.error();
    EXPECT_EQ(runtime->functions[0].source, ToolSource(ToolSourceRuntime{"x"}));
}

TEST(ToolDefinitionFile, RefusesWhatBreaksTheFormat) {
    struct Case {
        const char* what;
        std::string text;
        const char* expect;  // a piece of the error text
    };
    // Variants that carry data, such as `library`, need a tagged mapping, so neither a bare name
    // nor an untagged mapping will do. Keys are case-sensitive: `Name` counts as an unknown key,
    // and the error is then about the missing `name`. The nesting row opens 200 lists to go beyond
    // the depth limit.
    const Case cases[] = {
        {"empty file", "", "no YAML document"},
        {"two documents", "functions:\n---\nfunctions:\n", "more than one YAML document"},
        {"a load that never ends", ",-!desc d\n--!arg a text\ntyped funtc oiMn.rext\n", "YAML document"},
        {"root not a mapping", "- a\n", "must be a mapping"},
        {"no functions key", "category: x\n", "missing field `functions`"},
        {"library as a plain name", one_function("    source: library\n"), "tagged mapping"},
        {"untagged mapping", one_function("    source: {name: x}\n"), "with a tag"},
        {"unknown variant", one_function("    source: !weird\n"), "unknown variant `weird`"},
        {"unknown access", one_function("    access: private\n"), "`global`, `executeonly`"},
        {"missing name", "functions:\n  - description: d\n    signature: s\n", "`name`"},
        {"missing description", "functions:\n  - name: a\n    signature: s\n", "`description`"},
        {"missing signature", "functions:\n  - name: a\n    description: d\n", "`signature`"},
        {"library without name", one_function("    source: !library {}\n"), "`name`"},
        {"tag with no value", one_function("    source: !library\n"), "`name`"},
        {"runtime without namespace", one_function("    source: !runtime {x: 1}\n"), "`namespace`"},
        {"module without path", "functions:\nmodule: {source: x}\n", "`path`"},
        {"implementation without source", one_function("    implementation: {}\n"), "`source`"},
        {"parameter without name", one_function("    parameters: [{type: x}]\n"), "`name`"},
        {"key given twice", one_function("    returns: a\n    returns: b\n"), "duplicate key"},
        {"capitalised key", "functions:\n  - Name: a\n    description: d\n    signature: s\n",
         "`name`"},
        {"malformed YAML", "functions: [\n", "line"},
        {"text as a list", one_function("    returns: [a]\n"), "must be text"},
        {"duration not a number", one_function("    visualization: {duration: soon}\n"), "number"},
        {"deep nesting", "functions: " + std::string(200, '[') + std::string(200, ']'), "too deep"},
    };
    for (const Case& c : cases) {
        auto file = parse_tool_definition_file(c.text);
        ASSERT_FALSE(file) << c.what;
        // Matching a fragment leaves the rest of the message free to change, while still tying
        // each refusal to its own cause.
        EXPECT_NE(file.error().find(c.expect), std::string::npos) << c.what << ": " << file.error();
    }
}

TEST(ToolDefinitionFile, JsonForm) {
    // JSON has no tags, so a variant with data is written as an object with the variant's name as
    // its single key. An explicit null counts as absent, as in YAML.
    auto def = parse_api_function_json(
        R"J({"name":"w.t","description":"d","signature":"t()","source":{"runtime":{"namespace":"w"}},)J"
        R"("access":"executeonly","returns":null})");
    ASSERT_TRUE(def) << def.error();
    EXPECT_EQ(def->source, ToolSource(ToolSourceRuntime{"w"}));
    EXPECT_EQ(def->access, ToolAccess::ExecuteOnly);
    EXPECT_FALSE(def->returns);
    // In order: a repeated key, a missing name, a root that is not an object, truncated text, and
    // `library` without the name it requires.
    for (const char* bad : {R"({"name":"a","name":"b","description":"d","signature":"s"})",
                            R"({"description":"d","signature":"s"})", R"([1])", "{",
                            R"({"name":"a","description":"d","signature":"s","source":"library"})"})
        EXPECT_FALSE(parse_api_function_json(bad)) << bad;
}

}  // namespace
}  // namespace vorn::code_mode

namespace vorn::code_mode {
namespace {

TEST(ToolDefinitionFile, AliasesCannotBlowTheTreeUp) {
    // Each level names the previous one ten times: 10^9 nodes if every alias were expanded.
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // For i = 1 this writes `a1: &a1 [*a0, *a0, ...]` with ten aliases. The text grows by one
    // short line per level while the expanded tree grows tenfold.
    for (int i = 1; i < 9; ++i)
        text += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + [&] {
            std::string list;
            for (int k = 0; k < 10; ++k)
                list += (k ? ", *a" : "*a") + std::to_string(i - 1);
            return list;
        }() + "]\n";
    // Supplies the required key, so that a missing field cannot be the reason for the refusal.
    text += "functions:\n";
    auto file = parse_tool_definition_file(text);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().find("too many nodes"), std::string::npos) << file.error();
}

}  // namespace
}  // namespace vorn::code_mode
