/*
 * Checks how tool documentation is pulled out of Luau source, YAML definitions and bundle paths.
 * Source text goes through extract_tool_functions, which pairs comment directives with the
 * declaration after them and yields one record per accepted function; parse_luau_signature does
 * the parameter splitting on its own. The remaining tests cover the component flag, the YAML
 * reader and the path parser. The tests share no state, and each passes literal text in and
 * compares the result, so they can run in any order.
 */
#include "vorn_vfs/tool_schema.hpp"

#include <gtest/gtest.h>

namespace vorn::vfs {
namespace {

TEST(ToolFunctions, DocumentedDeclarationWithOptionalParameter) {
    const char* source =
        "--!desc Composes a material folder\n"
        "--!desc from its textures.\n"
        "--!arg folder the folder to scan\n"
        "--!arg opts\n"
        "--!  continued note that is ignored\n"
        "--!return the new material\n"
        "--!example MaterialAuthor.composeFolder(\"/vorn/source/a\")\n"
        "function M.composeFolder(folder: string, opts: ComposeFolderOpts?): AssetRef<material>\n";
    // The second argument replaces the M of the declaration in the reported name and signature,
    // giving MaterialAuthor.composeFolder.
    const auto docs = extract_tool_functions(source, "MaterialAuthor", "composeFolder");
    ASSERT_EQ(docs.size(), 1u);
    const auto& d = docs[0];
    EXPECT_EQ(d.name, "MaterialAuthor.composeFolder");
    // Consecutive description lines are joined with one space.
    EXPECT_EQ(d.description, "Composes a material folder from its textures.");
    // The question mark moves from the end of the type to the parameter name, so "opts:
    // ComposeFolderOpts?" is shown as "opts?: ComposeFolderOpts".
    EXPECT_EQ(d.signature,
              "MaterialAuthor.composeFolder(folder: string, opts?: ComposeFolderOpts) -> "
              "AssetRef<material>");
    ASSERT_EQ(d.parameters.size(), 2u);
    EXPECT_EQ(d.parameters[0], (ToolParamDoc{"folder", "string", "the folder to scan", true}));
    // The directive for opts has no text, and the indented line after it is not added to an
    // argument, so the description stays empty while the parameter is marked as not required.
    EXPECT_EQ(d.parameters[1], (ToolParamDoc{"opts", "ComposeFolderOpts", "", false}));
    EXPECT_EQ(d.returns, "the new material");
    EXPECT_EQ(d.examples,
              std::vector<std::string>{"MaterialAuthor.composeFolder(\"/vorn/source/a\")"});
}

// Description text is held until a function declaration claims it, and the lines in between decide
// whether it survives. Blank lines, bare dashes and a table opener leave it alone, a comment
// indented by two or more spaces extends it, and an ordinary comment or another directive throws
// it away.
TEST(ToolFunctions, PendingDocumentationRules) {
    struct Case {
        const char* name;
        const char* source;
        std::string description;
    };
    const Case cases[] = {
        {"continuation keeps inner spacing", "--!desc a\n--!  b  c\nfunction M.f() end\n",
         "a b  c"},
        {"two-space comment continues", "--!desc a\n--   b\nfunction M.f() end\n", "a b"},
        {"one-space comment discards", "--!desc a\n-- b\nfunction M.f() end\n", ""},
        {"blank line keeps the text", "--!desc a\n\nfunction M.f() end\n", "a"},
        {"bare dashes keep the text", "--!desc a\n--\nfunction M.f() end\n", "a"},
        {"unknown directive discards", "--!desc a\n--!strict\nfunction M.f() end\n", ""},
        {"bare example discards", "--!desc a\n--!example\nfunction M.f() end\n", ""},
        {"table opener keeps the text", "--!desc a\nlocal M = {\nfunction M.f() end\n", "a"},
        {"assignment form", "--!desc a\nM.f = function(x) end\n", "a"},
    };
    for (const auto& c : cases) {
        const auto docs = extract_tool_functions(c.source, "box", "tool");
        // A discarded description does not discard the function, so each case must still yield one
        // record.
        ASSERT_EQ(docs.size(), 1u) << c.name;
        EXPECT_EQ(docs[0].description, c.description) << c.name;
    }
}

TEST(ToolFunctions, WhichFunctionsSurvive) {
    const char* source =
        "local function helper() end\n"
        "function other(a) end\n"
        "function blast(power: number, ...) end\n"
        "function M:method() end\n"
        "typed function M.typed(a, b?) end\n"
        "function M.split(\n";
    const auto docs = extract_tool_functions(source, "fx", "blast");
    // Three of the six declarations survive. The local function, the method with a colon and the
    // global named other are dropped, while the global blast is kept because it matches the tool
    // name passed in.
    ASSERT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs[0].signature, "fx.blast(power: number, ...)");
    EXPECT_FALSE(docs[0].returns);
    // An untyped "b?" loses its question mark in the signature, so the required flag is where its
    // optional state shows.
    EXPECT_EQ(docs[1].signature, "fx.typed(a, b)");
    EXPECT_FALSE(docs[1].parameters[1].required);
    // The parameter list is still open at the end of the line, and the function is then reported
    // with no parameters.
    EXPECT_EQ(docs[2].signature, "fx.split()");
}

TEST(ToolFunctions, SignatureSplitsAtTopLevelCommasOnly) {
    const auto sig =
        parse_luau_signature(" (m: Map<string, (a, b)>, t: {[string]: number}?) : Result -- note");
    // The commas inside the angle brackets and the nested parentheses do not split, so the text
    // gives two parameters, not four.
    ASSERT_EQ(sig.params.size(), 2u);
    EXPECT_EQ(sig.params[0].type, "Map<string, (a, b)>");
    // The trailing question mark becomes the optional flag and is removed from the type. The
    // return type likewise stops before the trailing comment.
    EXPECT_EQ(sig.params[1], (SignatureParam{"t", "{[string]: number}", true}));
    EXPECT_EQ(sig.return_type, "Result");
    EXPECT_TRUE(parse_luau_signature("x").params.empty());
}

TEST(ToolFunctions, ComponentSafeDeclaration) {
    // Either key set to true is enough, and a false on one does not cancel the other. The key must
    // start at a word boundary, text after a comment marker is ignored, and a double equals sign
    // is not an assignment. The value match accepts "trueish" as well.
    const std::pair<const char*, bool> cases[] = {
        {"declare { componentSafe = true }", true},
        {"declare { allowInComponent=trueish }", true},
        {"-- componentSafe = true", false},
        {"x = 1 -- componentSafe = true", false},
        {"mycomponentSafe = true", false},
        {"_componentSafe = true", false},
        {"componentSafe == true", false},
        {"componentSafe = false", false},
        {"componentSafe = false, allowInComponent = true", true},
    };
    for (const auto& [source, expected] : cases)
        EXPECT_EQ(source_declares_component_safe(source), expected) << source;
}

TEST(ToolYaml, FunctionsParametersAndTags) {
    const char* text =
        "# tool\n"
        "name: blast\n"
        "functions:\n"
        "  - name: \"fx.blast\"\n"
        "    signature: fx.blast(power) -> any\n"
        "    description: Blows things up\n"
        "    parameters:\n"
        "      - name: power\n"
        "        type: number\n"
        "        required: true\n"
        "        description: 'how hard'\n"
        "      - name: radius\n"
        "        required: True\n"
        "    returns: nothing\n"
        "    examples:\n"
        "      - fx.blast(1)\n"
        "    tags:\n"
        "      - combat\n"
        "      - \"fx\"\n"
        "  - name: fx.calm\n"
        "module: fx\n"
        "  - name: ignored\n";
    const auto functions = read_tool_definition_yaml(text);
    // The unindented module key ends the functions list, so the later item named ignored is not
    // read, and the top-level name does not count as a function.
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].name, "fx.blast");
    EXPECT_EQ(functions[0].signature, "fx.blast(power) -> any");
    EXPECT_EQ(functions[0].description, "Blows things up");
    EXPECT_EQ(functions[0].returns, "nothing");
    ASSERT_EQ(functions[0].parameters.size(), 2u);
    EXPECT_EQ(functions[0].parameters[0], (ToolYamlParam{"power", "number", "how hard", true}));
    // The capitalised True is not accepted as true, and a missing type or description stays an
    // empty string.
    EXPECT_EQ(functions[0].parameters[1], (ToolYamlParam{"radius", "", "", false}));
    EXPECT_EQ(functions[0].tags, (std::vector<std::string>{"combat", "fx"}));
    EXPECT_EQ(functions[1].name, "fx.calm");
    EXPECT_TRUE(read_tool_definition_yaml("name: x\n").empty());
}

TEST(ToolBundlePath, NamesOfToolboxAndTool) {
    using Names = std::optional<std::pair<std::string, std::string>>;
    // A match needs a .toolbox folder directly holding a .tool folder, plus a recognised file
    // name. Each of the last three rows breaks one of these conditions.
    const std::pair<const char*, Names> cases[] = {
        {"/vorn/source/tools/combat.toolbox/sword.tool/tool.yaml", Names({"combat", "sword"})},
        {"a.toolbox/b.tool/init.lua", Names({"a", "b"})},
        {"a/b.tool/init.luau", std::nullopt},
        {"a.toolbox/b/tool.yaml", std::nullopt},
        {"a.toolbox/b.tool/other.luau", std::nullopt},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(parse_tool_bundle_path(path), expected) << path;
}

}  // namespace
}  // namespace vorn::vfs
