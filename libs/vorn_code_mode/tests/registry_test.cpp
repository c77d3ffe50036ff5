/*
 * Exercises a tool registry and the text helpers around it with GoogleTest, on small registries
 * built in memory. Tools enter one at a time, from annotated Luau sources or from YAML
 * definitions, and come back out as a toolbox index, merged modules, a generated Luau catalogue,
 * search hits and workflow suggestions. Within a test the steps build on each other: positions,
 * the generation counter and the set of offered tools carry over from one expectation to the next.
 * No registry is shared between tests, so their order does not matter.
 */
#include <vorn_code_mode/registry.hpp>

#include <gtest/gtest.h>

namespace vorn::code_mode {
namespace {

// Sets just the two fields the index needs. Later expectations lean on the rest staying at their
// defaults, such as the empty description of the second `t.f` and the empty signature in the
// generated catalogue.
ApiFunctionDef fn(std::string name, std::string category) {
    ApiFunctionDef def;
    def.name = std::move(name);
    def.category = std::move(category);
    return def;
}

using Indices = std::vector<std::size_t>;

// by_toolbox() holds positions into functions(), so erasing one entry has to shift the stored
// positions of every toolbox, not just the one that lost a tool.
TEST(ToolboxRegistry, UnregisterRenumbersTheOtherToolboxes) {
    ToolboxRegistry registry;
    // Spelling out the first pair fixes the element type, which lets the others be plain braces.
    // The order gives a.x=0, b.p=1, a.y=2, b.q=3.
    for (auto [name, box] : {std::pair{"a.x", "a"}, {"b.p", "b"}, {"a.y", "a"}, {"b.q", "b"}})
        registry.append(fn(name, box));
    // append() leaves the generation alone, unlike register_function() further down, so bulk
    // callers decide themselves when a change becomes visible.
    EXPECT_EQ(registry.generation(), 0u);
    EXPECT_EQ(registry.by_toolbox().at("a"), (Indices{0, 2}));
    // A failed removal must not advance the generation, or whoever compares generations would see
    // a change where there was none.
    EXPECT_FALSE(registry.unregister("nope"));
    EXPECT_EQ(registry.generation(), 0u);
    ASSERT_TRUE(registry.unregister("a.x"));
    // With position 0 gone, b.p moves to 0, a.y to 1 and b.q to 2, hence {1} for `a` and {0, 2}
    // for `b`.
    EXPECT_EQ(registry.by_toolbox().at("a"), (Indices{1}));
    EXPECT_EQ(registry.by_toolbox().at("b"), (Indices{0, 2}));
    ASSERT_TRUE(registry.unregister("a.y"));
    // Losing its last tool removes the toolbox key itself; an empty index list is not left behind.
    EXPECT_FALSE(registry.by_toolbox().count("a"));
    EXPECT_EQ(registry.by_toolbox().at("b"), (Indices{0, 1}));
    EXPECT_EQ(registry.generation(), 2u);

    // A name registered twice is kept twice; removal takes the first.
    ToolboxRegistry twice;
    auto first = fn("t.f", "t");
    // The description marks the first copy, so the empty one found after the removal proves that
    // the later copy survived.
    first.description = "first";
    twice.register_function(first);
    twice.register_function(fn("t.f", "t"));
    ASSERT_EQ(twice.functions().size(), 2u);
    ASSERT_TRUE(twice.unregister("t.f"));
    ASSERT_EQ(twice.functions().size(), 1u);
    EXPECT_EQ(twice.functions()[0].description, "");
    // Two calls to register_function() and one successful unregister() each count one.
    EXPECT_EQ(twice.generation(), 3u);
}

// Shared by the parser test and the module merge test. It covers a description continued on a
// second `--!` line, a repeated `--!example`, an optional parameter and a word standing before
// `function`.
const char* kListSource = R"(local M = {}
--!desc Lists the library's assets,
--!  optionally of one type.
--!arg assetType the asset type to keep
--!return an array of rows
--!example tools.lib.list()
--!example tools.lib.list("mesh") -- meshes only
typed function M.list(assetType: string?)
    return {}
end
return M
)";

TEST(ToolSource, ReadsAnnotationsAndSignatures) {
    auto parsed = parse_tool_source(kListSource, "lib", "list");
    ASSERT_EQ(parsed.size(), 1u);
    const ParsedToolFunction& f = parsed[0];
    // The full name is the toolbox argument joined to the member name; the `M` from the source
    // does not survive.
    EXPECT_EQ(f.name, "lib.list");
    EXPECT_EQ(f.description, "Lists the library's assets, optionally of one type.");
    // The question mark moves from the type to the name: `assetType: string?` is shown as
    // `assetType?: string`, while the parameter record below stores plain `string` with required
    // set to false.
    EXPECT_EQ(f.signature, "list(assetType?: string)");
    ASSERT_EQ(f.parameters.size(), 1u);
    EXPECT_EQ(f.parameters[0], (ApiParam{"assetType", "string", "the asset type to keep", false}));
    EXPECT_EQ(f.returns, "an array of rows");
    // Repeated examples accumulate in source order, and a trailing Luau comment stays part of the
    // example text.
    EXPECT_EQ(f.examples, (std::vector<std::string>{"tools.lib.list()",
                                                    "tools.lib.list(\"mesh\") -- meshes only"}));

    // `tool` is the name handed to the parser, which matters for functions declared without a
    // table prefix. The two lists run in parallel, one entry per function found.
    struct Case {
        const char* what;
        const char* source;
        const char* tool;
        std::vector<std::string> signatures;
        std::vector<std::string> descriptions;
    };
    // A comma inside braces does not split parameters, and a return type after the colon becomes
    // `-> string`. A bare `function edit(x)` counts because it equals the tool name, while `other`
    // and the local function are skipped. An ordinary statement between annotations and function
    // discards the pending block, but a line that opens a table keeps it. In the comment case `--
    // note` is dropped, yet the further indented `--   more` continues the description, giving "a
    // more".
    const Case cases[] = {
        {"return type, variadic, nested commas",
         "--!desc d\nfunction M.f(a: {x: number, y: number}, b?, ...): string -- note\n",
         "f",
         {"f(a: {x: number, y: number}, b, ...) -> string"},
         {"d"}},
        {"assignment form and bare tool name",
         "--!desc one\nops.raise = function(h: number)\n--!desc two\nfunction edit(x)\nend\n"
         "function other(y)\nend\nlocal function hidden() end\n",
         "edit",
         {"raise(h: number)", "edit(x)"},
         {"one", "two"}},
        {"a statement drops the block",
         "--!desc lost\nlocal x = 1\nfunction M.f()\nend\n",
         "f",
         {"f()"},
         {""}},
        {"a line ending in { keeps it",
         "--!desc kept\nM.defaults = {\nfunction M.f()\nend\n",
         "f",
         {"f()"},
         {"kept"}},
        {"other comments are ignored",
         "--!desc a\n-- note\n--!deprecated old\n--!example\n--   more\nfunction M.f()\n",
         "f",
         {"f()"},
         {"a more"}},
        {"names must be identifiers", "function M.1f()\nend\nfunction M.f-g()\nend\n", "f", {}, {}},
    };
    for (const Case& c : cases) {
        auto fns = parse_tool_source(c.source, "t", c.tool);
        std::vector<std::string> signatures, descriptions;
        for (const auto& p : fns) {
            signatures.push_back(p.signature);
            descriptions.push_back(p.description);
        }
        // Comparing whole lists also catches a function that should not have been reported, which
        // checking single entries would miss.
        EXPECT_EQ(signatures, c.signatures) << c.what;
        EXPECT_EQ(descriptions, c.descriptions) << c.what;
    }
}

// The flag is found by scanning text, so the negative rows matter most: a commented line, a longer
// identifier that merely ends in the same letters, a comparison with `==` and an assignment of
// false must all leave it off. Blanks around `=` are optional.
TEST(ToolSource, ComponentSafeFlag) {
    struct Case {
        const char* source;
        bool safe;
    };
    for (const Case& c :
         {Case{"M.componentSafe = true", true}, Case{"allowInComponent=true", true},
          Case{"-- componentSafe = true", false}, Case{"x.notcomponentSafe = true", false},
          Case{"if componentSafe == true then", false}, Case{"componentSafe = false", false}})
        EXPECT_EQ(tool_flags_from_annotations(c.source), c.safe) << c.source;
}

TEST(ToolboxRegistry, LuauNativeToolsMergeOneModulePerToolbox) {
    ToolboxRegistry registry;
    // The key is read as toolbox/tool. The second `lib/list` is dropped as a duplicate, so `list2`
    // appears neither among the functions nor in the merged source. `bad` has no slash and
    // `/empty` has no toolbox name, and neither leaves a trace. `lib/more` declares no function
    // but still adds its text to the `lib` module.
    std::vector<BuiltinToolEntry> rows = {
        {"lib/list", "tools/lib.toolbox", kListSource, R"({"tags": ["assets", 3, "library"]})"},
        {"lib/get", "tools/lib.toolbox", "--!desc g\nfunction M.get(id: string)\nend\n",
         "not json"},
        {"lib/list", "tools/lib.toolbox", "function M.list2()\nend\n", std::nullopt},
        {"bad", "tools/x.toolbox", "function M.x()\nend", std::nullopt},
        {"/empty", "tools/x.toolbox", "", std::nullopt},
        {"pd/pr", "tools/pd.toolbox",
         "M.componentSafe = true\nfunction M.prList()\nend\nfunction M.prMerge()\nend\n",
         std::nullopt},
        {"lib/more", "tools/lib.toolbox", "return {}", std::nullopt},
    };
    registry.register_luau_native_tools(rows);
    std::vector<std::string> names;
    for (const auto& def : registry.functions())
        names.push_back(def.name);
    EXPECT_EQ(names, (std::vector<std::string>{"lib.list", "lib.get", "pd.prList", "pd.prMerge"}));
    // Tag entries that are not strings are skipped one by one: the 3 goes, its neighbours stay.
    // Metadata that is not JSON costs `lib.get` its tags but not its registration.
    EXPECT_EQ(registry.functions()[0].tags, (std::vector<std::string>{"assets", "library"}));
    EXPECT_TRUE(registry.functions()[1].tags.empty());
    EXPECT_EQ(registry.functions()[0].source, ToolSource(ToolSourceRuntime{"lib"}));
    EXPECT_FALSE(registry.functions()[0].component_safe);
    EXPECT_TRUE(registry.functions()[2].component_safe);
    // The whole batch counts as one change, however many functions it adds.
    EXPECT_EQ(registry.generation(), 1u);

    ASSERT_EQ(registry.modules().size(), 2u);
    const LuauModuleDef& lib = registry.modules()[0];
    // The path comes from the row's second field, with the slash turned into a dot behind the
    // `@builtin::` prefix.
    EXPECT_EQ(lib.path, "@builtin::tools.lib.toolbox");
    EXPECT_EQ(lib.namespace_name, "lib");
    // Merging folds to the left in row order: list with get first, then that result with `return
    // {}`.
    std::string first_two =
        merge_module_sources(kListSource, "--!desc g\nfunction M.get(id: string)\nend\n");
    EXPECT_EQ(lib.source, merge_module_sources(first_two, "return {}"));
    EXPECT_EQ(registry.modules()[1].namespace_name, "pd");

    ToolboxRegistry empty;
    empty.register_luau_native_tools({{"a/b", "tools/a.toolbox", "return {}", std::nullopt}});
    // A module that brings no function is stored, yet the generation does not move.
    EXPECT_EQ(empty.generation(), 0u);
    EXPECT_EQ(empty.modules().size(), 1u);
}

TEST(ToolboxRegistry, LoadToolDefinitions) {
    // The second entry names its own category, which has to win over the one taken from the
    // folder.
    const std::string scene_spawn =
        "functions:\n  - {name: scene.spawn, description: d, signature: s}\n"
        "  - {name: scene.list, description: d, signature: s, category: other}\n";
    const std::string scene_more =
        "functions:\n  - {name: scene.more, description: d, signature: s}\n";
    // The two names have different prefixes, `a` and `util`, so no single namespace fits the
    // folder's module.
    const std::string mixed =
        "functions:\n  - {name: a.x, description: d, signature: s}\n"
        "  - {name: util.reset, description: d, signature: s}\n";
    // Sources are keyed by path. `scene/shared.luau` has no YAML partner, and `readme.md` must be
    // passed over because of its extension.
    std::map<std::string, std::string> modules = {{"scene/spawn.luau", "return {spawn=1}"},
                                                  {"scene/more.luau", "return {more=1}"},
                                                  {"scene/shared.luau", "return {}"},
                                                  {"x/mixed.luau", "return {}"},
                                                  {"readme.md", "not a module"}};
    ToolboxRegistry registry;
    load_tool_definitions({{"scene/spawn.yaml", scene_spawn},
                           {"scene/more.yaml", scene_more},
                           {"x/mixed.yaml", mixed}},
                          modules, registry);
    EXPECT_EQ(registry.generation(), 1u);
    std::vector<std::string> categories;
    for (const auto& def : registry.functions())
        categories.push_back(def.category);
    // The fallback category is the folder and not the name prefix: `a.x` and `util.reset` both
    // land in `x`.
    EXPECT_EQ(categories, (std::vector<std::string>{"scene", "other", "scene", "x", "x"}));
    std::vector<std::pair<std::string, std::optional<std::string>>> mods;
    for (const auto& m : registry.modules())
        mods.emplace_back(m.path, m.namespace_name);
    using Row = std::pair<std::string, std::optional<std::string>>;
    // Sources paired with a definition are merged into one module per folder. The unpaired
    // `shared` follows them under its own path and without a namespace.
    EXPECT_EQ(mods, (std::vector<Row>{{"@builtin::tools.scene", "scene"},
                                      {"@builtin::tools.x", std::nullopt},
                                      {"@builtin::tools.scene.shared", std::nullopt}}));
    // Merge order follows the list of definitions. Iterating the map would put `more` before
    // `spawn`, since its keys are sorted.
    EXPECT_EQ(registry.modules()[0].source,
              merge_module_sources("return {spawn=1}", "return {more=1}"));

    // A file that does not parse ends the load: what came before stays, no modules are
    // added from the map and the generation stays.
    ToolboxRegistry broken;
    load_tool_definitions({{"scene/spawn.yaml", scene_spawn},
                           {"scene/bad.yaml", ""},
                           {"scene/more.yaml", scene_more}},
                          modules, broken);
    // The two functions and the single module all come from `scene/spawn.yaml`; `scene/more.yaml`
    // sits after the failing entry and is never reached.
    EXPECT_EQ(broken.functions().size(), 2u);
    EXPECT_EQ(broken.modules().size(), 1u);
    EXPECT_EQ(broken.generation(), 0u);

    // A key with no folder takes the file's category; an inline module carries its own path.
    ToolboxRegistry flat;
    // The source map is empty here, so the module can only come from the inline text.
    load_tool_definitions({{"spawn.yaml",
                            "category: cat\nmodule: {path: my.mod, source: 'return 1'}\n"
                            "functions:\n  - {name: f, description: d, signature: s}\n"}},
                          {}, flat);
    EXPECT_EQ(flat.functions().at(0).category, "cat");
    ASSERT_EQ(flat.modules().size(), 1u);
    EXPECT_EQ(flat.modules()[0].path, "my.mod");
}

TEST(ToolboxRegistry, NamesAndPaths) {
    // A leading digit passes this check, although the source parser above finds no function in
    // `M.1f`. Multi-byte characters are accepted when they are well-formed UTF-8; `\xff` never
    // occurs in UTF-8, and a lone `\xc3` lacks its continuation byte.
    for (const char* good : {"entityOps", "_x", "3d", "caf\xc3\xa9", "\xe5\x9c\xb0\xe5\x9b\xbe"})
        EXPECT_TRUE(is_tool_identifier(good)) << good;
    for (const char* bad : {"", "a.b", "a-b", "a b", "\xff", "\xc3"})
        EXPECT_FALSE(is_tool_identifier(bad)) << bad;
    // Backslashes are normalised to slashes, so paths written either way give the same folder. The
    // stem loses just the last extension, and a name without a dot is returned whole.
    EXPECT_EQ(path_parent_dir("a\\b/c.yaml"), "a/b");
    EXPECT_EQ(path_parent_dir("c.yaml"), "");
    EXPECT_EQ(path_file_stem("a/b.tool.yaml"), "b.tool");
    EXPECT_EQ(path_file_stem("a/noext"), "noext");
}

}  // namespace
}  // namespace vorn::code_mode

namespace vorn::code_mode {
namespace {

TEST(ApiSpec, TextAndExamples) {
    ToolboxRegistry empty;
    EXPECT_EQ(generate_catalogue_source(empty), "return {\n}\n");

    ToolboxRegistry registry;
    ApiFunctionDef lib = fn("lib.list", "lib");
    lib.signature = "list()";
    // Holds each character that needs care in a quoted Luau string. Quotes and the backslash come
    // out escaped, the newline becomes `\n` and the carriage return disappears.
    lib.description = "a \"q\" \\ b\nc\r";
    registry.append(lib);
    ApiFunctionDef cam = fn("MaterialAuthor.x", "MaterialAuthor");
    cam.tags = {"t1", "t2"};
    // The first example is trimmed and rewritten into the `tools.use` form. The second never
    // closes its parenthesis, so the end of its arguments is unknown and it is copied unchanged.
    cam.examples = {"  tools.camera.list()  ", "tools.x.y(1"};
    registry.append(cam);
    // Toolboxes are sorted by name rather than by insertion: `MaterialAuthor` was appended last
    // but comes first, as capitals sort before lowercase letters. Empty tags are still written as
    // `{}`, while `examples` is left out when there are none. Examples use long brackets, so their
    // quotes need no escaping.
    EXPECT_EQ(generate_catalogue_source(registry),
              "return {\n"
              "  [\"MaterialAuthor\"] = {\n"
              "    {\n"
              "      name = \"MaterialAuthor.x\",\n"
              "      signature = \"\",\n"
              "      description = \"\",\n"
              "      tags = {\"t1\", \"t2\"},\n"
              "      examples = {\n"
              "        [==[tools.use(\"camera\", \"list\")]==],\n"
              "        [==[tools.x.y(1]==],\n"
              "      },\n"
              "    },\n"
              "  },\n"
              "  [\"lib\"] = {\n"
              "    {\n"
              "      name = \"lib.list\",\n"
              "      signature = \"list()\",\n"
              "      description = \"a \\\"q\\\" \\\\ b\\nc\",\n"
              "      tags = {},\n"
              "    },\n"
              "  },\n"
              "}\n");

    struct Case {
        const char* in;
        const char* out;
    };
    // The closing parenthesis is found by matching nested ones, so `f(1), 2` stays whole and ` +
    // 1` remains outside the call. Text that already has the target form, lacks the `tools.`
    // prefix or has a part that is no identifier is left as it is. The last row shows that
    // untouched text keeps leading blanks but loses trailing ones.
    for (const Case& c : {Case{"tools.entityOps.spawn({ model = 1 })  -- one cube",
                               "tools.use(\"entityOps\", \"spawn\", { model = 1 })  -- one cube"},
                          Case{"tools.a.b(f(1), 2) + 1", "tools.use(\"a\", \"b\", f(1), 2) + 1"},
                          Case{"tools.use(\"a\", \"b\")", "tools.use(\"a\", \"b\")"},
                          Case{"entityOps.spawn()", "entityOps.spawn()"},
                          Case{"tools.my-box.run()", "tools.my-box.run()"},
                          Case{"  keep.leading()  ", "  keep.leading()"}})
        EXPECT_EQ(example_in_use_form(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vorn::code_mode

namespace vorn::code_mode {
namespace {

TEST(Catalogue, OverviewAndSearch) {
    ToolboxRegistry registry;
    auto add = [&](const char* name, const char* box, const char* description,
                   std::vector<std::string> tags = {}) {
        ApiFunctionDef def = fn(name, box);
        def.description = description;
        def.tags = std::move(tags);
        registry.append(def);
    };
    // `modify` is planted at a different strength in each tool: in the name, in a description, in
    // a tag, and in the hidden `cam` toolbox, whose description would otherwise match.
    add("entityOps.modify", "entityOps", "Modify entities: hide, move, rename.", {"edit"});
    add("entityOps.spawn", "entityOps", "Spawn an entity.");
    add("scene.find", "scene", "Find entities by name; the modify step comes later.");
    add("scene.list", "scene", "List the scene's entities.", {"modify"});
    add("cam.orbit", "cam", "Orbit and modify the camera.");
    registry.hide_toolboxes({"cam"});
    // The purpose is the first text below the heading, with its indentation removed.
    registry.set_purpose("scene", readme_purpose("# Scene\n\n  Finds what is in the scene.\n"));

    auto rows = toolbox_overview(registry);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].toolbox, "entityOps");
    EXPECT_EQ(rows[0].tool_count, 2u);
    EXPECT_EQ(rows[1].purpose, "Finds what is in the scene.");

    auto names = [](const std::vector<const ApiFunctionDef*>& hits) {
        std::vector<std::string> out;
        for (const auto* h : hits)
            out.push_back(h->name);
        return out;
    };
    // The name match weighs most, then description words, then tags; a hidden toolbox never
    // appears.
    EXPECT_EQ(names(search_functions(registry, "MODIFY", std::nullopt, 10)),
              (std::vector<std::string>{"entityOps.modify", "scene.find", "scene.list"}));
    // A limit of 0 still yields the best hit, so it acts like a limit of 1.
    EXPECT_EQ(names(search_functions(registry, "modify", std::nullopt, 0)),
              (std::vector<std::string>{"entityOps.modify"}));
    // With no query words, a toolbox filter lists that toolbox in registration order.
    EXPECT_EQ(names(search_functions(registry, "", std::string("scene"), 10)),
              (std::vector<std::string>{"scene.find", "scene.list"}));
    EXPECT_TRUE(search_functions(registry, "", std::string(""), 10).empty());
    EXPECT_TRUE(search_functions(registry, "orbit", std::nullopt, 10).empty());
    // The last two arguments are the hits shown and the total. The "showing top" part appears when
    // they differ, as with 1 of 3, and is dropped for 2 of 2.
    EXPECT_EQ(search_summary("modify", std::nullopt, 1, 3),
              "3 tool(s) matched 'modify' (showing top 1 of 3).");
    EXPECT_EQ(search_summary("", std::string("scene"), 2, 2), "2 tool(s) in toolbox `scene`.");
}

}  // namespace
}  // namespace vorn::code_mode

namespace vorn::code_mode {
namespace {

TEST(WorkflowSuggestions, OffersOneClearMatchOnce) {
    ToolboxRegistry registry;
    // Registered through the native route, so its source is a runtime one. It is in the registry
    // when the `bake shadows = lamp` line is tried below, which makes that empty result
    // meaningful.
    registry.register_luau_native_tools({{"lamp/bakeShadows", "tools/lamp.toolbox",
                                          "function M.bakeShadows()\nend\n", std::nullopt}});
    // The toolbox is the part of the name before the first dot. The signature deliberately carries
    // the full name, so that the shortened `scatterTrees(opts: table)` expected below shows the
    // prefix being removed.
    auto library = [&](const char* name, const char* description, std::vector<std::string> tags) {
        ApiFunctionDef def = fn(name, std::string(name).substr(0, std::string(name).find('.')));
        def.description = description;
        def.signature = std::string(name) + "(opts: table)";
        def.tags = std::move(tags);
        def.source = ToolSourceLibrary{"terrainKit"};
        registry.append(def);
    };
    library("terrain.scatterTrees", "Scatter trees over terrain. Fast.", {"forest"});
    library("terrain.carveRiver", "Carve a river bed.", {});
    // The caller owns this memory of past offers; the function adds to it, which is why a second
    // call with the same code returns nothing.
    std::set<std::string> offered;

    // `scatter` and `trees` match the tool's name and `forest` its tag, while `carveRiver` shares
    // no word with the code and is not offered.
    const char* code = "local forest = {}\nfor i = 1, 10 do scatter(forest, trees) end";
    auto first = suggest_workflow_tools(registry, offered, code);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].call, "use_tool { toolbox = \"terrain\", tool = \"scatterTrees\" }");
    EXPECT_EQ(first[0].signature, "scatterTrees(opts: table)");
    // The description is cut at its first full stop, so "Fast." is lost along with the stop
    // itself.
    EXPECT_EQ(first[0].one_liner, "Scatter trees over terrain");
    EXPECT_TRUE(suggest_workflow_tools(registry, offered, code).empty()) << "offered once";

    // Starting from an empty set ensures that the empty results below come from the code text and
    // not from an earlier offer.
    std::set<std::string> fresh;
    // Words only in comments and strings, stop words, and the built-in toolboxes' own tools
    // never lead to a suggestion; nor does code that already calls the tool.
    EXPECT_TRUE(suggest_workflow_tools(registry, fresh, "-- scatter forest trees\nprint('forest')")
                    .empty());
    EXPECT_TRUE(suggest_workflow_tools(registry, fresh, "local bake shadows = lamp").empty());
    EXPECT_TRUE(suggest_workflow_tools(registry, fresh,
                                       "tools.use('x') terrain.scatterTrees(forest, trees)")
                    .empty());
    // The same matching rendered as one block of text, with the signature indented under the call.
    // Two words from the tool's name are enough here.
    auto hint = workflow_tool_hint(registry, fresh, "carve river now");
    ASSERT_TRUE(hint);
    EXPECT_EQ(
        *hint,
        "\nA validated workflow tool may already do this in one call (call search_tools to "
        "explore):\n  \u2022 use_tool { toolbox = \"terrain\", tool = \"carveRiver\" } \u2014 "
        "Carve a river bed\n    carveRiver(opts: table)\n");
}

}  // namespace
}  // namespace vorn::code_mode
