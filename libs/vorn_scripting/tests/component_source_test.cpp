/*
 * Checks how Luau component source text is turned into asset field maps, analyzer records and sets
 * of assigned names, without running any script. Most cases register source under a module name,
 * then query by that name, so registration has to come first. Registered sources, cached maps and
 * analyzer records sit outside the test bodies, which is why the cases use distinct names or
 * sources.
 */
#include "vorn_scripting/ffi_callbacks/component_source.hpp"

#include "vorn_analyzer/component_scan.hpp"

#include <gtest/gtest.h>

namespace vorn::scripting {
namespace {

TEST(ComponentSource, AssetFieldsFromThePublicTable) {
    register_component_source("@lib::components.turret.component", R"(
        local Turret = {}
        Turret.public = {
            mesh = Field.assetRef("mesh", nil, Sync), tex = Field.resource('texture'),
            info = Field.dataRef("Stats", nil, NoSync), hp = Field.number(3, Sync),
        }
        return Turret
    )");
    auto fields = asset_fields_from_source("@lib::components.turret.component");
    ASSERT_TRUE(fields);
    // hp is absent because a number field holds no asset. The type comes from the first argument
    // for assetRef and resource, in either quote style, while dataRef gives AssetRef<data> and
    // drops "Stats".
    EXPECT_EQ(*fields, (AssetFieldMap{{"mesh", "AssetRef<mesh>"},
                                      {"tex", "Resource<texture>"},
                                      {"info", "AssetRef<data>"}}));

    register_component_source(
        "Unbalanced", "public = { label = Field.string('{'), mesh = Field.assetRef('mesh') ");
    // The table never closes, so the result is empty rather than a partial map holding mesh.
    EXPECT_FALSE(asset_fields_from_source("Unbalanced"));
    register_component_source("CommentFirst",
                              "-- public API\nlocal public = { mesh = Field.assetRef('mesh') }");
    // A comment mentioning public ahead of the table yields no map, even though a complete table
    // follows.
    EXPECT_FALSE(asset_fields_from_source("CommentFirst"));
    EXPECT_FALSE(asset_fields_from_source("NoSource"));
}

TEST(ComponentSource, RegistrationRecordsFieldKindsAndEventsForTheAnalyzer) {
    register_component_source("@lib::components.door", R"(
        public = { open = Field.boolean(false), speed = Field.number(1) }
        events = { opened = Event(), closed = Event() }
    )");
    using analyzer::ComponentFieldKind;
    // Vector equality makes declaration order part of the contract: open, then speed.
    const std::vector<ComponentFieldKind> kinds = {{"open", "boolean"}, {"speed", "number"}};
    EXPECT_EQ(analyzer::component_field_kinds("@lib::components.door"), kinds);
    EXPECT_EQ(analyzer::component_field_kinds("door"), kinds) << "also under the short name";
    EXPECT_EQ(analyzer::component_events("door"), (std::vector<std::string>{"opened", "closed"}));

    // Here the source is a bare field list with no public table around it, and the kinds are still
    // found under the short name.
    publish_component_registry_sources({{"@lib::components.lamp", "on = Field.boolean(true)"}});
    EXPECT_EQ(analyzer::component_field_kinds("lamp"),
              (std::vector<ComponentFieldKind>{{"on", "boolean"}}));
}

TEST(ComponentSource, SameShortNameAndSourceShareTheCachedMap) {
    const std::string source = "public = { mesh = Field.assetRef('mesh') }";
    register_component_source("@a::components.lamp", source);
    register_component_source("@b::components.lamp", source);
    // The planted key "cached" cannot come from parsing this source, so reading it back through @b
    // proves a cache hit.
    store_asset_fields("@a::components.lamp", AssetFieldMap{{"cached", "AssetRef<mesh>"}});
    EXPECT_EQ(asset_fields_from_source("@b::components.lamp"),
              (AssetFieldMap{{"cached", "AssetRef<mesh>"}}));
    // Same short name but different text: the planted map must not be returned, so the source is
    // parsed afresh.
    register_component_source("@c::components.lamp", "public = { other = Field.assetRef('font') }");
    EXPECT_EQ(asset_fields_from_source("@c::components.lamp"),
              (AssetFieldMap{{"other", "AssetRef<font>"}}));
    // Drops the planted map so that it does not outlive this test.
    forget_asset_fields("@a::components.lamp");
}

TEST(ComponentSource, PublicAssignments) {
    auto names = public_assignment_names(
        "public.speed = 5\r\n  public.hp=1 -- set\npublic . name = \"x\"\n"
        "public.speed == 5\npublic.a.b = 1\npublic.items[1] = 2\npublic.9lives = 1\n-- "
        "public.ghost = 1\n"
        "public.größe = 2");
    // Nested a.b, indexed items, 9lives and the commented-out ghost add no names, while spaces
    // around the dot, CRLF endings and non-ASCII letters are accepted.
    EXPECT_EQ(names, (std::set<std::string>{"hp", "name", "speed", "größe"}));
}

}  // namespace
}  // namespace vorn::scripting
