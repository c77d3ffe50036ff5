// What the registry tables answer: asset listings by type group and scope, their cache, the
// package order, names resolved to registered paths; and the query tree of asset-list filters.

#include <gtest/gtest.h>

#include "scene_vfs_fixture.hpp"
#include "vorn_vfs/asset_query_tree.hpp"
#include "vorn_vfs/luau_value.hpp"

namespace vorn::vfs {
namespace {

using testing::SceneVfsTest;

// Joins keys with commas and no spaces, so a whole listing can be compared or printed as one
// string.
std::string listing_text(const std::vector<std::string>& keys) {
    std::string out;
    for (const auto& key : keys)
        out += (out.empty() ? "" : ",") + key;
    return out;
}

class AssetListing : public SceneVfsTest {
  protected:
    void SetUp() override {
        // The base set-up has to run first, since the writes below go through what it prepares.
        SceneVfsTest::SetUp();
        // Two images and a text file in a bundle and one material belong to the world; a second
        // material and a module lie under the @builtin library, so type and scope can be told
        // apart.
        for (const char* path : {"/vorn/source/Art.bundle/hero.png", "/vorn/source/Art.bundle/sky.jpg",
                                 "/vorn/source/Art.bundle/notes.txt", "/vorn/source/Gold.material/mat.yaml",
                                 "/vorn/source/libs/@builtin/materials/Iron.material/mat.yaml",
                                 "/vorn/source/libs/@builtin/modules/Help.module/init.luau"})
            ASSERT_TRUE(write(path, "x")) << path;
    }
    std::string listed(std::optional<std::string> type, std::optional<std::string> scope) {
        return listing_text(vfs->list_assets(type, scope));
    }
    std::string path_of(const std::string& key) {
        return vfs->resolve_registered_asset_path(key, std::nullopt).value_or("<none>");
    }
};

TEST_F(AssetListing, TypesGroupsAndScopesSelect) {
    const std::string images = listed("image", std::nullopt);
    // Without this check an empty listing would pass the loop below without testing anything.
    ASSERT_FALSE(images.empty());
    for (const auto& key : vfs->list_assets("image", std::nullopt)) {
        const std::string path = path_of(key);
        EXPECT_TRUE(path.ends_with(".png") || path.ends_with(".jpg")) << key << " at " << path;
    }
    for (const auto& key : vfs->list_assets("material", std::nullopt))
        EXPECT_NE(path_of(key).find(".material"), std::string::npos) << key;
    // Scope all and no scope must give the same list in the same order, as the joined strings are
    // compared.
    EXPECT_EQ(listed(std::nullopt, "all"), listed(std::nullopt, std::nullopt));

    for (const auto& key : vfs->list_assets(std::nullopt, "world"))
        EXPECT_FALSE(path_of(key).starts_with("/vorn/source/libs/")) << key;
    const auto engine = vfs->list_assets("material", "engine");
    // Only Iron.material is a material of the engine; Gold.material belongs to the world. The
    // count is fatal because engine[0] is read next.
    ASSERT_EQ(engine.size(), 1u) << listing_text(engine);
    EXPECT_NE(path_of(engine[0]).find("Iron.material"), std::string::npos);
    for (const auto& key : vfs->list_assets(std::nullopt, "libraries/@builtin"))
        EXPECT_NE(path_of(key).find("Help.module"), std::string::npos) << key;
    // A library nobody has registered gives an empty list, not an error.
    EXPECT_TRUE(vfs->list_assets(std::nullopt, "libraries/@nobody").empty());
}

TEST_F(AssetListing, AnswersStayCachedUntilTheTablesMove) {
    const auto first = vfs->list_assets("material", "world");
    // Read after the first listing, so whatever that call did to the counters is not held against
    // the cached one.
    const auto counters = vfs->change_counters();
    EXPECT_EQ(vfs->list_assets("material", "world"), first);
    EXPECT_EQ(vfs->change_counters(), counters) << "a cached answer changes nothing";
    // The write registers a new material, so the cached list may no longer be used and the next
    // one is longer by one.
    ASSERT_TRUE(write("/vorn/source/Silver.material/mat.yaml", "x"));
    EXPECT_EQ(vfs->list_assets("material", "world").size(), first.size() + 1);

    // An asset whose content is gone is no longer listed, though still registered.
    const std::string silver = path_of("Silver");
    (void)vfs->memfs().remove("/vorn/source/Silver.material/mat.yaml");
    // The file was removed straight from memfs, so the name still resolves: registration and
    // content are separate here.
    ASSERT_TRUE(vfs->resolve_registered_asset_path("Silver", std::nullopt)) << silver;
    vfs->note_play_exit();
    // The last list asked for still held Silver, so equality with the first one shows that the
    // answer was worked out again.
    EXPECT_EQ(vfs->list_assets("material", "world"), first) << silver;
}

TEST_F(AssetListing, PackagesComeInOriginThenNameOrder) {
    // Entered as zeta, beta, alpha with ids that would sort as beta, alpha, zeta, so neither
    // insertion order nor id order can produce the expected list.
    vfs->with_index_mut([](AssetIndex& index) {
        index.packages["3"] = {"3", "zeta", "world", "/vorn/source/zeta.package"};
        index.packages["1"] = {"1", "beta", "world", "/vorn/source/beta.package"};
        index.packages["2"] = {"2", "alpha", "@builtin", "/vorn/source/libs/@builtin/a.package"};
        return 0;
    });
    std::vector<std::string> seen;
    for (const auto& p : vfs->list_packages())
        seen.push_back(p.scope + "/" + p.name);
    // The @builtin scope comes before world, and names are in order within world.
    EXPECT_EQ(seen, (std::vector<std::string>{"@builtin/alpha", "world/beta", "world/zeta"}));
}

TEST_F(AssetListing, NamesResolveToTheirRegisteredPaths) {
    const auto materials = vfs->list_assets("material", "world");
    ASSERT_FALSE(materials.empty());
    const std::string path = path_of(materials[0]);
    EXPECT_EQ(path_of(path), path) << "a VFS path and its require key name one asset";
    // A type narrows the lookup: the matching one gives the same path, another one gives nothing
    // even though the key exists.
    EXPECT_EQ(vfs->resolve_registered_asset_path(materials[0], "material"), path);
    EXPECT_FALSE(vfs->resolve_registered_asset_path(materials[0], "animation"));
    EXPECT_FALSE(vfs->resolve_registered_asset_path("nobody::nothing", std::nullopt));

    EXPECT_TRUE(vfs->is_known_source("/vorn/source/Art.bundle/notes.txt"));
    // Paths are normalised before the lookup, so a doubled slash and a ./ segment make no
    // difference.
    EXPECT_TRUE(vfs->is_known_source("/vorn/source//Art.bundle/./notes.txt"));
    EXPECT_FALSE(vfs->is_known_source("/vorn/source/Art.bundle/none.txt"));
}

// ---- Queries of asset-list filters ----

LuauValue filter_literal(std::string_view text) {
    auto parsed = parse_luau_value(text);
    EXPECT_TRUE(parsed) << text;
    // A text that does not parse has already failed the test above; the default value only lets
    // the caller run on without reading an empty optional.
    return parsed ? parsed->value : LuauValue{};
}

// Writes a query tree as one line, so expected trees can stand as plain strings in the table
// below. No query prints as nothing, which keeps it apart from a group without children, printed
// as AllOf().
std::string query_text(const std::optional<AssetQuery>& query) {
    if (!query) return "nothing";
    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names)
            out += (out.empty() ? "" : ",") + n;
        return out;
    };
    // Leaves carry names and return here; the group kinds leave the switch and print their
    // children instead.
    switch (query->kind) {
        case AssetQuery::Kind::Category:
            return "Category(" + list(query->names) + ")";
        case AssetQuery::Kind::Path:
            return "Path(" + list(query->names) + ")";
        default:
            break;
    }
    std::string out = query->kind == AssetQuery::Kind::AllOf   ? "AllOf("
                      : query->kind == AssetQuery::Kind::AnyOf ? "AnyOf("
                                                               : "NoneOf(";
    // Each child goes through the same function, wrapped in an optional by the call, so nesting of
    // any depth is printed.
    for (std::size_t i = 0; i < query->children.size(); ++i)
        out += (i ? "," : "") + query_text(query->children[i]);
    return out + ")";
}

TEST(AssetQueries, FiltersReadAsQueryTreesAndNarrowToWhereMatchesLie) {
    struct Case {
        // The second string is the tree as read, the third the tree after narrowing to conditions
        // that bound where matches can lie.
        std::string filter, parsed, narrowed;
    };
    // A usable category wins over type, but category = 3 is passed over in favour of type, and an
    // empty name in a list voids the condition. Narrowing drops NoneOf, since an exclusion says
    // nothing about where matches are, and an AllOf left with one child becomes that child. AnyOf
    // survives only if every branch is bounded: the fields branch reads as AllOf(), so that whole
    // query narrows to nothing.
    for (const Case& c : std::vector<Case>{
             {R"("mesh")", "nothing", "nothing"},
             {R"({"mesh"})", "nothing", "nothing"},
             {R"({type = "mesh"})", "Category(mesh)", "Category(mesh)"},
             {R"({category = "mesh", type = "material"})", "Category(mesh)", "Category(mesh)"},
             {R"({category = 3, type = "material"})", "Category(material)", "Category(material)"},
             {R"({type = {"mesh", ""}})", "nothing", "nothing"},
             {R"({path = "/vorn/source/props", type = "mesh"})",
              "AllOf(Category(mesh),Path(/vorn/source/props))",
              "AllOf(Category(mesh),Path(/vorn/source/props))"},
             {R"({none = {type = "testSuite"}})", "NoneOf(Category(testSuite))", "nothing"},
             {R"({any = {{path = "/vorn/source/props"}, {fields = {tags = "hero"}}}})",
              "AnyOf(Path(/vorn/source/props),AllOf())", "nothing"},
             {R"({any = {{type = "a"}, {type = "b"}}})", "AnyOf(Category(a),Category(b))",
              "AnyOf(Category(a),Category(b))"},
             {R"({path = "/vorn/source/a", none = {type = "x"}})",
              "AllOf(Path(/vorn/source/a),NoneOf(Category(x)))", "Path(/vorn/source/a)"},
             {R"({scope = "world", limit = 3})", "nothing", "nothing"},
         }) {
        const auto parsed = parse_asset_query(filter_literal(c.filter));
        EXPECT_EQ(query_text(parsed), c.parsed) << c.filter;
        // A filter that gives no query has nothing to narrow, so it counts as nothing in the third
        // column too.
        EXPECT_EQ(query_text(parsed ? narrow_asset_query(*parsed) : std::nullopt), c.narrowed)
            << c.filter;
    }
    // An empty string gives no list at all, rather than a list holding one empty name.
    EXPECT_FALSE(query_string_list(filter_literal(R"("")")));
    EXPECT_EQ(query_string_list(filter_literal(R"({"a", "b"})")), (std::vector<std::string>{"a", "b"}));
}

TEST(AssetQueries, MatchingFollowsTheTree) {
    // Three conditions that must all hold: below props, of type mesh or material, and not below
    // props/old.
    const auto query = parse_asset_query(
        filter_literal(R"({path = "/vorn/source/props/", any = {{type = "mesh"}, {type = "material"}},
                    none = {path = "/vorn/source/props/old"}})"));
    ASSERT_TRUE(query);
    EXPECT_TRUE(asset_query_matches(*query, "/vorn/source/props/a.mesh", "mesh"));
    // The folder itself matches although the filter writes its path with a trailing slash.
    EXPECT_TRUE(asset_query_matches(*query, "/vorn/source/props", "material"));
    // The path has to match on whole segments, so propsx is not inside props.
    EXPECT_FALSE(asset_query_matches(*query, "/vorn/source/propsx/a.mesh", "mesh"));
    EXPECT_FALSE(asset_query_matches(*query, "/vorn/source/props/a.png", "png"));
    // Path and type both fit here; the none branch alone rejects it.
    EXPECT_FALSE(asset_query_matches(*query, "/vorn/source/props/old/a.mesh", "mesh"));
    // The label is the path as the filter wrote it, trailing slash included.
    EXPECT_EQ(asset_query_label(*query), "/vorn/source/props/");
}

}  // namespace
}  // namespace vorn::vfs
