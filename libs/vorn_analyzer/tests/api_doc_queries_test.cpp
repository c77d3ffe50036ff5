/*
 * Checks the queries that answer questions about a flat list of documentation records: grouping by
 * namespace, looking up one path, ranked search, module summaries and selection by kind. Most
 * queries take the records as a span and hand back positions in it, so an expected value such as
 * {0, 2} refers to the order in which the test built its list. Search also reports through the
 * log, and LogCapture lets a test compare those lines or prove that there were none. The last two
 * tests cover tool documents, which come from a directory tree reached through a callback instead
 * of from records.
 */
#include "vorn_analyzer/api_doc_queries.hpp"

#include <gtest/gtest.h>

#include <map>

#include "log_capture.hpp"

namespace vorn::analyzer {
namespace {

using Indices = std::vector<std::size_t>;

// The text members are views into the caller's characters, so whatever is passed must outlive the
// record. Literals do, and the long strings in the budget test are named locals for the same
// reason.
ApiDocView doc(std::string_view path, std::string_view signature = "",
               std::string_view description = "", bool internal = false) {
    return ApiDocView{path, signature, description, internal, std::nullopt};
}

// Turns positions into paths so a failed ranking or sort prints readable names. The indices must
// come from a query over the same docs, since they are used unchecked.
std::vector<std::string> paths_of(std::span<const ApiDocView> docs, const Indices& indices) {
    std::vector<std::string> out;
    for (auto i : indices)
        out.emplace_back(docs[i].path);
    return out;
}

// A path below globals/ with a further segment counts under that segment: globals/string/format
// goes to string, while globals/print stays in globals, so both show 1. The empty first segment of
// /odd yields no namespace, and Zed without a slash is its own. Internal records are counted too,
// which gives entity 2 and sets its last flag. Capitals sort before lower case in byte order.
TEST(ApiDocQueries, NamespacesCountPerKeyInByteOrder) {
    const std::vector<ApiDocView> docs{doc("globals/string/format"),
                                       doc("globals/print"),
                                       doc("entity/spawn"),
                                       doc("entity/_hidden", "", "", true),
                                       doc("modules/Transform/lookAt"),
                                       doc("/odd"),
                                       doc("Zed")};
    EXPECT_EQ(api_doc_namespaces(docs), (std::vector<ApiNamespaceSummary>{
                                            {"Zed", 1, true, false},
                                            {"entity", 2, true, true},
                                            {"globals", 1, true, false},
                                            {"modules", 1, true, false},
                                            {"string", 1, true, false},
                                        }));
}

TEST(ApiDocQueries, NamespaceEntriesSortedByPath) {
    const std::vector<ApiDocView> docs{doc("entity/spawn"), doc("entity/despawn"),
                                       doc("globals/string/format"), doc("entityx/other"),
                                       doc("globals/entity/legacy")};
    // The namespace must match a whole segment, so entityx/other is left out, while
    // globals/entity/legacy belongs to entity because the globals/ prefix is looked through.
    EXPECT_EQ(
        paths_of(docs, docs_under_namespace(docs, "entity")),
        (std::vector<std::string>{"entity/despawn", "entity/spawn", "globals/entity/legacy"}));
    // Trailing slashes are dropped before matching.
    EXPECT_EQ(docs_under_namespace(docs, "entity//"), docs_under_namespace(docs, "entity"));
    EXPECT_EQ(paths_of(docs, docs_under_namespace(docs, "string")),
              (std::vector<std::string>{"globals/string/format"}));
    EXPECT_TRUE(docs_under_namespace(docs, "").empty());
    // Stripping "/" leaves an empty name, which must not match the empty segments in these two
    // paths.
    const std::vector<ApiDocView> odd{doc("/rooted"), doc("globals//x")};
    EXPECT_TRUE(docs_under_namespace(odd, "/").empty());
    EXPECT_EQ(api_doc_entry_name("globals/string/format"), "format");
    EXPECT_EQ(api_doc_entry_name("plain"), "plain");
}

TEST(ApiDocQueries, DescribeFallsBackThroughCaseInternalAndNative) {
    const std::vector<ApiDocView> docs{
        doc("entity/spawn"),           doc("vfs/read"),        doc("vfs/write", "", "", true),
        doc("Vfs/List", "", "", true), doc("native_gpu/draw"), doc("native___x/y")};
    struct Case {
        std::string_view path;
        std::optional<std::size_t> found;
    };
    // Numbers are positions in docs. A leading __ is removed to look for an internal record:
    // __vfs/write reaches 2, and __vfs/list reaches Vfs/List at 3 because case is ignored.
    // Otherwise native_ is put in front of the path as typed, so gpu/draw becomes native_gpu/draw
    // at 4 and __x/y becomes native___x/y at 5. An entry name alone, such as spawn, finds nothing.
    const Case cases[] = {
        {"entity/spawn", 0},
        {"ENTITY/SPAWN", 0},
        {"__vfs/read", std::nullopt},  // public records are passed over
        {"__vfs/write", 2},
        {"__vfs/list", 3},
        {"gpu/draw", 4},
        {"GPU/DRAW", 4},
        {"native_gpu/missing", std::nullopt},
        {"__/y", std::nullopt},
        {"__x/y", 5},
        {"", std::nullopt},
        {"spawn", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describe_api_doc(docs, c.path), c.found) << c.path;
}

TEST(ApiDocQueries, SearchLimitOption) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::optional<double> limit;
        std::size_t expected;
    };
    // A missing, negative or non-finite limit falls back to 50. Fractions are cut, so 2.9 gives 2,
    // and 1e30 is clamped because converting a double beyond the range of size_t is undefined.
    // Zero passes through unchanged, and the search takes it to mean no limit.
    const Case cases[] = {
        {std::nullopt, 50},
        {-1, 50},
        {inf, 50},
        {-inf, 50},
        {std::numeric_limits<double>::quiet_NaN(), 50},
        {0, 0},
        {2.9, 2},
        {7, 7},
        {1e30, std::numeric_limits<std::size_t>::max()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api_search_limit(c.limit), c.expected) << c.limit.value_or(-99);
}

TEST(ApiDocQueries, SearchRanksByWhereTheQueryMatches) {
    // The trailing numbers are ranks, highest first. The whole phrase in the path beats both words
    // in the path, then come phrase and words in the signature, then the phrase in the
    // description, and last words spread over different fields. Rank 0 is left out of the result.
    // In the tie at 5 the capital S has the smaller byte, so Scene/Light_Spawn_B comes first.
    const std::vector<ApiDocView> docs{
        doc("misc/other", "", "Makes a spawn light here"),  // 2
        doc("scene/light_spawn"),                           // 5
        doc("scene/spawn light"),                           // 6
        doc("a/one", "spawn light(x)"),                     // 4
        doc("a/two", "light(spawn)"),                       // 3
        doc("spawn/z", "", "a light"),                      // 1
        doc("unrelated/thing", "", "nothing"),              // 0
        doc("Scene/Light_Spawn_B", "", ""),                 // 5, sorted after by bytes
    };
    LogCapture logs;
    EXPECT_EQ(
        paths_of(docs, search_api_docs(docs, "  Spawn LIGHT ", 50)),
        (std::vector<std::string>{"scene/spawn light", "Scene/Light_Spawn_B", "scene/light_spawn",
                                  "a/one", "a/two", "misc/other", "spawn/z"}));
    // A cut made by the caller's own limit is silent, and a limit of 0 returns all seven matches.
    EXPECT_EQ(search_api_docs(docs, "spawn light", 2).size(), 2u);
    EXPECT_EQ(search_api_docs(docs, "spawn light", 0).size(), 7u);
    EXPECT_TRUE(logs.take().empty());
}

TEST(ApiDocQueries, BlankQueryWarnsAndFindsNothing) {
    const std::vector<ApiDocView> docs{doc("entity/spawn")};
    LogCapture logs;
    // The spaces are trimmed away, leaving no term. The warning lets a caller tell this empty
    // result from a search that matched nothing.
    EXPECT_TRUE(search_api_docs(docs, "   ", 50).empty());
    EXPECT_EQ(logs.take(),
              (std::vector<std::string>{
                  "[lsp.search] the query is blank, so no term was searched for and the result "
                  "is empty for that reason. Pass a substring to match, or list the surface with "
                  "lsp.namespaces() and lsp.methods(namespace)."}));
}

TEST(ApiDocQueries, SearchKeepsInsideTheCharacterBudget) {
    // One description of 70000 characters already exceeds the 60000 budget by itself, while two of
    // 25000 fit and a third would bring the total to 75000.
    std::string huge(70000, 'x');
    std::string big(25000, 'y');
    const std::vector<ApiDocView> alone{doc("a/first", "", huge), doc("a/second", "", huge)};
    LogCapture logs;
    // The first match always stays, even past the budget.
    EXPECT_EQ(search_api_docs(alone, " a/ ", 0), (Indices{0}));
    // The message quotes the query as typed, spaces included, and gives the number of matches
    // before the cut.
    EXPECT_EQ(logs.take(),
              (std::vector<std::string>{
                  "[lsp.search] ' a/ ' matched 2 entries; returning the first 1 to stay inside the "
                  "60000-character result budget. The list is INCOMPLETE — narrow the query, or "
                  "page with opts.limit, rather than reading this as every match."}));
    const std::vector<ApiDocView> three{doc("b/1", "", big), doc("b/2", "", big),
                                        doc("b/3", "", big)};
    EXPECT_EQ(search_api_docs(three, "b/", 0), (Indices{0, 1}));
    EXPECT_EQ(logs.take().size(), 1u);
    // The limit of 2 removes the third match first, and the remaining 50000 or so characters fit,
    // so no warning is due.
    EXPECT_EQ(search_api_docs(three, "b/", 2), (Indices{0, 1}));
    EXPECT_TRUE(logs.take().empty());
}

TEST(ApiDocQueries, ModulesFromTheirReadmeAndMembers) {
    // README supplies the description and is not counted as a member, so Transform has 2. Its
    // signature is searched for a quoted require path, or for a global named either in quotes
    // after the word or before "(global)". The unclosed quotes in Broken give neither. Bare is
    // listed without a README, but NoSlash has no member part and is dropped.
    const std::vector<ApiDocView> docs{
        doc("modules/Transform/lookAt"),
        doc("modules/Transform/README", "local T = require(\"@lib/transform\")", "Moves things"),
        doc("modules/Transform/rotate"),
        doc("modules/Tween/README", "the global 'Tween' table", "Animates values"),
        doc("modules/Signals/README", "  Signals (global)", "Events"),
        doc("modules/Broken/README", "require(\"unclosed and global 'also", ""),
        doc("modules/Bare/fn"),
        doc("modules/NoSlash"),
        doc("entity/spawn"),
    };
    auto transform = ApiModuleSummary{"Transform", "modules/Transform", "Moves things",
                                      2,           std::nullopt,        "@lib/transform"};
    EXPECT_EQ(api_doc_modules(docs),
              (std::vector<ApiModuleSummary>{
                  {"Bare", "modules/Bare", "", 1, std::nullopt, std::nullopt},
                  {"Broken", "modules/Broken", "", 0, std::nullopt, std::nullopt},
                  {"Signals", "modules/Signals", "Events", 0, "Signals", std::nullopt},
                  transform,
                  {"Tween", "modules/Tween", "Animates values", 0, "Tween", std::nullopt},
              }));
}

TEST(ApiDocQueries, DocsByKindInRegistryOrder) {
    std::vector<ApiDocView> docs{doc("z/tool"), doc("a/binding"), doc("m/tool"), doc("n/none")};
    docs[0].kind = 1;
    docs[1].kind = 0;
    docs[2].kind = 1;
    // Positions keep the order of the list: z/tool comes before m/tool, unlike the namespace
    // query, which sorts by path.
    EXPECT_EQ(docs_by_kind(docs, 1), (Indices{0, 2}));
    EXPECT_EQ(docs_by_kind(docs, 0), (Indices{1}));
    EXPECT_TRUE(docs_by_kind(docs, 5).empty());
}

TEST(ApiDocQueries, ToolDocumentsWalkTheTreeAndSkipUnlistableDirectories) {
    // broken is announced as a directory but has no key here, so the callback returns nullopt for
    // it. The walk goes on with the rest.
    std::map<std::string, std::vector<ToolDirEntry>> tree{
        {"/vorn/docs/tools", {{"scene", true}, {"README.md", false}, {"broken", true}}},
        {"/vorn/docs/tools/scene", {{"spawnLight", false}, {"deep", true}}},
        {"/vorn/docs/tools/scene/deep", {{"x.md", false}}},
    };
    std::vector<std::string> listed;
    auto tools = list_tool_docs([&](const std::string& dir) {
        listed.push_back(dir);
        auto found = tree.find(dir);
        return found == tree.end() ? std::nullopt
                                   : std::optional<std::vector<ToolDirEntry>>(found->second);
    });
    // The result is in path order, not listing order: scene/deep/x.md precedes scene/spawnLight
    // although deep is listed second.
    EXPECT_EQ(tools, (std::vector<ToolDocSummary>{{"", "README.md", "README.md"},
                                                  {"scene/deep", "x.md", "scene/deep/x.md"},
                                                  {"scene", "spawnLight", "scene/spawnLight"}}));
    // The root, scene, scene/deep and the failed attempt at broken make four calls.
    EXPECT_EQ(listed.size(), 4u);
    EXPECT_TRUE(list_tool_docs([](const std::string&) { return std::nullopt; }).empty());
}

TEST(ApiDocQueries, ToolDocumentPathStaysInsideTheTree) {
    struct Case {
        std::string_view tool;
        std::optional<std::string> path;
    };
    // Leading slashes are removed, so an absolute-looking name still lands below the tools
    // directory. A segment that is exactly ".." rejects the whole name, even in scene/.., while
    // ..x is an ordinary name.
    const Case cases[] = {
        {"/scene/spawnLight", "/vorn/docs/tools/scene/spawnLight"},
        {"scene/spawnLight", "/vorn/docs/tools/scene/spawnLight"},
        {"///a", "/vorn/docs/tools/a"},
        {"", std::nullopt},
        {"../secret", std::nullopt},
        {"scene/../../x", std::nullopt},
        {"scene/..", std::nullopt},
        {"scene/..x", "/vorn/docs/tools/scene/..x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tool_doc_path(c.tool), c.path) << c.tool;
}

}  // namespace
}  // namespace vorn::analyzer
