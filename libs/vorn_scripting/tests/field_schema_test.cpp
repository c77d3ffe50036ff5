/*
 * Checks how a Lua field descriptor becomes a FieldSpec, and what happens to a spec afterwards.
 * The descriptor is evaluated on the fixture's Lua state and parsed from stack slot 1; a
 * successful parse also leaves the default value on top of the stack, which the tests store in a
 * global and examine from Luau. The later tests build specs by hand to exercise asset resolution
 * inside lists and the queue of registry references left over when a component's schema is
 * replaced.
 */
#include "vorn_scripting/ffi_callbacks/field_schema.hpp"
#include "luau_fixture.hpp"

#include "vorn_log/ring.hpp"

namespace vorn::scripting {
namespace {

class FieldSchemas : public testing::LuauFixture {
  protected:
    // The stack is emptied first so that the pushed descriptor sits at index 1, the index handed
    // to the parser. What the parser pushes stays there for the caller.
    Result<FieldSpec> parse(const std::string& descriptor, const std::string& path) {
        lua_settop(L, 0);
        push(descriptor);
        return parse_nested_field_descriptor(L, 1, path, true);
    }
};

TEST_F(FieldSchemas, StructsBuildTheirDefaultAndMembers) {
    auto spec = parse(
        "{kind = 'struct', fields = {a = {kind = 'number', default = 1}, b = {kind = 'string', "
        "default = 'x'}}}",
        "public.stats");
    ASSERT_TRUE(spec) << spec.error();
    ASSERT_TRUE(spec->fields);
    EXPECT_EQ(spec->fields->size(), 2u);
    EXPECT_FALSE(spec->fields->at("a").sync);
    EXPECT_TRUE(spec->fields->at("b").serialized);
    // Slot 1 is the descriptor and slot 2 the built default, so lua_setglobal below takes the
    // default.
    ASSERT_EQ(lua_gettop(L), 2);
    lua_setglobal(L, "d");
    EXPECT_FALSE(run("assert(d.a == 1 and d.b == 'x')"));
}

TEST_F(FieldSchemas, ListsDefaultToAnEmptyTable) {
    auto spec = parse("{kind = 'list', element = {kind = 'number', default = 7}}", "public.items");
    ASSERT_TRUE(spec) << spec.error();
    ASSERT_TRUE(spec->element);
    EXPECT_EQ(spec->element->kind, "number");
    lua_setglobal(L, "d");
    EXPECT_FALSE(run("assert(next(d) == nil)"));
}

TEST_F(FieldSchemas, ParseFailures) {
    struct Case {
        std::string descriptor, message;
    };
    // A struct member adds `.hp` to the path in a message and a list element adds `[]`; the failed
    // asset lookup carries no path at all.
    const std::vector<Case> cases = {
        {"{}",
         "public.stats: descriptor is missing its `kind` discriminator — was the Field module "
         "loaded?"},
        {"{kind = 'struct', fields = {hp = {kind = 'assetRef', category = 'data', constraint = "
         "{}}}}",
         "public.stats.hp: constrained fields are not supported inside Field.struct/Field.list — "
         "declare the field at the top level"},
        {"{kind = 'struct'}", "public.stats: Field.struct schema is missing its `fields` table"},
        {"{kind = 'struct', fields = {'x'}}",
         "public.stats: Field.struct subfield names must be strings"},
        {"{kind = 'struct', fields = {hp = 3}}",
         "public.stats.hp: subfield must be a Field descriptor"},
        {"{kind = 'list'}", "public.stats: Field.list is missing its `element` descriptor"},
        {"{kind = 'list', element = {}}",
         "public.stats[]: descriptor is missing its `kind` discriminator — was the Field module "
         "loaded?"},
        {"{kind = 'resource'}",
         "public.stats: Field.resource is missing its category — pass the category as the first "
         "argument, e.g. Field.resource(\"mesh\", nil, Sync)."},
        {"{kind = 'assetRef', category = 'mesh', default = 'nowhere'}",
         "asset: 'nowhere' not found as type 'mesh'"},
    };
    for (const auto& c : cases) {
        auto spec = parse(c.descriptor, "public.stats");
        ASSERT_FALSE(spec) << c.descriptor;
        EXPECT_EQ(spec.error(), c.message) << c.descriptor;
    }
}

TEST_F(FieldSchemas, NestedAssetWalkStopsAtListHolesAndLogsEachMiss) {
    FieldSpec element{"assetRef", "mesh"};
    FieldSpec list{"list"};
    list.element = std::make_shared<FieldSpec>(element);
    push("{'first', 'second', nil, 'fourth'}");
    log::log_ring_clear();
    resolve_nested_asset_refs(L, -1, list, "Component<X:1>.items");
    auto entries = log::log_ring_snapshot();
    // The list is 'first', 'second', nil, 'fourth'. The walk logs the misses at 1 and 2 and stops
    // at the hole, so 'fourth' adds no third entry. entries[1] is therefore the miss for items[2],
    // counted from 1 as in Lua.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].message,
              "Component<X:1>.items[2]: unresolved asset reference — left as written; the publish "
              "gate refuses "
              "unresolved deps until it is fixed. asset: 'second' not found as type 'mesh'");
    lua_setglobal(L, "items");
    EXPECT_FALSE(run("assert(items[1] == 'first' and items[4] == 'fourth')"));
}

TEST_F(FieldSchemas, ReplacedSchemasQueueTheirConstraintReferences) {
    // Drains references queued earlier, so the later checks see just those from this test.
    take_registry_refs_to_release(L);
    FieldSpec constrained{"number"};
    constrained.constraint = 41;
    FieldSpec inner{"number"};
    inner.constraint = 42;
    FieldSpec nested{"struct"};
    nested.fields = std::map<std::string, FieldSpec>{{"inner", inner}};
    store_public_schema(L, "SchemaTestType",
                        ComponentSchema{{"hp", constrained}, {"nested", nested}});
    // The first store has no earlier schema to replace, so nothing is queued yet; the second drops
    // both 41, on a top-level field, and 42, inside the nested struct.
    EXPECT_TRUE(take_registry_refs_to_release(L).empty());
    store_public_schema(L, "SchemaTestType", ComponentSchema{{"hp", FieldSpec{"number"}}});
    auto refs = take_registry_refs_to_release(L);
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs, (std::vector<int>{41, 42}));
    auto copy = clone_field_spec(nested);
    EXPECT_EQ(copy.fields->at("inner").constraint, 42);
    forget_component_schemas(L, "SchemaTestType");
    EXPECT_FALSE(component_schema_for(L, "SchemaTestType"));
}

}  // namespace
}  // namespace vorn::scripting
