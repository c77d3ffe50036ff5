/*
 * Checks Luau values against declared field kinds, rewrites shorthand forms into the stored ones,
 * and reports which fields a script may not write. Values are built from Luau text and left on the
 * Lua stack, and the functions under test find them by stack index. The checker only judges a
 * value, while the normalisers change what sits at the given index, so each test controls the
 * stack layout before it calls them.
 */
#include "vorn_scripting/ffi_callbacks/field_kinds.hpp"
#include "luau_fixture.hpp"

namespace vorn::scripting {
namespace {

class FieldKinds : public testing::LuauFixture {
  protected:
    // An accepted value gives no message, which is returned here as an empty string so that the
    // tables can hold plain text. The stack is cleared afterwards, so calls do not affect each
    // other.
    std::string check(const std::string& value, std::string_view kind,
                      std::optional<std::string> category = {},
                      std::optional<std::string> component_type = {}) {
        push(value);
        auto message =
            check_value_against_kind(L, -1, kind, category, component_type, "hp", "Health");
        lua_settop(L, 0);
        return message.value_or("");
    }
    // A class table declaring one field of the kind, and the value; returns the normalised value as
    // Luau text.
    void declare(const std::string& field, const std::string& kind) {
        // Clearing first puts the class table at index 1 and the value pushed next at index 2, the
        // positions that the normaliser calls pass.
        lua_settop(L, 0);
        push("{__label = 'Comp', __field_kinds = {" + field + " = {kind = '" + kind + "'}}}");
    }
};

TEST_F(FieldKinds, ValueChecksByKind) {
    struct Case {
        std::string value, kind, message;
    };
    // Some rows hold less obvious rules: nil passes for the kinds tried, a vec3 array may have
    // more than 3 entries, and a native vector is called just "value" in messages. An assetRef
    // checked without a category shows "?" in its place.
    const std::vector<Case> cases = {
        {"nil", "componentRef", ""},
        {"nil", "color", ""},
        {"5", "number", ""},
        {"'5'", "number", "Health.hp: cannot assign string — declared as `number`."},
        {"print", "number", "Health.hp: cannot assign function — declared as `number`."},
        {"vector.create(1,2,3)", "string",
         "Health.hp: cannot assign value — declared as `string`."},
        {"{1, 2, 3, 4}", "vec3", ""},
        {"{x = 1, y = 'a', z = 3}", "vec3",
         "Health.hp: table is not a valid `vec3` — expected 3 numeric components ({x, y, z, ...} "
         "array or {x=, y=, z=, ...} map)."},
        {"true", "quat", "Health.hp: cannot assign boolean — declared as `quat`."},
        {"'#222222'", "color", ""},
        {"'mauve'", "color",
         "Health.hp: 'mauve' names no colour — declared as `color` (a name like `white`, a hex "
         "string like `#222222`, or a table with r,g,b, optionally a)."},
        {"{1, 0, 0}", "color", ""},
        {"{r = 1, g = 0, b = 0}", "color", ""},
        {"{r = 1}", "color",
         "Health.hp: table is not a valid `color` — expected {r, g, b} or {r, g, b, a} array or "
         "{r=, g=, b=, a=?} map."},
        {"{id = 'e1'}", "entityRef", ""},
        {"3", "entityRef",
         "Health.hp: cannot assign number — declared as `entityRef` (string id or entity proxy)."},
        {"3", "assetRef",
         "Health.hp: cannot assign number — declared as `AssetRef<\"?\">`. Pass an identity string "
         "(e.g. \"@library::path.to.asset\" or a bare leaf name resolved category-locally) or an "
         "AssetRef envelope from `asset.resolve(...)`."},
        {"{}", "struct", ""},
        {"1", "list",
         "Health.hp: cannot assign number — declared as a `list` (an array of elements)."},
        {"{}", "mesh", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check(c.value, c.kind), c.message) << c.value << " : " << c.kind;
}

TEST_F(FieldKinds, ComponentRefChecks) {
    EXPECT_EQ(check("{__ref = 'x', componentType = 'Door'}", "componentRef", {}, "Door"), "");
    // A reference that carries no componentType is accepted, and only a type that is present and
    // different is refused. The `__ref` field is required in any case.
    EXPECT_EQ(check("{__ref = 'x'}", "componentRef", {}, "Door"), "");
    EXPECT_EQ(
        check("{__ref = 'x', componentType = 'Lamp'}", "componentRef", {}, "Door"),
        "Health.hp: ComponentRef has wrong componentType — declared as `ComponentRef<\"Door\">`.");
    EXPECT_EQ(check("{}", "componentRef", {}, "Door"),
              "Health.hp: table is not a valid `ComponentRef<\"Door\">` — missing `__ref` field.");
}

TEST_F(FieldKinds, NormalisersRewriteConvenientForms) {
    declare("pos", "vec3");
    push("{1, 2, 3, 4}");
    // The array becomes a map: 1, 2, 3 turn into x, y, z, the surplus 4 is dropped and the numeric
    // keys go. lua_setglobal then takes the result off the top of the stack for the assertion.
    normalize_vector_array_value(L, 1, "pos", 2);
    lua_setglobal(L, "v");
    EXPECT_FALSE(run("assert(v.x == 1 and v.y == 2 and v.z == 3 and v[1] == nil)"));

    declare("tint", "color");
    push("{1, 0, 0}");
    normalize_vector_array_value(L, 1, "tint", 2);
    lua_setglobal(L, "c");
    EXPECT_FALSE(run("assert(c.r == 1 and c.g == 0 and c.b == 0 and c.a == nil)"));

    declare("tint", "color");
    push("'#ff0000'");
    // A hex string always gets an alpha, so '#ff0000' becomes r=1, g=0, b=0, a=1, whereas the
    // three-element array above keeps a as nil.
    normalize_color_string_value(L, 1, "tint", 2);
    lua_setglobal(L, "c");
    EXPECT_FALSE(run("assert(c.r == 1 and c.g == 0 and c.b == 0 and c.a == 1)"));

    declare("target", "entityRef");
    push("{__id = 'e9', __ref = 'r'}");
    // The proxy is reduced to its id string, and `__id` is chosen when `__ref` is there too.
    normalize_entity_ref_value(L, 1, "target", 2);
    EXPECT_STREQ(lua_tostring(L, 2), "e9");

    declare("pos", "vec3");
    // A table that already has an x key counts as a map, so it stays as it is: v[1] remains 5 and
    // no y appears.
    push("{x = 0, 5, 6, 7}");
    normalize_vector_array_value(L, 1, "pos", 2);
    lua_setglobal(L, "v");
    EXPECT_FALSE(run("assert(v[1] == 5 and v.y == nil)"));
}

TEST_F(FieldKinds, ReadOnlyReasons) {
    push("{instanceId = 1, speed = '__vorn_computed__speed', name = 'x'}");
    for (auto [field, reason] :
         std::vector<std::pair<std::string, std::optional<std::string_view>>>{
             {"instanceId", "read-only (framework field)"},
             {"speed", "computed (read-only)"},
             {"name", std::nullopt}}) {
        // The key goes on the stack as well as into the call as text, since the function takes
        // both. Speed is computed because of the marker at the start of its value, not its name.
        // The key is popped each time so that the table stays at index 1.
        lua_pushstring(L, field.c_str());
        EXPECT_EQ(field_readonly_reason(L, 1, -1, field), reason) << field;
        lua_pop(L, 1);
    }
    // The table has no `__label`, so the generic name is used.
    EXPECT_EQ(component_label(L, 1), "Component");
}

}  // namespace
}  // namespace vorn::scripting
